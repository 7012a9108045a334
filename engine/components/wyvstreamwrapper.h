// An engine stream over an application's stream (not owned), so that engine
// code can read and write it.
#pragma once

#include <cstdint>

#include "engine/components/framework/wyvfwstream.h"
#include "engine/foundation/streams/wyvstream.h"

namespace wyv {

class TWYVStreamWrapper : public TWYVStream {
 public:
  explicit TWYVStreamWrapper(TStream& StreamToWrap) : FStream(StreamToWrap) {}

  int64_t GetPosition() override { return FStream.Position(); }
  void SetPosition(int64_t Value) override { FStream.SetPosition(Value); }
  int64_t GetSize() override { return FStream.Size(); }
  void SetSize(int64_t Value) override { FStream.SetSize(Value); }
  // Origins 0, 1 and 2; any other does nothing and answers 0.
  int64_t Seek(int64_t Offset, TWYVStreamOrigin Origin) override;
  // Into or out of Buffer from Offset; a range beyond the buffer is cut to it.
  int32_t Read(TWYVBytes& Buffer, int32_t Offset, int32_t Count) override;
  int32_t Read(void* Buffer, int32_t Count) override { return FStream.Read(Buffer, Count); }
  int32_t Write(const TWYVBytes& Buffer, int32_t Offset, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override { return FStream.Write(Buffer, Count); }

 private:
  TStream& FStream;
};

}  // namespace wyv
