// TWYVIndexManager: verification of the index file (root pointers, the free
// list, every tree page by page, the header's counts against the counted
// ones). Findings are logged, never raised; only a cancel returns False.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

#include "engine/foundation/wyverror.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/files/wyvguards.h"
#include "engine/foundation/managers/wyvprogress.h"
#include "engine/foundation/streams/wyvsparsebitmap.h"
#include "engine/local/storage/index/wyvindexkey.h"
#include "engine/local/storage/index/wyvindexmgr.h"

namespace wyv {

// Describes the index at FIndexNumber, so a caller sets that number before asking.
TWYVVerifyItem TWYVIndexManager::ActiveItem() {
  return TWYVVerifyItem{FIndexes->IndexTypeName(FIndexNumber), FIndexes->IndexDef(FIndexNumber).IndexName()};
}

// The base class checks the file first and its result is returned unchanged; a bad root pointer
// shows only in FoundErrors and the log.
bool TWYVIndexManager::VerifyStructure(bool& FoundErrors, bool Repair) {
  NoteAllTreesChange();
  const bool result = TWYVTableFileManager::VerifyStructure(FoundErrors, Repair);
  TWYVFileStreamLock lock(OpenStream());
  const int32_t saved = FIndexNumber;
  // The two counts may differ, and only index numbers valid for both are visited.
  const int32_t count = std::min(IndexCount(), FIndexes->IndexCount());
  for (int32_t i = 0; i < count; ++i) {
    FIndexNumber = i;
    const int32_t root = RootNumber();
    // Zero passes: it stands for a tree without a root page, which VerifyContents does not walk.
    // Repair therefore resets a bad pointer to 0.
    if (root < 0 || root > LastNumber()) {
      FoundErrors = true;
      const TWYVVerifyItem item = ActiveItem();
      RaiseVerifyError(FormatPlaceholders(SInvalidRootPointer, {BufferName(), LargeIntToString(root)}), &item, Repair);
      if (Repair) SetRootNumber(0);
    }
  }
  FIndexNumber = saved;
  return result;
}

// Walks the free list, then each tree, and compares the counted pages and keys with the stored
// ones. Damage to the list or a tree leads to a rebuild of all indexes, while a wrong count alone
// is corrected in place.
bool TWYVIndexManager::VerifyContents(bool& FoundErrors, bool Repair) {
  NoteAllTreesChange();
  if (!TWYVTableFileManager::VerifyContents(FoundErrors, Repair)) return false;
  const int32_t count = std::min(IndexCount(), FIndexes->IndexCount());
  for (int32_t i = 0; i < count; ++i) FIndexes->SetRequiresRebuild(i, false);
  std::vector<TWYVIndexHeader> counts(static_cast<size_t>(count));
  // Shared by the free list and all trees, so a page reached a second time is noticed whichever of
  // them reached it first.
  TWYVSparseBitmap bitmap;
  const std::u16string name = BufferName();
  const int32_t last = LastNumber();
  bool rebuild = false;
  bool cancelled = false;

  // The free list.
  FIndexNumber = 0;
  int32_t number = StoredNextFreeNumber();
  while (number > 0 && number <= last && count > 0) {
    bitmap.SetBit(number);
    TWYVIndexPage* page = nullptr;
    try {
      page = GetPage(number);
    } catch (const EWYVBaseException&) {
      FoundErrors = true;
      RaiseVerifyError(FormatPlaceholders(SErrorAccessing, {name, LargeIntToString(number)}), nullptr, Repair);
      // Under Repair the trees are about to be emptied, so they are not walked. Without Repair the
      // walk goes on and can report more.
      if (Repair) rebuild = true;
      break;
    }
    TableManager().CheckProgressInterval(0);
    const int32_t next = page->NextNumber();
    const char16_t* finding = nullptr;
    // One past the last page is accepted and ends the loop quietly: with last = 10, a next of 11
    // ends the list and 12 is a finding.
    if (next < 0 || next > last + 1) {
      finding = SInvalidNextFreePointer;
    } else if (next > 0 && bitmap.BitSet(next)) {
      // The page's own bit was set before this test, so a page pointing to itself is caught as
      // well as a longer cycle.
      finding = SRecursiveNextPointer;
    }
    if (finding != nullptr) {
      FoundErrors = true;
      RaiseVerifyError(FormatPlaceholders(finding, {name, LargeIntToString(next)}), nullptr, Repair);
      if (Repair) {
        page->SetNextNumber(0);
        rebuild = true;
      }
      PutPage(page);
      break;
    }
    PutPage(page);
    number = next;
  }

  // Every tree.
  if (!rebuild) {
    for (int32_t i = 0; i < count && !cancelled; ++i) {
      FIndexNumber = i;
      const TWYVVerifyItem item = ActiveItem();
      FIndexes->ReportVerification(FormatPlaceholders(SVerifyingStructureOnly, {item.TypeName, item.Name}));
      TWYVIndexHeader& counted = counts[size_t(i)];
      // A copy, so the SetField calls below do not alter the values still to be compared.
      const TWYVIndexHeader stored = Active();
      bool broken = false;
      const int32_t root = stored.RootNumber;
      if (root != 0) {
        if (root > 0 && bitmap.BitSet(root)) {
          RaiseVerifyError(FormatPlaceholders(SInvalidRecursiveRoot, {name, LargeIntToString(root)}), nullptr, Repair);
          broken = true;
        } else {
          bool found = false;
          try {
            // The stored counts are read from the file: their sum only scales the progress.
            const int64_t storedPages = int64_t(stored.InternalPages) + stored.ExternalPages;
            // The sum is taken in 64 bits and then clamped: two counts of 2,000,000,000 give
            // 2,147,483,647 instead of overflowing. The root has no parent key and starts at depth
            // 0.
            cancelled = !VerifyPage(found, Repair, counted, int32_t(std::clamp<int64_t>(storedPages, 0, INT32_MAX)), nullptr,
                                    root, bitmap, 0);
          } catch (const EWYVBaseException&) {
            RaiseVerifyError(FormatPlaceholders(SErrorAccessing, {name, LargeIntToString(root)}), nullptr, Repair);
            found = true;
          }
          broken = found;
        }
      }
      // After a cancel the counts are partial, so they must not be compared with the header or
      // written to it.
      if (cancelled) break;
      // Pages with findings are left out of the counts, so a broken tree skips the comparison too.
      // The next index is still checked.
      if (broken) {
        rebuild = true;
        FoundErrors = true;
        continue;
      }
      struct Check {
        int32_t TWYVIndexHeader::*Field;
        const char16_t* Text;
      };
      static const Check checks[] = {{&TWYVIndexHeader::InternalPages, SInvalidInternalCount},
                                     {&TWYVIndexHeader::InternalKeys, SInvalidInternalKeyCount},
                                     {&TWYVIndexHeader::ExternalPages, SInvalidExternalCount},
                                     {&TWYVIndexHeader::ExternalKeys, SInvalidExternalKeyCount}};
      for (const Check& c : checks) {
        if (stored.*(c.Field) == counted.*(c.Field)) continue;
        FoundErrors = true;
        RaiseVerifyError(FormatPlaceholders(c.Text, {name, LargeIntToString(stored.*(c.Field))}), &item, Repair);
        if (Repair) SetField(c.Field, counted.*(c.Field));
      }
    }
  }

  if (!cancelled && rebuild) {
    // Only Repair empties the file, but the indexes are flagged either way, including those beyond
    // the count walked above.
    if (Repair) Empty();
    for (int32_t i = 0; i < FIndexes->IndexCount(); ++i) FIndexes->SetRequiresRebuild(i, true);
  }
  FIndexNumber = 0;
  return !cancelled;
}

// Checks one page and, depth first, the pages below it. The result is False only for a cancel;
// damage is reported through FoundErrors, which is set here but never cleared, so the caller
// passes it in as false.
bool TWYVIndexManager::VerifyPage(bool& FoundErrors, bool Repair, TWYVIndexHeader& Counts, int32_t TotalPages,
                                  TWYVIndexKey* ParentKey, int32_t PageNumber, TWYVSparseBitmap& Bitmap,
                                  int32_t Depth) {
  const std::u16string name = BufferName();
  bool result = true;
  TWYVIndexPage* page = nullptr;
  try {
    // Bounds the recursion. The error is raised inside the try, so it ends up as a logged finding
    // on this page.
    if (Depth >= MaxIndexTreeDepth)
      RaiseCorruptError(FormatPlaceholders(SIndexTooDeep, {LargeIntToString(MaxIndexTreeDepth)}));
    page = GetPage(PageNumber);
    // Set before the children are visited, so that an entry pointing back to this page or to one
    // above it is recognised.
    Bitmap.SetBit(PageNumber);
    const int32_t last = LastNumber();
    const TWYVVerifyItem item = ActiveItem();
    auto finding = [&](const char16_t* Template, std::u16string Value, bool NameIndex) {
      FoundErrors = true;
      RaiseVerifyError(FormatPlaceholders(Template, {name, LargeIntToString(PageNumber), std::move(Value)}),
                       NameIndex ? &item : nullptr, Repair);
    };
    TWYVIndexKey key(page->OwnerIndex(), page);
    // The order of this chain matters: the first failing test ends it, and the later branches read
    // the first key entry without asking whether there is one, so the empty page must be ruled out
    // before them.
    if (page->NextNumber() < 0 || page->NextNumber() > last) {
      finding(SInvalidNextPagePointer, LargeIntToString(page->NextNumber()), false);
    } else if (page->IsExternal() && (page->PriorNumber() < 0 || page->PriorNumber() > last)) {
      finding(SInvalidPriorPagePointer, LargeIntToString(page->PriorNumber()), false);
    } else if (page->KeyCount() == 0) {
      finding(SInvalidPageKeyCount, LargeIntToString(page->KeyCount()), true);
    } else if (ParentKey != nullptr && (key.First(), key.Compare(*ParentKey, 0, false) != 0)) {
      // A page's first key must equal the parent entry that led here: an entry with key 40 whose
      // child starts at 41 is a finding.
      finding(SInvalidPageKeyValue, KeyValuesText(key), true);
    } else if (page->IsExternal()) {
      const int32_t lastRow = FIndexes->LastRowNumber();
      bool ok = true;
      key.First();
      do {
        const int32_t n = key.Number();
        if (n < 1 || n > lastRow) {
          // One bad row number ends the scan and keeps the whole page out of the counts.
          finding(SInvalidKeyRowPointer, LargeIntToString(n), true);
          ok = false;
        }
      } while (ok && key.Next());
      if (ok) {
        ++Counts.ExternalPages;
        Counts.ExternalKeys += page->RowCount();
      }
    } else {
      key.First();
      do {
        const int32_t child = key.Number();
        if (child < 1 || child > last) {
          finding(SInvalidKeyPagePointer, LargeIntToString(child), true);
          break;
        }
        // Catches a cycle and also a page shared with another tree, another entry or the free
        // list.
        if (Bitmap.BitSet(child)) {
          finding(SInvalidRecursiveKeyPagePointer, LargeIntToString(child), true);
          break;
        }
        bool childErrors = false;
        // The key stays on the entry being descended into, since the child compares its own first
        // key with it.
        result = VerifyPage(childErrors, Repair, Counts, TotalPages, &key, child, Bitmap, Depth + 1);
        if (childErrors) FoundErrors = true;
        // The remaining children are not visited once one has errors: the tree is already broken.
        if (!result || childErrors) break;
        result = TableManager().CheckProgressInterval(
            RoundedPercent(int64_t(Counts.InternalPages) + Counts.ExternalPages, TotalPages));
      } while (result && key.Next());
      // Counted after its children, so damage further down leaves out each page above it. Other
      // page types that are not external are walked but not counted.
      if (result && !FoundErrors && page->PageType() == ptInternal) {
        ++Counts.InternalPages;
        Counts.InternalKeys += page->RowCount();
      }
    }
  } catch (const EWYVBaseException&) {
    // The result keeps its value: an unreadable page is a finding, not a cancel.
    FoundErrors = true;
    RaiseVerifyError(FormatPlaceholders(SErrorAccessing, {name, LargeIntToString(PageNumber)}), nullptr, Repair);
  }
  PutPage(page);
  return result;
}

}  // namespace wyv
