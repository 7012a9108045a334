// Searching one full 4,096-byte index page, against std::lower_bound over
// the same keys in a std::vector in the same run: Integer keys of a primary
// key (453 per page) and VarChar(20) keys of a plain index in a Unicode page
// (77 per page). The page search prepares the search values and bisects
// over the slots in place; the text anchor compares with the same collation
// routine (locale 0), a second one with std::u16string's operator<. Every
// loop chains its searches (the next target depends on the position found),
// as a tree descent does, so both sides are measured as the time of one
// search rather than of many overlapped ones. After the runs, the ratios
// page / anchor of the CPU times are printed.
//
// The trees: 1,000,000 random Integer keys and 200,000 random VarChar(20)
// keys of a plain index (row IDs 1, 2, ...) in an index file on 4,096-byte
// pages held in memory, inserted, looked up one by one in another random
// order (Search) and scanned in order (First, Next), against a
// std::multimap of the same keys and values in the same run. Each runs
// with a cache that holds the tree and with the default 64 KiB cache (16
// pages), which shows what eviction costs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/benchratio.h"
#include "engine/foundation/text/wyvcollation.h"
#include "engine/foundation/streams/wyvcompressmgr.h"
#include "engine/foundation/streams/wyvdigest.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/files/wyvmemfilemgr.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/values/wyvvalue.h"
#include "engine/local/storage/index/wyvindexkey.h"
#include "engine/local/storage/index/wyvindexkeyvalues.h"
#include "engine/local/storage/index/wyvindexpage.h"
#include "engine/local/storage/index/wyvindexfiletable.h"
#include "engine/local/storage/index/wyvindexmgr.h"
#include "engine/local/storage/index/wyvindexnav.h"
#include "tests/storage/plaintablefile.h"

using namespace wyv;

namespace {

// Times single searches in one index page, and whole insert, lookup and scan runs over index
// trees, each beside a standard-library counterpart. IntegerPage and TextPage fill a page once and
// keep it, and the std::lower_bound anchors take their key count from that page and their targets
// from the same helper. The tree and map benchmarks draw on Keys(), and BuiltTree keeps finished
// trees for the lookups and scans. After the runs main finds the results by name, so registered
// names, arguments and iteration counts must agree with the strings it uses.
constexpr int32_t kPageSize = 4096;
// The loops pick entry i % kTargets, so every vector of targets, values or probes needs this many
// entries.
constexpr size_t kTargets = 1024;

// Lets a page exist without an index file: it supplies the index definition and buffer size,
// ignores the key-count notifications and turns a corruption report into an exception. It keeps
// only a reference to the definition, which must outlive it.
class BenchOwner : public TWYVIndexPageOwner {
 public:
  explicit BenchOwner(const TWYVIndexKeyDef& Index) : FIndex(Index) {}
  const TWYVIndexKeyDef& GetActiveIndex() override { return FIndex; }
  int32_t GetBufferSize() override { return kPageSize; }
  void IncExternalKeys() override {}
  void DecExternalKeys() override {}
  void IncInternalKeys() override {}
  void DecInternalKeys() override {}
  [[noreturn]] void RaiseCorruptError(std::u16string_view Msg) override {
    RaiseError(WYV_ERR_CORRUPT, SCorruptError, {u"table", u"B", Msg});
  }

 private:
  const TWYVIndexKeyDef& FIndex;
};

TWYVIndexKeyColumnDef Column(int32_t DataType, int32_t Length) {
  TWYVIndexKeyColumnDef c;
  c.DataType = DataType;
  c.Length = Length;
  return c;
}

// A full external page of Index with keys made by MakeKey(i), i = 0, 1, ...
struct FullPage {
  template <typename MakeKey>
  FullPage(std::unique_ptr<TWYVIndexKeyDef> Def, MakeKey Make)
      : Index(std::move(Def)),
        Owner(*Index),
        Buffer(size_t(TWYVIndexPage::RequiredCapacity(kPageSize, *Index)), 0),
        Page(Owner, Buffer),
        Key(*Index) {
    Page.Initialize();
    TWYVContainedIndexKeyValues values(*Index);
    // The size is tested before each insert, so the loop ends after the first key that takes the
    // total past kPageSize, and that key stays on the page.
    for (int32_t i = 0; Page.TotalPageSize() + Page.KeyStreamSize() + Page.RowStreamSize() <= kPageSize; ++i) {
      Make(*values.Items(0), i);
      values.SetRowID(i + 1);
      Page.InsertKey(values, i + 1, Key);
    }
  }
  // Members are initialized in this order: Owner, the size of Buffer, Page and Key all depend on
  // the definition held here, and Page also on Owner and Buffer. Moving one of them changes what
  // the constructor reads.
  std::unique_ptr<TWYVIndexKeyDef> Index;
  BenchOwner Owner;
  std::vector<uint8_t> Buffer;
  TWYVIndexPage Page;
  TWYVIndexKey Key;
};

std::u16string TextKey(int32_t I) {
  std::u16string s = u"customer-";
  const std::u16string digits = u"0123456789";
  for (int32_t d = 100000; d > 0; d /= 10) s += digits[size_t(I / d % 10)];
  return s;
}

// Targets over the key range and just outside it, present and absent.
std::vector<int32_t> Targets(int32_t KeyCount) {
  std::mt19937 rng(42);
  std::vector<int32_t> out(kTargets);
  // With 453 keys the remainder is 0 to 907 and the target -1 to 906. The keys are the even
  // numbers 0 to 904, so odd targets are absent, -1 lies below the first key, and 905 and 906 lie
  // above the last.
  for (int32_t& t : out) t = int32_t(rng() % uint32_t(2 * KeyCount + 2)) - 1;
  return out;
}

FullPage& IntegerPage() {
  static FullPage page(std::make_unique<TWYVIndexKeyDef>(1, u"PK", itPrimaryKey, std::vector{Column(tcInteger, 0)}),
                       [](TWYVValue& V, int32_t I) { V.AsInteger(2 * I); });
  return page;
}

FullPage& TextPage() {
  // Uses the same even numbering as the integer page, so one target generator serves both:
  // customer-000000, customer-000002 and so on.
  static FullPage page(
      std::make_unique<TWYVIndexKeyDef>(1, u"IX", itPlain, std::vector{Column(tcCharacter, 20)}),
      [](TWYVValue& V, int32_t I) { V.AsString(TextKey(2 * I)); });
  return page;
}

void BM_PageSearchInteger(benchmark::State& State) {
  FullPage& page = IntegerPage();
  const std::vector<int32_t> targets = Targets(page.Page.KeyCount());
  // All search values are built before the loop, so their allocation and conversion are not timed.
  std::vector<std::unique_ptr<TWYVContainedIndexKeyValues>> values;
  for (int32_t t : targets) {
    values.push_back(std::make_unique<TWYVContainedIndexKeyValues>(*page.Index));
    values.back()->Items(0)->AsInteger(t);
  }
  size_t i = 0;
  for (auto _ : State) {
    page.Page.SearchPartial(*values[i % kTargets], 0, false, page.Key, false);
    // The step is 1 or 2, depending on whether the position found is even or odd: from i = 5,
    // position 8 leads to 6 and position 7 leads to 7.
    i += 1 + size_t(page.Key.KeyIndex() & 1);
  }
  benchmark::DoNotOptimize(i);
  State.counters["keys"] = page.Page.KeyCount();
}
BENCHMARK(BM_PageSearchInteger);

// The same searches with the values prepared beforehand, as a descent
// prepares them once for all its levels: the bisection alone.
void BM_PageSearchIntegerPrepared(benchmark::State& State) {
  FullPage& page = IntegerPage();
  const std::vector<int32_t> targets = Targets(page.Page.KeyCount());
  std::vector<std::unique_ptr<TWYVContainedIndexKeyValues>> values;
  std::vector<TWYVIndexKeyProbe> probes(kTargets);
  for (size_t t = 0; t < kTargets; ++t) {
    values.push_back(std::make_unique<TWYVContainedIndexKeyValues>(*page.Index));
    values.back()->Items(0)->AsInteger(targets[t]);
    // Each probe is prepared from the value at the same subscript; the loop must pass that
    // matching pair to ShareProbe and SearchPartial.
    probes[t].Prepare(page.Index->Comparator(), *values.back(), 0, false);
  }
  size_t i = 0;
  for (auto _ : State) {
    page.Key.ShareProbe(&probes[i % kTargets]);
    page.Page.SearchPartial(*values[i % kTargets], 0, false, page.Key, false);
    i += 1 + size_t(page.Key.KeyIndex() & 1);
  }
  // The page and its Key are static and live on after this function, while the probes are local.
  // Without this reset Key would be left with a pointer to a destroyed probe.
  page.Key.ShareProbe(nullptr);
  benchmark::DoNotOptimize(i);
}
BENCHMARK(BM_PageSearchIntegerPrepared);

void BM_LowerBoundInteger(benchmark::State& State) {
  // The count comes from the page itself, so the vector holds the same keys 0, 2, 4, ... and
  // Targets, with its fixed seed, returns the same sequence as for the page search.
  const int32_t count = IntegerPage().Page.KeyCount();
  std::vector<int32_t> keys(static_cast<size_t>(count), 0);
  for (int32_t i = 0; i < count; ++i) keys[size_t(i)] = 2 * i;
  const std::vector<int32_t> targets = Targets(count);
  size_t i = 0;
  for (auto _ : State) {
    const auto it = std::lower_bound(keys.begin(), keys.end(), targets[i % kTargets]);
    i += 1 + size_t((it - keys.begin()) & 1);
  }
  benchmark::DoNotOptimize(i);
}
BENCHMARK(BM_LowerBoundInteger);

void BM_PageSearchVarChar(benchmark::State& State) {
  FullPage& page = TextPage();
  const std::vector<int32_t> targets = Targets(page.Page.KeyCount());
  std::vector<std::unique_ptr<TWYVContainedIndexKeyValues>> values;
  for (int32_t t : targets) {
    values.push_back(std::make_unique<TWYVContainedIndexKeyValues>(*page.Index));
    // Targets can return -1, for which TextKey would index digits with a negative remainder. The
    // clamp turns it into a search for the first key, so no text target lies below the range.
    values.back()->Items(0)->AsString(TextKey(std::max(t, 0)));
  }
  size_t i = 0;
  for (auto _ : State) {
    page.Page.SearchPartial(*values[i % kTargets], 0, false, page.Key, false);
    i += 1 + size_t(page.Key.KeyIndex() & 1);
  }
  benchmark::DoNotOptimize(i);
  State.counters["keys"] = page.Page.KeyCount();
}
BENCHMARK(BM_PageSearchVarChar);

// Rebuilds the keys of TextPage in page order. They ascend, as std::lower_bound requires of its
// range.
std::vector<std::u16string> TextKeys() {
  const int32_t count = TextPage().Page.KeyCount();
  std::vector<std::u16string> keys;
  for (int32_t i = 0; i < count; ++i) keys.push_back(TextKey(2 * i));
  return keys;
}

void BM_LowerBoundVarChar(benchmark::State& State) {
  const std::vector<std::u16string> keys = TextKeys();
  std::vector<std::u16string> targets;
  for (int32_t t : Targets(int32_t(keys.size()))) targets.push_back(TextKey(std::max(t, 0)));
  size_t i = 0;
  for (auto _ : State) {
    const auto it = std::lower_bound(keys.begin(), keys.end(), targets[i % kTargets],
                                     [](const std::u16string& A, const std::u16string& B) {
                                       // The routine gives a three-way result; below zero means A
                                       // sorts before B, which is the strict ordering
                                       // std::lower_bound expects.
                                       return CompareWithCollation(0, A, B, false, 0) < 0;
                                     });
    i += 1 + size_t((it - keys.begin()) & 1);
  }
  benchmark::DoNotOptimize(i);
}
BENCHMARK(BM_LowerBoundVarChar);

void BM_LowerBoundVarCharCodeUnits(benchmark::State& State) {
  const std::vector<std::u16string> keys = TextKeys();
  std::vector<std::u16string> targets;
  for (int32_t t : Targets(int32_t(keys.size()))) targets.push_back(TextKey(std::max(t, 0)));
  size_t i = 0;
  for (auto _ : State) {
    // Without a comparator this compares UTF-16 code units. The keys differ only in their
    // zero-padded digits, so they are sorted in this order too.
    const auto it = std::lower_bound(keys.begin(), keys.end(), targets[i % kTargets]);
    i += 1 + size_t((it - keys.begin()) & 1);
  }
  benchmark::DoNotOptimize(i);
}
BENCHMARK(BM_LowerBoundVarCharCodeUnits);


// ---- Trees ---------------------------------------------------------------------------------

constexpr int32_t kIntegerKeys = 1000000;
constexpr int32_t kTextKeys = 200000;
constexpr int32_t kDefaultCache = 65536;

// One session holding the table exclusively (no change checks; the cache
// writes when it is full), on in-memory files.
class BenchFileOwner : public plainstorage::TPlainOwnTableFileOwner<> {
 public:
  BenchFileOwner() {
    FSignature.SetAsString(u"bench");
    FPassword.SetAsString(u"bench");
    FExclusiveLocked = true;
    FTransactionLocked = true;
    plainstorage::TPlainTable& t = PlainTable();
    t.FName = u"bench";
    t.FCheckSum = 1;
    t.FIndexPageSize = kPageSize;
    t.FBlobBlockSize = 512;
    t.FPublishBlockSize = 512;
    // Only a starting value: Tree sets the size again for its own cache choice before it opens the
    // manager.
    t.FMaxIndexBufferSize = kDefaultCache;
  }
};

// Describes exactly one index, so the index number passed in is ignored. A rebuild is never
// reported as needed, and a request to mark one is dropped.
class BenchIndexes : public TWYVIndexFileTable {
 public:
  explicit BenchIndexes(std::unique_ptr<TWYVIndexKeyDef> Def) : FDef(std::move(Def)) {}
  int32_t IndexCount() override { return 1; }
  const TWYVIndexKeyDef& IndexDef(int32_t) override { return *FDef; }
  std::u16string IndexTypeName(int32_t) override { return u"index"; }
  bool RequiresRebuild(int32_t) override { return false; }
  void SetRequiresRebuild(int32_t, bool) override {}
  // No table stands behind the index, so the largest 32-bit number is given as the last row; the
  // row numbers inserted here end at 1,000,000.
  int32_t LastRowNumber() override { return INT32_MAX; }
  void ReportVerification(std::u16string_view) override {}
  std::unique_ptr<TWYVIndexKeyDef> FDef;
};

// The keys of the two trees, made once: a random order to insert and
// another to look up.
struct TreeKeys {
  std::vector<int32_t> Ints;
  std::vector<std::u16string> Texts;
  std::vector<int32_t> LookupOrder;
  std::vector<int32_t> TextLookupOrder;
  TreeKeys() {
    // A single generator with a fixed seed feeds the integers, the texts and then both shuffles.
    // Adding or moving a draw changes everything generated after it.
    std::mt19937 rng(7);
    Ints.resize(kIntegerKeys);
    // The mask clears the sign bit, so keys run from 0 to 2147483647. Nothing removes duplicates:
    // a million draws from that range should hold a couple of hundred equal pairs, which the plain
    // index and the multimap have to accept.
    for (int32_t& k : Ints) k = int32_t(rng() & 0x7FFFFFFF);
    const std::u16string letters = u"abcdefghijklmnopqrstuvwxyz";
    Texts.resize(kTextKeys);
    for (std::u16string& t : Texts) {
      // The remainder is 0 to 12, so texts have 8 to 20 letters and the longest just fills the
      // VarChar(20) column.
      const size_t length = 8 + rng() % 13;
      for (size_t i = 0; i < length; ++i) t += letters[rng() % 26];
    }
    LookupOrder.resize(kIntegerKeys);
    for (int32_t i = 0; i < kIntegerKeys; ++i) LookupOrder[size_t(i)] = i;
    // Shuffles subscripts rather than keys, so a lookup can still derive the row ID from the
    // subscript.
    std::shuffle(LookupOrder.begin(), LookupOrder.end(), rng);
    TextLookupOrder.resize(kTextKeys);
    for (int32_t i = 0; i < kTextKeys; ++i) TextLookupOrder[size_t(i)] = i;
    std::shuffle(TextLookupOrder.begin(), TextLookupOrder.end(), rng);
  }
};

const TreeKeys& Keys() {
  static TreeKeys keys;
  return keys;
}

// An index file with one tree of the Integer or the VarChar keys.
struct Tree {
  Tree(bool Text, bool WholeCache)
      : Indexes(std::make_unique<TWYVIndexKeyDef>(
            1, u"IX", itPlain, std::vector{Text ? Column(tcCharacter, 20) : Column(tcInteger, 0)})),
        Manager(&Owner, &Indexes),
        Values(*Indexes.FDef) {
    // Set before the manager opens, so the file is opened with its final cache limit: 1 GiB for
    // the whole tree, or 65536 bytes.
    Owner.PlainTable().FMaxIndexBufferSize = WholeCache ? 1 << 30 : kDefaultCache;
    Manager.CreateAndOpen();
    Manager.CreateIndex(0);
    // Created last, because the navigator refers to index 0, which CreateIndex has only just made.
    Navigator = std::make_unique<TWYVIndexNavigator>(Manager, 0);
    IsText = Text;
  }
  void Set(int32_t I) {
    if (IsText) {
      Values.Items(0)->AsString(Keys().Texts[size_t(I)]);
    } else {
      Values.Items(0)->AsInteger(Keys().Ints[size_t(I)]);
    }
    Values.SetRowID(I + 1);
  }
  void InsertAll() {
    const int32_t n = IsText ? kTextKeys : kIntegerKeys;
    for (int32_t i = 0; i < n; ++i) {
      Set(i);
      // The row number passed here equals the row ID set by Set and the value BuildMap stores, so
      // tree and multimap hold the same pairs.
      Navigator->Insert(Values, i + 1);
    }
  }
  // Manager holds pointers to Owner and Indexes, and Navigator works on Manager. Destruction runs
  // in reverse, so each object goes before those it uses.
  BenchFileOwner Owner;
  BenchIndexes Indexes;
  TWYVIndexManager Manager;
  TWYVContainedIndexKeyValues Values;
  std::unique_ptr<TWYVIndexNavigator> Navigator;
  bool IsText = false;
};

Tree& BuiltTree(bool Text, bool WholeCache) {
  // One slot for each key kind and cache size, filled on first request and kept until the program
  // ends. Lookup and scan with equal arguments therefore share a tree, and since both call this
  // before their State loop, building it is not timed.
  static std::unique_ptr<Tree> trees[2][2];
  std::unique_ptr<Tree>& t = trees[Text][WholeCache];
  if (t == nullptr) {
    t = std::make_unique<Tree>(Text, WholeCache);
    t->InsertAll();
  }
  return *t;
}

// Arguments: 0 Integer / 1 VarChar; 1 a cache that holds the tree / 0 the default.
void BM_TreeInsert(benchmark::State& State) {
  const bool text = State.range(0) != 0, whole = State.range(1) != 0;
  for (auto _ : State) {
    // Creating the empty file and tree is kept out of the measurement, as is tearing it down
    // below; only InsertAll is timed.
    State.PauseTiming();
    auto tree = std::make_unique<Tree>(text, whole);
    State.ResumeTiming();
    tree->InsertAll();
    State.PauseTiming();
    tree.reset();
    State.ResumeTiming();
  }
}
// One iteration is already a complete build, so the count is fixed at 1. It becomes part of the
// reported name, as in BM_TreeInsert/0/1/iterations:1, which main spells out again.
BENCHMARK(BM_TreeInsert)->Args({0, 1})->Args({1, 1})->Args({0, 0})->Args({1, 0})->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_TreeLookup(benchmark::State& State) {
  const bool text = State.range(0) != 0, whole = State.range(1) != 0;
  Tree& tree = BuiltTree(text, whole);
  const std::vector<int32_t>& order = text ? Keys().TextLookupOrder : Keys().LookupOrder;
  int64_t found = 0;
  bool changes = false;
  for (auto _ : State) {
    for (int32_t i : order) {
      tree.Set(i);
      // Has to follow Set, which loads the row ID as well: the search is meant to go by the one
      // key column.
      tree.Values.SetCount(1);
      found += tree.Navigator->Search(tree.Values, 0, false, changes) == 0 ? 1 : 0;
    }
  }
  benchmark::DoNotOptimize(found);
  // Every key looked up was inserted, so anything less than one hit per lookup makes the timing
  // meaningless and the run is marked as failed.
  if (found != int64_t(order.size()) * State.iterations()) State.SkipWithError("a key was not found");
}
BENCHMARK(BM_TreeLookup)->Args({0, 1})->Args({1, 1})->Args({0, 0})->Args({1, 0})->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_TreeScan(benchmark::State& State) {
  const bool text = State.range(0) != 0, whole = State.range(1) != 0;
  Tree& tree = BuiltTree(text, whole);
  int64_t sum = 0, count = 0;
  bool changes = false;
  for (auto _ : State) {
    TWYVIndexNavigator& nav = *tree.Navigator;
    // A step that returns false ends the scan just as the end of the index does; the count check
    // after the loop tells a scan cut short from a complete one.
    for (bool ok = nav.First(changes); ok && !nav.EoF(); ok = nav.Next(changes)) {
      sum += nav.RowNumber();
      ++count;
    }
  }
  benchmark::DoNotOptimize(sum);
  // Three iterations over the integer tree must visit 3,000,000 entries in all.
  if (count != int64_t(text ? kTextKeys : kIntegerKeys) * State.iterations()) State.SkipWithError("scan count");
}
BENCHMARK(BM_TreeScan)->Args({0, 1})->Args({1, 1})->Args({0, 0})->Args({1, 0})->Iterations(3)->Unit(benchmark::kMillisecond);

template <typename K>
std::multimap<K, int32_t> BuildMap(const std::vector<K>& Source) {
  std::multimap<K, int32_t> m;
  // Values count from 1 like the row IDs in the tree: the first key gets 1.
  for (size_t i = 0; i < Source.size(); ++i) m.emplace(Source[i], int32_t(i + 1));
  return m;
}

template <typename K>
void MapInsert(benchmark::State& State, const std::vector<K>& Source) {
  for (auto _ : State) {
    auto m = std::make_unique<std::multimap<K, int32_t>>();
    for (size_t i = 0; i < Source.size(); ++i) m->emplace(Source[i], int32_t(i + 1));
    benchmark::DoNotOptimize(m->size());
    // Freeing the map's nodes is excluded, to match the untimed teardown in BM_TreeInsert.
    State.PauseTiming();
    m.reset();
    State.ResumeTiming();
  }
}

template <typename K>
void MapLookup(benchmark::State& State, const std::vector<K>& Source, const std::vector<int32_t>& Order) {
  // Built once per key type, before the timed loop, from the Source of the first call. A later
  // call with another vector of the same type would still search the first map.
  static const std::multimap<K, int32_t> m = BuildMap(Source);
  // Only the key is compared, so with duplicates the first equal entry counts as a hit. Order must
  // index into Source: each key is then in the map, and lower_bound never returns end(), which
  // must not be dereferenced.
  int64_t found = 0;
  for (auto _ : State)
    for (int32_t i : Order) found += m.lower_bound(Source[size_t(i)])->first == Source[size_t(i)] ? 1 : 0;
  benchmark::DoNotOptimize(found);
}

template <typename K>
void MapScan(benchmark::State& State, const std::vector<K>& Source) {
  // This static belongs to MapScan alone; it is a second map beside the one in MapLookup.
  static const std::multimap<K, int32_t> m = BuildMap(Source);
  int64_t sum = 0;
  for (auto _ : State)
    for (const auto& p : m) sum += p.second;
  // Using the sum keeps the compiler from dropping the traversal.
  benchmark::DoNotOptimize(sum);
}

void BM_MapInsert(benchmark::State& State) {
  if (State.range(0) != 0) MapInsert(State, Keys().Texts); else MapInsert(State, Keys().Ints);
}
BENCHMARK(BM_MapInsert)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_MapLookup(benchmark::State& State) {
  if (State.range(0) != 0) MapLookup(State, Keys().Texts, Keys().TextLookupOrder);
  else MapLookup(State, Keys().Ints, Keys().LookupOrder);
}
BENCHMARK(BM_MapLookup)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_MapScan(benchmark::State& State) {
  if (State.range(0) != 0) MapScan(State, Keys().Texts); else MapScan(State, Keys().Ints);
}
BENCHMARK(BM_MapScan)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The reporter must outlive the run, because the tables below are read from it once all
  // benchmarks have finished.
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const char* pairs[][2] = {{"BM_PageSearchInteger", "BM_LowerBoundInteger"},
                            {"BM_PageSearchIntegerPrepared", "BM_LowerBoundInteger"},
                            {"BM_PageSearchVarChar", "BM_LowerBoundVarChar"},
                            {"BM_PageSearchVarChar", "BM_LowerBoundVarCharCodeUnits"}};
  std::printf("\nPage search against std::lower_bound (same run):\n");
  for (const auto& p : pairs) {
    double a = 0, b = 0;
    // A pair with no results, for example after a benchmark filter on the command line, is left
    // out of the table.
    if (!reporter.FindPair(p[0], p[1], a, b)) continue;
    // The ratio is page time over anchor time: 60 ns against 40 ns prints 1.50, so above 1 the
    // page search is the slower side.
    std::printf("  %-30s %8.1f ns  %-30s %8.1f ns  ratio %.2f (CPU time)\n", p[0], a, p[1], b, a / b);
  }
  std::printf("\nTrees against std::multimap (same keys, same run; CPU time of the whole run):\n");
  const char* ops[] = {"Insert", "Lookup", "Scan"};
  const char* kinds[] = {"Integer x 1,000,000", "VarChar(20) x 200,000"};
  const char* caches[] = {"default 64 KiB cache", "cache holding the tree"};
  for (const char* op : ops)
    for (int kind = 0; kind < 2; ++kind)
      for (int whole = 1; whole >= 0; --whole) {
        // Follows the library's naming of function, arguments and iteration count, giving for
        // example BM_TreeScan/1/0/iterations:3. If a registration changes its arguments or
        // iterations without this string, its line silently disappears.
        const std::string tree = std::string("BM_Tree") + op + "/" + std::to_string(kind) + "/" + std::to_string(whole) +
                                 (std::string(op) == "Scan" ? "/iterations:3" : "/iterations:1");
        // The map has no cache argument, so the same map run is set against both cache sizes of
        // the tree.
        const std::string map = std::string("BM_Map") + op + "/" + std::to_string(kind) +
                                (std::string(op) == "Scan" ? "/iterations:3" : "/iterations:1");
        double a = 0, b = 0;
        if (!reporter.FindPair(tree, map, a, b)) continue;
        std::printf("  %-6s %-22s %-24s tree %9.1f ms  multimap %9.1f ms  ratio %.2f\n", op, kinds[kind],
                    caches[whole], a, b, a / b);
      }
  benchmark::Shutdown();
  return 0;
}
