// The trace record of one request or reply, handed to trace handlers.
#pragma once

#include <cstdint>
#include <string>

#include "engine/foundation/values/wyvdatetime.h"

namespace wyv {

class TWYVMemoryStream;

class TWYVCommsTrace {
 public:
  int64_t DateTime() const { return FDateTime; }
  uint32_t ElapsedTime() const { return FElapsedTime; }
  int32_t Compression() const { return FCompression; }
  int32_t FunctionCode() const { return FFunctionCode; }
  // The display name of FunctionCode ("Open Database"); empty when it has none.
  std::u16string FunctionName() const;
  // -1 for a request, the frame code for a reply.
  int32_t ResultCode() const { return FResultCode; }
  int32_t Size() const { return FSize; }
  const std::u16string& Info() const { return FInfo; }

  void Assign(const TWYVCommsTrace& FromTrace) { *this = FromTrace; }
  // Every field but Info.
  bool Compare(const TWYVCommsTrace& TraceToCompare) const;
  // Int64 DateTime, UInt32 ElapsedTime, Int32 Compression, FunctionCode,
  // ResultCode and Size, then Info as a string.
  void Save(TWYVMemoryStream& Stream) const;
  void Load(TWYVMemoryStream& Stream);

 private:
  friend class TWYVCommsManager;
  int64_t FDateTime = 0;
  uint32_t FElapsedTime = 0;
  int32_t FCompression = 0;
  int32_t FFunctionCode = 0;
  int32_t FResultCode = 0;
  int32_t FSize = 0;
  std::u16string FInfo;
};

// Copies Trace into a record that names its fields alike (DateTime,
// ElapsedTime, Compression, FunctionCode, FunctionName, ResultCode, Size,
// Info), DateTime as days since 1899-12-30, local time.
template <typename TRecord>
void CopyTraceFields(const TWYVCommsTrace& Trace, TRecord& Record) {
  Record.DateTime = TimestampToDateTime(Trace.DateTime());
  Record.ElapsedTime = Trace.ElapsedTime();
  Record.Compression = Trace.Compression();
  Record.FunctionCode = Trace.FunctionCode();
  Record.FunctionName = Trace.FunctionName();
  Record.ResultCode = Trace.ResultCode();
  Record.Size = Trace.Size();
  Record.Info = Trace.Info();
}

}  // namespace wyv
