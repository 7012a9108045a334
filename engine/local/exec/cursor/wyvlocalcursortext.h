// What the local cursor's text import and export share (wyvlocalcursorexport.cpp,
// wyvlocalcursorimport.cpp): the columns an operation works on, the parsed
// masks, and the session's progress around it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/foundation/text/wyvformatmask.h"
#include "engine/local/storage/services/wyvdboperationoptions.h"

namespace wyv {

class TWYVColumn;
class TWYVLocalCursor;
class TWYVSessionManager;

// Text forms.
inline constexpr int32_t WYV_TEXT_DELIMITED = 0;
inline constexpr int32_t WYV_TEXT_TAGGED = 1;
// Encodings (-1: detect on import, the session's character set on export).
inline constexpr int32_t WYV_TEXT_ANSI = 0;
inline constexpr int32_t WYV_TEXT_UNICODE = 1;
inline constexpr int32_t WYV_TEXT_AUTOMATIC = -1;
// The most a text transfer reads or buffers at once.
inline constexpr int32_t TextTransferPieceSize = 65536;

namespace cursortext {

// The masks of Options, parsed once (1400 for a bad one).
struct TMasks {
  explicit TMasks(const TWYVImportExportOptions& Options);
  TWYVDateFormat Date;
  TWYVTimeFormat Time;
};

// The cursor's shown columns, or Names looked up among its columns without
// regard to case (401 for an unknown one).
std::vector<TWYVColumn*> TransferColumns(TWYVLocalCursor& Cursor, const std::vector<std::u16string>& Names);

// The session's progress from Start to the end of this object's life; a
// cursor without a session always goes on.
class TProgress {
 public:
  explicit TProgress(TWYVSessionManager* Session);
  ~TProgress();
  TProgress(const TProgress&) = delete;
  TProgress& operator=(const TProgress&) = delete;
  // False when the user asked to stop.
  bool Check(int32_t PercentDone);

 private:
  TWYVSessionManager* FSession;
};

}  // namespace cursortext
}  // namespace wyv
