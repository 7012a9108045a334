// Names of a database's own files (see wyvlocaldbservices.h).
#include "engine/local/storage/wyvlocaldbservices.h"

#include "engine/foundation/wyvfilemgr.h"
#include "engine/foundation/wyvfilepath.h"
#include "engine/foundation/wyvformat.h"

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

}  // namespace wyv
