// The transport of one connection: sends and receives whole frames over a
// socket wrapper in chunks, with progress reports, a receive time-out and
// traces. The client's and the server's comms managers derive from it and
// decide what a time-out, a progress report, a broken connection and a trace
// mean to them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/comms/wyvcommsrequest.h"
#include "engine/comms/wyvcommsstream.h"
#include "engine/comms/wyvcommstrace.h"
#include "engine/foundation/managers/wyvprogress.h"

namespace wyv {

class TWYVCompressionManager;
class TWYVEnvironment;
class TWYVSocketWrapper;
class TWYVCommsManager;

class TWYVCommsProgressInfo : public TWYVProgressInfo {
 public:
  void Reset() override {
    TWYVProgressInfo::Reset();
    NumBytes = 0;
  }
  // Bytes moved so far.
  int32_t NumBytes = 0;
};

// Progress of one send or receive: reports at the start, at the end and at
// most once per Interval (1,000 ms) in between, to the manager.
class TWYVCommsProgress : public TWYVProgress {
 public:
  explicit TWYVCommsProgress(TWYVCommsManager* CommsManager) : FCommsManager(CommsManager) {}

  TWYVCommsProgressInfo& CommsProgressInfo() { return static_cast<TWYVCommsProgressInfo&>(ProgressInfo()); }
  // Milliseconds since the start of the current run.
  uint32_t ElapsedTime() { return CalcElapsedTime(StartTicks(), GetTickCount()); }

 protected:
  std::unique_ptr<TWYVProgressInfo> CreateProgressInfo() override {
    return std::make_unique<TWYVCommsProgressInfo>();
  }
  uint32_t GetTickCount() override;
  uint32_t CalcElapsedTime(uint32_t BeginTicks, uint32_t EndTicks) override { return EndTicks - BeginTicks; }
  void DoStatus(std::u16string_view) override {}
  void DoLog(std::u16string_view) override {}

  TWYVCommsManager* FCommsManager;
};

class TWYVCommsSendProgress : public TWYVCommsProgress {
 public:
  using TWYVCommsProgress::TWYVCommsProgress;

 protected:
  bool DoProgress() override;
};

class TWYVCommsReceiveProgress : public TWYVCommsProgress {
 public:
  using TWYVCommsProgress::TWYVCommsProgress;

 protected:
  bool DoProgress() override;
};

class TWYVCommsManager {
 public:
  // The settings and the compression manager are not owned and must outlive
  // the manager. EnvironmentToUse may be null.
  TWYVCommsManager(TWYVEnvironment* EnvironmentToUse, const TWYVCommsSettings* EngineManagerSettingsToUse,
                   TWYVCompressionManager* CompressionManagerToUse);
  virtual ~TWYVCommsManager();
  TWYVCommsManager(const TWYVCommsManager&) = delete;
  TWYVCommsManager& operator=(const TWYVCommsManager&) = delete;

  // Binds a connected socket (nothing changes when already open); Close
  // unbinds it. Neither touches the socket itself.
  void Open(TWYVSocketWrapper* SocketWrapperToUse);
  void Close();

  // A request from the pool, or a new one.
  std::unique_ptr<TWYVCommsRequest> GetNewRequest();
  // Back to the pool, as it stands.
  void PutRequest(std::unique_ptr<TWYVCommsRequest> Value);

  // Sends the request's write stream in chunks of at most 65,536 bytes.
  void Send(TWYVCommsRequest& Request);
  // Receives one frame into the request's read stream (a null Request takes
  // one from the pool). StayConnected comes back true with a whole frame,
  // false when a time-out handler gave up (a pooled request then goes back
  // and Request becomes null). Failures go to DoConnectionError.
  void Receive(std::unique_ptr<TWYVCommsRequest>& Request, bool& StayConnected);

  // Fill the trace record from the request's current stream and call DoTrace.
  void TraceRequest(TWYVCommsRequest& Request, std::u16string_view TraceInfo);
  // The reply carries the function code of the request traced last.
  void TraceReply(TWYVCommsRequest& Request, std::u16string_view TraceInfo);
  // The reply carries FunctionCode, also when its request was not traced
  // (tracing switched on while the request ran).
  void TraceReply(TWYVCommsRequest& Request, int32_t FunctionCode, std::u16string_view TraceInfo);

  TWYVEnvironment* Environment() const { return FEnvironment; }
  const TWYVCommsSettings& EngineManagerSettings() const { return *FEngineManagerSettings; }
  TWYVCompressionManager& CompressionManager() const { return *FCompressionManager; }
  TWYVSocketWrapper* SocketWrapper() const { return FSocketWrapper; }
  bool Opened() const { return FOpened; }
  bool InitializingConnection() const { return FInitializingConnection; }
  void SetInitializingConnection(bool Value) { FInitializingConnection = Value; }
  bool AdaptiveCompression() const { return FAdaptiveCompression; }
  void SetAdaptiveCompression(bool Value) { FAdaptiveCompression = Value; }
  int32_t Compression() const { return FCompression; }
  void SetCompression(int32_t Value) { FCompression = Value; }
  bool Encrypted() const { return FEncrypted; }
  void SetEncrypted(bool Value) { FEncrypted = Value; }
  // Seconds to wait for incoming data.
  int32_t Timeout() const { return FTimeoutMs / 1000; }
  void SetTimeout(int32_t Seconds) { FTimeoutMs = Seconds < 0 ? 0 : (Seconds > 2147483 ? 2147483000 : Seconds * 1000); }
  // The same wait in milliseconds (finer than the engine's seconds).
  int32_t TimeoutMs() const { return FTimeoutMs; }
  void SetTimeoutMs(int32_t Value) { FTimeoutMs = Value < 0 ? 0 : Value; }
  // Largest frame (header included) this receiver accepts; larger claims are
  // refused with "The stream size received is invalid" before any allocation,
  // and an inflated body may not exceed it either.
  int32_t MaxFrameSize() const { return FMaxFrameSize; }
  void SetMaxFrameSize(int32_t Value) { FMaxFrameSize = Value < WYV_FRAME_HEADER_SIZE ? WYV_FRAME_HEADER_SIZE : Value; }
  // Milliseconds a receive waits for the next frame before it calls DoIdle
  // and waits for the rest of the time-out; 0 (the default) never calls it.
  // A frame that comes sooner costs nothing more than one wait.
  int32_t IdleWaitMs() const { return FIdleWaitMs; }
  void SetIdleWaitMs(int32_t Value) { FIdleWaitMs = Value < 0 ? 0 : Value; }
  // Gives back the stream memory of the requests in the pool (each frame
  // takes its first block again).
  void ReleaseIdleRequests() noexcept;

  TWYVCommsSendProgress& SendProgress() { return *FSendProgress; }
  TWYVCommsReceiveProgress& ReceiveProgress() { return *FReceiveProgress; }
  const TWYVCommsTrace& Trace() const { return *FTrace; }
  // Idle requests in the pool.
  int32_t IdleRequests() const { return FRequestStack->Count(); }

 protected:
  friend class TWYVCommsSendProgress;
  friend class TWYVCommsReceiveProgress;

  // A wait for data ran out; a handler that leaves StayConnected true waits
  // a further full time-out.
  virtual void DoTimeout(bool& StayConnected) = 0;
  virtual void DoSendProgress(int32_t NumBytes, int32_t PercentDone) = 0;
  virtual void DoReceiveProgress(int32_t NumBytes, int32_t PercentDone) = 0;
  // A send or receive failed. Implementations raise and do not return.
  virtual void DoConnectionError(std::u16string_view Msg) = 0;
  virtual void DoTrace(const TWYVCommsTrace& Trace) = 0;
  // No frame has come for IdleWaitMs: a chance to give back memory while
  // the connection waits. Request is the one the frame will arrive in (its
  // streams hold nothing that is still needed). Does nothing here; must
  // not raise.
  virtual void DoIdle(TWYVCommsRequest& Request) noexcept;
  // The engine timestamp (local time) that a trace carries.
  virtual int64_t TraceTimestamp();

 private:
  // Waits up to the time-out for readable data; on a time-out asks
  // DoTimeout and answers false (StayConnected tells whether to go on).
  bool WaitForIncoming(bool& StayConnected);
  // The wait for the first bytes of a frame: split in two around DoIdle
  // (the first time per receive) when IdleWaitMs is below the time-out.
  bool WaitForFrame(TWYVCommsRequest& Request, bool& StayConnected, bool& Idled);
  // Reads the 32 header bytes, however they are split, into the read stream.
  // False when a time-out handler gave up.
  bool ReceiveHeader(TWYVCommsMemoryStream& Stream, bool& StayConnected);
  void ReportProgress(TWYVCommsProgress& Progress, int32_t Done, int32_t Total);
  void FillTrace(TWYVCommsRequest& Request, std::u16string_view TraceInfo);

  TWYVEnvironment* FEnvironment;
  const TWYVCommsSettings* FEngineManagerSettings;
  TWYVCompressionManager* FCompressionManager;
  TWYVSocketWrapper* FSocketWrapper = nullptr;
  bool FOpened = false;
  bool FInitializingConnection = false;
  bool FAdaptiveCompression = false;
  int32_t FCompression = 0;
  bool FEncrypted = false;
  int32_t FTimeoutMs = 180000;
  int32_t FMaxFrameSize = WYV_DEFAULT_MAX_FRAME_SIZE;
  int32_t FIdleWaitMs = 0;
  std::unique_ptr<TWYVCommsSendProgress> FSendProgress;
  std::unique_ptr<TWYVCommsReceiveProgress> FReceiveProgress;
  std::unique_ptr<TWYVCommsRequestStack> FRequestStack;
  std::unique_ptr<TWYVCommsTrace> FTrace;
};

}  // namespace wyv
