// The session's log lines in the table manager's maintenance tests
// (verify, repair, optimize, alter), as the database manager would write
// them, and the lines that contain a text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/text/wyvutf8.h"
#include "tests/support/tablemgr.h"

namespace wyv::tablemgrtest {

class LoggingSession : public RecordingSession {
 public:
  void SessionLogMessage(std::u16string_view Text) override { Log.push_back(ToUtf8(Text)); }
  void SessionStatusMessage(std::u16string_view Text, bool) override { Status.push_back(ToUtf8(Text)); }
  std::vector<std::string> Log;
  std::vector<std::string> Status;
};

// Lines of Log that contain Text.
inline std::vector<std::string> Matching(const std::vector<std::string>& Log, const std::string& Text) {
  std::vector<std::string> out;
  for (const std::string& line : Log)
    if (line.find(Text) != std::string::npos) out.push_back(line);
  return out;
}

}  // namespace wyv::tablemgrtest
