// Bytes written to a file stream through a reused stage: every byte is
// copied into the stage once and each stage full is one write, from a
// starting offset on. The stage is the session's (see
// WYV_WRITE_STAGE_BYTES): the journal's records and the table files' runs
// go through the same one.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/foundation/streams/wyvfilestream.h"
#include "engine/local/storage/tablefiles/wyvtablefilemgr.h"

namespace wyv {

class TWYVStagedWrite {
 public:
  // Writes to Stream from Offset; Stage grows to WYV_WRITE_STAGE_BYTES when
  // smaller (zeroed then only) and is otherwise used as it is.
  TWYVStagedWrite(TWYVFileStream& Stream, TBytes& Stage, int64_t Offset)
      : FStream(Stream), FStage(Stage), FWritten(Offset) {
    if (FStage.size() < WYV_WRITE_STAGE_BYTES) FStage.resize(WYV_WRITE_STAGE_BYTES);
  }
  // The offset after the bytes put so far (written and staged).
  int64_t End() const noexcept { return FWritten + int64_t(FFill); }
  // Appends Size bytes; false when a full stage could not be written.
  [[nodiscard]] bool Put(const uint8_t* Data, size_t Size) {
    while (Size > 0) {
      const size_t n = std::min(Size, FStage.size() - FFill);
      std::memcpy(FStage.data() + FFill, Data, n);
      FFill += n;
      Data += n;
      Size -= n;
      if (FFill == FStage.size() && !Drain()) return false;
    }
    return true;
  }
  // Writes what is staged; false when the stream refuses it.
  [[nodiscard]] bool Drain() {
    if (FFill == 0) return true;
    FStream.Seek(FWritten, orBeginning);
    if (FStream.Write(FStage.data(), int32_t(FFill)) != int32_t(FFill)) return false;
    FWritten += int64_t(FFill);
    FFill = 0;
    return true;
  }

 private:
  TWYVFileStream& FStream;
  TBytes& FStage;
  int64_t FWritten;
  size_t FFill = 0;
};

}  // namespace wyv
