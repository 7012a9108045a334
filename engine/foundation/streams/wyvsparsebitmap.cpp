/*
 * Holds a set of 1-based bit numbers in a tree of 256-way nodes. The root's level, 0 to 3, sets
 * the range, and leaves lie at level 3, where a bit may also have an object pointer. A bitmap that
 * keeps its emptied nodes can hold its bits outside the tree, as one number or a short ascending
 * list, and the tree is then empty. Queries look at those two forms before they descend the tree.
 * Changes that need the tree call Settle first, and const operations work on SettledCopy. Node
 * methods take 0-based offsets relative to their node.
 */
#include "engine/foundation/streams/wyvsparsebitmap.h"

#include <algorithm>
#include <cstdint>

#include "engine/foundation/streams/wyvbitmap.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/streams/wyvstreamdata.h"
#include "engine/foundation/streams/wyvsparsebitmapnode.h"

namespace wyv {

namespace {
// Child and object arrays grow in steps of 32 slots, so a node with entries at low numbers only
// does not pay for all 256.
constexpr size_t kGrowStep = 32;

// Offsets 0..Limit-1 of a 256-bit bitmap, as four words.
inline std::array<uint64_t, 4> LimitMask(uint64_t Limit) {
  std::array<uint64_t, 4> m{};
  for (uint32_t i = 0; i < 4; ++i) {
    const uint64_t lo = uint64_t(i) * 64;
    // A Limit of 70 gives a full first word, the low 6 bits of the second (70 - 64) and two zero
    // words. A Limit of 256 or more gives four full words, so a caller may pass what remains of
    // its own limit without cutting it to the leaf.
    m[i] = Limit <= lo ? 0 : LowBitsMask(uint32_t(std::min<uint64_t>(64, Limit - lo)));
  }
  return m;
}

// The first multiple of 32 above c, so that slot c exists after the resize: 0 and 31 give 32, 32
// gives 64, and 255 gives 256, the full width of a node.
inline size_t GrownSize(uint32_t c) { return (size_t(c) / kGrowStep + 1) * kGrowStep; }

// The set bits of a word, counted in its bytes' halves.
inline uint64_t WordBitCount(uint64_t W) {
  // Neighbouring bits are added into 2-bit sums, those into 4-bit sums and those into byte sums.
  // The multiplication then gathers the eight byte sums in the top byte, which has room for the
  // largest total of 64.
  W -= (W >> 1) & 0x5555555555555555u;
  W = (W & 0x3333333333333333u) + ((W >> 2) & 0x3333333333333333u);
  W = (W + (W >> 4)) & 0x0f0f0f0f0f0f0f0fu;
  return (W * 0x0101010101010101u) >> 56;
}
}  // namespace

// ---------------------------------------------------------------------------
// TWYVSparseBitmapNode

TWYVSparseBitmapNode::~TWYVSparseBitmapNode() {
  // Objects are deleted here when the bitmap owns them. Child nodes are held by unique pointers,
  // so they go by themselves and run this for their own slots.
  if (FOwnsObjects) {
    for (TWYVBitmapObject* o : FObjects) delete o;
  }
}

// Finds the first set bit at or above From among this node's own 256 bits and returns 256 when
// there is none. A From of 256 is accepted, so loops can step with NextOwn(k + 1) even after bit
// 255.
int32_t TWYVSparseBitmapNode::NextOwn(int32_t From) const noexcept {
  if (From < 0) From = 0;
  if (From > 255) return 256;
  uint32_t wi = uint32_t(From) >> 6;
  // Bits below From are masked out of the first word only. From 70 starts in word 1 without its
  // low 6 bits, and words 2 and 3 are then taken whole.
  uint64_t w = FBits[wi] & ~LowBitsMask(uint32_t(From) & 63);
  while (w == 0) {
    if (++wi >= 4) return 256;
    w = FBits[wi];
  }
  return int32_t(wi * 64 + uint32_t(std::countr_zero(w)));
}

// The mirror of NextOwn: the highest set bit at or below From, or -1. A From of -1 is accepted, so
// PriorOwn(k - 1) ends a loop after bit 0.
int32_t TWYVSparseBitmapNode::PriorOwn(int32_t From) const noexcept {
  if (From < 0) return -1;
  if (From > 255) From = 255;
  int32_t wi = From >> 6;
  uint64_t w = FBits[size_t(wi)] & LowBitsMask(uint32_t(From & 63) + 1);
  while (w == 0) {
    if (--wi < 0) return -1;
    w = FBits[size_t(wi)];
  }
  // Turns the count of leading zeros into a bit number. If the top set bit of word 1 is its bit 5,
  // there are 58 leading zeros and the result is 64 + 63 - 58 = 69.
  return wi * 64 + 63 - std::countl_zero(w);
}

// Returns child c and creates it when its slot is empty, but leaves bit c alone. The caller sets
// the bit once the child holds something, because a set bit stands for a child with bits in it.
TWYVSparseBitmapNode* TWYVSparseBitmapNode::EnsureChild(uint32_t c) {
  if (c >= FNodes.size()) FNodes.resize(GrownSize(c));
  if (!FNodes[c]) FNodes[c] = std::make_unique<TWYVSparseBitmapNode>(this, FLevel + 1, FMinimal, FOwnsObjects);
  return FNodes[c].get();
}

// Takes child c out of the set. A minimal bitmap frees the node; otherwise it is emptied and kept
// for reuse, which is why a child can exist under a clear bit and must then hold no bits.
void TWYVSparseBitmapNode::DropChild(uint32_t c) noexcept {
  ClearOwn(c);
  if (c >= FNodes.size() || !FNodes[c]) return;
  if (FMinimal) {
    FNodes[c].reset();
  } else {
    FNodes[c]->ClearAll();
  }
}

// Each inner level uses the top 8 bits of p as the child number and passes the rest down. A clear
// bit on the way ends the search, and a set one promises that the child exists, so FNodes[c] is
// used without a check.
bool TWYVSparseBitmapNode::Test(uint32_t p) const noexcept {
  const TWYVSparseBitmapNode* n = this;
  while (!n->IsLeaf()) {
    const uint32_t s = n->Shift();
    const uint32_t c = p >> s;
    if (!n->Own(c)) return false;
    n = n->FNodes[c].get();
    p &= uint32_t(LowBitsMask(s));
  }
  return n->Own(p);
}

TWYVBitmapObject* TWYVSparseBitmapNode::Object(uint32_t p) const noexcept {
  const TWYVSparseBitmapNode* n = this;
  while (!n->IsLeaf()) {
    const uint32_t s = n->Shift();
    const uint32_t c = p >> s;
    if (!n->Own(c)) return nullptr;
    n = n->FNodes[c].get();
    p &= uint32_t(LowBitsMask(s));
  }
  // The object array exists only as far as objects were stored, so a set bit may lie beyond its
  // end and then has no object.
  if (!n->Own(p) || p >= n->FObjects.size()) return nullptr;
  return n->FObjects[p];
}

// Sets bit p and, when StoreObject is true, puts Obj in its slot. SetInLeaf changes p into the
// offset within the leaf, so the lines after it index the leaf's array and not the whole range.
void TWYVSparseBitmapNode::Set(uint32_t p, bool StoreObject, TWYVBitmapObject* Obj, bool FreeOld) {
  TWYVSparseBitmapNode* n = SetInLeaf(p);
  if (!StoreObject) return;
  if (p >= n->FObjects.size()) {
    // A null object needs no slot: a missing slot already reads as null.
    if (Obj == nullptr) return;
    n->FObjects.resize(GrownSize(p), nullptr);
  }
  TWYVBitmapObject*& slot = n->FObjects[p];
  // Storing the same pointer again must not delete it, hence the comparison with Obj. With FreeOld
  // false the replaced object is left to the caller.
  if (slot != nullptr && slot != Obj && FOwnsObjects && FreeOld) delete slot;
  slot = Obj;
}

// Sets the bits on the path to p, creating nodes where needed, and returns the leaf with p reduced
// to the offset inside it. From level 0, offset 69,999 takes child 0, then child 1 (4,463 left),
// then child 17 (111 left), and sets bit 111 of that leaf.
TWYVSparseBitmapNode* TWYVSparseBitmapNode::SetInLeaf(uint32_t& p) {
  TWYVSparseBitmapNode* n = this;
  // The levels below this node are known, and a kept child is taken without
  // a call (a one-row filter sets its bit down the same path every run).
  for (int32_t level = FLevel; level < 3; ++level) {
    const uint32_t s = uint32_t(8 * (3 - level));
    const uint32_t c = p >> s;
    TWYVSparseBitmapNode* child = c < n->FNodes.size() ? n->FNodes[c].get() : nullptr;
    if (child == nullptr) child = n->EnsureChild(c);
    // The bit follows the child's creation, so an allocation that fails leaves no set bit here
    // without a node behind it.
    n->SetOwn(c);
    n = child;
    p &= (uint32_t(1) << s) - 1;
  }
  n->SetOwn(p);
  return n;
}

// Empties slot p whatever its bit says. The object is deleted only when the bitmap owns its
// objects and FreeIt asks for it; otherwise the pointer is just forgotten.
void TWYVSparseBitmapNode::ReleaseObject(uint32_t p, bool FreeIt) noexcept {
  if (p >= FObjects.size() || FObjects[p] == nullptr) return;
  if (FOwnsObjects && FreeIt) delete FObjects[p];
  FObjects[p] = nullptr;
}

// The set operations change whole words at a time, so the objects of bits that went clear are
// released afterwards in this one pass.
void TWYVSparseBitmapNode::ReleaseObjectsOfClearBits() noexcept {
  for (uint32_t p = 0; p < FObjects.size(); ++p) {
    if (FObjects[p] != nullptr && !Own(p)) ReleaseObject(p, true);
  }
}

// Returns true when the clearing left this node empty, which tells the parent to drop it, so
// emptied nodes are dropped level by level on the way back up. A bit that was not set gives false,
// since nothing changed.
bool TWYVSparseBitmapNode::Clear(uint32_t p, bool FreeObject) noexcept {
  if (IsLeaf()) {
    if (!Own(p)) return false;
    ClearOwn(p);
    ReleaseObject(p, FreeObject);
    return Empty();
  }
  const uint32_t s = Shift();
  const uint32_t c = p >> s;
  if (!Own(c)) return false;
  if (FNodes[c]->Clear(p & uint32_t(LowBitsMask(s)), FreeObject)) {
    DropChild(c);
    return Empty();
  }
  return false;
}

void TWYVSparseBitmapNode::ClearAll() noexcept {
  if (IsLeaf()) {
    // One pass over the slots (a leaf that held one row lock has up to 256,
    // nearly all empty): the emptied leaf of every row-lock release comes
    // here.
    for (TWYVBitmapObject*& object : FObjects) {
      if (object == nullptr) continue;
      if (FOwnsObjects) delete object;
      object = nullptr;
    }
  } else {
    // DropChild without its bit cleared one at a time (all go below).
    ForEachOwn([this](uint32_t c) {
      // A bit can be set without its child: LoadNode fills in a node's bits before it creates the
      // children, and a load that fails between the two is cleaned up through here.
      if (c >= FNodes.size() || !FNodes[c]) return;
      if (FMinimal)
        FNodes[c].reset();
      else
        FNodes[c]->ClearAll();
    });
  }
  // The bits go last, because ForEachOwn above uses them to find the children.
  FBits = {};
}

int64_t TWYVSparseBitmapNode::Count() const noexcept {
  if (IsLeaf()) {
    // Counted inline, as CountRange counts (std::popcount is a library call
    // without the processor's own instruction); a few scattered rows leave
    // most words empty.
    int64_t own = 0;
    for (const uint64_t w : FBits)
      if (w != 0) own += int64_t(WordBitCount(w));
    return own;
  }
  int64_t n = 0;
  ForEachOwn([this, &n](uint32_t c) { n += FNodes[c]->Count(); });
  return n;
}

// Finds the first set offset at or above From within this node's span. Found is written only on
// success, and it is relative to this node; each level adds its child number above the child's
// result.
bool TWYVSparseBitmapNode::NextSet(uint32_t From, uint32_t& Found) const noexcept {
  if (IsLeaf()) {
    const int32_t b = NextOwn(int32_t(From));
    if (b > 255) return false;
    Found = uint32_t(b);
    return true;
  }
  const uint32_t s = Shift();
  uint32_t c = From >> s;
  uint32_t off = From & uint32_t(LowBitsMask(s));
  for (int32_t k = NextOwn(int32_t(c)); k < 256; k = NextOwn(k + 1)) {
    uint32_t r;
    // Only the child that contains From starts at the inner offset; later children are searched
    // from 0. In a level 2 node, From 261 means child 1 from offset 5, then child 2 from offset 0.
    if (FNodes[size_t(k)]->NextSet(uint32_t(k) == c ? off : 0, r)) {
      Found = (uint32_t(k) << s) | r;
      return true;
    }
  }
  return false;
}

bool TWYVSparseBitmapNode::PriorSet(uint32_t From, uint32_t& Found) const noexcept {
  if (IsLeaf()) {
    const int32_t b = PriorOwn(int32_t(From));
    if (b < 0) return false;
    Found = uint32_t(b);
    return true;
  }
  const uint32_t s = Shift();
  uint32_t c = From >> s;
  uint32_t off = From & uint32_t(LowBitsMask(s));
  const uint32_t last = uint32_t(LowBitsMask(s));
  for (int32_t k = PriorOwn(int32_t(c)); k >= 0; k = PriorOwn(k - 1)) {
    uint32_t r;
    // Downwards, the children below the first are searched from their highest offset instead of 0.
    if (FNodes[size_t(k)]->PriorSet(uint32_t(k) == c ? off : last, r)) {
      Found = (uint32_t(k) << s) | r;
      return true;
    }
  }
  return false;
}

// The words are inverted so that the search for a set bit finds a clear one.
bool TWYVSparseBitmapNode::NextClear(uint32_t From, uint32_t& Found) const noexcept {
  if (IsLeaf()) {
    uint32_t wi = From >> 6;
    uint64_t w = ~FBits[wi] & ~LowBitsMask(From & 63);
    while (w == 0) {
      if (++wi >= 4) return false;
      w = ~FBits[wi];
    }
    Found = wi * 64 + uint32_t(std::countr_zero(w));
    return true;
  }
  const uint32_t s = Shift();
  uint32_t off = From & uint32_t(LowBitsMask(s));
  for (uint32_t c = From >> s; c < 256; ++c, off = 0) {
    // Everything under a clear bit is clear, so the offset itself is the answer and the child,
    // which may not exist, is not visited.
    if (!Own(c)) {
      Found = (c << s) | off;
      return true;
    }
    uint32_t r;
    // A child with a set bit may be completely full, in which case the search goes on at the start
    // of the next one.
    if (FNodes[c]->NextClear(off, r)) {
      Found = (c << s) | r;
      return true;
    }
  }
  return false;
}

bool TWYVSparseBitmapNode::PriorClear(uint32_t From, uint32_t& Found) const noexcept {
  if (IsLeaf()) {
    int32_t wi = int32_t(From >> 6);
    // Keeps bits 0 to From of the inverted word. The mask takes one bit more than the offset
    // because From itself is a candidate.
    uint64_t w = ~FBits[size_t(wi)] & LowBitsMask((From & 63) + 1);
    while (w == 0) {
      if (--wi < 0) return false;
      w = ~FBits[size_t(wi)];
    }
    Found = uint32_t(wi * 64 + 63 - std::countl_zero(w));
    return true;
  }
  const uint32_t s = Shift();
  const uint32_t last = uint32_t(LowBitsMask(s));
  uint32_t off = From & last;
  for (int32_t c = int32_t(From >> s); c >= 0; --c, off = last) {
    if (!Own(uint32_t(c))) {
      Found = (uint32_t(c) << s) | off;
      return true;
    }
    uint32_t r;
    if (FNodes[size_t(c)]->PriorClear(off, r)) {
      Found = (uint32_t(c) << s) | r;
      return true;
    }
  }
  return false;
}

// Measures the run of set bits that starts at From, up to Max. A clear bit at From gives 0.
uint64_t TWYVSparseBitmapNode::RunUp(uint32_t From, uint64_t Max) const noexcept {
  uint64_t count = 0;
  if (IsLeaf()) {
    uint32_t p = From;
    while (p < 256 && count < Max) {
      // The shift brings bit p to the bottom, so countr_one measures the run from there. With bits
      // 60 to 70 set and From 60, the first word gives 4, which equals rest, so the next word is
      // read; it gives 7 and the run is 11.
      const uint64_t w = FBits[p >> 6] >> (p & 63);
      const uint32_t run = uint32_t(std::countr_one(w));
      const uint32_t rest = 64 - (p & 63);  // bits from p to the word's end
      count += run;
      p += run;
      if (run < rest) break;  // the run ended inside the word
    }
    return std::min(count, Max);
  }
  const uint32_t s = Shift();
  const uint64_t span = ChildSpan();
  uint32_t off = From & uint32_t(LowBitsMask(s));
  for (uint32_t c = From >> s; c < 256 && count < Max && Own(c); ++c, off = 0) {
    const uint64_t n = FNodes[c]->RunUp(off, Max - count);
    count += n;
    // The next child continues the run only if this one was full from off to its end. A result cut
    // short by Max also stops here, with count already at Max.
    if (off + n < span) break;  // the run ended inside this child
  }
  return count;
}

uint64_t TWYVSparseBitmapNode::RunDown(uint32_t From, uint64_t Max) const noexcept {
  uint64_t count = 0;
  if (IsLeaf()) {
    int32_t p = int32_t(From);
    while (p >= 0 && count < Max) {
      // Shifts bit p to the top so that countl_one measures the run downwards. For p = 69 the
      // shift is 58 and rest is 6, the bits 64 to 69.
      const uint64_t w = FBits[size_t(p >> 6)] << (63 - (p & 63));
      const int32_t run = std::countl_one(w);
      const int32_t rest = (p & 63) + 1;  // bits from p down to the word's start
      count += uint64_t(run);
      p -= run;
      if (run < rest) break;  // the run ended inside the word
    }
    return std::min(count, Max);
  }
  const uint32_t s = Shift();
  const uint32_t last = uint32_t(LowBitsMask(s));
  uint32_t off = From & last;
  for (int32_t c = int32_t(From >> s); c >= 0 && count < Max && Own(uint32_t(c)); --c, off = last) {
    const uint64_t n = FNodes[size_t(c)]->RunDown(off, Max - count);
    count += n;
    // From off down to 0 there are off + 1 bits, so a smaller n means the run ended inside this
    // child.
    if (n < uint64_t(off) + 1) break;
  }
  return count;
}

// Counts the set bits at offsets From to To, both included, and stops early once Max is reached.
// The whole-word counting can pass Max, which is why the results are cut to it.
uint64_t TWYVSparseBitmapNode::CountRange(uint32_t From, uint32_t To, uint64_t Max) const noexcept {
  // The bits of one leaf's words at offsets From..To; a sparse selection
  // leaves most words empty, and the others are counted inline (without
  // the processor's own instruction, std::popcount is a library call).
  const auto leafCount = [](const std::array<uint64_t, 4>& Bits, uint32_t From, uint32_t To) {
    uint64_t n = 0;
    for (uint32_t wi = From >> 6; wi <= To >> 6; ++wi) {
      uint64_t w = Bits[wi];
      // Both masks may fall on the same word: for 3 to 5 the first removes bits 0 to 2 and the
      // second keeps bits 0 to 5, leaving three.
      if (wi == From >> 6) w &= ~LowBitsMask(From & 63);
      if (wi == To >> 6) w &= LowBitsMask((To & 63) + 1);
      if (w != 0) n += WordBitCount(w);
    }
    return n;
  };
  if (IsLeaf()) return std::min(leafCount(FBits, From, To), Max);
  uint64_t count = 0;
  const uint32_t s = Shift();
  const uint32_t low = uint32_t(LowBitsMask(s));
  const uint32_t first = From >> s, last = To >> s;
  if (FLevel == 2) {
    // The leaves' words read here, not through a call per leaf.
    for (uint32_t c = first; c <= last && count < Max; ++c)
      if (Own(c)) count += leafCount(FNodes[c]->FBits, c == first ? From & low : 0, c == last ? To & low : low);
    return std::min(count, Max);
  }
  for (int32_t k = NextOwn(int32_t(first)); k <= int32_t(last) && count < Max; k = NextOwn(k + 1)) {
    const uint32_t c = uint32_t(k);
    count += FNodes[c]->CountRange(c == first ? From & low : 0, c == last ? To & low : low, Max - count);
  }
  return std::min(count, Max);
}

// Appends the set offsets in From..To to Values in ascending order as 1-based numbers. Base holds
// the offset bits of the levels above, and Count runs on across the recursion, so it is both the
// next free slot and the stop at Max.
void TWYVSparseBitmapNode::ListUp(uint32_t From, uint32_t To, uint32_t Base, int32_t* Values, int32_t& Count,
                                  int32_t Max) const noexcept {
  if (IsLeaf()) {
    for (uint32_t wi = From >> 6; wi <= To >> 6 && Count < Max; ++wi) {
      uint64_t w = FBits[wi];
      if (wi == From >> 6) w &= ~LowBitsMask(From & 63);
      if (wi == To >> 6) w &= LowBitsMask((To & 63) + 1);
      // w & (w - 1) removes the lowest set bit, so the loop runs once per set bit and not 64
      // times.
      for (; w != 0 && Count < Max; w &= w - 1)
        Values[Count++] = int32_t(Base + wi * 64 + uint32_t(std::countr_zero(w))) + 1;
    }
    return;
  }
  const uint32_t s = Shift();
  const uint32_t low = uint32_t(LowBitsMask(s));
  const uint32_t first = From >> s, last = To >> s;
  for (int32_t k = NextOwn(int32_t(first)); k <= int32_t(last) && Count < Max; k = NextOwn(k + 1)) {
    const uint32_t c = uint32_t(k);
    FNodes[c]->ListUp(c == first ? From & low : 0, c == last ? To & low : low, Base | (c << s), Values, Count, Max);
  }
}

// Clears every offset at or above Limit and returns whether the node is now empty. A Limit that
// covers the whole span changes nothing.
bool TWYVSparseBitmapNode::Trim(uint64_t Limit) noexcept {
  if (Limit >= Span()) return Empty();
  if (IsLeaf()) {
    const auto m = LimitMask(Limit);
    for (int i = 0; i < 4; ++i) FBits[size_t(i)] &= m[size_t(i)];
    ReleaseObjectsOfClearBits();
    return Empty();
  }
  const uint32_t s = Shift();
  const uint64_t span = ChildSpan();
  // In a level 2 node a Limit of 300 gives (300 + 255) / 256 = 2, so children 2 and up are dropped
  // whole. Child 1 straddles the limit and is trimmed below to 300 - 256 = 44 bits.
  const uint32_t first = uint32_t((Limit + span - 1) / span);  // first child entirely at or above Limit
  for (int32_t c = NextOwn(int32_t(first)); c < 256; c = NextOwn(c + 1)) DropChild(uint32_t(c));
  if (Limit > 0) {
    const uint32_t b = uint32_t((Limit - 1) >> s);
    if (Own(b) && FNodes[b]->Trim(Limit - uint64_t(b) * span)) DropChild(b);
  }
  return Empty();
}

// Keeps the offsets below Limit that Source also holds; a null Source counts as empty. Source must
// have the same level, since child c of one is matched with child c of the other.
bool TWYVSparseBitmapNode::And(const TWYVSparseBitmapNode* Source, uint64_t Limit) {
  if (IsLeaf()) {
    const auto m = LimitMask(Limit);
    for (size_t i = 0; i < 4; ++i) FBits[i] &= (Source ? Source->FBits[i] : 0) & m[i];
    ReleaseObjectsOfClearBits();
    return Empty();
  }
  const uint64_t span = ChildSpan();
  for (int32_t k = NextOwn(0); k < 256; k = NextOwn(k + 1)) {
    const uint32_t c = uint32_t(k);
    const uint64_t start = uint64_t(c) * span;
    // The tests run in this order so that the recursion is reached only when Source has a child c
    // and part of it lies below Limit. If the recursion leaves the child empty, it is dropped as
    // well.
    if (start >= Limit || Source == nullptr || !Source->Own(c) ||
        FNodes[c]->And(Source->FNodes[c].get(), Limit - start)) {
      DropChild(c);
    }
  }
  return Empty();
}

// Adds Source's offsets and cuts the result to Limit. Source must have the same level, as in And.
bool TWYVSparseBitmapNode::Or(const TWYVSparseBitmapNode* Source, uint64_t Limit) {
  if (IsLeaf()) {
    const auto m = LimitMask(Limit);
    for (size_t i = 0; i < 4; ++i) FBits[i] = (FBits[i] | (Source ? Source->FBits[i] : 0)) & m[i];
    ReleaseObjectsOfClearBits();
    return Empty();
  }
  if (Source == nullptr) return Trim(Limit);
  const uint64_t span = ChildSpan();
  for (int32_t k = Source->NextOwn(0); k < 256; k = Source->NextOwn(k + 1)) {
    const uint32_t c = uint32_t(k);
    const uint64_t start = uint64_t(c) * span;
    if (start >= Limit) break;
    TWYVSparseBitmapNode* child = EnsureChild(c);
    // The child may be new or a kept empty one, so its bit is set only when the merge left
    // something in it.
    if (child->Or(Source->FNodes[c].get(), Limit - start)) {
      DropChild(c);
    } else {
      SetOwn(c);
    }
  }
  // The loop visited only children that Source has, so the node's other children still need
  // cutting to Limit.
  return Trim(Limit);
}

// Inverts the offsets below Limit and clears those above. The leading Trim lets the loop deal only
// with children that reach below Limit.
bool TWYVSparseBitmapNode::Not(uint64_t Limit) {
  if (IsLeaf()) {
    const auto m = LimitMask(Limit);
    for (size_t i = 0; i < 4; ++i) FBits[i] = ~FBits[i] & m[i];
    ReleaseObjectsOfClearBits();
    return Empty();
  }
  Trim(Limit);
  const uint64_t span = ChildSpan();
  const uint32_t n = uint32_t(std::min<uint64_t>(256, (Limit + span - 1) / span));
  for (uint32_t c = 0; c < n; ++c) {
    const uint64_t lim = std::min(span, Limit - uint64_t(c) * span);
    if (Own(c)) {
      // Inverting a child that was full up to its limit empties it, and it is dropped.
      if (FNodes[c]->Not(lim)) DropChild(c);
    } else {
      // A child with a clear bit holds nothing, so its complement is a full child. With Limit 300
      // in a level 2 node, child 0 is filled to 256 and child 1 to 44.
      EnsureChild(c)->SetAll(lim);
      SetOwn(c);
    }
  }
  return Empty();
}

// Sets every offset below Limit and clears the rest. Objects stored under bits that stay set are
// kept.
bool TWYVSparseBitmapNode::SetAll(uint64_t Limit) {
  if (IsLeaf()) {
    FBits = LimitMask(Limit);
    ReleaseObjectsOfClearBits();
    return Empty();
  }
  Trim(Limit);
  const uint64_t span = ChildSpan();
  const uint32_t n = uint32_t(std::min<uint64_t>(256, (Limit + span - 1) / span));
  for (uint32_t c = 0; c < n; ++c) {
    EnsureChild(c)->SetAll(std::min(span, Limit - uint64_t(c) * span));
    SetOwn(c);
  }
  return Empty();
}

// Copies Source into a node that holds no bits: a fresh root or child, or a kept empty child.
// Taking the bits first lets ForEachOwn walk Source's children through this node's own bits.
void TWYVSparseBitmapNode::CopyFrom(const TWYVSparseBitmapNode& Source, bool CopyObjects) {
  FBits = Source.FBits;
  if (IsLeaf()) {
    if (CopyObjects) FObjects = Source.FObjects;
    return;
  }
  ForEachOwn([&](uint32_t c) { EnsureChild(c)->CopyFrom(*Source.FNodes[c], CopyObjects); });
}

// Makes this node equal to Source while reusing the nodes both have. Shared children are assigned
// in place, those Source lacks are dropped, and those only Source has are copied.
void TWYVSparseBitmapNode::AssignFrom(const TWYVSparseBitmapNode& Source, bool CopyObjects) {
  if (IsLeaf()) {
    for (uint32_t p = 0; p < FObjects.size(); ++p) ReleaseObject(p, true);
    FBits = Source.FBits;
    if (CopyObjects) FObjects = Source.FObjects;
    return;
  }
  ForEachOwn([&](uint32_t c) {
    if (Source.Own(c))
      FNodes[c]->AssignFrom(*Source.FNodes[c], CopyObjects);
    else
      DropChild(c);
  });
  Source.ForEachOwn([&](uint32_t c) {
    if (!Own(c)) EnsureChild(c)->CopyFrom(*Source.FNodes[c], CopyObjects);
  });
  // The bits are taken last: the pass above recognises a child that is new here by its bit still
  // being clear.
  FBits = Source.FBits;
}

void TWYVSparseBitmapNode::AppendDump(std::u16string& Text, int32_t ChildNumber) const {
  Text += u"Node: ";
  Text += IntegerToString(ChildNumber);
  Text += u"\r\nLevel: ";
  Text += IntegerToString(FLevel);
  Text += u"\r\nTotal Bits Set: ";
  // For an inner node this is the number of its children with bits, not the number of values below
  // it.
  Text += IntegerToString(OwnCount());
  Text += u"\r\nBit Set:";
  if (IsLeaf()) {
    for (int32_t b = NextOwn(0); b < 256; b = NextOwn(b + 1)) {
      Text += u"\r\n\r\n";
      Text += IntegerToString(b + 1);
      Text += u": ";
      const TWYVBitmapObject* o = size_t(b) < FObjects.size() ? FObjects[size_t(b)] : nullptr;
      Text += LargeIntToString(int64_t(reinterpret_cast<uintptr_t>(o)));
    }
    return;
  }
  for (int32_t c = NextOwn(0); c < 256; c = NextOwn(c + 1)) {
    Text += u" ";
    Text += IntegerToString(c + 1);
  }
  for (int32_t c = NextOwn(0); c < 256; c = NextOwn(c + 1)) {
    Text += u"\r\n\r\n";
    FNodes[size_t(c)]->AppendDump(Text, c + 1);
  }
}

// ---------------------------------------------------------------------------
// TWYVSparseBitmap

namespace {

// Whether the ascending List (not empty) holds Value: a search whose steps
// choose their half without a branch (a walk tests its rows in an order
// no branch predicts).
bool ListHolds(const std::vector<int32_t>& List, int32_t Value) noexcept {
  const int32_t* base = List.data();
  size_t n = List.size();
  while (n > 1) {
    const size_t half = n / 2;
    // With {2, 5, 9, 14} and Value 9, base moves to 9 as base[2] <= 9, then stays because 14 is
    // larger, and n is 1. base ends on the last entry not above Value, or on the first entry if
    // all are larger.
    base = base[half] <= Value ? base + half : base;
    n -= half;
  }
  return *base == Value;
}

}  // namespace

// The level fixes the range: level 3 is a single leaf with 256 bits, level 2 holds 65,536, level 1
// holds 16,777,216 and level 0 spans 2^32, which MaxValue cuts to 2,147,483,647.
TWYVSparseBitmap::TWYVSparseBitmap(bool Minimal, bool OwnsObjects, int32_t InitialLevel)
    : FMinimal(Minimal), FOwnsObjects(OwnsObjects) {
  if (InitialLevel < 0 || InitialLevel > 3) {
    throw EWYVGeneralException(
        FormatPlaceholders(u"Invalid sparse bitmap level %s", {IntegerToString(InitialLevel)}));
  }
  FRootNode = std::make_unique<TWYVSparseBitmapNode>(nullptr, InitialLevel, Minimal, OwnsObjects);
}

TWYVSparseBitmap::~TWYVSparseBitmap() = default;

int32_t TWYVSparseBitmap::MaxValue() const noexcept {
  return int32_t(std::min<uint64_t>(FRootNode->Span(), INT32_MAX));
}

bool TWYVSparseBitmap::BitSet(int32_t Value) const noexcept {
  // The single number and the list each stand for the whole bitmap, so their answer is final.
  // FSetThrough says that bits 1 to FSetThrough are set in the tree and saves the descent.
  if (FSingle != 0) return Value == FSingle;
  if (!FList.empty()) return ListHolds(FList, Value);
  if (Value >= 1 && Value <= FSetThrough) return true;
  if (Value < 1 || Value > MaxValue()) return false;
  return FRootNode->Test(uint32_t(Value - 1));
}

bool TWYVSparseBitmap::BitSet(int32_t Value, TWYVBitmapObject*& StoredObject) const noexcept {
  StoredObject = nullptr;
  if (!BitSet(Value)) return false;
  if (FSingle != 0 || !FList.empty()) return true;  // set without an object
  StoredObject = FRootNode->Object(uint32_t(Value - 1));
  return true;
}

// Sets a bit without an object. An empty bitmap that keeps its nodes stores the first bit as
// FSingle; a second, different bit moves whatever is held outside into the tree.
void TWYVSparseBitmap::SetBit(int32_t Value) {
  if (Value < 1 || Value > MaxValue()) {
    throw EWYVGeneralException(FormatPlaceholders(u"Bit %s is outside the sparse bitmap (1 to %s)",
                                                  {IntegerToString(Value), IntegerToString(MaxValue())}));
  }
  if (FSingle == Value) return;
  if (!FMinimal) {
    // An inner node without bits has no child that holds one: an empty root
    // is an empty bitmap (unless the list holds its bits).
    if (FSingle == 0 && FList.empty() && FRootNode->Empty()) {
      FSingle = Value;
      FOneBit = false;
      return;
    }
    Settle();
  }
  SetInTree(Value);
}

void TWYVSparseBitmap::SetInTree(int32_t Value) {
  // Must be read before the bit goes in. FOneBit then means that the tree holds exactly the path
  // to FOneBitOffset, which ClearBits uses to clear it directly.
  const bool first = !FMinimal && FRootNode->Empty();
  uint32_t p = uint32_t(Value - 1);
  FRootNode->SetInLeaf(p);
  FOneBit = first;
  FOneBitOffset = uint32_t(Value - 1);
}

// Moves the single number or the list into the tree, so that tree operations see all the bits.
// When the bits are already there it does nothing.
void TWYVSparseBitmap::Settle() {
  if (!FList.empty()) {
    try {
      SetListInTree(FList.data(), int32_t(FList.size()));
    } catch (...) {
      // No memory: the bits stay listed, the tree empty again.
      FRootNode->ClearAll();
      throw;
    }
    FList.clear();
    FOneBit = false;
    return;
  }
  if (FSingle == 0) return;
  const int32_t value = FSingle;
  SetInTree(value);  // may raise (no memory): the bit stays single
  // Dropped only after the tree has taken the bit.
  FSingle = 0;
}

std::unique_ptr<TWYVSparseBitmap> TWYVSparseBitmap::SettledCopy() const {
  // The copy is minimal because SetBit and SetBitList do not use the outside forms for such a
  // bitmap. Its bits lie in the tree, so Save, Dump, AndBits and OrBits do not come back here when
  // they are called with it.
  auto copy = std::make_unique<TWYVSparseBitmap>(/*Minimal=*/true, /*OwnsObjects=*/false, FRootNode->Level());
  copy->FBitCount = FBitCount;
  if (FSingle != 0) copy->SetInTree(FSingle);
  if (!FList.empty()) copy->SetListInTree(FList.data(), int32_t(FList.size()));
  return copy;
}

// Sets many bits in any order, duplicates included. A bitmap whose tree is empty collects them in
// the list while the total before removing duplicates stays within MaxListed; otherwise they go
// into the tree.
void TWYVSparseBitmap::SetBitList(const int32_t* Values, int32_t Count) {
  if (Count <= 0) return;
  if (!FMinimal && FRootNode->Empty() &&
      FList.size() + size_t(Count) + (FSingle != 0 ? 1 : 0) <= size_t(MaxListed)) {
    // Into the list (the tree is empty): the values up to the first one
    // outside the bitmap, which then raises as SetBit does.
    const int32_t max = MaxValue();
    int32_t valid = 0;
    while (valid < Count && Values[valid] >= 1 && Values[valid] <= max) ++valid;
    const size_t before = FList.size();
    // Room first: nothing below fails once the list starts to change.
    FList.reserve(before + size_t(valid) + 1);
    if (FSingle != 0) {
      FList.push_back(FSingle);
      FSingle = 0;
    }
    FList.insert(FList.end(), Values, Values + valid);
    const auto added = FList.begin() + std::ptrdiff_t(before);
    // The old part of the list is ascending already, so only the new part is sorted and the two
    // are merged if they overlap. Adding 7, 9, 2 to {3, 9} sorts to 2, 7, 9, merges to {2, 3, 7,
    // 9, 9} and ends as {2, 3, 7, 9}.
    if (!std::is_sorted(added, FList.end())) std::sort(added, FList.end());
    if (before > 0 && added != FList.end() && *added <= FList[before - 1])
      std::inplace_merge(FList.begin(), added, FList.end());
    FList.erase(std::unique(FList.begin(), FList.end()), FList.end());
    FOneBit = false;
    if (valid < Count) SetBit(Values[valid]);  // raises
    return;
  }
  Settle();
  SetListInTree(Values, Count);
}

// Sets the values in the tree and remembers the last leaf, so that neighbouring values skip the
// descent. After 300 (offset 299, leaf start 256), 258 only sets bit 1 of the same leaf. The
// values need not be sorted; sorted ones just meet the remembered leaf more often.
void TWYVSparseBitmap::SetListInTree(const int32_t* Values, int32_t Count) {
  FOneBit = false;
  TWYVSparseBitmapNode* leaf = nullptr;
  uint32_t leafStart = 0;
  const int32_t max = MaxValue();
  for (int32_t i = 0; i < Count; ++i) {
    const int32_t value = Values[i];
    if (value < 1 || value > max) SetBit(value);  // raises
    const uint32_t p = uint32_t(value - 1);
    if (leaf != nullptr && (p & ~uint32_t(255)) == leafStart) {
      leaf->SetOwn(p & 255);
      continue;
    }
    // The descent starts at the lowest node of the last one that also
    // covers p (its own bit and those above it are set already): rows
    // scattered over a table share the leaf's upper nodes, not the leaf.
    TWYVSparseBitmapNode* from = FRootNode.get();
    uint32_t inLeaf = p;
    if (leaf != nullptr) {
      TWYVSparseBitmapNode* upper = leaf->UpperNode();
      // Equal upper 16 bits mean the same level 2 node, and equal upper 8 bits the same level 1
      // node. After offset 299, offset 69,999 shares only the latter, so the descent starts there
      // with the low 24 bits.
      if (upper != nullptr && (p >> 16) == (leafStart >> 16)) {
        from = upper;
        inLeaf = p & 0xFFFFu;
      } else if (upper != nullptr && upper->UpperNode() != nullptr && (p >> 24) == (leafStart >> 24)) {
        from = upper->UpperNode();
        inLeaf = p & 0xFFFFFFu;
      }
    }
    leafStart = p & ~uint32_t(255);
    leaf = from->SetInLeaf(inLeaf);
  }
}

void TWYVSparseBitmap::SetBit(int32_t Value, TWYVBitmapObject* StoredObject, bool FreeStoredObject) {
  // Only leaves have room for objects, so the bits held outside the tree move into it first.
  Settle();
  FOneBit = false;
  if (Value < 1 || Value > MaxValue()) {
    throw EWYVGeneralException(FormatPlaceholders(u"Bit %s is outside the sparse bitmap (1 to %s)",
                                                  {IntegerToString(Value), IntegerToString(MaxValue())}));
  }
  FRootNode->Set(uint32_t(Value - 1), true, StoredObject, FreeStoredObject);
}

// Clears one bit; a value outside the range or not set is ignored. No exception leaves it, as the
// one step that may allocate is caught.
void TWYVSparseBitmap::ClearBit(int32_t Value, bool FreeStoredObject) noexcept {
  FOneBit = false;
  // The filled prefix now ends just below the cleared bit: with FSetThrough 100, clearing 40
  // leaves 39. Bits 41 to 100 are still set and are found through the tree.
  if (Value >= 1 && Value <= FSetThrough) FSetThrough = Value - 1;
  if (FSingle != 0) {
    // The tree is empty.
    if (Value == FSingle) FSingle = 0;
    return;
  }
  if (!FList.empty()) {
    // The tree is empty; a long list goes into it rather than moving its
    // tail at every bit a walk clears (a list that cannot go keeps the bits
    // and drops this one).
    const auto it = std::lower_bound(FList.begin(), FList.end(), Value);
    if (it == FList.end() || *it != Value) return;
    if (FList.size() <= kListClearedInPlace) {
      FList.erase(it);
      return;
    }
    try {
      Settle();
    } catch (...) {
      FList.erase(std::lower_bound(FList.begin(), FList.end(), Value));
      return;
    }
  }
  if (Value < 1 || Value > MaxValue()) return;
  FRootNode->Clear(uint32_t(Value - 1), FreeStoredObject);
}

int32_t TWYVSparseBitmap::TotalBitsSet() const noexcept {
  if (!FList.empty()) return int32_t(FList.size());
  return FSingle != 0 ? 1 : int32_t(FRootNode->Count());
}

// Moves Value to the next set bit above it. 0 or a negative Value starts from the beginning, and
// Value stays as it was when the result is false.
bool TWYVSparseBitmap::NextBitSet(int32_t& Value) const noexcept {
  if (Value >= FBitCount) return false;
  // Value doubles as the 0-based offset of the bit after it, so no 1 is added before the search.
  const int32_t from = std::max(Value, 0);  // 0-based offset of bit from + 1
  if (from >= MaxValue()) return false;
  if (FSingle != 0) {
    if (FSingle <= from) return false;
    Value = FSingle;
    return true;
  }
  if (!FList.empty()) {
    const auto it = std::upper_bound(FList.begin(), FList.end(), from);
    if (it == FList.end()) return false;
    Value = *it;
    return true;
  }
  if (from < FSetThrough) {
    Value = from + 1;
    return true;
  }
  // Fast path: the next bit lies in the leaf that holds the start.
  const TWYVSparseBitmapNode* n = FRootNode.get();
  uint32_t p = uint32_t(from), base = 0;
  while (n != nullptr && !n->IsLeaf()) {
    const uint32_t s = n->Shift();
    const uint32_t c = p >> s;
    if (!n->Own(c)) {
      n = nullptr;
      break;
    }
    base |= c << s;
    p &= uint32_t(LowBitsMask(s));
    n = n->Child(c);
  }
  if (n != nullptr) {
    const int32_t b = n->NextOwn(int32_t(p));
    if (b < 256) {
      Value = int32_t(base | uint32_t(b)) + 1;
      return true;
    }
  }
  // The start's leaf had nothing more, or a node on its path is missing, so the search runs again
  // from the root.
  uint32_t found;
  if (!FRootNode->NextSet(uint32_t(from), found)) return false;
  Value = int32_t(found) + 1;
  return true;
}

bool TWYVSparseBitmap::NextBitSet(int32_t& Value, TWYVBitmapObject*& StoredObject) const noexcept {
  StoredObject = nullptr;
  if (!NextBitSet(Value)) return false;
  if (FSingle != 0 || !FList.empty()) return true;
  StoredObject = FRootNode->Object(uint32_t(Value - 1));
  return true;
}

// Moves Value to the next set bit below it; to begin at the top, pass a Value above the highest
// bit. Unlike NextBitSet it does not look at FBitCount.
bool TWYVSparseBitmap::PriorBitSet(int32_t& Value) const noexcept {
  if (Value <= 1) return false;
  const int32_t from = std::min(Value - 1, MaxValue());  // highest candidate, 1-based
  if (FSingle != 0) {
    if (FSingle > from) return false;
    Value = FSingle;
    return true;
  }
  if (!FList.empty()) {
    const auto it = std::upper_bound(FList.begin(), FList.end(), from);
    if (it == FList.begin()) return false;
    Value = *(it - 1);
    return true;
  }
  uint32_t found;
  if (!FRootNode->PriorSet(uint32_t(from - 1), found)) return false;
  Value = int32_t(found) + 1;
  return true;
}

bool TWYVSparseBitmap::PriorBitSet(int32_t& Value, TWYVBitmapObject*& StoredObject) const noexcept {
  StoredObject = nullptr;
  if (!PriorBitSet(Value)) return false;
  if (FSingle != 0 || !FList.empty()) return true;
  StoredObject = FRootNode->Object(uint32_t(Value - 1));
  return true;
}

bool TWYVSparseBitmap::NextBitClear(int32_t& Value) const noexcept {
  if (Value >= FBitCount) return false;
  const int32_t from = std::max(Value, 0);
  if (from >= MaxValue()) return false;
  uint32_t found;
  if (FSingle != 0) {
    // Offset from is clear unless it is the bit's; the one above it is.
    found = uint32_t(from) + (from == FSingle - 1 ? 1 : 0);
    if (found >= uint32_t(MaxValue())) return false;
    Value = int32_t(found) + 1;
    return true;
  }
  if (!FList.empty()) {
    // The first value from from + 1 on that the list skips.
    int64_t clear = int64_t(from) + 1;
    for (auto it = std::lower_bound(FList.begin(), FList.end(), int32_t(clear)); it != FList.end() && *it == clear;
         ++it)
      ++clear;
    if (clear > MaxValue()) return false;
    Value = int32_t(clear);
    return true;
  }
  // A level 0 tree has offsets above the largest value, and they are clear; one found there is not
  // a bit of the bitmap.
  if (!FRootNode->NextClear(uint32_t(from), found) || found >= uint32_t(MaxValue())) return false;
  Value = int32_t(found) + 1;
  return true;
}

bool TWYVSparseBitmap::PriorBitClear(int32_t& Value) const noexcept {
  if (Value <= 1) return false;
  const int32_t from = std::min(Value - 1, MaxValue());
  uint32_t found;
  if (FSingle != 0) {
    // Bit from is clear unless it is the single one; the one below it is.
    const int32_t clear = from == FSingle ? from - 1 : from;
    if (clear < 1) return false;
    Value = clear;
    return true;
  }
  if (!FList.empty()) {
    // The first value from from down that the list skips.
    int32_t clear = from;
    auto it = std::upper_bound(FList.begin(), FList.end(), clear);
    // Walks down while the list has no gap: with {3, 4, 5} and Value 6, clear goes 5, 4, 3 and
    // ends at 2.
    while (it != FList.begin() && *(it - 1) == clear) {
      --it;
      --clear;
    }
    if (clear < 1) return false;
    Value = clear;
    return true;
  }
  if (!FRootNode->PriorClear(uint32_t(from - 1), found)) return false;
  Value = int32_t(found) + 1;
  return true;
}

// Returns the length, at most MaxBits, of the run of set bits that begins at Value + 1. With 10,
// 11, 12 and 14 set, Value 9 gives 3 and Value 12 gives 0.
int32_t TWYVSparseBitmap::NextBitsSet(int32_t Value, int32_t MaxBits) const noexcept {
  if (MaxBits <= 0 || Value < 0 || Value >= FBitCount || Value >= MaxValue()) return 0;
  if (FSingle != 0) return FSingle == Value + 1 ? 1 : 0;
  if (!FList.empty()) {
    auto it = std::lower_bound(FList.begin(), FList.end(), Value + 1);
    int32_t run = 0;
    for (; run < MaxBits && it != FList.end() && *it == Value + 1 + run; ++it) ++run;
    return run;
  }
  // Fast path: a run that ends inside the leaf of its first bit (a sparse
  // selection's runs are a bit or two) is counted there.
  const TWYVSparseBitmapNode* n = FRootNode.get();
  uint32_t p = uint32_t(Value);
  while (!n->IsLeaf()) {
    const uint32_t s = n->Shift();
    const uint32_t c = p >> s;
    if (!n->Own(c) || n->Child(c) == nullptr) return 0;
    p &= uint32_t(LowBitsMask(s));
    n = n->Child(c);
  }
  const uint64_t inLeaf = n->RunUp(p, uint64_t(MaxBits));
  // The leaf's count stands if it reached MaxBits or stopped before the leaf's end. A run that
  // touches the end may go on in the next leaf, so it is measured again from the root.
  if (inLeaf >= uint64_t(MaxBits) || p + inLeaf < 256) return int32_t(inLeaf);
  return int32_t(FRootNode->RunUp(uint32_t(Value), uint64_t(MaxBits)));
}

// Returns the length of the run of set bits that ends at Value - 1, counted downwards and cut to
// MaxBits.
int32_t TWYVSparseBitmap::PriorBitsSet(int32_t Value, int32_t MaxBits) const noexcept {
  if (MaxBits <= 0 || Value <= 1) return 0;
  const int64_t from = int64_t(Value) - 1;  // the run ends at this bit
  if (from > MaxValue()) return 0;
  if (FSingle != 0) return FSingle == from ? 1 : 0;
  if (!FList.empty()) {
    auto it = std::upper_bound(FList.begin(), FList.end(), int32_t(from));
    int32_t run = 0;
    while (run < MaxBits && it != FList.begin() && *(it - 1) == from - run) {
      --it;
      ++run;
    }
    return run;
  }
  return int32_t(FRootNode->RunDown(uint32_t(from - 1), uint64_t(MaxBits)));
}

// Counts the set bits from First to Last, both included, up to MaxBits. Ends outside the bitmap
// are pulled in, and a reversed range gives 0.
int32_t TWYVSparseBitmap::CountBitsSet(int32_t First, int32_t Last, int32_t MaxBits) const noexcept {
  First = std::max(First, 1);
  Last = std::min(Last, MaxValue());
  if (MaxBits <= 0 || First > Last) return 0;
  if (FSingle != 0) return FSingle >= First && FSingle <= Last ? 1 : 0;
  if (!FList.empty()) {
    const auto low = std::lower_bound(FList.begin(), FList.end(), First);
    const auto high = std::upper_bound(low, FList.end(), Last);
    return int32_t(std::min<std::ptrdiff_t>(high - low, MaxBits));
  }
  uint32_t from = uint32_t(First - 1), to = uint32_t(Last - 1);
  // Down to the node that holds both ends, without a search per level.
  const TWYVSparseBitmapNode* n = FRootNode.get();
  while (!n->IsLeaf()) {
    const uint32_t s = n->Shift();
    const uint32_t c = from >> s;
    // From here the two ends lie under different children, and CountRange takes over at this node.
    if (c != to >> s) break;
    if (!n->Own(c)) return 0;
    from &= uint32_t(LowBitsMask(s));
    to &= uint32_t(LowBitsMask(s));
    n = n->Child(c);
  }
  return int32_t(n->CountRange(from, to, uint64_t(MaxBits)));
}

// Lists up to MaxCount set bits above Value and up to Last, and moves Value to the last one
// listed, so that repeated calls continue where the former ended. Value is unchanged when nothing
// is found.
int32_t TWYVSparseBitmap::NextBitsList(int32_t& Value, int32_t Last, int32_t* Values, int32_t MaxCount) const noexcept {
  Last = std::min({Last, FBitCount, MaxValue()});
  if (MaxCount <= 0 || Value >= Last) return 0;
  const int32_t first = std::max(Value, 0) + 1;  // Value < Last: no overflow
  if (first > Last) return 0;
  if (FSingle != 0) {
    if (FSingle < first || FSingle > Last) return 0;
    Values[0] = FSingle;
    Value = FSingle;
    return 1;
  }
  if (!FList.empty()) {
    int32_t count = 0;
    for (auto it = std::lower_bound(FList.begin(), FList.end(), first); it != FList.end() && *it <= Last && count < MaxCount;
         ++it)
      Values[count++] = *it;
    if (count > 0) Value = Values[count - 1];
    return count;
  }
  int32_t count = 0;
  FRootNode->ListUp(uint32_t(first - 1), uint32_t(Last - 1), 0, Values, count, MaxCount);
  if (count > 0) Value = Values[count - 1];
  return count;
}

// Keeps the bits that Source also holds and clears those above FBitCount. FSetThrough is given up
// because any bit of the prefix may be cleared.
void TWYVSparseBitmap::AndBits(const TWYVSparseBitmap& Source) {
  FSetThrough = 0;
  if (!FList.empty()) {
    // The listed bits up to BitCount that Source holds.
    const int32_t limit = std::max(FBitCount, 0);
    FList.erase(std::upper_bound(FList.begin(), FList.end(), limit), FList.end());
    // The test asks Source about each value while remove_if is shifting this list, so it must not
    // read the same list. A bitmap combined with itself keeps all its bits anyway.
    if (&Source != this)
      FList.erase(std::remove_if(FList.begin(), FList.end(), [&](int32_t V) { return !Source.BitSet(V); }),
                  FList.end());
    return;
  }
  if ((Source.FSingle != 0 || !Source.FList.empty()) && &Source != this) {
    AndBits(*Source.SettledCopy());
    return;
  }
  Settle();
  FOneBit = false;
  if (&Source == this) {
    FRootNode->Trim(uint64_t(std::max(FBitCount, 0)));
    return;
  }
  // An empty Source of another height also leaves src null, and And then clears everything.
  const TWYVSparseBitmapNode* src = Source.FRootNode->Level() == FRootNode->Level() ? Source.FRootNode.get() : nullptr;
  if (src == nullptr && !Source.FRootNode->Empty()) {
    // Trees of different heights: test this bitmap's set bits one by one.
    FRootNode->Trim(uint64_t(std::max(FBitCount, 0)));
    uint32_t from = 0, found;
    while (FRootNode->NextSet(from, found)) {
      // Only the bit just found is cleared and the search resumes above it, so the walk is not
      // disturbed by nodes that are dropped.
      if (!Source.BitSet(int32_t(found) + 1)) FRootNode->Clear(found, true);
      if (found == UINT32_MAX) break;
      from = found + 1;
    }
    return;
  }
  FRootNode->And(src, uint64_t(std::max(FBitCount, 0)));
}

// Adds Source's bits up to FBitCount and cuts this bitmap to the same limit.
void TWYVSparseBitmap::OrBits(const TWYVSparseBitmap& Source) {
  if ((Source.FSingle != 0 || !Source.FList.empty()) && &Source != this) {
    OrBits(*Source.SettledCopy());
    return;
  }
  Settle();
  FOneBit = false;
  const uint64_t limit = uint64_t(std::max(FBitCount, 0));
  // Adding bits cannot break the filled prefix, so it survives, cut to what the Trim below leaves.
  FSetThrough = std::min(FSetThrough, std::max(FBitCount, 0));
  FRootNode->Trim(limit);
  if (&Source == this) return;
  if (Source.FRootNode->Level() == FRootNode->Level()) {
    FRootNode->Or(Source.FRootNode.get(), limit);
    return;
  }
  // Trees of different heights: add Source's bits one by one.
  int32_t v = 0;
  TWYVSparseBitmapNode* root = FRootNode.get();
  while (true) {
    uint32_t found;
    if (v >= Source.MaxValue() || !Source.FRootNode->NextSet(uint32_t(v), found)) break;
    // v is the bit just found and also the offset where the next search starts: offset 7 is bit 8,
    // and the search goes on at offset 8.
    v = int32_t(found) + 1;
    if (uint64_t(v) > limit || v > MaxValue()) break;
    root->Set(found, false, nullptr, false);
  }
}

// Inverts bits 1 to FBitCount, cut to MaxValue, and clears those above. The prefix is given up
// first because its bits are about to be cleared.
void TWYVSparseBitmap::NotBits() {
  FSetThrough = 0;
  Settle();
  FOneBit = false;
  const uint64_t limit = uint64_t(std::clamp(FBitCount, 0, MaxValue()));
  FRootNode->Trim(limit);
  if (limit > 0) FRootNode->Not(limit);
}

void TWYVSparseBitmap::ClearBits() noexcept {
  // An inner node without bits has no child that holds one (a filter's
  // bitmaps are cleared at every run, most of them empty already or
  // holding one row): kept nodes along a path of single children are
  // cleared on the way down, without ClearAll's visit of each.
  FSingle = 0;
  FSetThrough = 0;
  if (!FList.empty()) {
    // The tree is empty.
    FList.clear();
    return;
  }
  TWYVSparseBitmapNode* node = FRootNode.get();
  if (FOneBit) {
    // Each node on the one bit's path holds that bit's path alone; a
    // cleared leaf holds no object (its bit was set without one).
    FOneBit = false;
    uint32_t p = FOneBitOffset;
    for (int32_t level = node->Level(); level < 3; ++level) {
      const uint32_t s = uint32_t(8 * (3 - level));
      TWYVSparseBitmapNode* child = node->Child(p >> s);
      if (child == nullptr) break;
      // Each node's bits are cleared as it is left, after its child has been looked up. Finding a
      // node missing ends the shortcut, and the general clearing below goes on from that node.
      node->MutableBits() = {};
      node = child;
      p &= (uint32_t(1) << s) - 1;
    }
    if (node->IsLeaf()) {
      node->MutableBits() = {};
      return;
    }
  }
  while (!node->IsLeaf()) {
    const std::array<uint64_t, 4>& bits = node->Bits();
    const uint64_t any = bits[0] | bits[1] | bits[2] | bits[3];
    if (any == 0) return;
    // One child: one word holds one bit (no popcount: a library call
    // where the processor's instruction is not assumed), the child's number
    // read from that word in place (a one-row filter's bitmap is cleared
    // here on every run).
    const int32_t words = int32_t(bits[0] != 0) + int32_t(bits[1] != 0) + int32_t(bits[2] != 0) + int32_t(bits[3] != 0);
    // Goes on only when a single child holds bits. any & (any - 1) is zero for a word with one
    // bit; words must be 1 as well, since the same bit in two words would look like one in any. A
    // minimal bitmap leaves the loop so that ClearAll frees its nodes.
    if (FMinimal || words != 1 || (any & (any - 1)) != 0) break;
    const uint32_t word = bits[0] != 0 ? 0 : bits[1] != 0 ? 1 : bits[2] != 0 ? 2 : 3;
    TWYVSparseBitmapNode* child = node->Child(word * 64 + uint32_t(std::countr_zero(any)));
    if (child == nullptr) break;
    node->MutableBits() = {};
    node = child;
  }
  node->ClearAll();
}

void TWYVSparseBitmap::SetBits() {
  Settle();
  FOneBit = false;
  const uint64_t limit = uint64_t(std::clamp(FBitCount, 0, MaxValue()));
  FSetThrough = 0;
  FRootNode->Trim(limit);
  if (limit > 0) FRootNode->SetAll(limit);
  // Set only after SetAll is done. If an allocation fails before that, FSetThrough is still 0 and
  // claims no bits that are missing.
  FSetThrough = int32_t(limit);
}

// Takes over Source's bits, bit count and height. Objects are shared only when this bitmap does
// not own its objects; an owner takes the bits alone, as it would otherwise delete pointers that
// Source still holds.
void TWYVSparseBitmap::Assign(const TWYVSparseBitmap& Source) {
  if (&Source == this) return;
  if (Source.FSingle != 0) {
    // The same one bit, where it lies.
    if (Source.FRootNode->Level() != FRootNode->Level()) {
      ClearBits();
      FRootNode = std::make_unique<TWYVSparseBitmapNode>(nullptr, Source.FRootNode->Level(), FMinimal, FOwnsObjects);
    }
    AssignOneBit(Source.FSingle, Source.FBitCount);
    return;
  }
  if (!Source.FList.empty()) {
    // The same list (a bitmap that frees its empty nodes sets it into its
    // tree).
    ClearBits();
    if (Source.FRootNode->Level() != FRootNode->Level())
      FRootNode = std::make_unique<TWYVSparseBitmapNode>(nullptr, Source.FRootNode->Level(), FMinimal, FOwnsObjects);
    FBitCount = Source.FBitCount;
    if (FMinimal)
      SetListInTree(Source.FList.data(), int32_t(Source.FList.size()));
    else
      FList = Source.FList;
    return;
  }
  FList.clear();
  FSingle = 0;
  FOneBit = false;
  FSetThrough = 0;
  FBitCount = Source.FBitCount;
  if (Source.FRootNode->Level() == FRootNode->Level()) {
    // Filters assign bitmaps of a few bits at new places over and over: the
    // nodes on the paths both share stay.
    FRootNode->AssignFrom(*Source.FRootNode, !FOwnsObjects);
    FSetThrough = Source.FSetThrough;
    return;
  }
  ClearBits();
  FRootNode = std::make_unique<TWYVSparseBitmapNode>(nullptr, Source.FRootNode->Level(), FMinimal, FOwnsObjects);
  FRootNode->CopyFrom(*Source.FRootNode, !FOwnsObjects);
  FSetThrough = Source.FSetThrough;
}

void TWYVSparseBitmap::AssignOneBit(int32_t Value, int32_t BitCount) {
  // ClearBits must come first: SetBit can store the value as FSingle only in an empty bitmap.
  ClearBits();
  FBitCount = BitCount;
  SetBit(Value);
}

std::u16string TWYVSparseBitmap::Dump() const {
  // The text is built from nodes, so bits held outside the tree are put into a temporary one
  // first.
  if (FSingle != 0 || !FList.empty()) return SettledCopy()->Dump();
  std::u16string text;
  FRootNode->AppendDump(text, 1);
  return text;
}

// ---------------------------------------------------------------------------
// Stream form

namespace {

constexpr std::u16string_view kWhat = u"sparse bitmap";

// Writes the node and then its children in ascending order, depth first. Only children with a set
// bit are written, so the bits tell the reader how many follow. A node takes 44 bytes, so a level
// 0 bitmap with one bit is 4 + 4 x 44 = 180 bytes with its bit count.
void SaveNode(const TWYVSparseBitmapNode& Node, TWYVMemoryStream& Stream) {
  Stream.WriteInteger(Node.Level());
  // The node's 256-bit bitmap in TWYVBitmap form: 256 bits, 8 words.
  Stream.WriteInteger(256);
  Stream.WriteInteger(8);
  for (uint64_t w : Node.Bits()) {
    // Low half first; LoadNode joins the halves in the same order.
    Stream.WriteLongWord(uint32_t(w));
    Stream.WriteLongWord(uint32_t(w >> 32));
  }
  if (Node.IsLeaf()) return;
  for (int32_t c = Node.NextOwn(0); c < 256; c = Node.NextOwn(c + 1)) SaveNode(*Node.Child(uint32_t(c)), Stream);
}

// Reads a node whose level was already read. Limit: the number of values of
// the bitmap's range that lie in this node (children beyond it are refused).
void LoadNode(TWYVSparseBitmapNode& Node, TWYVMemoryStream& Stream, uint64_t Limit, bool IsRoot) {
  // 40 bytes are the two counts and the eight words, 4 bytes each. The check is needed because a
  // read past the end gives 0 and not an error.
  if (Stream.Available() < 40) RaiseInvalidStreamData(kWhat, u"a node is cut short");
  const int32_t bits = Stream.ReadInteger();
  const int32_t words = Stream.ReadInteger();
  if (bits != 256 || words != 8) {
    RaiseInvalidStreamData(kWhat, FormatPlaceholders(u"a node bitmap of %s bits and %s words",
                                                     {IntegerToString(bits), IntegerToString(words)}));
  }
  auto& b = Node.MutableBits();
  for (uint64_t& w : b) {
    const uint64_t lo = Stream.ReadLongWord();
    const uint64_t hi = Stream.ReadLongWord();
    w = lo | (hi << 32);
  }
  // A set bit in the parent promises a child with bits, so an empty node is refused. The root has
  // no parent, and an empty root is an empty bitmap.
  if (Node.Empty() && !IsRoot) RaiseInvalidStreamData(kWhat, u"an empty node");
  const uint64_t span = Node.IsLeaf() ? 1 : Node.ChildSpan();
  // For a level 0 root Limit is 2,147,483,647 and span 16,777,216, which gives 128, so bits 128
  // and up are refused. The last child gets the remaining 16,777,215, and the offset just past the
  // largest value is thus refused at its leaf.
  const uint64_t used = (Limit + span - 1) / span;  // children (bits) that hold values of the range
  if (used < 256 && Node.NextOwn(int32_t(used)) < 256) {
    RaiseInvalidStreamData(kWhat, u"a bit beyond the range of the bitmap");
  }
  if (Node.IsLeaf()) return;
  for (int32_t c = Node.NextOwn(0); c < 256; c = Node.NextOwn(c + 1)) {
    if (Stream.Available() < 4) RaiseInvalidStreamData(kWhat, u"a node is missing");
    const int32_t level = Stream.ReadInteger();
    if (level != Node.Level() + 1) {
      RaiseInvalidStreamData(kWhat, FormatPlaceholders(u"level %s where %s was expected",
                                                       {IntegerToString(level), IntegerToString(Node.Level() + 1)}));
    }
    const uint64_t start = uint64_t(c) * span;
    LoadNode(*Node.EnsureChild(uint32_t(c)), Stream, std::min(span, Limit - start), false);
  }
}

}  // namespace

// Writes the bit count and then the nodes from the root down. The outside forms are saved through
// a tree copy, so the stored form does not show how the bits were held.
void TWYVSparseBitmap::Save(TWYVMemoryStream& Stream) const {
  if (FSingle != 0 || !FList.empty()) {
    SettledCopy()->Save(Stream);
    return;
  }
  Stream.WriteInteger(FBitCount);
  SaveNode(*FRootNode, Stream);
}

// Replaces the contents with a stored bitmap and takes over its height. The old bits are cleared
// before anything is read, so a failed load leaves the bitmap empty.
void TWYVSparseBitmap::Load(TWYVMemoryStream& Stream) {
  ClearBits();
  if (Stream.Available() < 8) RaiseInvalidStreamData(kWhat, u"the bit count or root level is missing");
  const int32_t bitCount = Stream.ReadInteger();
  const int32_t level = Stream.ReadInteger();
  if (level < 0 || level > 3) {
    RaiseInvalidStreamData(kWhat, FormatPlaceholders(u"root level %s", {IntegerToString(level)}));
  }
  if (level != FRootNode->Level()) {
    FRootNode = std::make_unique<TWYVSparseBitmapNode>(nullptr, level, FMinimal, FOwnsObjects);
  }
  try {
    // MaxValue is taken after the root was replaced, so the limit fits the height that was read.
    LoadNode(*FRootNode, Stream, uint64_t(MaxValue()), true);
  } catch (...) {
    ClearBits();  // also frees the nodes of a partly read tree
    throw;
  }
  // Taken over only once the whole tree is read; after a failure the former count stands.
  FBitCount = bitCount;
}

}  // namespace wyv
