/*
 * Passes the engine's seeks and byte-array transfers to the wrapped stream, after cutting each
 * range to its buffer; when nothing is left of the range, the stream is not called and the answer
 * is 0.
 */
#include "engine/components/wyvstreamwrapper.h"

#include <algorithm>

namespace wyv {

namespace {
// The part of [Offset, Offset + Count) that lies inside a buffer of Size bytes.
int32_t ClampedCount(size_t Size, int32_t Offset, int32_t Count) {
  // The sign is tested before the cast, which would turn a negative offset into a huge one. With
  // Size 10, Offset 8 and Count 5, 2 bytes remain.
  if (Offset < 0 || Count <= 0 || size_t(Offset) >= Size) return 0;
  return int32_t(std::min<size_t>(size_t(Count), Size - size_t(Offset)));
}
}  // namespace

int64_t TWYVStreamWrapper::Seek(int64_t Offset, TWYVStreamOrigin Origin) {
  if (Origin != orBeginning && Origin != orCurrent && Origin != orEnd) return 0;
  return FStream.Seek(Offset, int32_t(Origin));
}

int32_t TWYVStreamWrapper::Read(TWYVBytes& Buffer, int32_t Offset, int32_t Count) {
  const int32_t n = ClampedCount(Buffer.size(), Offset, Count);
  return n == 0 ? 0 : FStream.Read(Buffer.data() + Offset, n);
}

int32_t TWYVStreamWrapper::Write(const TWYVBytes& Buffer, int32_t Offset, int32_t Count) {
  const int32_t n = ClampedCount(Buffer.size(), Offset, Count);
  return n == 0 ? 0 : FStream.Write(Buffer.data() + Offset, n);
}

}  // namespace wyv
