// The options of the database operations that statements start (backup,
// restore, saved and loaded updates, import and export of a table), as the
// evaluator hands them to the session and database managers and as those
// hand them on to the work. Plain values; no defaults are decided here
// beyond the neutral ones.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wyv {

// Table names chosen by a statement; empty means every table.
using TWYVTableNames = std::vector<std::u16string>;

struct TWYVBackupOptions {
  TWYVTableNames Tables;
  std::u16string Description;
  int32_t Compression = 0;
  bool IncludeCatalog = true;
  bool CatalogOnly = false;
  bool IncludeUpdates = true;
};

struct TWYVRestoreOptions {
  TWYVTableNames Tables;
  bool RestoreCatalog = true;
  bool CatalogOnly = false;
  bool ResetPublishedTables = false;
};

struct TWYVSaveUpdatesOptions {
  TWYVTableNames Tables;
  bool RemoveUpdates = false;
  std::u16string Description;
  int32_t Compression = 0;
  bool OnlyIfNotEmpty = false;
};

struct TWYVLoadUpdatesOptions {
  TWYVTableNames Tables;
  bool IgnoreMissingUpdates = false;
  bool NoTriggers = false;
};

// The text format of IMPORT and EXPORT TABLE, handed unchanged to the
// cursor's import or export. Headers: UseHeaders on import,
// IncludeHeaders on export.
struct TWYVImportExportOptions {
  std::vector<std::u16string> Columns;
  int32_t Format = 0;
  int32_t Encoding = 0;
  char16_t DelimiterChar = u',';
  char16_t QuoteChar = u'"';
  std::u16string DateFormatStr;
  std::u16string TimeFormatStr;
  std::u16string AMStr;
  std::u16string PMStr;
  char16_t DecimalChar = u'.';
  std::u16string TrueStr;
  std::u16string FalseStr;
  bool Headers = false;
  int32_t MaxRows = -1;
};

}  // namespace wyv
