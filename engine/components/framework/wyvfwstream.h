// The framework's application stream, and a stream in memory.
#pragma once

#include <cstdint>
#include <vector>

namespace wyv {

class TStream {
 public:
  virtual ~TStream() = default;
  virtual int64_t Position() = 0;
  virtual void SetPosition(int64_t Value) = 0;
  virtual int64_t Size() = 0;
  virtual void SetSize(int64_t Value) = 0;
  // Origin 0 from the beginning, 1 from the current position, 2 from the
  // end; answers the new position.
  virtual int64_t Seek(int64_t Offset, int32_t Origin) = 0;
  // Answer the bytes moved.
  virtual int32_t Read(void* Buffer, int32_t Count) = 0;
  virtual int32_t Write(const void* Buffer, int32_t Count) = 0;
};

class TMemoryStream : public TStream {
 public:
  int64_t Position() override { return FPosition; }
  void SetPosition(int64_t Value) override { FPosition = Value < 0 ? 0 : Value; }
  int64_t Size() override { return int64_t(FData.size()); }
  void SetSize(int64_t Value) override;
  int64_t Seek(int64_t Offset, int32_t Origin) override;
  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  const std::vector<uint8_t>& Data() const noexcept { return FData; }

 private:
  std::vector<uint8_t> FData;
  int64_t FPosition = 0;
};

}  // namespace wyv
