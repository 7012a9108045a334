// Names of a database's own files (see wyvlocaldbservices.h).
#include "engine/local/storage/services/wyvlocaldbservices.h"

#include "engine/foundation/files/wyvfilemgr.h"
#include "engine/foundation/files/wyvfilepath.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/values/wyvdatetime.h"

#include <atomic>

namespace wyv {

std::u16string DatabaseFileFullName(TWYVLocalDatabaseServices& Database, TWYVFileManager& Files,
                                    std::u16string_view FileName) {
  std::u16string result;
  if (Files.VirtualOnly()) {
    // Memory files live as long as the process: the session's identity in
    // front keeps two isolated sessions' copies apart.
    if (Database.GetDatabaseSessionIsolation()) {
      result += IncludeTrailingBackslash(Database.GetSessionProcessName());
      result += IncludeTrailingBackslash(IntegerToString(Database.GetSessionHandle()));
      result += IncludeTrailingBackslash(Database.GetSessionName());
    }
    result += IncludeTrailingBackslash(Database.GetDatabaseName());
  } else {
    result += IncludeTrailingBackslash(Database.GetDatabasePath());
  }
  result += FileName;
  return result;
}

int64_t NextProcessTimeStamp() {
  static std::atomic<int64_t> last{0};
  const int64_t now = CurrentTimestamp(false);
  int64_t previous = last.load();
  int64_t next = 0;
  do {
    next = now > previous ? now : previous + 1;
  } while (!last.compare_exchange_weak(previous, next));
  return next;
}

}  // namespace wyv
