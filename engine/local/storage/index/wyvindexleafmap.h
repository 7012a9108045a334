// TWYVIndexLeafMap: where the entries of one tree's keys lie among its
// external pages, learned from the internal pages just above them, so that
// a delete goes to the leaf without a descent. Only for a tree whose key
// is one ascending SmallInt, Integer or BigInt column (the navigator
// decides); see the index folder's README, "The navigator".
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace wyv {

class TWYVIndexKey;
class TWYVIndexPage;

class TWYVIndexLeafMap {
 public:
  // The external page where an entry of key Value lies if the tree holds
  // it, as learned while the index file's placement stamp was Stamp; 0 when the map
  // knows none. A map learned at another stamp is forgotten first. The
  // page is a claim to check on the page (the entry must be found there),
  // never a certainty: separators move with first entries deleted and keys
  // inserted in place.
  int32_t Find(int64_t Value, uint64_t Stamp);
  // What the map keeps of the leaf Find answered last (until the next
  // Learn or Clear): where its page's image was when a delete last took
  // an entry from it, and its key count then. The address is a hint for
  // the processor's caches alone, never read through: the cache may have
  // given the buffer to another page since.
  struct TImageHint {
    const uint8_t* Image = nullptr;
    int32_t KeyCount = 0;
    int64_t Low = 0;
    int64_t High = 0;
  };
  TImageHint FoundImage() const noexcept;
  // Notes the image of the leaf Find answered last.
  void NoteFoundImage(const uint8_t* Image, int32_t KeyCount) noexcept;
  // Learns the children of Page, an internal page whose children are
  // external, at placement stamp Stamp: child j (the j-th row of its keys in
  // order) holds the entries whose keys lie strictly between its own key
  // and the next child's. Key is bound to Page for the walk (left on its
  // first entry). What the map knew of the range Page covers is replaced;
  // a key that is NULL or not above the one before claims nothing. Unless
  // Again, a page whose first child the map knows already (by its key and
  // number) is taken as known and not read.
  void Learn(TWYVIndexPage& Page, TWYVIndexKey& Key, uint64_t Stamp, bool Again);
  // Forgets every page.
  void Clear() noexcept;
  // Pages the map knows.
  size_t Count() const noexcept { return FLows.size(); }
  // The stamp the map was learned at.
  uint64_t Stamp() const noexcept { return FStamp; }
  // Lows Find has read besides the first and the last, over the map's life.
  int64_t Probes() const noexcept { return FProbes; }

  // A map may know at most this many pages; a larger one starts afresh.
  static constexpr size_t MaxLeaves = size_t(1) << 18;

 private:
  // Leaf i: the child's key in its parent (FLows[i]), the next child's
  // key (FHighs[i]) and the child (FPages[i]); sorted by the first, the
  // open intervals between the first two never overlap. The keys searched
  // lie apart from the rest, so a search touches fewer lines.
  std::vector<int64_t> FLows;
  std::vector<int64_t> FHighs;
  std::vector<int32_t> FPages;
  // The image hints (NoteFoundImage), by leaf.
  std::vector<const uint8_t*> FImages;
  std::vector<int32_t> FKeyCounts;
  // The leaf Find answered last (npos: none).
  size_t FFound = npos;
  static constexpr size_t npos = size_t(-1);
  // A page's children as Learn reads them.
  struct TLeaf {
    int64_t Low;
    int64_t High;
    int32_t Page;
  };
  std::vector<TLeaf> FLearned;
  uint64_t FStamp = 0;
  int64_t FProbes = 0;
};

}  // namespace wyv
