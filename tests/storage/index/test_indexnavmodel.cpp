// The index B-trees against a model (std::multimap of key -> row ID):
// random insertions, deletions, exact and partial searches, ranges through
// a test subclass of the range hooks, Next/Prior walks and
// GotoSequenceNumber, in unique and non-unique, ascending and descending
// and two-column (with NULLs) indexes, on pages small enough to split,
// merge and change the root often and with a cache small enough to evict.
// The file is verified (no finding, header counts equal to the counted
// ones) every 1,000 operations and at the end. WYV_INDEX_MODEL_OPS scales
// the operations down (the sanitizer builds); a failure prints the seed,
// which WYV_INDEX_MODEL_SEED replays.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <tuple>

#include "storage/indexfiletestsupport.h"
#include "tests/support/errors.h"
#include "tests/support/testsize.h"

namespace wyv::teststorage {
namespace {

using NavCol = std::optional<int32_t>;
// In one-column configurations B stays NULL on both sides of a comparison, so it compares equal
// and the same key type serves both shapes.
struct MKey {
  NavCol A, B;
};

// Domain is the number of distinct non-NULL values a column can draw, so it sets how often keys
// repeat. With 300 values and about 3000 entries, a key holds some ten row IDs, which exercises
// the order among duplicates.
struct ModelConfig {
  const char* Name;
  bool Unique;
  bool Descending;
  bool TwoColumns;
  int32_t PageSize;
  int32_t Domain;
};

// Returns a negative, zero or positive result in index order. NULL sorts before every value, and
// Desc negates the whole result, so in a descending column NULL comes last. For 3 against 5 the
// result is -1 ascending and 1 descending.
int32_t CompareCol(const NavCol& X, const NavCol& Y, bool Desc) {
  int32_t c;
  if (!X && !Y) c = 0;
  else if (!X) c = -1;
  else if (!Y) c = 1;
  else c = *X < *Y ? -1 : (*X > *Y ? 1 : 0);
  return Desc ? -c : c;
}

// Desc applies to the first column alone. The second is always compared ascending, matching the
// test's column definitions, where only the first column receives the Descending flag.
struct KeyLess {
  bool Desc = false;
  bool operator()(const MKey& X, const MKey& Y) const {
    const int32_t c = CompareCol(X.A, Y.A, Desc);
    if (c != 0) return c < 0;
    return CompareCol(X.B, Y.B, false) < 0;
  }
};

using Model = std::multimap<MKey, int32_t, KeyLess>;  // row IDs ascending within a key

// A navigator confined to a range of the first column [Lo, Hi] (index order).
class RangeNavigator : public TWYVIndexNavigator {
 public:
  RangeNavigator(TWYVIndexManager& M, const TWYVIndexKeyDef& Def, bool Desc)
      : TWYVIndexNavigator(M, 0), FStart(Def), FEnd(Def), FDesc(Desc) {}
  bool InEffect = false;
  NavCol Lo, Hi;
  // L and H must already be in index order, so for a descending column L is the larger value. A
  // NULL bound leaves its item as Clear left it, and the count of 1 restricts both bounds to the
  // first column.
  void SetRange(NavCol L, NavCol H) {
    InEffect = true;
    Lo = L;
    Hi = H;
    FStart.Clear();
    FEnd.Clear();
    if (L) FStart.Items(0)->AsInteger(*L);
    if (H) FEnd.Items(0)->AsInteger(*H);
    FStart.SetCount(1);
    FEnd.SetCount(1);
  }

 protected:
  bool GetRangeInEffect() override { return InEffect; }
  TWYVValues* GetRangeStartValues() override { return &FStart; }
  TWYVValues* GetRangeEndValues() override { return &FEnd; }
  // Returns -1 for a key before the range, 1 for one after it and 0 inside, both bounds included.
  // In a descending index with Lo 10 and Hi 5, the value 12 gives -1, 7 gives 0 and 3 gives 1.
  int32_t CompareToRange(TWYVValues& V) override {
    if (!InEffect) return 0;
    TWYVValue* v = V.Items(0);
    const NavCol c = v->Null() ? NavCol() : NavCol(v->AsInteger());
    if (CompareCol(c, Lo, FDesc) < 0) return -1;
    if (CompareCol(c, Hi, FDesc) > 0) return 1;
    return 0;
  }

 private:
  TWYVContainedIndexKeyValues FStart, FEnd;
  bool FDesc;
};

class IndexModelTest : public testing::TestWithParam<ModelConfig> {};

// Sanitizer builds run a tenth of the operations unless told otherwise.
constexpr int32_t DefaultModelOps = testsize::Sanitized ? 20000 : 200000;

// Text that is not a number reads as 0 and is raised to the minimum of 1000 operations.
int32_t ModelOps() {
  const char* env = std::getenv("WYV_INDEX_MODEL_OPS");
  return env != nullptr ? std::max(1000, std::atoi(env)) : DefaultModelOps;
}

TEST_P(IndexModelTest, MatchesMultimap) {
  const ModelConfig cfg = GetParam();
  const char* fixedSeed = std::getenv("WYV_INDEX_MODEL_SEED");
  // Every random choice below comes from this one generator, so the same seed and configuration
  // repeat the same operations. A smaller operation count replays a prefix of them before the
  // final drain.
  const uint32_t seed = fixedSeed != nullptr ? uint32_t(std::strtoul(fixedSeed, nullptr, 10)) : std::random_device{}();
  SCOPED_TRACE(testing::Message() << "seed " << seed << " config " << cfg.Name);
  std::mt19937 rng(seed);
  TWYVMemoryFileManager files(nullptr);
  IndexOwner owner(files, u"");
  owner.FTransactionLocked = true;
  owner.FIndexTable.FPageSize = cfg.PageSize;
  owner.FIndexTable.FMaxIndexBuffer = cfg.PageSize * 8;
  TestIndexes indexes;
  std::vector<TWYVIndexKeyColumnDef> cols{IndexColumn(tcInteger, 0, cfg.Descending)};
  if (cfg.TwoColumns) cols.push_back(IndexColumn(tcInteger));
  indexes.Add(std::make_unique<TWYVIndexKeyDef>(1, u"IX", cfg.Unique ? itPrimaryKey : itPlain, cols));
  const TWYVIndexKeyDef& def = *indexes.Defs[0];
  TestIndexManager m(&owner, &indexes);
  m.CreateAndOpen();
  m.CreateIndex(0);
  RangeNavigator nav(m, def, cfg.Descending);
  Model model(KeyLess{cfg.Descending});
  // Holds the same entries as the model, in no particular order, so a random victim for a deletion
  // is picked by index instead of by stepping through the map.
  std::vector<std::pair<MKey, int32_t>> entries;
  int32_t nextRowID = 1;

  auto randomCol = [&](bool AllowNull) -> NavCol {
    if (AllowNull && rng() % 10 == 0) return NavCol();
    return NavCol(int32_t(rng() % uint32_t(cfg.Domain)));
  };
  // A braced list evaluates its items left to right, so A is drawn before B on any compiler and a
  // seed stays replayable.
  auto randomKey = [&] { return MKey{randomCol(cfg.TwoColumns), cfg.TwoColumns ? randomCol(true) : NavCol()}; };
  // Builds a search or entry key. Columns that are NULL in K are left as Clear set them, and a
  // Count below the column count makes a partial key. Unique indexes get row ID 0 in the key, as
  // their order does not depend on it.
  auto values = [&](const MKey& K, int32_t RowID, int32_t Count) {
    auto v = std::make_unique<TWYVContainedIndexKeyValues>(def);
    v->Clear();
    if (K.A) v->Items(0)->AsInteger(*K.A);
    if (cfg.TwoColumns && K.B) v->Items(1)->AsInteger(*K.B);
    v->SetCount(Count);
    v->SetRowID(cfg.Unique ? 0 : RowID);
    return v;
  };
  auto current = [&]() -> std::pair<MKey, int32_t> {
    TWYVIndexKey& k = nav.Key();
    MKey key{k.Items(0)->Null() ? NavCol() : NavCol(k.Items(0)->AsInteger()), NavCol()};
    if (cfg.TwoColumns) key.B = k.Items(1)->Null() ? NavCol() : NavCol(k.Items(1)->AsInteger());
    return {key, k.Number()};
  };
  // Two keys are equal when neither sorts before the other. The row ID is compared too, so landing
  // on the wrong duplicate of a key counts as a mismatch.
  auto same = [&](const std::pair<MKey, int32_t>& Got, Model::const_iterator It) {
    return !KeyLess{cfg.Descending}(Got.first, It->first) && !KeyLess{cfg.Descending}(It->first, Got.first) &&
           Got.second == It->second;
  };
  // A failed ASSERT returns from this lambda only, so callers inside the loops test
  // HasFatalFailure to stop the run.
  auto verify = [&] {
    bool found = false;
    owner.FLog.clear();
    ASSERT_TRUE(m.VerifyContents(found, false));
    ASSERT_FALSE(found) << (owner.FLog.empty() ? std::string() : ToUtf8(owner.FLog[0]));
    m.SetIndexNumber(0);
    ASSERT_EQ(m.ExternalKeys(), int32_t(model.size()));
  };
  const int32_t ops = ModelOps();
  bool changes = false;
  for (int32_t op = 1; op <= ops; ++op) {
    // Of 100 draws, those below this limit insert and the rest below 70 delete. Under 3000 entries
    // that is 45 to 25, so the tree grows; from there on it is 20 to 50, so it shrinks.
    const uint32_t kind = rng() % 100;
    // The tree grows to a few thousand entries, then shrinks and grows around it.
    const uint32_t inserts = model.size() < 3000 ? 45 : 20;
    if (kind < inserts || entries.empty()) {
      const MKey key = randomKey();
      const int32_t rowID = nextRowID++;
      // A duplicate in a unique index must be refused with an error and leave the tree as it was,
      // so the model is not touched. The row ID drawn for it is simply not used again.
      if (cfg.Unique && model.count(key) > 0) {
        auto v = values(key, rowID, def.ColumnCount());
        ASSERT_EQ(ErrorOf([&] { nav.Insert(*v, rowID); }).first, WYV_ERR_CORRUPT);
        continue;
      }
      auto v = values(key, rowID, def.ColumnCount());
      nav.Insert(*v, rowID);
      // The multimap places a new entry after its equals, and row IDs only increase, so the row
      // IDs within a key stay ascending.
      model.emplace(key, rowID);
      entries.emplace_back(key, rowID);
    } else if (kind < 70) {
      const size_t i = rng() % entries.size();
      const auto e = entries[i];
      // Overwriting the victim with the last entry and dropping the tail removes it without
      // shifting the vector. The copy in e is taken first because this slot is lost.
      entries[i] = entries.back();
      entries.pop_back();
      auto v = values(e.first, e.second, def.ColumnCount());
      nav.Delete(*v, e.second);
      auto range = model.equal_range(e.first);
      for (auto it = range.first; it != range.second; ++it)
        if (it->second == e.second) {
          model.erase(it);
          break;
        }
      if (op % 97 == 0) {
        // The entry is already gone, so deleting it again must report an error instead of removing
        // a neighbour.
        ASSERT_EQ(ErrorOf([&] { nav.Delete(*v, e.second); }).first, WYV_ERR_CORRUPT);
      }
    } else if (kind < 82) {
      // Exact or partial search, then a walk either way.
      const MKey key = randomKey();
      const bool partial = cfg.TwoColumns && rng() % 2 == 0;
      // Row ID 0 lies below every ID issued, as they start at 1, so the search is expected to stop
      // at the first duplicate of the key, where lower_bound stops as well.
      auto v = values(key, 0, partial ? 1 : def.ColumnCount());
      nav.InEffect = false;
      const int32_t c = nav.Search(*v, 0, false, changes);
      Model::const_iterator it;
      if (partial) {
        it = model.lower_bound(MKey{key.A, NavCol()});  // NULL sorts first in the second column
      } else {
        it = model.lower_bound(key);
      }
      // The key sorts after every entry, so there is no model entry to compare a position with;
      // only the inexact result is checked.
      if (it == model.end()) {
        if (!model.empty()) {
          ASSERT_NE(c, 0);
        }
        continue;
      }
      ASSERT_TRUE(same(current(), it)) << "op " << op;
      // lower_bound already guarantees that the entry is not before the key, so one further
      // comparison settles equality. A partial search matches on the first column alone.
      const bool equal = partial ? CompareCol(it->first.A, key.A, false) == 0
                                 : !KeyLess{cfg.Descending}(key, it->first);
      ASSERT_EQ(c == 0, equal) << "op " << op;
      const bool forward = rng() % 2 == 0;
      for (int32_t s = 0; s < 20; ++s) {
        if (forward) {
          ++it;
          const bool moved = nav.Next(changes);
          ASSERT_EQ(moved, it != model.end()) << "op " << op;
          if (!moved) break;
        } else {
          // Stepping back from begin() is undefined for the iterator, so this case is handled
          // first, and Prior must report that there is nothing before.
          if (it == model.begin()) {
            ASSERT_FALSE(nav.Prior(changes));
            break;
          }
          --it;
          ASSERT_TRUE(nav.Prior(changes)) << "op " << op;
        }
        ASSERT_TRUE(same(current(), it)) << "op " << op << " step " << s;
      }
    } else if (kind < 90) {
      // A range over the first column, walked from First or from Last.
      NavCol lo = randomCol(cfg.TwoColumns);
      // Usually hi lies close above lo: with a domain of 300 it adds 0 to 16. Otherwise it is any
      // value or NULL, which gives wide ranges and ones open towards the end where NULL sorts.
      NavCol hi = lo && rng() % 8 != 0 ? NavCol(*lo + int32_t(rng() % uint32_t(cfg.Domain / 20 + 2))) : randomCol(true);
      // SetRange needs index order. In a descending index lo 5 and hi 12 become lo 12 and hi 5.
      if (CompareCol(hi, lo, cfg.Descending) < 0) std::swap(lo, hi);
      if (CompareCol(hi, lo, cfg.Descending) < 0) std::swap(lo, hi);
      nav.SetRange(lo, hi);
      std::vector<std::pair<MKey, int32_t>> expect;
      // A NULL second column sorts first, so this starts at the first entry whose first column is
      // lo, or at the next one if there is none.
      for (auto p = model.lower_bound(MKey{lo, NavCol()}); p != model.end(); ++p) {
        if (CompareCol(p->first.A, hi, cfg.Descending) > 0) break;
        expect.push_back(*p);
      }
      std::vector<std::pair<MKey, int32_t>> got;
      if (rng() % 2 == 0) {
        for (bool ok = nav.First(changes); ok && !nav.EoF(); ok = nav.Next(changes)) got.push_back(current());
      } else {
        for (bool ok = nav.Last(changes); ok && !nav.BoF(); ok = nav.Prior(changes)) got.push_back(current());
        std::reverse(got.begin(), got.end());
      }
      // Reset before the assertions, since GotoSequenceNumber and the full walk after the loop
      // expect to see the whole index.
      nav.InEffect = false;
      ASSERT_EQ(got.size(), expect.size()) << "op " << op;
      for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].second, expect[i].second) << "op " << op << " entry " << i;
      }
    } else if (kind < 95) {
      if (model.empty()) continue;
      // Sequence numbers start at 1 and n may exceed the entry count by two; the navigator must
      // then stand on the last entry. With 10 entries, n = 12 maps to offset 9 from begin().
      const int32_t n = 1 + int32_t(rng() % (model.size() + 2));
      nav.GotoSequenceNumber(n, changes);
      auto it = model.begin();
      std::advance(it, std::min<size_t>(size_t(n), model.size()) - 1);
      ASSERT_TRUE(same(current(), it)) << "op " << op << " n " << n;
    } else {
      m.WriteHeader(false);  // lets the small cache evict
    }
    if (op % 1000 == 0) {
      verify();
      if (HasFatalFailure()) return;
    }
  }
  verify();
  // The run grew a tree of several levels and the small cache evicted.
  m.SetIndexNumber(0);
  EXPECT_GT(m.ExternalPages(), 8);
  EXPECT_GT(m.InternalPages() + (m.ExternalPages() > 8 ? 1 : 0), 1);
  EXPECT_GT(m.Misses(), 0);
  std::printf("%s: %zu entries, %d external pages, %d internal pages, %lld misses\n", cfg.Name, model.size(),
              m.ExternalPages(), m.InternalPages(), static_cast<long long>(m.Misses()));
  // The whole tree, in order, from First.
  std::vector<int32_t> all;
  for (bool ok = nav.First(changes); ok && !nav.EoF(); ok = nav.Next(changes)) all.push_back(nav.Key().Number());
  std::vector<int32_t> expect;
  for (const auto& p : model) expect.push_back(p.second);
  ASSERT_EQ(all, expect);
  // Draining the tree merges its pages and collapses the root level by
  // level down to an empty index.
  std::shuffle(entries.begin(), entries.end(), rng);
  // Tree and model lose the same entry before each check, because verify compares the key count
  // with the model's size.
  for (size_t i = 0; i < entries.size(); ++i) {
    auto v = values(entries[i].first, entries[i].second, def.ColumnCount());
    nav.Delete(*v, entries[i].second);
    auto range = model.equal_range(entries[i].first);
    for (auto it = range.first; it != range.second; ++it)
      if (it->second == entries[i].second) {
        model.erase(it);
        break;
      }
    if (i % 500 == 0) {
      verify();
      if (HasFatalFailure()) return;
    }
  }
  verify();
  m.SetIndexNumber(0);
  // With its last entry gone, the index must have the same header as a default-constructed one,
  // with no page or count left behind.
  EXPECT_EQ(m.IndexHeader(0), TWYVIndexHeader{});
  EXPECT_FALSE(nav.First(changes));
  EXPECT_TRUE(nav.BoF() && nav.EoF());
}

// Each Name becomes part of a test name, where GoogleTest accepts only letters, digits and
// underscores. The unique configurations use a large domain so that most insertions find a free
// key.
INSTANTIATE_TEST_SUITE_P(Configurations, IndexModelTest,
                         testing::Values(ModelConfig{"unique", true, false, false, 256, 20000},
                                         ModelConfig{"nonunique", false, false, false, 256, 300},
                                         ModelConfig{"descending", false, true, false, 256, 3000},
                                         ModelConfig{"uniquedesc", true, true, false, 512, 20000},
                                         ModelConfig{"twocolumns", false, false, true, 256, 40}),
                         [](const testing::TestParamInfo<ModelConfig>& I) { return std::string(I.param.Name); });

}  // namespace
}  // namespace wyv::teststorage
