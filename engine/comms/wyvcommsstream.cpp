/*
 * Holds one frame in memory and converts between its fields and its 32 header bytes. On sending,
 * SaveHeader fixes the sizes, pads and writes the header before EncryptBody runs; on receiving,
 * LoadHeader checks the header first, and DecryptBody runs once the body is in. Reset readies the
 * stream for the next frame.
 */
#include "engine/comms/wyvcommsstream.h"

#include <cstring>

#include "engine/comms/wyvcommsmgr.h"
#include "engine/foundation/text/wyvcodepageconv.h"

namespace wyv {

namespace {

constexpr int32_t kFrameBlockSize = 8192;

}  // namespace

TWYVDigest DigestOfText(std::u16string_view Text, int32_t CharacterSet) {
  TWYVDigest d;
  // Both ends need the same character set: the same signature digested in the other one gives
  // different bytes, which ValidateSignature refuses.
  if (CharacterSet == csAnsi)
    d.SetAsAnsiString(UnicodeToAnsi(Text));
  else
    d.SetAsString(Text);
  return d;
}

TWYVCommsSettings TWYVCommsSettings::Make(std::u16string_view Signature, std::u16string_view CommsEncryptionPassword,
                                          int32_t CharacterSet) {
  TWYVCommsSettings s;
  s.CharacterSet = CharacterSet;
  s.SignatureDigest = DigestOfText(Signature, CharacterSet);
  s.DefaultSignatureDigest = DigestOfText(WYV_DEFAULT_SIGNATURE, CharacterSet);
  s.CommsEncryptionPasswordDigest = DigestOfText(CommsEncryptionPassword, CharacterSet);
  return s;
}

TWYVCommsMemoryStream::TWYVCommsMemoryStream(TWYVCommsManager* CommsManager)
    : TWYVMemoryStream(CommsManager->EngineManagerSettings().CharacterSet), FCommsManager(CommsManager) {
  const TWYVCommsSettings& settings = CommsManager->EngineManagerSettings();
  SetBlockSize(kFrameBlockSize);
  FSignature.Assign(settings.SignatureDigest);
  InitEncryption(settings.CommsEncryptionPasswordDigest);
  Reset();
}

void TWYVCommsMemoryStream::Reset() {
  // Shrinking is allowed just for this call, so the memory of a large frame is given back while
  // ordinary resizing keeps its buffer.
  SetShrinkAllowed(true);
  SetCapacity(kFrameBlockSize);
  SetShrinkAllowed(false);
  SetSize(WYV_FRAME_HEADER_SIZE);
  std::memset(Memory(), 0, WYV_FRAME_HEADER_SIZE);
  Position(0);
  FAlignedSize = WYV_FRAME_HEADER_SIZE;
  FUnalignedSize = WYV_FRAME_HEADER_SIZE;
  FCompression = 0;
  FCode = 0;
}

void TWYVCommsMemoryStream::SaveSignature() {
  if (Size() < WYV_DIGEST_SIZE) SetSize(WYV_DIGEST_SIZE);
  std::memcpy(Memory(), FSignature.Data().data(), WYV_DIGEST_SIZE);
}

// Replaces FSignature with the received digest, which LoadHeader then validates. The caller's
// position is kept.
void TWYVCommsMemoryStream::LoadSignature() {
  const int32_t saved = Position();
  Position(0);
  FSignature.Load(*this);
  Position(saved);
}

void TWYVCommsMemoryStream::SaveHeader() {
  if (Size() < WYV_FRAME_HEADER_SIZE) SetSize(WYV_FRAME_HEADER_SIZE);
  FUnalignedSize = Size();
  // A 13-byte body makes 45 bytes unaligned and 48 aligned, so 3 padding bytes are added.
  FAlignedSize = int32_t(RoundUpToMultiple(FUnalignedSize, WYV_FRAME_ALIGNMENT));
  SetSize(FAlignedSize);  // the padding comes in as zero bytes
  SaveSignature();
  // Taken after the resizing above, which may move the buffer.
  uint8_t* m = Memory();
  WriteInt32LE(m + 16, FAlignedSize);
  WriteInt32LE(m + 20, FUnalignedSize);
  WriteInt32LE(m + 24, FCompression);
  WriteInt32LE(m + 28, FCode);
}

void TWYVCommsMemoryStream::LoadHeader() {
  if (Size() < WYV_FRAME_HEADER_SIZE) throw EWYVFrameException(SStreamSignatureNotReceived);
  LoadSignature();
  if (!FCommsManager->EngineManagerSettings().ValidateSignature(FSignature))
    throw EWYVFrameException(SStreamSignatureInvalid);
  const uint8_t* m = Memory();
  const int32_t aligned = ReadInt32LE(m + 16);
  const int32_t unaligned = ReadInt32LE(m + 20);
  // The sizes are checked together, before anything is allocated for the
  // body: a header that claims more than this receiver takes is refused.
  if (!FrameSizesValid(aligned, unaligned, FCommsManager->MaxFrameSize()))
    throw EWYVFrameException(SStreamSizeInvalid);
  // The fields are set after both checks pass, so a refused header leaves the old sizes,
  // compression word and code in place.
  FAlignedSize = aligned;
  FUnalignedSize = unaligned;
  FCompression = ReadInt32LE(m + 24);
  FCode = ReadInt32LE(m + 28);
}

void TWYVCommsMemoryStream::EncryptBody() {
  if (Size() <= WYV_FRAME_HEADER_SIZE) return;
  Position(WYV_FRAME_HEADER_SIZE);
  Encrypt(Size() - WYV_FRAME_HEADER_SIZE);
}

// Needs the padded length: trimming to UnalignedSize first would cut the last cipher block short.
void TWYVCommsMemoryStream::DecryptBody() {
  if (Size() <= WYV_FRAME_HEADER_SIZE) return;
  Position(WYV_FRAME_HEADER_SIZE);
  Decrypt(Size() - WYV_FRAME_HEADER_SIZE);
}

// Copies the frame, not its surroundings: the manager and the cipher key stay those of this
// stream. Assigning a stream to itself changes nothing, not even the position.
void TWYVCommsMemoryStream::Assign(const TWYVCommsMemoryStream& StreamToAssign) {
  if (&StreamToAssign == this) return;
  SetSize(StreamToAssign.Size());
  if (StreamToAssign.Size() > 0) std::memcpy(Memory(), StreamToAssign.Memory(), size_t(StreamToAssign.Size()));
  Position(0);
  FSignature.Assign(StreamToAssign.FSignature);
  FAlignedSize = StreamToAssign.FAlignedSize;
  FUnalignedSize = StreamToAssign.FUnalignedSize;
  FCompression = StreamToAssign.FCompression;
  FCode = StreamToAssign.FCode;
}

}  // namespace wyv
