// Feeds arbitrary bytes to the store's header reader as the content of a
// backup or update file (ReadStoreFileHeader). The first byte chooses the
// kind (backup or update) and the character set; the digest the reader
// expects is 16 zero bytes, which the seeds carry. The reader must never
// raise, crash or allocate more than the file holds, and a header it
// accepts must keep the bounds of its format.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/foundation/files/wyvstorefiles.h"
#include "engine/foundation/streams/wyvdigest.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/local/managers/wyvstorefileheader.h"
#include "fuzz/fuzztarget.h"

WYV_FUZZ_TARGET(fuzz_storeheader) {
  using namespace wyv;
  if (Size < 1 || Size > size_t(64) * 1024 * 1024) return 0;
  const uint8_t mode = Data[0];
  const int32_t fileType = (mode & 1) != 0 ? sfUpdate : sfBackup;
  const int32_t characterSet = (mode & 2) != 0 ? csAnsi : csUnicode;
  static const TWYVDigest digest;
  TWYVMemoryStream file(characterSet);
  if (Size > 1) file.Write(Data + 1, int32_t(Size - 1));
  file.Position(0);
  TWYVStoreFile result;
  result.Name = u"fuzz";
  bool valid = false;
  try {
    valid = ReadStoreFileHeader(file, {fileType, characterSet, digest}, result);
  } catch (...) {
    __builtin_trap();  // the reader raises nothing of its own
  }
  if (!valid) {
    // An invalid header leaves the entry as it was.
    if (result.FileType != sfPlain || !result.Tables.empty() || !result.Description.empty()) __builtin_trap();
    return 0;
  }
  const int64_t fileSize = int64_t(Size) - 1;
  if (result.FileType != fileType || result.NumTables() > MaxStoreFileTables) __builtin_trap();
  if (fileType == sfUpdate && (result.IncludesCatalog || result.CatalogVersion != 0)) __builtin_trap();
  // Every text came out of the header's bytes.
  const auto fits = [&](const std::u16string& Text) { return int64_t(Text.size()) <= fileSize; };
  if (!fits(result.Description) || !fits(result.DatabaseName) || !fits(result.DatabasePath) ||
      !fits(result.CreatedBy))
    __builtin_trap();
  for (const std::u16string& table : result.Tables)
    if (table.find(u'\t') == std::u16string::npos) __builtin_trap();
  if (result.Name != u"fuzz") __builtin_trap();
  return 0;
}
