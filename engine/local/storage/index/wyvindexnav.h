// TWYVIndexNavigator: walks one B-tree of the index file. It positions on a
// key (search, exact key, first, last, n-th entry), steps along the chain
// of external pages, estimates how many entries precede a key, inserts and
// deletes entries with the splits, merges and root changes that keep the
// tree balanced, and checks that a row's entry exists.
//
// No cached page is kept between calls: the position lives in a private
// copy of the current external page, and every descent releases the pages
// it fetched (deepest first) before it returns. A descent deeper than any
// real tree (MaxIndexTreeDepth) follows a cycle in the file: error 601.
// A change of the file by another session found during a positioning ends
// the operation with FoundChanges; the caller repeats it. Insert, Delete
// and Verify read without change detection (the table manager's locks).
//
// An Insert that appends (after the last entry of the tree's last page),
// or that went through the hint, has the manager remember the external
// page that took its entry (the append hint) while the tree stays as
// Insert left it; the next
// Insert, by any navigator of the index, goes straight to that page when
// the entry falls inside it, or past its end on the tree's last page, with
// room to spare: keys that arrive in ascending order skip the descent. A
// GotoKey of an entry found on that page takes it without a descent. A key past the end of the
// last page that overflows it moves alone into the new page (the full page
// stays full), as B-trees do for appends.
//
// A ProbeKey of a unique index looks at the append hint's page first: a
// key within its entries, or past them on the tree's last page, is
// answered there without a descent (keys in ascending order check their
// uniqueness on the page their insert goes to); a single integer key past
// the value the last insert appended as the tree's last entry (the
// manager's appended value) is answered with no page at all, and its
// Insert goes after the hint page's last entry uncompared. A ProbeKey of a unique
// index for a key it does not hold after a descent remembers the
// external page and entry it stopped on (while the tree keeps its stamp):
// the insert of a key that lies between that entry and the one before
// goes there after two comparisons, with no descent and no search of the
// page. A new key inserted so into a page with room is recorded for a
// failed change's undo as the bytes the insertion overwrites
// (RecordEdit), not as a copy of the page; so is a key deleted from its
// leaf (the entries it took out), while the pages of the delete's descent
// are copied only when an underflow or a new first entry changes them.
// A Delete that has no found page to start from descends holding one
// page at a time and takes the entry out of the leaf it reaches; only an
// entry that is its leaf's first, or whose removal would underflow the
// leaf, goes through the descent that keeps the path. Where the key is one
// ascending integer column, the navigator's leaf map (learned from the
// parents such descents pass) names the leaf first, and the entry found
// there is taken out without a descent while the file's placement stamp
// holds.
//
// The six range and restricted-key hooks answer neutrally here; the filter
// and cursor navigators override them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "engine/local/storage/index/wyvindexkey.h"
#include "engine/local/storage/index/wyvindexkeyvalues.h"
#include "engine/local/storage/index/wyvindexleafmap.h"
#include "engine/local/storage/index/wyvindexmgr.h"
#include "engine/local/storage/rows/wyvnavigator.h"

namespace wyv {

// One step of a descent path: a cached page and a key cursor in it.
class TWYVIndexLevel {
 public:
  explicit TWYVIndexLevel(const TWYVIndexKeyDef& Index) : FKey(Index) {}
  TWYVIndexPage* Page() const noexcept { return FPage; }
  // Binds the key to Page (on its first entry); nullptr: none.
  void SetPage(TWYVIndexPage* Value) {
    FPage = Value;
    FKey.SetIndexPage(Value);
  }
  TWYVIndexKey& Key() noexcept { return FKey; }

 private:
  TWYVIndexPage* FPage = nullptr;
  TWYVIndexKey FKey;
};

// The BOF and EOF flags a navigator takes with a position.
struct TWYVTakePositionOptions {
  bool AtBOF = false;  // the position is before the first key
  bool AtEOF = false;  // the position is after the last key
};

class TWYVIndexNavigator : public TWYVNavigator {
 public:
  // A navigator of index Number of Owner's file.
  TWYVIndexNavigator(TWYVIndexManager& Owner, int32_t Number);
  ~TWYVIndexNavigator() override;

  TWYVIndexManager& IndexManager() const noexcept { return FIndexManager; }
  int32_t IndexNumber() const noexcept { return FIndexNumber; }
  TWYVIndexPage& Page() noexcept { return FPageBuffer->Page(); }
  // Copies Value into the private page; nullptr empties it.
  void SetPage(const TWYVIndexPage* Value);
  TWYVIndexKey& Key() noexcept { return *FKey; }

  // ---- Navigator ---------------------------------------------------------------------
  // The index's key count (ExternalKeys).
  int32_t GetRowCount() override;
  // Private page emptied, key on the first position.
  void ResetPosition() override;
  // False when a range or restricted-key hook rejects the current key.
  bool IsRowValid(int32_t RowNumber, int32_t Direction, bool& StopValidating) override;
  // The current entry's Number (its row); 0 without keys.
  int32_t GetRowNumber() override;
  int32_t GetReadAhead(int32_t StartingRowNumber, int32_t Direction, int32_t MaxReadAhead) override;
  // The row of the entry Distance (>= 1) places after the current one on
  // the private page; 0 past the page's last entry or without keys. Reads
  // the page copy alone: no move, no change check, no range or filter
  // applied (a walk's hint of rows to come, not a position). Asked for the
  // same Distance again after one step onto the next entry of the same
  // page copy, it steps one entry on from its last answer instead of
  // Distance entries from the current one (a walk along a non-unique index
  // asks at every step).
  int32_t RowAheadOnPage(int32_t Distance);
  // Entries RowAheadOnPage stepped over in a non-unique index since the
  // navigator was made.
  int64_t EntriesSteppedAhead() const noexcept { return FEntriesSteppedAhead; }
  // The first entry not before SearchValues; 0 when it equals them.
  int32_t Search(TWYVValues& SearchValues, int32_t PartialLength, bool CaseInsensitive,
                 bool& FoundChanges) override;
  // Never moves: an index is not positioned by row number.
  bool GotoNumber(int32_t NewNumber, int32_t Direction, bool& FoundChanges) override;
  // The NewSequenceNumber-th entry (from 1; beyond the count: the last).
  void GotoSequenceNumber(int32_t NewSequenceNumber, bool& FoundChanges) override;
  bool First(bool& FoundChanges) override;
  bool Next(bool& FoundChanges) override;
  bool Prior(bool& FoundChanges) override;
  bool Last(bool& FoundChanges) override;

  // ---- Index operations ------------------------------------------------------------------
  // Whether an entry equal to Values exists, found by one descent that
  // takes no position (the private page stays as it was): Found, and the
  // entry's row in RowNumber. Answers only for a unique index searched
  // with every key column and no range or restricted key in effect; false
  // otherwise (Search then). A change found ends it with Found false.
  // NoteFound: a found entry's external page becomes the index's found
  // page, as NoteFoundPage after a search.
  bool ProbeKey(TWYVValues& Values, bool& Found, int32_t& RowNumber, bool& FoundChanges, bool NoteFound = false);
  // The rows of every entry equal to Values over the columns given (whole
  // values, no partial length; CaseInsensitive as Search takes it),
  // appended to Rows in index order, those outside 1..MaxRow left out:
  // one descent that takes no position (the private page stays as it
  // was), the equal entries read on the cached pages themselves, along
  // the chain of external pages. Answers false, nothing done, where a
  // range or restricted key is in effect (Search then). A change found
  // ends it with FoundChanges (Rows then incomplete: the caller repeats).
  bool CollectEqualRows(TWYVValues& Values, bool CaseInsensitive, int32_t MaxRow, std::vector<int32_t>& Rows,
                        bool& FoundChanges);
  // The rows of the entries within the range in effect (the whole index
  // without one) that RowShown accepts, appended to Rows in index order:
  // one descent to the range's first key that takes no position (the
  // private page stays as it was), the entries read on the cached pages
  // themselves along the chain of external pages, each key held against
  // the range in place (CompareKeyToRange), as the steps of a walk hold it.
  // False, Rows incomplete, when more than MaxKeys entries lie within the
  // range, a restricted key is in effect, the index is a text index or a
  // change was found (FoundChanges).
  bool CollectRangeRows(int64_t MaxKeys, std::vector<int32_t>& Rows, bool& FoundChanges);
  // Positions on the entry of NewKeyValues (values and row ID); 0 found.
  int32_t GotoKey(TWYVKeyValues& NewKeyValues, bool& FoundChanges);
  // Entries before the first one not before SearchValues (estimated).
  int32_t GetRowCountEstimate(TWYVValues& SearchValues, int32_t PartialLength, bool& FoundChanges,
                              bool CaseInsensitive);
  // Entries up to the first one after SearchValues (estimated).
  int32_t GetNextRowCountEstimate(TWYVValues& SearchValues, int32_t PartialLength, bool& FoundChanges,
                                  bool CaseInsensitive);
  // Adds (NewValues with their row ID, NewNumber); a duplicate raises the
  // page's error and changes nothing.
  void Insert(TWYVKeyValues& NewValues, int32_t NewNumber);
  // A run of inserts (BeginAppendRun .. EndAppendRun) by a caller that
  // makes no other use of the index meanwhile: the page the last key went
  // into stays fetched between the calls, and AppendKey puts a key that
  // belongs past that page's last entry, on the tree's last external page
  // with room, there after one comparison (no fetch, descent or hint
  // look-up); any other key goes through Insert. Keys in ascending order
  // fill each page while it is held. The tree is the one Insert would make.
  void BeginAppendRun();
  void AppendKey(TWYVKeyValues& NewValues, int32_t NewNumber);
  // AppendKey's shortest way for an index of one SmallInt, Integer or
  // BigInt column, given the key's value (of the column's own type, not
  // NULL), its row ID and number: when the run's last append put a value
  // on the held page's last entry, Value lies past it and the page is the
  // tree's last with room, the entry is written there in place (no key
  // values filled or compared) and the answer is true. False, nothing
  // done: the caller appends the key through AppendKey. The pages are
  // AppendKey's byte for byte.
  bool AppendIntegerKey(int64_t Value, int32_t RowID, int32_t NewNumber);
  // As AppendIntegerKey, but a key the held page takes in place waits
  // (true) and goes in with those held before it at WriteHeldKeys, the
  // page's row area moved once for them all; room for every held key is
  // counted. Until then the tree lacks them: only a caller that reads the
  // index in no other way meanwhile holds keys (the table manager's
  // InsertRows and InsertLateKeys). Any other call of the run (AppendKey, the page put back,
  // the run's end) writes them first.
  bool HoldIntegerKey(int64_t Value, int32_t RowID, int32_t NewNumber);
  void WriteHeldKeys();
  // The held page put back; Completed: remembered as the append hint (a
  // run ended by a failed change leaves no hint).
  void EndAppendRun(bool Completed) noexcept;
  // The held page put back and remembered as the append hint; the run
  // goes on and fetches it again at its next key (before a write, which
  // saves no page in use).
  void PutBackAppendPage() noexcept { ReleaseRunPage(true); }
  // Sets the index number; the tree is unchanged.
  void Update(TWYVKeyValues& ExistingValues, int32_t ExistingNumber);
  // Removes the entry; error 601 when it is missing (a text index: nothing).
  // On the found page (NoteFoundPage) when the entry lies there and is not
  // the page's first, and the page keeps enough entries: no descent, the
  // tree the same as a descent's delete leaves it.
  void Delete(TWYVKeyValues& ExistingValues, int32_t ExistingNumber);
  // Asks the processor's caches for the lines of the leaf a Delete of
  // ExistingValues will search, where the leaf map knows the leaf and
  // where its image was (a hint, never read through); nothing otherwise.
  // A row's deletes from several indexes ask first, so that their leaves'
  // misses overlap. Changes nothing a Delete reads or leaves.
  void PrefetchDeleteLeaf(TWYVKeyValues& ExistingValues);
  // A DELETE's entries taken out together: HoldDelete keeps the entry of
  // a key of one ascending SmallInt, Integer or BigInt column (of the
  // column's own type, not NULL) for DeleteHeldKeys and answers true; any
  // other key answers false, nothing kept, and the caller deletes it.
  // Until then the tree still holds the kept entries: only a caller that
  // reads the index in no other way meanwhile keeps any (the table
  // manager's held deletes). DeleteHeldKeys takes them out sorted, the
  // greatest key first, so that each leaf's entries go one after another
  // from its end, as Delete takes out each (the same checks, error 601
  // for a missing entry). They stay kept until ForgetDeletedHeld, which
  // the caller calls once its change of them stands (a failure leaves
  // them kept, and the caller puts the pages back). DropHeldDeletes
  // forgets those kept after the first Count (0: all).
  // DeleteHeldKeys takes out at most about MaxCount of them (the
  // greatest), answering how many; ForgetDeletedHeld(Count) then forgets
  // those, once the caller's change of them stands.
  bool HoldDelete(TWYVKeyValues& ExistingValues, int32_t ExistingNumber);
  // The same for a key of one column given as its Value and RowID (the
  // row's own value, no key values filled).
  bool HoldDelete(TWYVValue& Value, int32_t RowID, int32_t ExistingNumber);
  size_t DeleteHeldKeys(size_t MaxCount);
  void ForgetDeletedHeld(size_t Count) noexcept { FHeldDone = std::min(FHeldDone + Count, FHeldDeletes.size()); }
  size_t HeldDeleteCount() const noexcept { return FHeldDeletes.size() - FHeldDone; }
  // The row numbers of the kept entries already taken out (those
  // ForgetDeletedHeld forgot since the last DropHeldDeletes(0)), ascending.
  std::vector<int32_t> DeletedHeldNumbers() const;
  void DropHeldDeletes(size_t Count) noexcept {
    if (Count == 0) {
      FHeldDeletes.clear();
      FHeldDone = 0;
      FHeldSorted = false;
    } else if (Count < HeldDeleteCount()) {
      FHeldDeletes.resize(FHeldDone + Count);
    }
  }
  // After a search that found a key: the page of the private position
  // (the external page holding the current entry) is remembered as the
  // index's found page, for the delete of that entry by any navigator of
  // the index while the tree stays as it is. Nothing for a text index or
  // without a current entry.
  void NoteFoundPage();
  // Whether the entry (values, row ID) exists with ExistingNumber.
  bool Verify(TWYVKeyValues& ExistingValues, int32_t ExistingNumber);
  // Learns whether entries exist before (CheckBOF) and after (CheckEOF)
  // the current one.
  void CheckBOFEOF(bool CheckBOF, bool CheckEOF, bool& FoundChanges);

 protected:
  // ---- Hooks of the filter and cursor navigators (neutral here) -------------------
  virtual bool GetRangeInEffect() { return false; }
  virtual TWYVValues* GetRangeStartValues() { return nullptr; }
  virtual TWYVValues* GetRangeEndValues() { return nullptr; }
  // -1 before the range start, 1 after its end, 0 inside.
  virtual int32_t CompareToRange(TWYVValues& /*Values*/) { return 0; }
  // A key of this index's pages against the range, as CompareToRange
  // answers; the steps of a walk ask it once per key, so an override may
  // compare the key bytes in place.
  virtual int32_t CompareKeyToRange(TWYVIndexKey& Key) { return CompareToRange(Key); }
  // Where a step's key stood before the step: the private page's copy
  // (FPageCopies) and the entry.
  struct TStepOrigin {
    uint64_t Copies;
    int32_t KeyIndex;
    int32_t RowIndex;
  };
  // The key a step along one page reached from From, against the range as
  // CompareKeyToRange answers. An override that knows the key at From lay
  // inside the range (unchanged since) may compare the bound ahead alone:
  // the keys of a page ascend.
  virtual int32_t CompareSteppedKeyToRange(TWYVIndexKey& Key, bool /*Forward*/, const TStepOrigin& /*From*/) {
    return CompareKeyToRange(Key);
  }
  // Whether every key that CompareSteppedKeyToRange just found inside the
  // range is shown (RowShown would accept its row): a step to such a key
  // asks RowShown nothing. None here.
  virtual bool KeysInRangeShown() { return false; }
  uint64_t PageCopies() const noexcept { return FPageCopies; }
  // For a subclass whose IsRowValid accepts, without asking anything, the
  // key a step found shown and inside both bounds (as the storage test does
  // under FKeyWithinBounds and TakeShownRow): its steps to such a key run
  // no validation (while the row count is above 0, as the validation asks).
  void SkipValidationOfShownSteps() noexcept { FStepShownKeysValid = true; }
  virtual bool GetRestrictedKey() { return false; }
  // False when the row is not shown whatever its key (a filtered-out row
  // of a cursor): part of IsRowValid's answer that needs no key
  // comparison. All rows are shown here.
  virtual bool RowShown(int32_t /*RowNumber*/) { return true; }
  // Whether the step now being validated found RowNumber's key shown
  // (RowShown accepted it, nothing changed since): IsRowValid need not ask
  // RowShown again. Answers once; false outside a step's validation.
  bool TakeShownRow(int32_t RowNumber) noexcept { return std::exchange(FShownRow, 0) == RowNumber && RowNumber != 0; }
  virtual int32_t CompareToRestrictedKey(TWYVValues& /*Values*/) { return 0; }
  // A search's descent reached the leaf entry of row RowNumber, where the
  // position is about to be taken: the row its caller reads next (a find
  // by key). A hint, before the leaf is copied; nothing may change. Nothing
  // is done here.
  virtual void RowAboutToBeRead(int32_t /*RowNumber*/) {}

  TWYVContainedIndexKeyValues& HigherKeyValues();

 private:
  TWYVIndexLevel& Level(int32_t Index) { return *FLevels[size_t(Index)]; }
  TWYVIndexLevel& Current() { return *FLevels[size_t(FLevel)]; }
  // The levels and the key that only splits, merges, new roots and
  // read-ahead use, made at their first use: a navigator that only reads
  // (a query's, made for each run) never pays for them.
  TWYVIndexLevel& RootLevel();
  TWYVIndexLevel& SplitLevel();
  TWYVIndexLevel& MergeLevel();
  TWYVIndexKey& ReadAheadKey();
  // Sets the manager's index number.
  void Begin();
  // Releases the path's pages deepest first and the fixed levels' pages
  // (only while the cache still holds buffers), FLevel := 0.
  void ReleaseLevels();
  // ReleaseLevels where only the first level can hold a page (an insert
  // placed by InsertAtHint, which fetches nothing else).
  void ReleaseFirstLevel();
  // One level deeper (601 past MaxIndexTreeDepth).
  void NextLevel();
  // Only the root stands at level 0 and no root stands below it: a damaged
  // file whose pointers say otherwise would send a split above the root.
  void CheckRootPlacement(TWYVIndexPage& Page, bool AtRoot);
  TWYVIndexPage* Fetch(int32_t PageNumber, bool Detect, bool& FoundChanges);
  // From the root to an external page; SearchLevel(page, key) searches
  // each level and returns its comparison. False when a change was found.
  // Shared, when given, is prepared for the values of every level's search.
  template <typename F>
  bool Descend(bool Detect, bool& FoundChanges, int32_t& C, F&& SearchLevel, TWYVIndexKeyProbe* Shared = nullptr);
  // Prepares the descent's probe for Values (every level searches them).
  TWYVIndexKeyProbe* PrepareDescent(TWYVValues& Values, int32_t PartialLength, bool CaseInsensitive) {
    FDescentProbe.Prepare(FIndex.Comparator(), Values, PartialLength, CaseInsensitive);
    return &FDescentProbe;
  }
  void EmptyPosition();
  // Begin, FoundChanges false; an empty tree leaves no current row with BOF
  // and EOF set and answers false.
  bool BeginMove(bool& FoundChanges);
  // After a search's descent: the leaf becomes the position, validated
  // forwards; the current key's comparison with Values, 1 when the descent
  // failed (Descended false), changes were found or no key is current.
  int32_t SettleOnFound(bool Descended, TWYVValues& Values, int32_t PartialLength, bool CaseInsensitive,
                        bool& FoundChanges);
  // First (AtStart) or Last: the first or last key, of the range when one
  // is in effect, then validated in the direction of the move; true when a
  // row is current.
  bool GoToEnd(bool AtStart, bool& FoundChanges);
  // Next (Forward) or Prior: one key on, to the neighbouring page when the
  // private page ends; a key past the range or restricted key leaves the
  // position where it was with EOF (BOF) set and validates back.
  bool Step(bool Forward, bool& FoundChanges);
  // The keys of the page in hand whose rows RowShown rejects are passed in
  // Forward's direction, up to the page's last (first) key, when that key
  // lies inside the range and the restricted key (or none is in effect).
  // IsRowValid rejects them whatever their bounds say, so the validation
  // would pass them one step at a time. A filtered cursor walking an index
  // steps over most keys: this keeps each skipped key to one test. The row
  // of the key it stopped on when RowShown accepted it, else 0.
  int32_t SkipRejectedKeysInPage(bool Forward);
  // Copies the leaf into the private page with its position, sets BOF and
  // EOF and releases the levels.
  void TakePosition(TWYVTakePositionOptions Options);
  // After a final -1 on the leaf: the next key, on the next page if need be.
  bool SearchNextKey(TWYVValues& Values, int32_t PartialLength, bool CaseInsensitive, int32_t& C,
                     bool& FoundChanges);
  bool UseExactSearch(TWYVValues& Values, int32_t PartialLength);
  bool UseLinear(TWYVValues& Values, int32_t PartialLength);
  int32_t Estimate(TWYVValues& SearchValues, int32_t PartialLength, bool& FoundChanges, bool CaseInsensitive,
                   bool NextEstimate);
  int64_t CountRowsToNextKey(bool& FoundChanges);
  // A text index: puts the path on the entry (Values, Number) wherever the
  // word's rows continue over the following pages; false when missing.
  bool FindTextEntry(TWYVKeyValues& Values, int32_t Number);
  // Moves the whole path to the next external page (each level on the entry
  // of the page below); false at the last one, the path unchanged.
  bool NextLeaf();
  // Splits and parent updates from the current level up. Answers the page
  // of that level that now holds the entry the key stood on: the page
  // itself when it did not split, the new page when it split after its
  // last entry (an append); 0 after any other split.
  int32_t PropagateSplit();
  // Insert into external page PageNumber (the append hint); false
  // (nothing changed, the page held at level 0 until ReleaseLevels) when
  // the entry does not belong there without a split or a change of the
  // parents. KeyIndexHint > 0: the entry a probe of the same key stopped
  // on, tried before the page's search (two comparisons confirm it).
  // PastLast: the key is known to lie past the tree's last entry
  // (PastAppendedValue): placed after the page's last one, uncompared.
  bool InsertAtHint(int32_t PageNumber, TWYVKeyValues& NewValues, int32_t NewNumber, int32_t KeyIndexHint = 0,
                    bool PastLast = false);
  // ProbeKey on external page PageNumber alone (the append hint), held at
  // level 0 until ReleaseFirstLevel: true with Found and RowNumber when
  // an entry equal to Values can lie on no other page; false (nothing
  // found) when the descent must answer, or with FoundChanges when
  // another session's change was found.
  bool ProbeAtHint(int32_t PageNumber, TWYVValues& Values, bool& Found, int32_t& RowNumber, bool& FoundChanges);
  // Delete's leaf change on external page PageNumber alone (the found
  // page), held at level 0 until ReleaseFirstLevel; false (nothing
  // changed) when the entry is not there, is the page's first, or its
  // removal would leave the page underflowed.
  // NotedKeyIndex: as DeleteOnLeaf's. NeedsPath (when given) is set when
  // the page declined for the path's sake (a first entry, an underflow).
  bool DeleteAtFoundPage(int32_t PageNumber, TWYVKeyValues& ExistingValues, int32_t NotedKeyIndex,
                         bool* NeedsPath = nullptr);
  // The external page the leaf map claims for ExistingValues' key (0:
  // none, or the index's key is not one ascending integer column).
  int32_t MappedLeaf(TWYVKeyValues& ExistingValues);
  // Delete's leaf change on the external page a descent reaches (the one
  // Delete's own descent would), each page above it put back once its
  // child is held: the leaf held at level 0 until ReleaseFirstLevel; false
  // (nothing changed) as DeleteAtFoundPage. Not for a text index. The
  // leaf map learns the leaf's parent on the way (read again when
  // Relearn: the map's claim for the key was wrong).
  bool DeleteAtReachedLeaf(TWYVKeyValues& ExistingValues, bool Relearn);
  // The leaf change of both on Page, bound to level 0: the entry searched
  // with Probe (prepared for ExistingValues), first tried at
  // NotedKeyIndex (> 0: a unique index's noted entry).
  bool DeleteOnLeaf(TWYVIndexPage& Page, TWYVKeyValues& ExistingValues, TWYVIndexKeyProbe* Probe,
                    int32_t NotedKeyIndex, bool* NeedsPath = nullptr);
  // DeleteHeldKeys on a unique index's leaf: how many of the held entries
  // that follow the one found at KeyIndex (smaller keys) stand right
  // before it on Page and leave with it. They end above the page's first
  // entry and keep the page's minimum (a root external page: one entry),
  // except that a stretch reaching the second entry may leave the first
  // alone where the next held entry is that first one: its delete then
  // takes the descent, which frees the page as a delete by descent does.
  int32_t HeldStretch(const TWYVIndexPage& Page, int32_t KeyIndex, bool Root) const noexcept;
  // DeleteHeldKeys on any other index's leaf, Key standing on the held
  // entry found there: how many of the held entries that follow it lie
  // on Page before it, each its key's one row (not necessarily side by
  // side), and leave with it; FScatterKeys then lists the key indexes of
  // all of them, descending. They end above the page's first entry and
  // keep the page's minimum, as HeldStretch's do; the first held entry
  // that is not where it should be ends them (its own delete says why).
  int32_t HeldScatter(const TWYVIndexPage& Page, const TWYVIndexKey& Key, bool Root);
  // The append run's held page put back; Remember: the hint left on it.
  void ReleaseRunPage(bool Remember) noexcept;
  // Records the before-state of Page for InsertKeyAt at KeyIndex with
  // search answer C: the edit of a new key (no split may follow), else a
  // copy of the page.
  void RecordInsertion(TWYVIndexPage& Page, int32_t KeyIndex, int32_t C);
  // A unique index's key (its probe shared) lies between entries
  // KeyIndex - 1 and KeyIndex of Page: Key then stands on KeyIndex.
  bool PlacedBetween(TWYVIndexPage& Page, TWYVIndexKey& Key, int32_t KeyIndex);
  // The value of a one-column index's key of SmallInt, Integer or BigInt in
  // Values when it is of the column's own type and not NULL; else false.
  bool RunIntegerValue(TWYVValues& Values, int64_t& Value);
  // Values are a single integer key past the value of the tree's last
  // entry as the last insert put it there (the manager's appended value,
  // known while its inserted page is remembered): no entry holds it, and
  // it belongs after the last entry of the tree's last page.
  bool PastAppendedValue(TWYVValues& Values);
  // The held page of an append run when an integer key of Value may go
  // onto it in place after the keys held (AppendIntegerKey's conditions);
  // null otherwise. Makes the index active.
  TWYVIndexPage* InPlacePage(int64_t Value);
  // Entries (at least one) onto Page, the run's held last page, after its
  // last key: the change recorded for undo, the run's place, stamp and last
  // value moved past them.
  void PutIntegerKeys(TWYVIndexPage& Page, std::span<const TWYVIntegerEntry> Entries);
  // A text index: the child of the row before Key's one in the same key
  // (0 on its first row or in any other index).
  int32_t PriorChild(TWYVIndexKey& Key);
  // A text index: an internal key's rows all have row ID 0, so the insertion
  // point among them says nothing of the children's order. Moves Child's row
  // right after AfterChild's (first when AfterChild is not in the key) and
  // leaves Key on it; the children's order then follows the pages' chain.
  void PlaceChildAfter(TWYVIndexKey& Key, int32_t Child, int32_t AfterChild);
  bool Underflow();

  TWYVIndexManager& FIndexManager;
  int32_t FIndexNumber;
  const TWYVIndexKeyDef& FIndex;
  std::unique_ptr<TWYVIndexPageBuffer> FPageBuffer;
  std::unique_ptr<TWYVIndexKey> FKey;
  std::unique_ptr<TWYVIndexKey> FReadAheadKey;
  // RowAheadOnPage's last answer in a non-unique index: the entry it was
  // asked from (From), the one Distance entries on (Ahead; Ended: the page
  // ended first), on the page copy FPageCopies counted then. Made at the
  // first use.
  struct TRowsAhead {
    TRowsAhead(const TWYVIndexKeyDef& Index, TWYVIndexPage* Page) : From(Index, Page), Ahead(Index, Page) {}
    TWYVIndexKey From;
    TWYVIndexKey Ahead;
    int32_t Distance = 0;
    bool Ended = false;
    uint64_t Copies = 0;
  };
  std::unique_ptr<TRowsAhead> FRowsAhead;
  // Changes of the private page's entries (a page copied in, emptied):
  // a position RowAheadOnPage kept holds only on the copy it was taken on.
  uint64_t FPageCopies = 1;
  int64_t FEntriesSteppedAhead = 0;
  std::unique_ptr<TWYVIndexLevel> FNavigateLevel;
  std::unique_ptr<TWYVIndexLevel> FRootLevel;
  std::unique_ptr<TWYVIndexLevel> FSplitLevel;
  std::unique_ptr<TWYVIndexLevel> FMergeLevel;
  // The page an append run holds (see BeginAppendRun); made at the first run.
  std::unique_ptr<TWYVIndexLevel> FRunLevel;
  bool FInAppendRun = false;
  // Keys HoldIntegerKey accepted, in order, not yet on the held page.
  std::vector<TWYVIntegerEntry> FHeldKeys;
  // Entries HoldDelete kept for DeleteHeldKeys, and the key their
  // deletes are made with (made at the first).
  std::vector<TWYVIntegerEntry> FHeldDeletes;
  // Those before FHeldDone are out of the tree; sorted since the last
  // HoldDelete.
  size_t FHeldDone = 0;
  bool FHeldSorted = false;
  std::unique_ptr<TWYVContainedIndexKeyValues> FHeldDeleteKey;
  // While DeleteHeldKeys deletes one held entry: the held entries after it
  // (FStretchLeft of them from FStretchNext) and how many of them its leaf
  // change took out with it.
  const TWYVIntegerEntry* FStretchNext = nullptr;
  int32_t FStretchLeft = 0;
  std::vector<int32_t> FScatterKeys;
  int32_t FStretchTaken = 0;
  // The tree's stamp after the run's last change (or its page's fetch).
  uint64_t FRunStamp = 0;
  // The run key stands on the held page's last entry (the run's own last
  // append put it there).
  bool FRunKeyOnLast = false;
  // That entry's key is a single integer, FRunLastValue (not NULL); read
  // only while FRunKeyOnLast holds.
  bool FRunLastKnown = false;
  int64_t FRunLastValue = 0;
  int32_t FLevel = 0;
  std::vector<std::unique_ptr<TWYVIndexLevel>> FLevels;
  // The leaves a delete goes to without a descent (the tree's key is one
  // ascending SmallInt, Integer or BigInt column: FLeafMapKey is made),
  // valid at the placement stamp it was learned at.
  TWYVIndexLeafMap FLeafMap;
  std::unique_ptr<TWYVIndexKey> FLeafMapKey;
  // The claim PrefetchDeleteLeaf looked up (for the key FPrefetchedValue
  // at placement stamp FPrefetchedStamp; 0: none), which the Delete that
  // follows takes without a second look-up; the leaves' layout as the
  // last noted leaf had it, for the lines asked ahead.
  int32_t FPrefetchedPage = 0;
  int64_t FPrefetchedValue = 0;
  uint64_t FPrefetchedStamp = 0;
  int32_t FLeafHeaderSize = 0;
  int32_t FLeafKeyStride = 0;
  int32_t FLeafRowStride = 0;
  // Cache lines of a leaf's buffer object asked for with the leaf: the
  // buffer's own fields (use count, flags, links) and the page object,
  // which the look-up and the leaf's search read (the object starts on any
  // boundary of its allocation's alignment inside its first line).
  static constexpr int32_t kLeafObjectLines =
      int32_t(sizeof(TWYVIndexPageBuffer) + (64 - alignof(std::max_align_t)) + 63) / 64;
  std::unique_ptr<TWYVContainedIndexKeyValues> FHigherKeyValues;
  TWYVIndexKeyProbe FDescentProbe;
  // Set by Step for the validation of the key it reached inside the range
  // and the restricted key; cleared by IsRowValid's first look and when
  // that validation ends.
  bool FKeyWithinBounds = false;
  // Set by Step beside it: the row of that key when the step's RowShown
  // accepted it (TakeShownRow), else 0.
  int32_t FShownRow = 0;
  // SkipValidationOfShownSteps.
  bool FStepShownKeysValid = false;
  // Sets a note for one validation and clears it however the validation
  // ends.
  template <typename T>
  struct TStepNoteGuard {
    TStepNoteGuard(T& Note, T Value) : FNote(Note) { FNote = Value; }
    ~TStepNoteGuard() { FNote = T{}; }
    TStepNoteGuard(const TStepNoteGuard&) = delete;
    TStepNoteGuard& operator=(const TStepNoteGuard&) = delete;
    T& FNote;
  };
};

}  // namespace wyv
