// TWYVIndexPage: one page of an index B-tree (layout in wyvindexpagelayout.h)
// edited in place: header fields, key entries and row entries, the prefix
// counts that locate each key's rows, the in-page searches that position a
// TWYVIndexKey, insertion and deletion of one entry, splitting an overfull
// page, merging a page into its predecessor and the read-ahead count.
//
// The page image is a byte buffer that the page's owner keeps alive; it
// must hold RequiredCapacity bytes: the page size plus one entry, so that
// an insertion may overflow the page until the navigator splits it. Only
// the first BufferSize bytes are ever meant for the file. Links, page types
// of new pages and parent entries are the navigator's business.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/local/storage/index/wyvindexkeydef.h"
#include "engine/local/storage/index/wyvindexpagelayout.h"
#include "engine/local/storage/index/wyvindexpageowner.h"

namespace wyv {

struct TWYVBufferEditUndo;
class TWYVIndexKey;
class TWYVKeyValues;
class TWYVValues;

// The buffer name in the file's messages.
inline constexpr char16_t SIndexPageBufferName[] = u"index page";

// How TWYVIndexPage::Bisect goes on at an equal key and what it must leave.
// A new entry of an index of one SmallInt, Integer or BigInt column: the
// key's value (not NULL, within the column's type), its row ID and number.
struct TWYVIntegerEntry {
  int64_t Value = 0;
  int32_t RowID = 0;
  int32_t Number = 0;
};

struct TWYVBisectOptions {
  bool LeftOnEqual = false;  // the search goes on to the left of a key equal to the values
  bool StopOn0 = false;      // the search ends at an equal key (and so goes left on equal)
  bool NeedPath = false;     // Key must end on the path of the bisection, not only where the fix-ups end the same
  // The boundary is looked for first where the values would lie if the
  // page's keys were spread evenly between its first and last (one
  // ascending integer column, not NULL); the key ends where it would.
  bool Interpolated = false;
};

class TWYVIndexPage {
 public:
  // A page of Owner's active index over Buffer (not owned). The page is
  // neither initialised nor loaded yet.
  TWYVIndexPage(TWYVIndexPageOwner& Owner, std::span<uint8_t> Buffer);
  TWYVIndexPage(const TWYVIndexPage&) = delete;
  TWYVIndexPage& operator=(const TWYVIndexPage&) = delete;

  // Bytes a page buffer needs for Index at BufferSize.
  static int32_t RequiredCapacity(int32_t BufferSize, const TWYVIndexKeyDef& Index);

  // ---- Buffer fields -----------------------------------------------------------------
  TWYVIndexPageOwner& IndexManager() const noexcept { return FOwner; }
  const TWYVIndexKeyDef& OwnerIndex() const noexcept { return *FOwnerIndex; }
  uint8_t* Data() const noexcept { return FData; }
  int32_t Capacity() const noexcept { return FCapacity; }
  int32_t BufferSize() const noexcept { return FBufferSize; }
  int32_t Number() const noexcept { return FNumber; }
  void SetNumber(int32_t Value) noexcept { FNumber = Value; }
  int32_t NextNumber() const noexcept { return FNextNumber; }
  // Marks the page modified when the value changes.
  void SetNextNumber(int32_t Value);
  bool Modified() const noexcept { return FModified; }
  void SetModified(bool Value) noexcept { FModified = Value; }

  // ---- Header fields -----------------------------------------------------------------
  int32_t PageType() const noexcept { return FPageType; }
  // Recomputes the sizes and marks the page modified on a change; the key
  // and row areas are not moved (set the type of an empty page).
  void SetPageType(int32_t Value);
  bool IsExternal() const noexcept { return IsExternalPageType(FPageType); }
  int32_t HeaderSize() const noexcept { return FHeaderSize; }
  int32_t KeyStreamSize() const noexcept { return FKeyStreamSize; }
  int32_t RowStreamSize() const noexcept { return FRowStreamSize; }
  int32_t PriorNumber() const noexcept { return FPriorNumber; }
  void SetPriorNumber(int32_t Value);
  int32_t KeyCount() const noexcept { return FKeyCount; }
  int32_t RowCount() const noexcept { return FRowCount; }
  // Row entries stored before key Index (0..KeyCount).
  int32_t KeyRowCount(int32_t Index) const { return FOneRowEach ? Index : FKeyRowCounts[size_t(Index)]; }
  int32_t TotalPageSize() const noexcept { return FTotalPageSize; }
  int32_t MaxKeyCount() const noexcept;
  int32_t MinKeyCount() const noexcept { return MaxKeyCount() / 2; }
  bool Overflowed() const noexcept { return FTotalPageSize > FBufferSize; }
  // Row entries are counted, not keys.
  bool Underflowed() const noexcept { return FRowCount < MinKeyCount(); }

  // ---- Life cycle --------------------------------------------------------------------
  // Empty page of type 3 of the owner's active index; NextNumber and
  // PriorNumber 0, not modified.
  void Initialize();
  // Parses the header of the image in the buffer for the owner's active
  // index and rebuilds the prefix counts. A type above 3, counts whose
  // areas pass the page size, or a key without rows raise the corrupt
  // error before anything reads the areas.
  void Load();
  // Writes the header fields into the image; Modified := False.
  void Save();
  // Copies FromPage's fields and the image's bytes in use; the rest of
  // this image is zero afterwards (whatever FromPage's held).
  void Assign(const TWYVIndexPage& FromPage);
  // The image was written from outside the page: its tail is not known to
  // be zero any more.
  void ForgetZeroTail() noexcept { FZeroFrom = FCapacity; }
  // The same for a copy that is only read (a navigator's position, never
  // written to the file): the image's bytes past the entries stay as they
  // were.
  void AssignEntries(const TWYVIndexPage& FromPage);
  // Same Number, NextNumber, type, prior page, key and row counts.
  bool Compare(const TWYVIndexPage& PageToCompare) const;

  // ---- Searches (wyvindexpagesearch.cpp) ---------------------------------------------
  // Each positions Key (bound to this page) and returns the last comparison
  // of the key there against the search values (-1 the key is before them).
  // A page without keys raises the corrupt error "The index page is empty".
  // Interpolated (Search, SearchForDescent, SearchKey and
  // SearchKeyForDescent): see TWYVBisectOptions (the key and the result are
  // the same).
  int32_t Search(TWYVValues& SearchValues, bool CaseInsensitive, TWYVIndexKey& Key, bool Interpolated = false);
  int32_t SearchPartial(TWYVValues& SearchValues, int32_t PartialLength, bool Linear, TWYVIndexKey& Key,
                        bool CaseInsensitive);
  int32_t SearchNext(TWYVValues& SearchValues, bool CaseInsensitive, TWYVIndexKey& Key);
  int32_t SearchNextPartial(TWYVValues& SearchValues, int32_t PartialLength, bool Linear, TWYVIndexKey& Key,
                            bool CaseInsensitive);
  int32_t SearchRangeStartKey(TWYVValues& KeyValues, TWYVIndexKey& Key);
  int32_t SearchRangeEndKey(TWYVValues& KeyValues, TWYVIndexKey& Key);
  int32_t SearchKey(TWYVKeyValues& KeyValues, TWYVIndexKey& Key, bool Interpolated = false);
  // For InsertKey on a page with keys: the insertion point.
  int32_t SearchKeyForInsert(TWYVKeyValues& KeyValues, TWYVIndexKey& Key);
  // Search and SearchKey for a descent, which reads only the key's place
  // on an internal page (the child it descends into): the key ends where
  // those leave it, but an internal page answers the comparison of the
  // bisection's boundary, not of its last probe (the same sign when 0),
  // which is not replayed. An external page answers as those do.
  int32_t SearchForDescent(TWYVValues& SearchValues, bool CaseInsensitive, TWYVIndexKey& Key,
                           bool Interpolated = false);
  int32_t SearchKeyForDescent(TWYVKeyValues& KeyValues, TWYVIndexKey& Key, bool Interpolated = false);

  // ---- Changes -----------------------------------------------------------------------
  // Inserts (NewValues, their RowID, Number); NewKey ends on the new entry.
  // A duplicate raises the corrupt error before any change (a duplicate
  // row of a text index changes nothing).
  void InsertKey(TWYVKeyValues& NewValues, int32_t Number, TWYVIndexKey& NewKey);
  // InsertKey's change alone: NewKey (bound to this page) stands where
  // SearchKeyForInsert left it for NewValues, C being its answer (an
  // empty page: NewKey on First, C 1).
  void InsertKeyAt(TWYVKeyValues& NewValues, int32_t Number, TWYVIndexKey& NewKey, int32_t C);
  // New last entries of an index of one SmallInt, Integer or BigInt
  // column, in ascending key order, written in place at once (the row
  // area moved once): the bytes and fields InsertKeyAt leaves for each
  // key after the page's last entry, one after the other. The caller has
  // checked the order and the room (the page overflowing its buffer
  // raises before any change).
  void AppendIntegerKeys(std::span<const TWYVIntegerEntry> Entries);
  // States in Undo what InsertKeyAt changes when it adds a new key at
  // entry KeyIndex (called before it; the buffer's own Modified flag is
  // the caller's): a unique index's key entry, any other index's new key
  // with its one row (C != 0), never a row added to an existing key.
  void DescribeKeyInsertion(int32_t KeyIndex, TWYVBufferEditUndo& Undo) const;
  // Takes that insertion back: the image and the fields as they were
  // before it, byte for byte (on a copy of the page made after it, the
  // copy's zeroed tail stays zero).
  void UndoKeyInsertion(const TWYVBufferEditUndo& Undo);
  // States in Undo what DeleteKey changes when it takes out the entry
  // ExistingKey stands on (called before it; the buffer's own Modified
  // flag is the caller's): the row entry and the key entry as they are.
  void DescribeKeyRemoval(const TWYVIndexKey& ExistingKey, TWYVBufferEditUndo& Undo) const;
  // Takes that removal back: the entries put back where they were, the
  // image and the fields as they were before it, byte for byte (on a copy
  // of the page made after it, the copy's zeroed tail stays zero).
  void UndoKeyRemoval(const TWYVBufferEditUndo& Undo);
  // Removes the entry ExistingKey stands on.
  void DeleteKey(TWYVIndexKey& ExistingKey);
  // A unique index's page: removes the Count entries that end with the one
  // ExistingKey stands on, in one move of the entries after them; the page
  // is byte for byte what Count DeleteKey calls leave. The key then stands
  // on the first removed entry's place.
  void DeleteUniqueKeys(TWYVIndexKey& ExistingKey, int32_t Count);
  // Any other index's page: removes the keys at KeyIndexes (strictly
  // descending, each holding one row entry) with their row entries, each
  // byte moved once; the page is byte for byte what a DeleteKey call for
  // each, in that order, leaves. The key then stands on the place of the
  // last (smallest) index. Bad indexes raise before any change.
  void DeleteSingleRowKeys(TWYVIndexKey& ExistingKey, std::span<const int32_t> KeyIndexes);
  // Any other index's page: the RowID of key Index's first row entry.
  int32_t FirstRowID(int32_t Index) const;
  // Moves the upper half (by row entries) of this page into the empty
  // NewPage of the same index and header size.
  void Split(TWYVIndexPage& NewPage);
  // Moves only the last entry into the empty NewPage (an append past the
  // end of the tree's last page): this page stays as full as it was.
  void SplitLast(TWYVIndexPage& NewPage);
  // Appends this page to MergePage (its prior page) and empties this page;
  // MergeAdjustKeyCount 1 skips this page's first key, whose rows continue
  // MergePage's last key (the caller added its row count there).
  void Merge(TWYVIndexPage& MergePage, int32_t MergeAdjustKeyCount);
  // Whether Page's entries fit into this page's free space.
  bool CanMerge(const TWYVIndexPage& Page) const;
  // Consecutive row numbers from Key's entry on (Direction 1) or back.
  int32_t GetReadAhead(TWYVIndexKey& Key, int32_t Direction, int32_t MaxReadAhead);
  // The entry's ordinal position in the page.
  int32_t GetRowPosition(const TWYVIndexKey& Key) const;

  // Raises the corrupt error with Detail.
  [[noreturn]] void RaiseCorrupt(std::u16string_view Detail) const;

 private:
  friend class TWYVIndexKey;
  void UpdateSizes();
  // The used size, header size and header fields an edit's undo restores.
  void NoteHeaderForUndo(TWYVBufferEditUndo& Undo) const;
  // Assign's work: Bytes of the image (within both capacities), the fields
  // and the prefix counts.
  void CopyFrom(const TWYVIndexPage& FromPage, int32_t Bytes);
  // Split's work: cuts before row entry Cut (unique keys: before key Cut)
  // and moves the rest into NewPage; a non-unique cut moves until both
  // halves fit.
  void SplitAt(TWYVIndexPage& NewPage, int32_t Cut);
  void CalculateTotalPageSize();
  void CheckKeyRowCountsCapacity();
  void SetKeyRowCountsCapacity(int32_t Value);
  // Rebuilds the prefix counts (and RowCount) from the keys' row counts.
  void CalculateKeyRowCounts();
  // Writes the prefix counts of a page whose keys hold one row each and
  // keeps them from here on (a key is about to gain or lose a row).
  void KeepKeyRowCounts();
  void InsertKeyRowCount(int32_t Index);
  void DeleteKeyRowCount(int32_t Index);
  void IncKeyRowCounts(int32_t FromIndex);
  void DecKeyRowCounts(int32_t FromIndex);
  void EnsureStreamSize(int32_t Size) const;
  // The key holding row position RowPosition and the row's offset in it.
  void FindRowPosition(int32_t RowPosition, int32_t& KeyIndex, int32_t& RowOffset) const;
  // Opens Count zero bytes at Offset, moving the bytes up to UsedSize up.
  void InsertSpace(int32_t Offset, int32_t Count, int32_t UsedSize);
  // Removes Count bytes at Offset, zero-filling the freed tail of UsedSize.
  void DeleteSpace(int32_t Offset, int32_t Count, int32_t UsedSize);
  void CheckEmpty() const {
    if (FKeyCount == 0) RaiseEmpty();
  }
  [[noreturn]] void RaiseEmpty() const;
  void CountKeyChange(bool Inserted);
  // Row count Word stored after key Index's data.
  int32_t StoredRowCount(int32_t Index) const;
  void StoreRowCount(int32_t Index, int32_t Value);
  int32_t KeyEntryOffset(int32_t Index) const noexcept { return FHeaderSize + Index * FKeyStreamSize; }
  int32_t RowEntryOffset(int32_t Position) const noexcept {
    return FHeaderSize + FKeyCount * FKeyStreamSize + Position * FRowStreamSize;
  }
  // Puts Key on this page after checking that the page has keys.
  void StartSearch(TWYVIndexKey& Key) const;
  // Bisection over the keys with the prepared probe of Key: Key ends on
  // the last probed key and the result is the last comparison. The search
  // goes on to the left of a key after the values, and of an equal one
  // with LeftOnEqual; StopOn0 ends it at an equal key; without NeedPath
  // the caller only needs a probe from which its fix-ups end in the same
  // place.
  int32_t Bisect(TWYVIndexKey& Key, TWYVBisectOptions Options);
  template <typename T>
  int32_t BisectFast(TWYVIndexKey& Key, bool LeftOnEqual, bool StopOn0, bool NeedPath, bool Interpolated,
                     int32_t& LastMid) const;
  // Boundary >= 0: the first key that sends the search left (KeyCount when
  // none), found by the caller; otherwise the bisection finds it.
  template <typename Cmp, typename LeftAt>
  int32_t BisectWith(Cmp Compare, LeftAt GoesLeftAt, bool LeftOnEqual, bool StopOn0, bool NeedPath,
                     int32_t& LastMid, int32_t Boundary = -1) const;
  // The first key past (or, with LeftOnEqual, not before) Value on a page
  // of one ascending integer column of width T (KeyCount when none): from
  // the place Value takes between the first and the last key's values,
  // stepping out by doubling strides, then bisecting between the last two
  // steps.
  template <typename T>
  int32_t InterpolatedBoundary(int64_t Value, bool LeftOnEqual) const;
  // From key 0 on until Found(c) holds (or the last key).
  template <typename Found>
  int32_t LinearScan(TWYVIndexKey& Key, Found IsFound);
  // The fix-ups after a lower-bound (Upper false: c = -1 moves on) or an
  // upper-bound search (Upper true: c <= 0 moves on).
  int32_t FinishSearch(int32_t C, TWYVIndexKey& Key, bool Upper);

  TWYVIndexPageOwner& FOwner;
  const TWYVIndexKeyDef* FOwnerIndex;
  uint8_t* FData;
  int32_t FCapacity;
  int32_t FBufferSize;
  int32_t FNumber = 0;
  int32_t FNextNumber = 0;
  bool FModified = false;
  int32_t FPageType = ptRootExternal;
  int32_t FHeaderSize = IndexPageExternalHeaderSize;
  int32_t FKeyStreamSize = 0;
  int32_t FRowStreamSize = 0;
  int32_t FPriorNumber = 0;
  int32_t FKeyCount = 0;
  int32_t FRowCount = 0;
  int32_t FKeyRowCountsCapacity = 0;
  // Every key holds one row (always so on a unique index's page): key k's
  // rows start at row k, and FKeyRowCounts is not kept. Set by
  // CalculateKeyRowCounts (a load, a split, a merge); cleared when a key
  // gains a row, until the next calculation.
  bool FOneRowEach = true;
  // Entry k: row entries stored before key k; KeyCount + 1 entries in use.
  // Kept only while FOneRowEach is false: a full page's vector is a fifth
  // to a third of its image for small keys, memory that the cache's
  // budget did not count, and a key deleted from a page of one row each
  // moved a count for every key after it.
  std::vector<int32_t> FKeyRowCounts;
  int32_t FTotalPageSize = 0;
  // Every byte of the image from here to Capacity is zero (Capacity: not
  // known). Pages never write past their used size, so it only grows with
  // that size; Assign clears down to the copy's used size and then knows.
  int32_t FZeroFrom = 0;
};

}  // namespace wyv
