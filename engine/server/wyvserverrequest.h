// Checked reads of a request body on the server. Every field of a request
// comes from the network, so each read first checks that the bytes it needs
// remain; a body that ends before a field, a count or string length beyond
// the remaining bytes or a sane bound, or an enumeration byte above its
// largest value is refused with error 600 ("File manager error (The request
// in the stream is not valid (...))") before anything is allocated. Bytes
// after the last field a handler reads are ignored.
//
// Field forms (little-endian):
//   Int32     4 bytes
//   Byte      1 byte (enumerations: 0 .. their largest value)
//   Boolean   1 byte (0 False, anything else True)
//   Currency  8 bytes (amount x 10,000)
//   String    Int32 character count, then count x 2 bytes (Unicode engine)
//             or count bytes (ANSI engine)
#pragma once

#include <cstdint>
#include <string>

namespace wyv {

class TWYVMemoryStream;
class TWYVParamValues;

// Largest string a request may carry (characters); SQL and script texts
// stay far below it.
inline constexpr int32_t WYV_MAX_REQUEST_STRING = 16 * 1024 * 1024;
// Largest list (table names of a transaction start) a request may carry.
inline constexpr int32_t WYV_MAX_REQUEST_LIST = 65536;
// Most bytes of a store file one read request (403) is answered with.
inline constexpr int32_t WYV_MAX_STORE_READ = 1024 * 1024;

class TWYVServerRequestReader {
 public:
  // Reads from the stream's position on; the stream is not owned.
  explicit TWYVServerRequestReader(TWYVMemoryStream& Stream) : FStream(Stream) {}

  int32_t ReadInteger();
  uint8_t ReadByte();
  bool ReadBoolean();
  int64_t ReadCurrency();
  // A byte of an enumeration whose values run from 0 to MaxValue.
  uint8_t ReadEnum(uint8_t MaxValue);
  // A string whose length (characters) lies in 0 .. MaxLength and whose
  // characters remain in the body.
  std::u16string ReadString(int32_t MaxLength = WYV_MAX_REQUEST_STRING);
  // The Int32 length of the next string without moving; 600 when its four
  // bytes do not remain.
  int32_t PeekStringLength();
  // A count of items of at least ItemMinBytes each (> 0): 0 .. MaxCount and
  // no more items than the remaining bytes can hold.
  int32_t ReadCount(int32_t ItemMinBytes, int32_t MaxCount = WYV_MAX_REQUEST_LIST);
  // An Int32 count of the bytes that follow it: 0 .. the bytes that remain
  // after it (checked before anything is read or allocated for them).
  int32_t ReadByteCount();
  // An Int32 in Min .. Max; What names the field in the 600.
  int32_t ReadIntegerIn(int32_t Min, int32_t Max, const char16_t* What);
  // The parameter values of an execution into a prepared object's own list.
  // The list sent must be Params' own: as many parameters, each of the same
  // kind (input, output, ...), data type, subtype, length and scale (a
  // parameter whose type is not known yet takes the type sent). Anything
  // else is refused with 600 before Params changes, so a refused request
  // leaves the prepared object as it was.
  void ReadParamValues(TWYVParamValues& Params);
  // Moves past Count bytes (0 .. Remaining()).
  void Skip(int32_t Count);
  // Bytes left after the position.
  int64_t Remaining() const;

 private:
  // 600 unless Bytes remain.
  void Need(int64_t Bytes, const char16_t* What);
  [[noreturn]] static void Refuse(const char16_t* What);
  int32_t CharSize() const;

  TWYVMemoryStream& FStream;
};

}  // namespace wyv
