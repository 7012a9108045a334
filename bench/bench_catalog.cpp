// Saving, loading and reloading a catalog of 1,000 base tables, each of 20
// columns and 5 plain indexes (Unicode, newest body version): Save writes
// the body; Load reads it into a fresh catalog; Reload reads it again into
// the catalog that already holds those tables (the catalog manager's
// re-read after another session changed the file), which merges every
// list by ID and keeps the instances. The anchor, in the same run, reads
// the same bytes field by field with a bare TWYVMemoryStream into plain
// structs (one string per stored string, no objects, no checks): the least
// any loader of this format must do. After the runs the ratios load /
// anchor and reload / load of the CPU times are printed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/benchratio.h"
#include "engine/catalog/schema/wyvcatalog.h"
#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/schema/wyvindexcolumn.h"
#include "engine/catalog/schema/wyvschema.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/values/wyvtype.h"

namespace {

using namespace wyv;

constexpr int32_t kTables = 1000;
constexpr int32_t kColumns = 20;
constexpr int32_t kIndexes = 5;

// The timestamp callback returns a constant, so objects that ask for the time get the same value
// in every run. It and the character set are in place before the built-in objects are created.
struct Fixture {
  Fixture() {
    Config.SetCharacterSet(csUnicode);
    Config.OnGetTimestamp = [] { return int64_t(63'900'000'000'123); };
    Config.CreateBuiltInObjects();
  }
  TWYVConfig Config;
};

// Built on first use and kept until exit, because each catalog here is given a pointer to this
// Config and must not outlive it.
Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

// Builds each table completely, columns before indexes, and only then moves it into the schema's
// list; after an Add the local pointer is empty.
void Populate(TWYVCatalog& Catalog, TWYVConfig& Config) {
  TWYVBaseTables& tables = *Catalog.DefaultSchema()->Tables();
  for (int32_t t = 0; t < kTables; ++t) {
    auto table = std::make_unique<TWYVBaseTable>(&Config, &Catalog);
    const std::string tableName = "Table" + std::to_string(t);
    // Widens char by char, which is right only because these names are plain ASCII.
    table->SetName(std::u16string(tableName.begin(), tableName.end()));
    table->SetDescription(u"A table of the benchmark");
    table->CreateSystemColumns();
    table->SetLockSlot(t + 1);
    // Starts at 1 and so adds 19 columns, after those that CreateSystemColumns made.
    for (int32_t c = 1; c < kColumns; ++c) {
      auto column = std::make_unique<TWYVColumn>(&Config, &Catalog);
      const std::string name = "Column" + std::to_string(c);
      column->SetName(std::u16string(name.begin(), name.end()));
      // Types rotate with c: 1 is character (length 40), 2 decimal (scale 2), 3 timestamp, 4
      // integer, 5 character again.
      const int32_t kind = c % 4;
      column->SetDataType(kind == 0 ? tcInteger : kind == 1 ? tcCharacter : kind == 2 ? tcDecimal : tcTimestamp);
      if (kind == 1) column->SetLength(40);
      if (kind == 2) column->SetScale(2);
      table->Columns()->Add(std::move(column));
    }
    for (int32_t i = 0; i < kIndexes; ++i) {
      std::unique_ptr<TWYVConfigObject> object = table->Indexes()->GetNewObject();
      // GetNewObject hands back the base type, so ownership is released and taken up again under
      // the derived type, which the index setters need.
      std::unique_ptr<TWYVIndex> index(static_cast<TWYVIndex*>(object.release()));
      const std::string name = "Index" + std::to_string(i);
      index->SetName(std::u16string(name.begin(), name.end()));
      index->SetIndexType(WYV_INDEX_PLAIN);
      std::unique_ptr<TWYVConfigObject> member = index->IndexColumns()->GetNewObject();
      // Each index has a single member: index 0 takes the column at position 1, index 4 the one at
      // position 5. The columns must already be in the table to be looked up here.
      static_cast<TWYVIndexColumn*>(member.get())->SetSourceColumn(table->Columns()->GetColumn(1 + i));
      index->IndexColumns()->Add(std::move(member));
      table->Indexes()->Add(std::move(index));
    }
    tables.Add(std::move(table));
  }
}

// Saves a populated catalog once and keeps a copy of the bytes, since the stream and its memory go
// away with the lambda. Load, reload and anchor all read this same body, which makes their times
// comparable.
const std::vector<uint8_t>& Body() {
  static const std::vector<uint8_t> body = [] {
    TWYVCatalog catalog(&Shared().Config);
    Populate(catalog, Shared().Config);
    TWYVMemoryStream stream(csUnicode);
    catalog.Save(stream, false);
    return std::vector<uint8_t>(stream.Memory(), stream.Memory() + stream.Size());
  }();
  return body;
}

void Fill(TWYVMemoryStream& Stream) {
  Stream.SetSize(0);
  Stream.Write(Body().data(), int32_t(Body().size()));
  // Writing leaves the position at the end, so the stream is rewound for the reader.
  Stream.Position(0);
}

void BM_Save(benchmark::State& State) {
  TWYVCatalog catalog(&Shared().Config);
  Populate(catalog, Shared().Config);
  TWYVMemoryStream stream(csUnicode);
  for (auto _ : State) {
    // The stream is emptied before each save, so its size after the loop is that of one body,
    // which the byte count below multiplies by the iterations.
    stream.SetSize(0);
    stream.Position(0);
    catalog.Save(stream, false);
    benchmark::DoNotOptimize(stream.Memory());
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * stream.Size());
}
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond);

void BM_Load(benchmark::State& State) {
  TWYVMemoryStream stream(csUnicode);
  for (auto _ : State) {
    State.PauseTiming();
    Fill(stream);
    // The catalog is constructed and destroyed with the clock stopped, so the figure covers Load
    // alone.
    auto catalog = std::make_unique<TWYVCatalog>(&Shared().Config);
    State.ResumeTiming();
    catalog->Load(stream);
    State.PauseTiming();
    // A load that dropped tables would merely look fast; the count turns that into an error.
    if (catalog->DefaultSchema()->Tables()->Count() != kTables) State.SkipWithError("tables missing");
    // Destroyed explicitly while paused; left to the end of the scope, the destructor would run
    // after ResumeTiming and be counted.
    catalog.reset();
    State.ResumeTiming();
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(Body().size()));
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond);

void BM_Reload(benchmark::State& State) {
  TWYVMemoryStream stream(csUnicode);
  TWYVCatalog catalog(&Shared().Config);
  Fill(stream);
  // This first load is not timed. It fills the catalog, so that every load in the loop meets
  // tables that already exist.
  catalog.Load(stream);
  for (auto _ : State) {
    State.PauseTiming();
    Fill(stream);
    State.ResumeTiming();
    catalog.Load(stream);
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(Body().size()));
}
BENCHMARK(BM_Reload)->Unit(benchmark::kMillisecond);

// --- The anchor: the same bytes, field by field ------------------------------------------------

struct BaseFields {
  int32_t ID;
  std::u16string Name, Description;
  bool Hidden, ReadOnly;
};
// Generate, Compute and Default are filled only when the flag Generated, Computed or Defaulted was
// read as true; otherwise they stay empty.
struct ColumnFields {
  BaseFields Base;
  int32_t Type[6];
  bool Required;
  int32_t ErrorCode;
  std::u16string ErrorMessage, Generate, Compute, Default, Origin;
  bool Generated, Identity, DefaultIdentity, Computed, Defaulted, OriginUnique, OriginKey;
  int32_t Seed, Increment, Compression;
};
// Has no BaseFields, because an index column is stored without a name or description.
struct IndexColumnFields {
  int32_t ID, SourceColumnID, Collation;
  bool Hidden, ReadOnly, DefaultCollation, Descending;
};
struct IndexFields {
  BaseFields Base;
  int32_t Type;
  std::vector<IndexColumnFields> Columns;
};
struct TableFields {
  BaseFields Base;
  std::u16string Attributes, Owner;
  int64_t UserVersion;
  std::vector<ColumnFields> Columns;
  std::vector<IndexFields> Indexes;
  int32_t LockSlot;
  uint32_t CheckSum;
  bool Encrypted, Published;
  int32_t Sizes[11];
  int64_t PublishedOn;
  std::u16string PublishID;
};

// The order of the reads is the order of the bytes and cannot be rearranged.
void ReadBase(TWYVMemoryStream& S, BaseFields& B) {
  B.ID = S.ReadInteger();
  S.ReadString(B.Name);
  S.ReadString(B.Description);
  B.Hidden = S.ReadBoolean();
  B.ReadOnly = S.ReadBoolean();
}

// Reads a body of tables of plain columns and plain indexes, without
// grants, triggers or constraints (as Populate makes them); false when
// the bytes do not end where the body does.
bool ReadAnchor(TWYVMemoryStream& S, std::vector<TableFields>& Tables) {
  // Values that are not kept must still be read, to bring the stream to the next field.
  S.ReadCurrency();  // version
  S.ReadInteger();   // LastID
  if (S.ReadInteger() != 1) return false;
  BaseFields schema;
  ReadBase(S, schema);
  std::u16string text;
  S.ReadString(text);  // attributes
  S.ReadString(text);  // owner
  // There is no code here to read a grant, so any count but zero ends the read before the fields
  // get out of step. The other zero checks below work the same way.
  if (S.ReadInteger() != 0) return false;  // grants
  Tables.resize(size_t(S.ReadInteger()));
  for (TableFields& t : Tables) {
    ReadBase(S, t.Base);
    S.ReadString(t.Attributes);
    S.ReadString(t.Owner);
    if (S.ReadInteger() != 0) return false;
    t.UserVersion = S.ReadCurrency();
    t.Columns.resize(size_t(S.ReadInteger()));
    for (ColumnFields& c : t.Columns) {
      ReadBase(S, c.Base);
      for (int32_t& v : c.Type) v = S.ReadInteger();
      c.Required = S.ReadBoolean();
      c.ErrorCode = S.ReadInteger();
      S.ReadString(c.ErrorMessage);
      // The flag is stored and tested in one step, as the string follows in the stream only when
      // the flag is true.
      if ((c.Generated = S.ReadBoolean())) S.ReadString(c.Generate);
      c.Identity = S.ReadBoolean();
      c.DefaultIdentity = S.ReadBoolean();
      c.Seed = S.ReadInteger();
      c.Increment = S.ReadInteger();
      if ((c.Computed = S.ReadBoolean())) S.ReadString(c.Compute);
      if ((c.Defaulted = S.ReadBoolean())) S.ReadString(c.Default);
      c.Compression = S.ReadInteger();
      S.ReadString(c.Origin);
      c.OriginUnique = S.ReadBoolean();
      c.OriginKey = S.ReadBoolean();
    }
    t.Indexes.resize(size_t(S.ReadInteger()));
    for (IndexFields& x : t.Indexes) {
      ReadBase(S, x.Base);
      x.Type = S.ReadInteger();
      x.Columns.resize(size_t(S.ReadInteger()));
      for (IndexColumnFields& k : x.Columns) {
        k.ID = S.ReadInteger();
        k.Hidden = S.ReadBoolean();
        k.ReadOnly = S.ReadBoolean();
        k.SourceColumnID = S.ReadInteger();
        k.Collation = S.ReadInteger();
        k.DefaultCollation = S.ReadBoolean();
        k.Descending = S.ReadBoolean();
      }
    }
    if (S.ReadInteger() != 0) return false;  // triggers
    t.LockSlot = S.ReadInteger();
    t.CheckSum = S.ReadLongWord();
    t.Encrypted = S.ReadBoolean();
    // Sizes is filled in three parts, 0 to 3, 4 to 8 and 9, because other fields lie between them
    // in the stream.
    for (int i = 0; i < 4; ++i) t.Sizes[i] = S.ReadInteger();  // row, page, block, publish block
    if (S.ReadInteger() != 0) return false;                    // constraints
    for (int i = 4; i < 9; ++i) t.Sizes[i] = S.ReadInteger();  // buffers, publish buffer, compression
    t.Published = S.ReadBoolean();
    t.PublishedOn = S.ReadLargeInt();
    S.ReadString(t.PublishID);
    t.Sizes[9] = S.ReadInteger();  // publish type
  }
  for (int i = 0; i < 3; ++i)
    if (S.ReadInteger() != 0) return false;  // views, procedures, functions
  // Bytes left over mean this reader and Save disagree on the layout, so the caller reports an
  // error instead of a meaningless anchor time.
  return S.Available() == 0;
}

void BM_Anchor(benchmark::State& State) {
  TWYVMemoryStream stream(csUnicode);
  for (auto _ : State) {
    State.PauseTiming();
    Fill(stream);
    // A new vector each pass, so the timed read pays for allocating every string and list, as a
    // load into a fresh catalog does.
    std::vector<TableFields> tables;
    State.ResumeTiming();
    if (!ReadAnchor(stream, tables)) State.SkipWithError("the anchor does not read the body as written");
    benchmark::DoNotOptimize(tables.data());
    State.PauseTiming();
    // Frees the strings and nested lists off the clock; only the outer buffer is left for the end
    // of the scope.
    tables.clear();
    State.ResumeTiming();
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(Body().size()));
}
BENCHMARK(BM_Anchor)->Unit(benchmark::kMillisecond);

}  // namespace

// Written out instead of BENCHMARK_MAIN because the reporter has to be kept after the runs to work
// out the ratios.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nCatalog of %d tables x %d columns x %d indexes, body %zu bytes (same run, CPU time):\n", kTables,
              kColumns, kIndexes, Body().size());
  // Each entry holds the numerator, the denominator and a label. The targets are only text:
  // missing one does not change the exit code.
  const char* pairs[][3] = {{"BM_Load", "BM_Anchor", "load / field-by-field anchor (target 3.00 or less)"},
                            {"BM_Reload", "BM_Load", "reload / fresh load (target 2.00 or less)"},
                            {"BM_Save", "BM_Anchor", "save / field-by-field anchor"}};
  for (const auto& p : pairs) {
    double a = 0, b = 0;
    // A pair without both results, as when a filter left one out, is skipped.
    if (!reporter.FindPair(p[0], p[1], a, b)) continue;
    std::printf("  %-10s %8.2f ms  %-10s %8.2f ms  ratio %.2f  %s\n", p[0], a, p[1], b, a / b, p[2]);
  }
  benchmark::Shutdown();
  return 0;
}
