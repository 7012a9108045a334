// The rows a walk along a non-unique index is told to ask for ahead
// (TWYVIndexNavigator::RowAheadOnPage): at every step of a walk, asked as
// the indexed cursor asks (the same distance each step, or every distance
// up to it on a page's first step), across page changes, searches that
// jump, and entries another navigator inserts and deletes between steps,
// each answer is the row of the entry that many places on in the
// navigator's page copy (0 past its end), and a step costs one or two
// entries stepped, not the distance.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "storage/indexfiletestsupport.h"

namespace wyv::teststorage {
namespace {

// How a walk asks: Same: the same distance at every step; PageFirst: as
// the indexed cursor, every distance 1..Distance on the first step of a
// page, then Distance; Jumps: Same, with a search to another key every 37
// steps; Changes: Same, with entries inserted at and deleted around the
// walk's key by another navigator every 23 steps.
enum class AheadAsking { Same, PageFirst, Jumps, Changes };

struct RowsAheadCase {
  const char* Name;
  int32_t Domain;  // keys drawn from [0, Domain): rows per key about Entries / Domain
  int32_t Distance;
  AheadAsking Asking;
};

constexpr int32_t kAheadEntries = 3000;

class IndexRowsAheadTest : public testing::TestWithParam<RowsAheadCase> {};

// The row Distance entries on from Nav's key in its page copy, as a fresh
// walk of the copy finds it; 0 past the copy's last entry.
int32_t RowAheadByWalk(TWYVIndexNavigator& Nav, const TWYVIndexKeyDef& Def, int32_t Distance) {
  if (Nav.Page().KeyCount() == 0) return 0;
  TWYVIndexKey key(Def, &Nav.Page());
  key.MoveToKey(Nav.Key());
  for (int32_t k = 0; k < Distance; ++k)
    if (!key.Next()) return 0;
  return key.Number();
}

TEST_P(IndexRowsAheadTest, AnswersTheEntryThatFarOnInThePageCopy) {
  const RowsAheadCase c = GetParam();
  std::mt19937 rng(20261216u + uint32_t(c.Domain) * 31u + uint32_t(c.Distance));
  TWYVMemoryFileManager files(nullptr);
  IndexOwner owner(files, u"");
  owner.FTransactionLocked = true;
  owner.FIndexTable.FPageSize = 256;
  owner.FIndexTable.FMaxIndexBuffer = 256 * 8;
  TestIndexes indexes;
  indexes.Add(std::make_unique<TWYVIndexKeyDef>(1, u"IX", itPlain,
                                                std::vector<TWYVIndexKeyColumnDef>{IndexColumn(tcInteger)}));
  const TWYVIndexKeyDef& def = *indexes.Defs[0];
  TestIndexManager m(&owner, &indexes);
  m.CreateAndOpen();
  m.CreateIndex(0);
  TWYVIndexNavigator nav(m, 0);
  TWYVIndexNavigator other(m, 0);
  const auto values = [&](int32_t Key, int32_t RowID) {
    auto v = std::make_unique<TWYVContainedIndexKeyValues>(def);
    v->Clear();
    v->Items(0)->AsInteger(Key);
    v->SetCount(1);
    v->SetRowID(RowID);
    return v;
  };
  int32_t nextRow = 1;
  for (int32_t i = 0; i < kAheadEntries; ++i) {
    const int32_t row = nextRow++;
    other.Insert(*values(int32_t(rng() % uint32_t(c.Domain)), row), row);
  }
  bool changes = false;
  int32_t steps = 0;
  int32_t lastPage = -1;
  int64_t pageChanges = 0;
  std::vector<std::pair<int32_t, int32_t>> inserted;  // key, row
  const int64_t steppedBefore = nav.EntriesSteppedAhead();
  for (bool ok = nav.First(changes); ok && !nav.EoF(); ok = nav.Next(changes), ++steps) {
    SCOPED_TRACE(testing::Message() << "step " << steps);
    if (c.Asking == AheadAsking::Jumps && steps % 37 == 36) {
      nav.Search(*values(int32_t(rng() % uint32_t(c.Domain)), 0), 0, false, changes);
      if (nav.EoF() || nav.Page().KeyCount() == 0) break;
    }
    if (c.Asking == AheadAsking::Changes && steps % 23 == 22) {
      const int32_t key = nav.Key().Items(0)->AsInteger() + int32_t(rng() % 3);
      const int32_t row = nextRow++;
      other.Insert(*values(key, row), row);
      inserted.emplace_back(key, row);
      if (inserted.size() > 2) {
        const auto gone = inserted[inserted.size() - 3];
        other.Delete(*values(gone.first, gone.second), gone.second);
      }
    }
    const int32_t page = nav.Page().Number();
    if (page != lastPage) ++pageChanges;
    if (c.Asking == AheadAsking::PageFirst && page != lastPage) {
      for (int32_t k = 1; k < c.Distance; ++k) {
        ASSERT_EQ(nav.RowAheadOnPage(k), RowAheadByWalk(nav, def, k)) << k;
      }
    }
    lastPage = page;
    ASSERT_EQ(nav.RowAheadOnPage(c.Distance), RowAheadByWalk(nav, def, c.Distance));
  }
  ASSERT_GT(steps, kAheadEntries / 2);
  // A step on the same page copy steps one entry ahead, not Distance; a
  // page's first step walks from its key (every distance up to Distance,
  // as the cursor asks there).
  if (c.Asking == AheadAsking::Same || c.Asking == AheadAsking::PageFirst) {
    const int64_t perPage = int64_t(c.Distance) * (c.Distance + 1) / 2 + c.Distance;
    EXPECT_LE(nav.EntriesSteppedAhead() - steppedBefore, int64_t(steps) + pageChanges * perPage);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Walks, IndexRowsAheadTest,
    testing::Values(RowsAheadCase{"distinct_keys_8", 1000000, 8, AheadAsking::Same},
                    RowsAheadCase{"distinct_keys_cursor_8", 1000000, 8, AheadAsking::PageFirst},
                    RowsAheadCase{"duplicates_8", 300, 8, AheadAsking::Same},
                    RowsAheadCase{"duplicates_cursor_8", 300, 8, AheadAsking::PageFirst},
                    RowsAheadCase{"many_duplicates_3", 20, 3, AheadAsking::Same},
                    RowsAheadCase{"one_ahead", 300, 1, AheadAsking::Same},
                    RowsAheadCase{"searches_between_8", 300, 8, AheadAsking::Jumps},
                    RowsAheadCase{"changes_between_8", 300, 8, AheadAsking::Changes},
                    RowsAheadCase{"changes_between_distinct_8", 1000000, 8, AheadAsking::Changes}),
    [](const testing::TestParamInfo<RowsAheadCase>& I) { return std::string(I.param.Name); });

}  // namespace
}  // namespace wyv::teststorage
