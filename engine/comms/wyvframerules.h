// The rules of the message frame that do not depend on a stream: the header
// layout and its checks, the compression word, and when a body is enciphered.
//
// A frame is a 32-byte header followed by the body and 0 to 7 bytes of
// padding up to a multiple of 8:
//   0  16  MD5 digest of the sender's signature
//   16  4  aligned size (whole frame, padding included; a multiple of 8)
//   20  4  unaligned size (header + body before padding)
//   24  4  compression word
//   28  4  code (request: function code; reply: 0 or error code;
//          callbacks 9000..9005; callback answers 9998, 9999)
// All integers little-endian.
#pragma once

#include <cstdint>

namespace wyv {

inline constexpr int32_t WYV_FRAME_HEADER_SIZE = 32;
inline constexpr int32_t WYV_FRAME_ALIGNMENT = 8;
// Frames larger than this are refused before anything is allocated for them.
inline constexpr int32_t WYV_DEFAULT_MAX_FRAME_SIZE = 256 * 1024 * 1024;
// The largest size the header field may state at all.
inline constexpr int32_t WYV_FRAME_SIZE_LIMIT = 2147483616;

// Bodies up to this size are never compressed, and up to the second only at level 1.
inline constexpr int32_t WYV_COMPRESS_MIN_BODY = 16;
inline constexpr int32_t WYV_COMPRESS_LEVEL1_BODY = 1024;

// Frame codes with a fixed meaning for the frame rules.
inline constexpr int32_t WYV_CODE_CONNECT = 2;
inline constexpr int32_t WYV_CODE_LOGIN = 3;
inline constexpr int32_t WYV_CODE_RECONNECT = 5;
inline constexpr int32_t WYV_CODE_LOGIN_CALLBACK = 9000;
inline constexpr int32_t WYV_CODE_LOGIN_CALLBACK_ANSWER = 9998;

// Frame texts.
inline constexpr char16_t SStreamSignatureNotReceived[] = u"The stream signature was not received";
inline constexpr char16_t SStreamSignatureInvalid[] = u"The stream signature received is invalid";
inline constexpr char16_t SStreamSizeInvalid[] = u"The stream size received is invalid";
inline constexpr char16_t SStreamReceiveError[] = u"There was an error while receiving the stream";
inline constexpr char16_t SStreamSendError[] = u"There was an error while sending the stream";
inline constexpr char16_t SStreamTimedOut[] = u"Timed out while receiving stream";

struct TWYVCompressionChoice {
  int32_t Used;  // level E the body is deflated at (0 = plain)
  int32_t Word;  // the header's compression word
};

// The level used for a plain body of BodySize bytes by a writer configured
// with level Configured (0..9), and the word that says so.
constexpr TWYVCompressionChoice ChooseCompression(int32_t Configured, int64_t BodySize) {
  int32_t used = 0;
  if (Configured != 0) used = BodySize <= WYV_COMPRESS_MIN_BODY ? 0 : BodySize <= WYV_COMPRESS_LEVEL1_BODY ? 1 : Configured;
  return {used, used == Configured ? used : used + 10 * Configured};
}

// What a receiver reads from a compression word.
constexpr int32_t CompressionWordUsedLevel(int32_t Word) { return Word < 10 ? Word : Word % 10; }
constexpr int32_t CompressionWordConfiguredLevel(int32_t Word) { return Word < 10 ? Word : Word / 10; }

// Whether a frame body is enciphered: never during the connect or reconnect
// handshake; otherwise on an encrypted connection, and always for the login
// request, the login callback and its answer.
constexpr bool FrameBodyEnciphered(bool InitializingConnection, bool Encrypted, int32_t Code) {
  if (InitializingConnection) return false;
  return Encrypted || Code == WYV_CODE_LOGIN || Code == WYV_CODE_LOGIN_CALLBACK ||
         Code == WYV_CODE_LOGIN_CALLBACK_ANSWER;
}

// Whether a received header's sizes describe a frame this receiver takes:
// 32 <= unaligned <= aligned <= MaxFrameSize, aligned a multiple of 8 with at
// most 7 bytes of padding.
constexpr bool FrameSizesValid(int32_t AlignedSize, int32_t UnalignedSize, int32_t MaxFrameSize) {
  if (AlignedSize < WYV_FRAME_HEADER_SIZE || AlignedSize >= WYV_FRAME_SIZE_LIMIT) return false;
  if (AlignedSize > MaxFrameSize) return false;
  if (AlignedSize % WYV_FRAME_ALIGNMENT != 0) return false;
  if (UnalignedSize < WYV_FRAME_HEADER_SIZE || UnalignedSize > AlignedSize) return false;
  return AlignedSize - UnalignedSize < WYV_FRAME_ALIGNMENT;
}

// Little-endian Int32 at p.
inline int32_t ReadInt32LE(const uint8_t* p) {
  return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}
inline void WriteInt32LE(uint8_t* p, int32_t v) {
  const uint32_t u = uint32_t(v);
  p[0] = uint8_t(u);
  p[1] = uint8_t(u >> 8);
  p[2] = uint8_t(u >> 16);
  p[3] = uint8_t(u >> 24);
}

}  // namespace wyv
