/*
 * Keeps a byte stream in a growable vector, with one position that reading, writing and seeking
 * share. The position may stand beyond the end: Read then answers 0, while Write grows the data to
 * reach it.
 */
#include "engine/components/framework/wyvfwstream.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/components/framework/wyvfwerrors.h"

namespace wyv {

namespace {
// A memory stream holds at most what an Int32 count can address.
constexpr int64_t MaxMemoryStreamSize = std::numeric_limits<int32_t>::max();
}  // namespace

void TMemoryStream::SetSize(int64_t Value) {
  if (Value < 0 || Value > MaxMemoryStreamSize) throw EFrameworkException(u"Out of memory while expanding memory stream");
  FData.resize(size_t(Value));
  // Shrinking pulls the position back to the new end; growing leaves it alone.
  if (FPosition > Value) FPosition = Value;
}

int64_t TMemoryStream::Seek(int64_t Offset, int32_t Origin) {
  switch (Origin) {
    case 0: FPosition = Offset; break;
    case 1: FPosition += Offset; break;
    case 2: FPosition = Size() + Offset; break;
    default: break;
  }
  if (FPosition < 0) FPosition = 0;
  return FPosition;
}

int32_t TMemoryStream::Read(void* Buffer, int32_t Count) {
  if (Count <= 0 || FPosition >= Size()) return 0;
  const int64_t n = std::min<int64_t>(Count, Size() - FPosition);
  std::memcpy(Buffer, FData.data() + FPosition, size_t(n));
  FPosition += n;
  return int32_t(n);
}

int32_t TMemoryStream::Write(const void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  const int64_t end = FPosition + Count;
  if (end > MaxMemoryStreamSize) throw EFrameworkException(u"Out of memory while expanding memory stream");
  // The resize fills a gap with zeros: with 4 bytes and the position at 10, writing 2 makes the
  // size 12 and bytes 4 to 9 zero.
  if (end > Size()) FData.resize(size_t(end));
  std::memcpy(FData.data() + FPosition, Buffer, size_t(Count));
  FPosition = end;
  return Count;
}

}  // namespace wyv
