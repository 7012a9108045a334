// Feeds arbitrary bytes to the reader of a table-file swap intent, as an
// intent file left in a database folder by a session that is gone. A
// damaged intent must be refused; one that reads must name files only (no
// folder part), differ in its source and target, and write back to the
// same bytes. Nothing may crash, hang or allocate without bound.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/local/storage/journal/wyvtableswap.h"
#include "fuzz/fuzztarget.h"

namespace {

bool FileNameOnly(const std::u16string& Name) {
  if (Name.empty() || Name == u"." || Name == u"..") return false;
  for (char16_t c : Name)
    if (c == u'/' || c == u'\\' || c == 0) return false;
  return true;
}

}  // namespace

WYV_FUZZ_TARGET(fuzz_tableswap) {
  using namespace wyv;
  TWYVTableSwapIntent intent;
  if (!DecodeTableSwapIntent(Data, Size, intent)) return 0;
  if (!FileNameOnly(intent.TargetStem) || !FileNameOnly(intent.SourceStem) || !FileNameOnly(intent.CopyExtension))
    __builtin_trap();
  if (intent.TargetStem == intent.SourceStem) __builtin_trap();
  if (intent.Kinds.empty() || intent.Kinds.size() > size_t(WYV_SWAP_MAX_KINDS)) __builtin_trap();
  for (const TWYVTableSwapKind& kind : intent.Kinds)
    if (!FileNameOnly(kind.Extension)) __builtin_trap();
  const std::vector<uint8_t> again = EncodeTableSwapIntent(intent);
  if (again.size() != Size || !std::equal(again.begin(), again.end(), Data)) __builtin_trap();
  return 0;
}
