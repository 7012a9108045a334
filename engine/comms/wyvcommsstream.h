// One message frame in memory (header included), and the settings a
// connection takes its signature, cipher key and character set from.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/comms/wyvframerules.h"
#include "engine/foundation/streams/wyvdigest.h"
#include "engine/foundation/managers/wyvenginesettings.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/streams/wyvmemstream.h"

namespace wyv {

class TWYVCommsManager;

// WYV_DEFAULT_SIGNATURE (the engine's default signature, whose digest every
// receiver accepts) comes from the engine settings.

// The digest of a signature or password: of its UTF-16LE bytes in a Unicode
// engine (csUnicode), of its 8-bit text in the ANSI code page otherwise.
TWYVDigest DigestOfText(std::u16string_view Text, int32_t CharacterSet);

// What the frame layer needs of the engine's settings: the character set of
// bodies, the own and default signature digests, and the key of the body
// cipher. The engine settings fill one; tests make their own.
struct TWYVCommsSettings {
  int32_t CharacterSet = csUnicode;
  TWYVDigest SignatureDigest = DigestOfText(WYV_DEFAULT_SIGNATURE, csUnicode);
  TWYVDigest DefaultSignatureDigest = DigestOfText(WYV_DEFAULT_SIGNATURE, csUnicode);
  TWYVDigest CommsEncryptionPasswordDigest = DigestOfText(u"", csUnicode);

  // Settings for a signature and comms password in a character set.
  static TWYVCommsSettings Make(std::u16string_view Signature, std::u16string_view CommsEncryptionPassword,
                                int32_t CharacterSet = csUnicode);
  // True for the own or the default signature's digest.
  bool ValidateSignature(const TWYVDigest& Digest) const {
    return Digest.Compare(SignatureDigest) || Digest.Compare(DefaultSignatureDigest);
  }
};

// A malformed or incomplete frame.
class EWYVFrameException : public EWYVBaseException {
 public:
  explicit EWYVFrameException(std::u16string Msg) : EWYVBaseException(std::move(Msg)) {}
};

// One frame: the 32-byte header followed by the body (and padding).
class TWYVCommsMemoryStream : public TWYVMemoryStream {
 public:
  // Takes the manager's character set, signature digest and cipher key as
  // they are now; later changes of the settings do not reach this stream.
  explicit TWYVCommsMemoryStream(TWYVCommsManager* CommsManager);

  TWYVCommsManager* CommsManager() const { return FCommsManager; }
  int32_t AlignedSize() const { return FAlignedSize; }
  int32_t UnalignedSize() const { return FUnalignedSize; }
  const TWYVDigest& Signature() const { return FSignature; }
  int32_t Compression() const { return FCompression; }
  void SetCompression(int32_t Value) { FCompression = Value; }
  int32_t Code() const { return FCode; }
  void SetCode(int32_t Value) { FCode = Value; }
  int32_t BodySize() const { return Size() - WYV_FRAME_HEADER_SIZE; }

  // Back to an empty frame: capacity 8,192 (giving back the memory of a
  // large frame), Size 32, both sizes 32, code and compression word 0.
  void Reset();
  // The 16 digest bytes at offset 0.
  void SaveSignature();
  void LoadSignature();
  // Sets both sizes from Size, pads to a multiple of 8 and writes the header.
  void SaveHeader();
  // Parses the 32 header bytes at offset 0 and checks them against this
  // receiver (settings' ValidateSignature, the size rules and the manager's
  // MaxFrameSize); raises EWYVFrameException with the frame's text. The
  // stream's Size is left alone: the body is taken as it arrives.
  void LoadHeader();
  // Blowfish-CBC over offset 32 to the end, from the zero vector.
  void EncryptBody();
  void DecryptBody();
  // Bytes, digest, sizes, compression word and code of another frame.
  void Assign(const TWYVCommsMemoryStream& StreamToAssign);

 private:
  TWYVCommsManager* FCommsManager;
  int32_t FAlignedSize = WYV_FRAME_HEADER_SIZE;
  int32_t FUnalignedSize = WYV_FRAME_HEADER_SIZE;
  TWYVDigest FSignature;
  int32_t FCompression = 0;
  int32_t FCode = 0;
};

}  // namespace wyv
