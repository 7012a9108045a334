// TWYVSparseBitmap: a set of positive 32-bit numbers (row numbers), kept as a
// four-level tree of 256-way nodes whose leaves are 256-bit bitmaps,
// optionally holding one object per set bit. Filters, cursor ranges, query
// results and row locks are sets of this kind; its searches drive cursor
// navigation and its And/Or/Not implement filter logic. Every operation costs
// in proportion to the nodes that hold set bits, never to BitCount.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace wyv {

class TWYVMemoryStream;
class TWYVSparseBitmapNode;

// Base of the objects stored with the bits of a sparse bitmap (row-lock
// objects and the like). A bitmap that owns its objects deletes them through
// this base.
class TWYVBitmapObject {
 public:
  virtual ~TWYVBitmapObject() = default;
};

class TWYVSparseBitmap {
 public:
  // Minimal: a node that becomes empty is freed (true) or cleared and kept
  // for reuse (false). OwnsObjects: stored objects are freed by the bitmap.
  // InitialLevel 0 covers 1..2,147,483,647; level L covers 256^(4-L) values.
  explicit TWYVSparseBitmap(bool Minimal = true, bool OwnsObjects = true, int32_t InitialLevel = 0);
  ~TWYVSparseBitmap();
  TWYVSparseBitmap(const TWYVSparseBitmap&) = delete;
  TWYVSparseBitmap& operator=(const TWYVSparseBitmap&) = delete;

  // Logical size: forward searches start only below it; NotBits, SetBits,
  // AndBits and OrBits act on bits 1..BitCount and leave none above it.
  int32_t BitCount() const noexcept { return FBitCount; }
  void SetBitCount(int32_t Value) noexcept { FBitCount = Value; }
  // Highest value the tree can hold.
  int32_t MaxValue() const noexcept;
  bool Minimal() const noexcept { return FMinimal; }
  bool OwnsObjects() const noexcept { return FOwnsObjects; }

  // Values outside 1..MaxValue(): BitSet answers false, ClearBit does
  // nothing, SetBit raises EWYVGeneralException.
  bool BitSet(int32_t Value) const noexcept;
  bool BitSet(int32_t Value, TWYVBitmapObject*& StoredObject) const noexcept;
  void SetBit(int32_t Value);
  // Also stores StoredObject with the bit. When another object was stored
  // there, the bitmap owns its objects and FreeStoredObject is set, the old
  // object is freed first.
  void SetBit(int32_t Value, TWYVBitmapObject* StoredObject, bool FreeStoredObject);
  // SetBit for each of Values[0..Count-1], in any order; a value in the
  // leaf (256 values) of the one before it is set without a descent. A
  // value outside 1..MaxValue() raises as SetBit does, those before it set.
  void SetBitList(const int32_t* Values, int32_t Count);
  // Clears the bit and forgets its object, freeing it when the bitmap owns
  // its objects and FreeStoredObject is set.
  void ClearBit(int32_t Value, bool FreeStoredObject = true) noexcept;

  int32_t TotalBitsSet() const noexcept;
  // Bits 1..SetThrough() are known to be set without a look at the tree
  // (SetBits' stretch, until a change may clear one of them); 0 when none.
  int32_t SetThrough() const noexcept { return FSetThrough; }

  // When Value < BitCount: moves Value to the lowest set bit above it. Start
  // with 0.
  bool NextBitSet(int32_t& Value) const noexcept;
  bool NextBitSet(int32_t& Value, TWYVBitmapObject*& StoredObject) const noexcept;
  // When Value > 0: moves Value to the highest set bit below it.
  bool PriorBitSet(int32_t& Value) const noexcept;
  bool PriorBitSet(int32_t& Value, TWYVBitmapObject*& StoredObject) const noexcept;
  // When Value < BitCount: the lowest clear bit above Value (it may lie
  // above BitCount).
  bool NextBitClear(int32_t& Value) const noexcept;
  // When Value > 0: the highest clear bit below Value.
  bool PriorBitClear(int32_t& Value) const noexcept;

  // Length of the run of set bits that starts at Value + 1 (at most
  // MaxBits), when Value < BitCount; 0 when bit Value + 1 is clear.
  int32_t NextBitsSet(int32_t Value, int32_t MaxBits) const noexcept;
  // Length of the run of set bits that ends at Value - 1, counted
  // downwards (at most MaxBits); 0 when bit Value - 1 is clear.
  int32_t PriorBitsSet(int32_t Value, int32_t MaxBits) const noexcept;
  // How many of the bits First..Last are set, counted up to MaxBits: one
  // walk over the nodes of that stretch, not a search per bit.
  int32_t CountBitsSet(int32_t First, int32_t Last, int32_t MaxBits) const noexcept;
  // The set bits above Value up to Last and BitCount, ascending, into
  // Values (at most MaxCount of them) in one walk; Value moves to the last
  // one listed. Answers how many were listed: 0 when none is left, as
  // NextBitSet's walk would end.
  int32_t NextBitsList(int32_t& Value, int32_t Last, int32_t* Values, int32_t MaxCount) const noexcept;

  // Combine with Source over bits 1..BitCount of this bitmap. A bit that
  // these operations clear forgets its stored object (freed when owned).
  void AndBits(const TWYVSparseBitmap& Source);
  void OrBits(const TWYVSparseBitmap& Source);
  void NotBits();
  void ClearBits() noexcept;
  void SetBits();

  // Copies BitCount and the tree. Stored object references are copied only
  // into a bitmap that does not own its objects (two owners would free them
  // twice).
  void Assign(const TWYVSparseBitmap& Source);
  // What Assign of a bitmap that holds Value alone (within BitCount) makes,
  // with the bit set where it lies: no node walked or copied beside its path.
  void AssignOneBit(int32_t Value, int32_t BitCount);

  // Stream form: Int32 BitCount, then the root node: Int32 level, its
  // 256-bit bitmap in TWYVBitmap form, then for an inner node each set child
  // in ascending order. Stored objects are not part of it. Load clears the
  // bitmap first and raises EWYVException on malformed data.
  void Save(TWYVMemoryStream& Stream) const;
  void Load(TWYVMemoryStream& Stream);

  // A text for diagnosis: every node with its level, count and set bits.
  std::u16string Dump() const;

  // Whether the bits are held as a sorted list outside the tree (tests).
  bool Listed() const noexcept { return !FList.empty(); }
  // The most bits a list holds; one more puts them into the tree.
  static constexpr int32_t MaxListed = 1024;

 private:
  bool FMinimal;
  bool FOwnsObjects;
  // A bitmap that keeps its nodes holds a bit set by SetBit into it while
  // empty as FSingle (its value; 0 for none) and its tree stays empty: a
  // one-row filter's bitmaps are set and cleared on every run, and most of
  // them are only searched, and every search answers it directly. Every
  // change of another kind first puts it into the tree (Settle); Save,
  // Dump and a source of AndBits or OrBits walk a temporary tree holding it
  // (reads change nothing). Only bitmaps that keep their nodes (a filter's)
  // hold one.
  int32_t FSingle = 0;
  // The tree holds one bit, at offset FOneBitOffset, set into it while it
  // was empty, in a bitmap that keeps its nodes: ClearBits clears the path
  // to it without looking for it. Every other change forgets it.
  bool FOneBit = false;
  uint32_t FOneBitOffset = 0;

  // Bits set by SetBitList into an empty bitmap that keeps its nodes, up
  // to MaxListed of them, ascending and distinct, while the tree stays
  // empty (FSingle 0, FSetThrough 0, FOneBit false): a key range's few
  // rows scattered over a large table are set, copied into two more
  // bitmaps, tested and cleared on every range, each leaf a miss of the
  // processor's caches. Searches, counts, lists, Assign, AndBits into it
  // and ClearBit answer the list; any other change first sets it into
  // the tree (Settle). The list's room is kept for the next one.
  std::vector<int32_t> FList;
  // ClearBit takes a bit out of a list this long at most; a longer one goes
  // into the tree first.
  static constexpr size_t kListClearedInPlace = 512;
  // The bits of Values[0..Count-1] (each within 1..MaxValue()) set into the
  // tree, one descent per leaf.
  void SetListInTree(const int32_t* Values, int32_t Count);

  // FSingle, or the list, set into the tree (nothing when neither).
  void Settle();
  // Value set into the tree, a path of kept nodes reused.
  void SetInTree(int32_t Value);
  // A bitmap of this one's level and bit count whose tree holds the single
  // bit or the list (for the reads that walk a tree).
  std::unique_ptr<TWYVSparseBitmap> SettledCopy() const;
  // Bits 1..FSetThrough are all set (0: nothing known): SetBits leaves
  // every bit up to BitCount set, and BitSet and NextBitSet answer below
  // it without a descent (a static cursor over a table without filters
  // tests the bit of every row it steps on). A change that may clear a
  // bit at or below it lowers it; adding bits keeps it.
  int32_t FSetThrough = 0;
  int32_t FBitCount = 0;
  std::unique_ptr<TWYVSparseBitmapNode> FRootNode;
};

}  // namespace wyv
