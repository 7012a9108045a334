// One node of a TWYVSparseBitmap. Only the sparse bitmap's own sources use
// this header.
//
// A node at level L (0..3; 3 is a leaf) covers 256^(4-L) values; positions
// inside a node are 0-based offsets. A leaf holds its 256 values in its
// bitmap; an inner node's bitmap tells which of its 256 children hold at
// least one set bit, and child c covers the offsets c * span .. c * span +
// span - 1 with span = 256^(3-L).
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/streams/wyvsparsebitmap.h"

namespace wyv {

class TWYVSparseBitmapNode {
 public:
  TWYVSparseBitmapNode(TWYVSparseBitmapNode* Owner, int32_t NodeLevel, bool Minimal, bool OwnsObjects)
      : FLevel(NodeLevel), FUpperNode(Owner), FMinimal(Minimal), FOwnsObjects(OwnsObjects) {}
  ~TWYVSparseBitmapNode();
  TWYVSparseBitmapNode(const TWYVSparseBitmapNode&) = delete;
  TWYVSparseBitmapNode& operator=(const TWYVSparseBitmapNode&) = delete;

  int32_t Level() const noexcept { return FLevel; }
  TWYVSparseBitmapNode* UpperNode() const noexcept { return FUpperNode; }
  bool IsLeaf() const noexcept { return FLevel >= 3; }
  // Bit shift from an offset to its child number (inner nodes).
  uint32_t Shift() const noexcept { return uint32_t(8 * (3 - FLevel)); }
  // Number of values a child covers (1 for a leaf's bits).
  uint64_t ChildSpan() const noexcept { return uint64_t(1) << Shift(); }
  uint64_t Span() const noexcept { return ChildSpan() << 8; }

  bool Own(uint32_t c) const noexcept { return (FBits[c >> 6] >> (c & 63)) & 1u; }
  void SetOwn(uint32_t c) noexcept { FBits[c >> 6] |= uint64_t(1) << (c & 63); }
  void ClearOwn(uint32_t c) noexcept { FBits[c >> 6] &= ~(uint64_t(1) << (c & 63)); }
  bool Empty() const noexcept { return (FBits[0] | FBits[1] | FBits[2] | FBits[3]) == 0; }
  int32_t OwnCount() const noexcept {
    return std::popcount(FBits[0]) + std::popcount(FBits[1]) + std::popcount(FBits[2]) + std::popcount(FBits[3]);
  }
  // Visit(c) for each own bit c in ascending order, as the bits stood when
  // it began (Visit may clear the bit it is given): a word at a time.
  template <typename TVisit>
  void ForEachOwn(TVisit&& Visit) const {
    const std::array<uint64_t, 4> bits = FBits;
    for (uint32_t w = 0; w < 4; ++w)
      for (uint64_t b = bits[w]; b != 0; b &= b - 1) Visit(w * 64 + uint32_t(std::countr_zero(b)));
  }
  // Lowest own bit >= From (256 when none), highest own bit <= From (-1 when none).
  int32_t NextOwn(int32_t From) const noexcept;
  int32_t PriorOwn(int32_t From) const noexcept;

  TWYVSparseBitmapNode* Child(uint32_t c) const noexcept {
    return c < FNodes.size() ? FNodes[c].get() : nullptr;
  }
  // The child, created when missing (a kept, cleared child is reused).
  TWYVSparseBitmapNode* EnsureChild(uint32_t c);
  // Frees (Minimal) or clears the child and clears its bit.
  void DropChild(uint32_t c) noexcept;

  bool Test(uint32_t p) const noexcept;
  TWYVBitmapObject* Object(uint32_t p) const noexcept;  // the object stored with bit p (leaf path)
  void Set(uint32_t p, bool StoreObject, TWYVBitmapObject* Obj, bool FreeOld);
  // Sets bit p without an object; the leaf that holds it, p becoming the bit's place in that leaf.
  TWYVSparseBitmapNode* SetInLeaf(uint32_t& p);
  // Clears bit p; true when the node thereby became empty.
  bool Clear(uint32_t p, bool FreeObject) noexcept;
  void ClearAll() noexcept;
  int64_t Count() const noexcept;

  bool NextSet(uint32_t From, uint32_t& Found) const noexcept;   // lowest set >= From
  bool PriorSet(uint32_t From, uint32_t& Found) const noexcept;  // highest set <= From
  bool NextClear(uint32_t From, uint32_t& Found) const noexcept;
  bool PriorClear(uint32_t From, uint32_t& Found) const noexcept;
  // Set bits from From upwards (downwards), at most Max.
  uint64_t RunUp(uint32_t From, uint64_t Max) const noexcept;
  uint64_t RunDown(uint32_t From, uint64_t Max) const noexcept;
  // Set bits at offsets From..To (From <= To, within the node), at most Max.
  uint64_t CountRange(uint32_t From, uint32_t To, uint64_t Max) const noexcept;
  // The set bits at offsets From..To, ascending, appended to Values (each as
  // its 1-based value, Base being the node's first offset) while Count <
  // Max.
  void ListUp(uint32_t From, uint32_t To, uint32_t Base, int32_t* Values, int32_t& Count, int32_t Max) const noexcept;

  // Whole-node operations over the offsets 0..Limit-1; each returns whether
  // the node is empty afterwards. Source may be null (an empty source).
  bool And(const TWYVSparseBitmapNode* Source, uint64_t Limit);
  bool Or(const TWYVSparseBitmapNode* Source, uint64_t Limit);
  bool Not(uint64_t Limit);
  bool SetAll(uint64_t Limit);
  bool Trim(uint64_t Limit) noexcept;  // drops every bit at or above Limit
  void CopyFrom(const TWYVSparseBitmapNode& Source, bool CopyObjects);
  // This node made equal to Source (of the same level) as ClearAll and
  // CopyFrom would make it, keeping the children both hold instead of
  // freeing and making them again.
  void AssignFrom(const TWYVSparseBitmapNode& Source, bool CopyObjects);

  void AppendDump(std::u16string& Text, int32_t ChildNumber) const;

  const std::array<uint64_t, 4>& Bits() const noexcept { return FBits; }
  std::array<uint64_t, 4>& MutableBits() noexcept { return FBits; }

 private:
  void ReleaseObjectsOfClearBits() noexcept;
  void ReleaseObject(uint32_t p, bool FreeIt) noexcept;

  int32_t FLevel;
  std::array<uint64_t, 4> FBits{};
  TWYVSparseBitmapNode* FUpperNode;
  bool FMinimal;
  bool FOwnsObjects;
  std::vector<std::unique_ptr<TWYVSparseBitmapNode>> FNodes;  // by child number 0..255, grown by 32
  std::vector<TWYVBitmapObject*> FObjects;                    // leaf: by bit 0..255, grown by 32
};

}  // namespace wyv
