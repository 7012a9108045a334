/*
 * Builds outgoing frames and unpacks received ones for one exchange. StartWriting clears the write
 * stream, the caller adds the body, and FinishWriting compresses it, writes the header and
 * enciphers, in that order; StartReading undoes this backwards on the read stream. Both directions
 * share FCompressStream as scratch space and borrow the manager's compression manager, so a
 * request handles one direction at a time.
 */
#include "engine/comms/wyvcommsrequest.h"

#include <cstring>

#include "engine/comms/wyvcommsmgr.h"
#include "engine/foundation/streams/wyvcompressmgr.h"

namespace wyv {

namespace {

constexpr int32_t kWorkBlockSize = 8192;
// The work stream keeps at most this much memory between frames: an idle
// session does not hold on to the buffer of its largest request.
constexpr int32_t kWorkKeepCapacity = 64 * 1024;

// Empties the work stream, giving back the memory of a large body.
void EmptyWorkStream(TWYVMemoryStream& Work) noexcept {
  // Runs inside catch blocks and from noexcept paths, so a failure to shrink is swallowed: it must
  // not replace the error being rethrown.
  try {
    Work.SetSize(0);
    if (Work.Capacity() > kWorkKeepCapacity) {
      Work.SetShrinkAllowed(true);
      Work.SetCapacity(kWorkBlockSize);
      Work.SetShrinkAllowed(false);
    }
  } catch (...) {
  }
}

}  // namespace

TWYVCommsRequest::TWYVCommsRequest(TWYVCommsManager* CommsManager)
    : FCommsManager(CommsManager),
      FWriteStream(std::make_unique<TWYVCommsMemoryStream>(CommsManager)),
      FReadStream(std::make_unique<TWYVCommsMemoryStream>(CommsManager)),
      FCompressStream(std::make_unique<TWYVMemoryStream>(csAnsi)) {
  FCompressStream->SetBlockSize(kWorkBlockSize);
}

TWYVCommsRequest::~TWYVCommsRequest() = default;

// The order matters: Reset zeroes the code, so SetCode follows it. The 32 header bytes stay zero
// until SaveHeader knows the final sizes.
void TWYVCommsRequest::StartWriting(int32_t NewCode) {
  FState = cmWriting;
  FWriteStream->Reset();
  FWriteStream->SetCode(NewCode);
  FWriteStream->Position(WYV_FRAME_HEADER_SIZE);
}

void TWYVCommsRequest::FinishWriting() {
  TWYVCommsMemoryStream& s = *FWriteStream;
  if (s.Size() < WYV_FRAME_HEADER_SIZE) s.SetSize(WYV_FRAME_HEADER_SIZE);
  // Configured level 6 gives word 60 for a 10-byte body (plain), 61 for 500 bytes (level 1) and 6
  // for 5000 bytes.
  const TWYVCompressionChoice choice = ChooseCompression(FCompression, s.BodySize());
  s.SetCompression(choice.Word);
  if (choice.Used != 0) {
    TWYVCompressionManager& zip = FCommsManager->CompressionManager();
    TWYVMemoryStream& work = *FCompressStream;
    try {
      work.SetSize(0);
      work.SetCapacity(s.Size());
      work.Position(0);
      zip.SetCompressionLevel(choice.Used);
      s.Position(WYV_FRAME_HEADER_SIZE);
      zip.Compress(s, work);
      // Resize before copying, since deflated data may be longer than the plain body, and fetch
      // Memory() afterwards because the buffer may have moved.
      s.SetSize(WYV_FRAME_HEADER_SIZE + work.Size());
      std::memcpy(s.Memory() + WYV_FRAME_HEADER_SIZE, work.Memory(), size_t(work.Size()));
    } catch (...) {
      EmptyWorkStream(work);
      throw;
    }
    EmptyWorkStream(work);
  }
  // Must follow compression, whose result sets the sizes, and precede enciphering, because the
  // padding to a multiple of 8 gives the cipher whole blocks.
  s.SaveHeader();
  if (FrameBodyEnciphered(FCommsManager->InitializingConnection(), FCommsManager->Encrypted(), s.Code()))
    s.EncryptBody();
  s.Position(0);
}

// Expects LoadHeader to have filled the code, sizes and compression word, and the whole aligned
// body to have arrived.
void TWYVCommsRequest::StartReading() {
  FState = cmReading;
  TWYVCommsMemoryStream& s = *FReadStream;
  if (FrameBodyEnciphered(FCommsManager->InitializingConnection(), FCommsManager->Encrypted(), s.Code()))
    s.DecryptBody();
  // The header said how much of the frame is body; the rest is padding.
  if (s.UnalignedSize() <= s.Size()) s.SetSize(s.UnalignedSize());
  // Adopts the peer's configured level for frames written later: word 61 yields 6, although that
  // body was deflated at 1.
  if (FCommsManager->AdaptiveCompression()) FCompression = CompressionWordConfiguredLevel(s.Compression());
  if (CompressionWordUsedLevel(s.Compression()) != 0) {
    TWYVCompressionManager& zip = FCommsManager->CompressionManager();
    TWYVMemoryStream& work = *FCompressStream;
    // The limit belongs to the shared compression manager, so it is put back on success and on
    // failure alike.
    const int64_t savedLimit = zip.MaxDecompressedSize();
    try {
      work.SetSize(0);
      work.Position(0);
      // The plain body may not make the frame larger than a received frame may be.
      zip.SetMaxDecompressedSize(int64_t(FCommsManager->MaxFrameSize()) - WYV_FRAME_HEADER_SIZE);
      s.Position(WYV_FRAME_HEADER_SIZE);
      zip.Decompress(s, work);
      zip.SetMaxDecompressedSize(savedLimit);
      s.SetSize(WYV_FRAME_HEADER_SIZE + work.Size());
      if (work.Size() > 0)
        std::memcpy(s.Memory() + WYV_FRAME_HEADER_SIZE, work.Memory(), size_t(work.Size()));
    } catch (...) {
      zip.SetMaxDecompressedSize(savedLimit);
      EmptyWorkStream(work);
      throw;
    }
    EmptyWorkStream(work);
  }
  s.Position(WYV_FRAME_HEADER_SIZE);
}

void TWYVCommsRequest::ReleaseBuffers() noexcept {
  for (TWYVMemoryStream* s : {static_cast<TWYVMemoryStream*>(FReadStream.get()),
                              static_cast<TWYVMemoryStream*>(FWriteStream.get()), FCompressStream.get()}) {
    // One try per stream, so a failure in one does not keep the others from being released.
    try {
      if (s->Capacity() == 0) continue;
      s->SetShrinkAllowed(true);
      s->SetCapacity(0);
      s->SetShrinkAllowed(false);
    } catch (...) {
      // A stream that cannot shrink keeps its memory until its next frame.
    }
  }
}

void TWYVCommsRequestStack::ReleaseBuffers() noexcept {
  for (std::unique_ptr<TWYVCommsRequest>& r : FStack) r->ReleaseBuffers();
}

void TWYVCommsRequestStack::Push(std::unique_ptr<TWYVCommsRequest> Value) {
  // Null is dropped here, so a null from Pop means that the stack is empty.
  if (Value) FStack.push_back(std::move(Value));
}

std::unique_ptr<TWYVCommsRequest> TWYVCommsRequestStack::Pop() {
  if (FStack.empty()) return nullptr;
  std::unique_ptr<TWYVCommsRequest> top = std::move(FStack.back());
  FStack.pop_back();
  return top;
}

}  // namespace wyv
