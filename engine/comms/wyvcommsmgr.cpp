/*
 * Runs the send and receive loops of one connection and leaves decisions about time-outs,
 * failures, progress and traces to the virtual Do methods of a derived manager. Open must bind a
 * socket first; until then Send and Receive return without doing anything. Receive waits for a
 * frame, reads its header to learn the length, and then reads the body until the stream position
 * reaches it. Requests are drawn from a pool, and one that Receive borrowed goes back when no
 * frame arrives.
 */
#include "engine/comms/wyvcommsmgr.h"

#include <algorithm>
#include <exception>

#include "engine/comms/wyvsocket.h"
#include "engine/foundation/values/wyvdatetime.h"
#include "engine/foundation/wyvenv.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/text/wyvutf8.h"

namespace wyv {

namespace {

uint32_t Ticks() { return TWYVEnvironment::GetTickCount(); }

// One progress run of a send or receive: started at once, finished (and the
// request's elapsed time set) when it ends, also by an exception.
class ProgressRun {
 public:
  ProgressRun(TWYVCommsProgress& Progress, TWYVCommsRequest& Request) : FProgress(Progress), FRequest(Request) {
    FRequest.SetElapsedTime(0);
    FProgress.Start();
  }
  ~ProgressRun() {
    // End calls the manager's progress handler, which may throw. An exception leaving a destructor
    // would end the program, so it is dropped here.
    try {
      End();
    } catch (...) {
    }
  }
  void End() {
    if (!FOpen) return;
    // Cleared before Finish, so that a handler that throws there isn't called a second time by the
    // destructor.
    FOpen = false;
    FProgress.Finish();
    FRequest.SetElapsedTime(FProgress.TotalTime());
  }

 private:
  TWYVCommsProgress& FProgress;
  TWYVCommsRequest& FRequest;
  bool FOpen = true;
};

}  // namespace

// ---- Progress ----------------------------------------------------------------

uint32_t TWYVCommsProgress::GetTickCount() { return Ticks(); }

bool TWYVCommsSendProgress::DoProgress() {
  FCommsManager->DoSendProgress(CommsProgressInfo().NumBytes, CommsProgressInfo().PercentDone);
  return true;
}

bool TWYVCommsReceiveProgress::DoProgress() {
  FCommsManager->DoReceiveProgress(CommsProgressInfo().NumBytes, CommsProgressInfo().PercentDone);
  return true;
}

// ---- Manager -------------------------------------------------------------------

TWYVCommsManager::TWYVCommsManager(TWYVEnvironment* EnvironmentToUse,
                                   const TWYVCommsSettings* EngineManagerSettingsToUse,
                                   TWYVCompressionManager* CompressionManagerToUse)
    : FEnvironment(EnvironmentToUse),
      FEngineManagerSettings(EngineManagerSettingsToUse),
      FCompressionManager(CompressionManagerToUse),
      FSendProgress(std::make_unique<TWYVCommsSendProgress>(this)),
      FReceiveProgress(std::make_unique<TWYVCommsReceiveProgress>(this)),
      FRequestStack(std::make_unique<TWYVCommsRequestStack>()),
      FTrace(std::make_unique<TWYVCommsTrace>()) {}

TWYVCommsManager::~TWYVCommsManager() = default;

void TWYVCommsManager::Open(TWYVSocketWrapper* SocketWrapperToUse) {
  // An open manager keeps its socket until Close. Opening with null leaves the manager closed.
  if (FOpened) return;
  FSocketWrapper = SocketWrapperToUse;
  FOpened = SocketWrapperToUse != nullptr;
}

void TWYVCommsManager::Close() {
  if (!FOpened) return;
  FSocketWrapper = nullptr;
  FOpened = false;
}

std::unique_ptr<TWYVCommsRequest> TWYVCommsManager::GetNewRequest() {
  std::unique_ptr<TWYVCommsRequest> r = FRequestStack->Pop();
  if (!r) r = std::make_unique<TWYVCommsRequest>(this);
  return r;
}

void TWYVCommsManager::PutRequest(std::unique_ptr<TWYVCommsRequest> Value) { FRequestStack->Push(std::move(Value)); }

void TWYVCommsManager::ReportProgress(TWYVCommsProgress& Progress, int32_t Done, int32_t Total) {
  TWYVCommsProgressInfo& info = Progress.CommsProgressInfo();
  info.NumBytes = Done;
  // Computed in double because Done * 100 would overflow 32 bits from about 21 million bytes on.
  // The result is cut, not rounded: 65,536 of 200,000 bytes gives 32.
  info.PercentDone = Total > 0 ? int32_t(double(Done) / double(Total) * 100.0) : 0;
  Progress.CheckInterval();
}

void TWYVCommsManager::Send(TWYVCommsRequest& Request) {
  if (!FOpened) return;
  TWYVCommsMemoryStream& s = Request.WriteStream();
  ProgressRun run(*FSendProgress, Request);

  const int32_t size = s.Size();
  s.Position(0);
  // FOpened is tested first, and again on each pass, because a handler may call Close, which sets
  // FSocketWrapper to null.
  while (FOpened && FSocketWrapper->Connected() && s.Position() < size) {
    // A frame of 150,000 bytes goes out as 65,536, 65,536 and 18,928 bytes. If the socket takes
    // less than a chunk, the next pass continues from the stream position.
    const int32_t chunk = std::min(WYV_SOCKET_CHUNK_SIZE, size - s.Position());
    int32_t sent = 0;
    try {
      sent = FSocketWrapper->SendStream(s, chunk);
    } catch (const std::exception& e) {
      DoConnectionError(ExceptionText(e));
      break;
    }
    if (sent <= 0) break;
    ReportProgress(*FSendProgress, s.Position(), size);
  }
  // Each way of leaving the loop early, by a lost connection, a close or a send of nothing, shows
  // up here as a position short of the size.
  if (s.Position() != size) {
    DoConnectionError(SStreamSendError);
    return;
  }
  FSendProgress->CommsProgressInfo().NumBytes = size;
  run.End();
}

bool TWYVCommsManager::WaitForIncoming(bool& StayConnected) {
  if (FSocketWrapper->WaitForData(FTimeoutMs)) return true;
  DoTimeout(StayConnected);
  return false;
}

bool TWYVCommsManager::WaitForFrame(TWYVCommsRequest& Request, bool& StayConnected, bool& Idled) {
  // The split wait is used once per receive. With a time-out of 180,000 ms and an idle wait of
  // 5,000 ms, it waits 5,000, calls DoIdle and then waits the remaining 175,000.
  if (Idled || FIdleWaitMs <= 0 || FIdleWaitMs >= FTimeoutMs) return WaitForIncoming(StayConnected);
  Idled = true;
  if (FSocketWrapper->WaitForData(FIdleWaitMs)) return true;
  DoIdle(Request);
  // The whole wait stays within the time-out.
  if (FSocketWrapper->WaitForData(FTimeoutMs - FIdleWaitMs)) return true;
  DoTimeout(StayConnected);
  return false;
}

void TWYVCommsManager::DoIdle(TWYVCommsRequest&) noexcept {}

void TWYVCommsManager::ReleaseIdleRequests() noexcept { FRequestStack->ReleaseBuffers(); }

bool TWYVCommsManager::ReceiveHeader(TWYVCommsMemoryStream& Stream, bool& StayConnected) {
  // The header may come in pieces: keep reading until all 32 bytes are in,
  // waiting for the rest as for any data.
  Stream.Reset();
  Stream.Position(0);
  while (Stream.Position() < WYV_FRAME_HEADER_SIZE) {
    // WaitForFrame has already seen data before the first read, so waiting is needed only for the
    // later pieces.
    if (Stream.Position() > 0) {
      while (!WaitForIncoming(StayConnected))
        if (!StayConnected) return false;
    }
    // Asks for no more than the missing header bytes, so nothing of the body is consumed here. A
    // result of zero or less throws, and Receive turns that into a connection error.
    const int32_t got = FSocketWrapper->ReceiveStream(Stream, WYV_FRAME_HEADER_SIZE - Stream.Position());
    if (got <= 0) throw EWYVFrameException(SStreamSignatureNotReceived);
  }
  Stream.LoadHeader();
  return true;
}

void TWYVCommsManager::Receive(std::unique_ptr<TWYVCommsRequest>& Request, bool& StayConnected) {
  if (!FOpened) return;
  // A request supplied by the caller stays with the caller whatever happens; only a borrowed one
  // is returned to the pool.
  const bool fromPool = !Request;
  if (fromPool) Request = GetNewRequest();
  bool gotFrame = false;
  bool idled = false;
  try {
    StayConnected = true;
    while (FOpened && StayConnected && FSocketWrapper->Connected()) {
      ProgressRun run(*FReceiveProgress, *Request);
      // After a time-out, continue goes back to the loop condition, which ends the receive if the
      // handler gave up and otherwise starts a new wait.
      if (!WaitForFrame(*Request, StayConnected, idled)) continue;

      TWYVCommsMemoryStream& s = Request->ReadStream();
      bool haveHeader = false;
      try {
        haveHeader = ReceiveHeader(s, StayConnected);
      } catch (const std::exception& e) {
        DoConnectionError(ExceptionText(e));
        break;
      }
      if (!haveHeader) continue;

      // The body arrives in chunks; the buffer grows with what came, never
      // ahead of it by more than one chunk.
      const int32_t total = s.AlignedSize();
      // The position already stands past the 32 header bytes, and total counts from the start of
      // the frame, so total minus position is what is still to come.
      while (FOpened && FSocketWrapper->Connected() && StayConnected && s.Position() < total) {
        if (!WaitForIncoming(StayConnected)) continue;
        const int32_t chunk = std::min(WYV_SOCKET_CHUNK_SIZE, total - s.Position());
        int32_t got = 0;
        try {
          got = FSocketWrapper->ReceiveStream(s, chunk);
        } catch (const std::exception& e) {
          DoConnectionError(ExceptionText(e));
          break;
        }
        if (got <= 0) break;
        ReportProgress(*FReceiveProgress, s.Position(), total);
      }
      // When a handler gave up in the middle of the body, no error is raised; the outer loop ends
      // and the partial frame is not delivered.
      if (StayConnected) {
        if (s.Position() == total) {
          FReceiveProgress->CommsProgressInfo().NumBytes = total;
          run.End();
          gotFrame = true;
          return;
        }
        DoConnectionError(SStreamReceiveError);
        break;
      }
    }
    // No frame: a connection that is gone is an error, never an old frame
    // reported as new.
    if (StayConnected && !gotFrame) DoConnectionError(SStreamReceiveError);
  } catch (...) {
    // DoConnectionError leaves by an exception, so this is the usual way a borrowed request
    // returns to the pool after a failure.
    if (fromPool) {
      PutRequest(std::move(Request));
      Request = nullptr;
    }
    throw;
  }
  if (!gotFrame && fromPool) {
    PutRequest(std::move(Request));
    Request = nullptr;
  }
}

int64_t TWYVCommsManager::TraceTimestamp() { return CurrentTimestamp(false); }

void TWYVCommsManager::FillTrace(TWYVCommsRequest& Request, std::u16string_view TraceInfo) {
  // One trace record is reused for each trace, so its values last only until the next one is
  // filled.
  TWYVCommsMemoryStream& s = Request.Stream();
  FTrace->FDateTime = TraceTimestamp();
  FTrace->FElapsedTime = Request.ElapsedTime();
  FTrace->FCompression = s.Compression();
  FTrace->FSize = s.Size();
  FTrace->FInfo = TraceInfo;
}

void TWYVCommsManager::TraceRequest(TWYVCommsRequest& Request, std::u16string_view TraceInfo) {
  FillTrace(Request, TraceInfo);
  FTrace->FFunctionCode = Request.Stream().Code();
  // A request has no result yet, which -1 marks. The function code set above stays in the record
  // for a following TraceReply.
  FTrace->FResultCode = -1;
  DoTrace(*FTrace);
}

void TWYVCommsManager::TraceReply(TWYVCommsRequest& Request, std::u16string_view TraceInfo) {
  FillTrace(Request, TraceInfo);
  // FFunctionCode is deliberately left alone, so it still holds the code of the last trace that
  // set it.
  FTrace->FResultCode = Request.Stream().Code();
  DoTrace(*FTrace);
}

void TWYVCommsManager::TraceReply(TWYVCommsRequest& Request, int32_t FunctionCode, std::u16string_view TraceInfo) {
  FillTrace(Request, TraceInfo);
  FTrace->FFunctionCode = FunctionCode;
  FTrace->FResultCode = Request.Stream().Code();
  DoTrace(*FTrace);
}

}  // namespace wyv
