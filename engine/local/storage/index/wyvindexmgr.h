// TWYVIndexManager: the table-file manager of a base table's index file. One
// file holds the B-trees of all the table's indexes; the header keeps one
// record per index (wyvindexfileheader.h). The manager hands out and frees
// pages through the file's free list, creates, empties and drops an index's
// tree, estimates the cost of reading keys, sums space, dumps a tree as
// text and verifies the file (wyvindexverify.cpp).
//
// Every operation works on the active index (IndexNumber), which the table
// manager and the navigators set first. Walks of the tree trust nothing in
// the file: a page met twice ends the walk with the corrupt error (601)
// instead of looping.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/local/storage/index/wyvindexfileheader.h"
#include "engine/local/storage/index/wyvindexfiletable.h"
#include "engine/local/storage/index/wyvindexpage.h"
#include "engine/local/storage/index/wyvindexpagebuffer.h"
#include "engine/local/storage/index/wyvindexpageowner.h"
#include "engine/local/storage/tablefiles/wyvtablefilemgr.h"

namespace wyv {

class TWYVIndexKey;
class TWYVSparseBitmap;

// Inner texts of the index file's corrupt error and verification findings.
inline constexpr char16_t SIndexMissingKey[] = u"The index %s is missing a required key";
inline constexpr char16_t SIndexPageCycle[] = u"The %s %s is reached twice in one walk of the tree";
inline constexpr char16_t SIndexTooDeep[] = u"The tree is deeper than %s levels";
inline constexpr char16_t SIndexPageInUse[] = u"The %s %s to release is still in use";
inline constexpr char16_t SInvalidRootPointer[] = u"Invalid root %s pointer (%s)";
inline constexpr char16_t SVerifyingStructureOnly[] = u"Verifying %s %s (structure-only)";
inline constexpr char16_t SInvalidRecursiveRoot[] = u"Invalid recursive root %s pointer (%s)";
inline constexpr char16_t SErrorAccessing[] = u"Error accessing %s (%s)";
inline constexpr char16_t SInvalidInternalCount[] = u"Invalid internal %s count (%s)";
inline constexpr char16_t SInvalidInternalKeyCount[] = u"Invalid internal %s key count (%s)";
inline constexpr char16_t SInvalidExternalCount[] = u"Invalid external %s count (%s)";
inline constexpr char16_t SInvalidExternalKeyCount[] = u"Invalid external %s key count (%s)";
inline constexpr char16_t SInvalidNextPagePointer[] = u"Invalid next %s %s pointer (%s)";
inline constexpr char16_t SInvalidPriorPagePointer[] = u"Invalid prior %s %s pointer (%s)";
inline constexpr char16_t SInvalidPageKeyCount[] = u"Invalid %s %s key count (%s)";
inline constexpr char16_t SInvalidPageKeyValue[] = u"Invalid %s %s key value (%s)";
inline constexpr char16_t SInvalidKeyRowPointer[] = u"Invalid %s %s key row pointer (%s)";
inline constexpr char16_t SInvalidKeyPagePointer[] = u"Invalid %s %s key page pointer (%s)";
inline constexpr char16_t SInvalidRecursiveKeyPagePointer[] = u"Invalid recursive %s %s key page pointer (%s)";

// No real tree is this deep: a descent that goes further follows a cycle.
inline constexpr int32_t MaxIndexTreeDepth = 64;

class TWYVIndexManager : public TWYVTableFileManager, public TWYVIndexPageOwner {
 public:
  // The index file of Owner's table whose indexes Indexes describes.
  TWYVIndexManager(TWYVTableFileOwner* Owner, TWYVIndexFileTable* Indexes);
  ~TWYVIndexManager() override;

  // ---- Kind of file ------------------------------------------------------------
  std::u16string GetDefaultFileExtension() override;
  // 8,192, or 1,024 for a table of the system.
  int32_t GetAvailableHeaderSize() override;
  // 54 + 20 x indexes, raised to a multiple of 8.
  int32_t GetActualHeaderSize() override;
  // Base, then one zeroed record per index.
  void InitializeHeader() override;
  // Also raises every tree's change stamp (the pages may differ now).
  void LoadHeader() override;
  void SaveHeader(bool IncrementUpdateCounter) override;
  // The common fields and every index's record, kept and put back as
  // values; putting back raises every tree's change stamp, as LoadHeader.
  void KeepChangeHeader() override;
  void PutBackChangeHeader() override;
  std::u16string GetBufferName() override { return SIndexPageBufferName; }
  std::unique_ptr<TWYVTableFileBuffer> CreateBuffer() override;
  // Max(table's index budget / page size, 8).
  int32_t GetMaxBufferCount() override;
  // Lookups by key come back to every leaf of an index that fits its cache.
  bool GroupsScatteredReads() override { return true; }
  int32_t GetBufferSize() override;
  // The page size plus one entry of the widest index (see the buffer).
  int32_t GetBufferStreamSize() override;
  bool VerifyStructure(bool& FoundErrors, bool Repair) override;
  bool VerifyContents(bool& FoundErrors, bool Repair) override;
  [[noreturn]] void RaiseCorruptError(std::u16string_view Msg) override;

  // ---- Page owner ---------------------------------------------------------------
  const TWYVIndexKeyDef& GetActiveIndex() override;
  void IncExternalKeys() override;
  void DecExternalKeys() override;
  void IncInternalKeys() override;
  void DecInternalKeys() override;

  // ---- Pages ---------------------------------------------------------------------
  // A page outside the cache (a navigator's private copy), initialised.
  std::unique_ptr<TWYVIndexPageBuffer> CreateNewPage();
  // The cached page PageNumber, its use count raised (0: error 601; the
  // next number appends a page).
  TWYVIndexPage* GetPage(int32_t PageNumber);
  // The same through change detection: nullptr with FoundChanges when
  // another session wrote (the cache was refreshed).
  TWYVIndexPage* GetPage(int32_t PageNumber, bool& FoundChanges);
  // Releases a page got from GetPage (nullptr ignored).
  void PutPage(TWYVIndexPage* Page);
  // The free list's head (or an appended page) initialised with
  // NewPageType; the page counts follow the type.
  TWYVIndexPage* GetNextFreePage(uint8_t NewPageType);
  // Frees a page in use: the counts follow its type, it becomes the head.
  void SetNextFreePage(TWYVIndexPage& FreePage);

  // ---- Indexes -------------------------------------------------------------------
  // A zeroed record for the new last index; the header is written.
  bool CreateIndex(int32_t IndexNumberToCreate);
  // Frees the index's pages and zeroes its record; the header is written.
  bool AlterIndex(int32_t IndexNumberToAlter);
  // Frees the pages and removes the record (later ones move down); False
  // and every change discarded when the user cancelled.
  bool DropIndex(int32_t IndexNumberToDrop);
  // Estimated bytes read to visit Count keys of the active index.
  int64_t GetCostForCount(int32_t Count);
  int32_t CalculateSpace(int32_t IndexNumberToUse);
  int32_t CalculateSlackSpace(int32_t IndexNumberToUse);
  int32_t CalculateInternalPages(int32_t IndexNumberToUse);
  // The tree as text (CR LF line breaks); with RowIDs every row entry.
  void DumpIndex(int32_t IndexNumberToDump, bool RowIDs, std::u16string& Text);

  // A key's column values as text ("|" between them, "NULL" for NULL).
  static std::u16string KeyValuesText(TWYVIndexKey& Key);

  // ---- Active index ----------------------------------------------------------------
  TWYVIndexFileTable& Indexes() const noexcept { return *FIndexes; }
  int32_t IndexNumber() const noexcept { return FIndexNumber; }
  void SetIndexNumber(int32_t Value);
  const TWYVIndexKeyDef& ActiveIndex() { return GetActiveIndex(); }
  int32_t IndexCount() const noexcept { return int32_t(FIndexHeaders.size()); }
  const TWYVIndexHeader& IndexHeader(int32_t Index) const { return FIndexHeaders.at(size_t(Index)); }
  int32_t RootNumber() const { return Active().RootNumber; }
  // A new root is a change of the tree (its stamp is raised).
  void SetRootNumber(int32_t Value) {
    SetField(&TWYVIndexHeader::RootNumber, Value);
    NoteTreeChange();
  }
  int32_t InternalPages() const { return Active().InternalPages; }
  void SetInternalPages(int32_t Value) { SetField(&TWYVIndexHeader::InternalPages, Value); }
  int32_t InternalKeys() const { return Active().InternalKeys; }
  void SetInternalKeys(int32_t Value) { SetField(&TWYVIndexHeader::InternalKeys, Value); }
  int32_t ExternalPages() const { return Active().ExternalPages; }
  void SetExternalPages(int32_t Value) { SetField(&TWYVIndexHeader::ExternalPages, Value); }
  int32_t ExternalKeys() const { return Active().ExternalKeys; }
  void SetExternalKeys(int32_t Value) { SetField(&TWYVIndexHeader::ExternalKeys, Value); }
  int32_t AverageInternalKeys() const;
  int32_t AverageExternalKeys() const;
  void IncInternalPages() { SetInternalPages(int32_t(uint32_t(InternalPages()) + 1u)); }
  void DecInternalPages() { SetInternalPages(int32_t(uint32_t(InternalPages()) - 1u)); }

  // ---- Change stamps -------------------------------------------------------------------
  // A navigator may remember a page of a tree between its calls only as
  // long as the tree's stamp stays what it was. Every change of the active
  // index's tree raises its stamp (NoteTreeChange); whatever may change or
  // replace any tree wholesale (the header read or restored, an index
  // created, altered or dropped, the file emptied or verified with repair)
  // raises every stamp. Stamps never repeat.
  void NoteTreeChange();
  // The stamp of index Index's tree now.
  uint64_t TreeStamp(int32_t Index) const noexcept {
    const uint64_t own = Index >= 0 && size_t(Index) < FTreeStamps.size() ? FTreeStamps[size_t(Index)] : 0;
    return own > FAllTreesStamp ? own : FAllTreesStamp;
  }
  // Raises every tree's stamp.
  void NoteAllTreesChange() noexcept { FAllTreesStamp = ++FStampSerial; }
  // The placement stamp, one for the file: raised by every page taken for
  // a tree (GetNextFreePage: a freed page may now hold another index's
  // keys) and with every tree's stamp (NoteAllTreesChange). While it
  // holds, a page that was an external page of a tree is one of that
  // tree's external pages still, or free and without keys: an entry found
  // on it is where a descent would find it, however the tree's entries
  // moved between its pages meanwhile.
  uint64_t PlacementStamp() const noexcept {
    return FPlacementStamp > FAllTreesStamp ? FPlacementStamp : FAllTreesStamp;
  }
  // The external page that the last insert into the active index's tree
  // put its entry in, while that tree has not changed since (0: none; also
  // for a number past the file's pages, which a fetch would append).
  int32_t InsertedPage() const noexcept { return RememberedPage(FInsertedPages); }
  // Remembers PageNumber as the active index's inserted page, at the
  // tree's stamp now (0 forgets it).
  void SetInsertedPage(int32_t PageNumber) { RememberPage(FInsertedPages, PageNumber); }
  // After SetInsertedPage of the page whose last entry, the tree's last,
  // the insert just put there: that entry's key is a single integer, Value
  // (the tree's largest key, its smallest for a descending column), known
  // while the inserted page is remembered.
  void SetAppendedValue(int64_t Value) noexcept {
    if (FIndexNumber < 0 || size_t(FIndexNumber) >= FInsertedPages.size()) return;
    FInsertedPages[size_t(FIndexNumber)].ValueKnown = true;
    FInsertedPages[size_t(FIndexNumber)].Value = Value;
  }
  // The value SetAppendedValue gave, while the inserted page is remembered
  // (InsertedPage() > 0); false when none is known.
  bool AppendedValue(int64_t& Value) const noexcept {
    if (InsertedPage() <= 0) return false;
    const TInsertedPage& p = FInsertedPages[size_t(FIndexNumber)];
    Value = p.Value;
    return p.ValueKnown;
  }
  // The external page where the last probe of the active index's tree for
  // a key it does not hold ended (the page that key goes into, unless it
  // belongs at the page's start or past its end), while that tree has not
  // changed since (0: none). An insert of the probed key tries it before a
  // descent of its own.
  int32_t ProbedPage() const noexcept { return RememberedPage(FProbedPages); }
  // Remembers the probed page and the entry the probe stopped on (the
  // first one after the probed key: where that key goes).
  void SetProbedPage(int32_t PageNumber, int32_t KeyIndex) {
    RememberPage(FProbedPages, PageNumber);
    if (FIndexNumber >= 0) FProbedPages[size_t(FIndexNumber)].KeyIndex = KeyIndex;
  }
  // The external page where a search of the active index's tree found the
  // entry of a row about to change (TWYVIndexNavigator::NoteFoundPage),
  // while that tree has not changed since (0: none). The delete of that
  // entry tries it before a descent of its own.
  int32_t FoundPage() const noexcept { return RememberedPage(FFoundPages); }
  // KeyIndex: the found entry's place on the page when the finder knows
  // it (-1: unknown); the delete confirms it with one comparison.
  void SetFoundPage(int32_t PageNumber, int32_t KeyIndex = -1) {
    RememberPage(FFoundPages, PageNumber);
    if (FIndexNumber >= 0) FFoundPages[size_t(FIndexNumber)].KeyIndex = KeyIndex;
  }
  // The entry of FoundPage() its finder stood on (valid with it; -1: unknown).
  int32_t FoundKeyIndex() const noexcept {
    return FIndexNumber >= 0 && size_t(FIndexNumber) < FFoundPages.size() ? FFoundPages[size_t(FIndexNumber)].KeyIndex
                                                                          : -1;
  }
  // The entry of ProbedPage() the probe stopped on (valid with it).
  int32_t ProbedKeyIndex() const noexcept {
    return FIndexNumber >= 0 && size_t(FIndexNumber) < FProbedPages.size() ? FProbedPages[size_t(FIndexNumber)].KeyIndex
                                                                           : 0;
  }

 private:
  // A page whose image failed to parse stays counted in use: release it.
  void ReleaseUnparsedBuffer(int32_t PageNumber);
  // The page of a buffer got for PageNumber, loaded again when it was last
  // parsed for another index (the use is dropped when that fails).
  TWYVIndexPage& PageOfBuffer(TWYVTableFileBuffer& Buffer, int32_t PageNumber);
  const TWYVIndexHeader& Active() const;
  void SetField(int32_t TWYVIndexHeader::*Field, int32_t Value);
  // Adds Step to a count field (wrapping, as the stored 32-bit field does)
  // with one look-up of the active header.
  void StepField(int32_t TWYVIndexHeader::*Field, uint32_t Step);
  void AddIndexHeader();
  void ClearIndexHeader();
  void DeleteIndexHeader();
  // Frees the subtree under PageNumber; False when the user cancelled.
  bool ReleasePages(int32_t PageNumber, int32_t TotalKeys, int32_t& KeysDone, TWYVSparseBitmap& Visited,
                    int32_t Depth);
  // Marks PageNumber visited, or raises 601 when it already was or the
  // walk is deeper than any real tree.
  void Visit(TWYVSparseBitmap& Visited, int32_t PageNumber, int32_t Depth);
  // Calls Visitor(page) for every page of the active index's tree.
  template <typename F>
  void WalkTree(int32_t PageNumber, TWYVSparseBitmap& Visited, int32_t Depth, F& Visitor);
  void DumpPage(int32_t PageNumber, bool RowIDs, std::u16string& Text, TWYVSparseBitmap& Visited, int32_t Depth);
  bool VerifyPage(bool& FoundErrors, bool Repair, TWYVIndexHeader& Counts, int32_t TotalPages,
                  TWYVIndexKey* ParentKey, int32_t PageNumber, TWYVSparseBitmap& Bitmap, int32_t Depth);
  TWYVVerifyItem ActiveItem();

  TWYVIndexFileTable* FIndexes;
  int32_t FIndexNumber = 0;
  std::vector<TWYVIndexHeader> FIndexHeaders;
  // The records KeepChangeHeader kept.
  std::vector<TWYVIndexHeader> FImageIndexHeaders;
  // Change stamps: the last serial handed out, each index's last change
  // and the last change of every tree.
  uint64_t FStampSerial = 0;
  std::vector<uint64_t> FTreeStamps;
  uint64_t FPlacementStamp = 0;
  uint64_t FAllTreesStamp = 0;
  struct TInsertedPage {
    int32_t Number = 0;
    uint64_t Stamp = 0;
    int32_t KeyIndex = 0;  // probed and found pages only
    bool ValueKnown = false;  // inserted pages only (SetAppendedValue)
    int64_t Value = 0;
  };
  std::vector<TInsertedPage> FInsertedPages;
  std::vector<TInsertedPage> FProbedPages;
  std::vector<TInsertedPage> FFoundPages;
  // The active index's page in Pages while its tree keeps the stamp it had
  // when the page was remembered (0 otherwise, and for a number past the
  // file's pages, which a fetch would append).
  int32_t RememberedPage(const std::vector<TInsertedPage>& Pages) const noexcept {
    if (FIndexNumber < 0 || size_t(FIndexNumber) >= Pages.size()) return 0;
    const TInsertedPage& p = Pages[size_t(FIndexNumber)];
    return p.Stamp == TreeStamp(FIndexNumber) && p.Number < NextNumber() ? p.Number : 0;
  }
  void RememberPage(std::vector<TInsertedPage>& Pages, int32_t PageNumber);
};

}  // namespace wyv
