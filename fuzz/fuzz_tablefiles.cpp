// Opens arbitrary images of a rows, BLOB or published-updates file (the
// first byte chooses the kind and whether verification repairs), reads
// them end to end (rows through the rowset navigator, every BLOB chain,
// every published record in order), verifies them with and without repair
// and reads them again. Every failure must be the engine's coded error,
// never a crash, hang or unbounded allocation.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/catalog/schema/wyvcolumns.h"
#include "engine/foundation/streams/wyvcompressmgr.h"
#include "engine/foundation/streams/wyvdigest.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/files/wyvmemfilemgr.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/values/wyvvalue.h"
#include "engine/local/storage/rows/wyvblobfile.h"
#include "engine/local/storage/rows/wyvpublishedfile.h"
#include "engine/local/storage/rows/wyvrowsetnav.h"
#include "engine/local/storage/rows/wyvrowsfile.h"
#include "fuzz/fuzztarget.h"
#include "tests/storage/plaintablefile.h"

namespace {

using namespace wyv;

// A system table (small header areas keep interesting images short) in
// repair, with an identity column and a CLOB.
class Table : public plainstorage::TPlainTable {
 public:
  // The order of the columns matters: ReadRows fetches A as item 1 and the CLOB as item 2, after
  // the hidden __RowID at 0. The two set-up calls come last because they work on the complete
  // list.
  Table() : FColumns(std::make_unique<TWYVColumns>(nullptr, nullptr)) {
    FSystemObject = true;
    FInRepair = true;
    FUpdatingCheckSum = true;
    Add(u"__RowID", tcInteger, subNone)->SetHidden(true);
    TWYVColumn* a = Add(u"A", tcInteger, subNone);
    a->SetIdentity(true);
    Add(u"L", tcLob, subClob);
    FColumns->SetupColumnInformation();
    FColumns->SetupReferencingColumns();
  }
  TWYVColumn* Add(std::u16string_view Name, int32_t DataType, int32_t SubType) {
    auto made = std::make_unique<TWYVColumn>(nullptr, nullptr);
    made->SetName(Name);
    // The ID is taken before the column joins the list, so the three columns get 1, 2 and 3.
    made->SetID(FColumns->Count() + 1);
    made->SetParent(FColumns.get());
    made->SetDataType(DataType);
    made->SetSubType(SubType);
    return FColumns->Add(std::move(made));
  }
  int32_t RowsetRowSize() const override { return FColumns->RowsetRowSize(); }
  TWYVColumns* TableColumns() const override { return FColumns.get(); }
  std::unique_ptr<TWYVColumns> FColumns;
};

class TableFileOwner : public plainstorage::TPlainOwnTableFileOwner<Table>, public TWYVRowsetValuesOwner {
 public:
  // Rows read their CLOB values from the BLOB file of the same image.
  void ReadBlobStream(int32_t RowVersion, int32_t BlockNumber, TWYVMemoryStream& Stream, bool) override {
    // A coded error rather than a null call; ReadRows catches errors of the CLOB value row by row
    // and goes on.
    if (FBlobs == nullptr) RaiseError(601, u"no BLOB file");
    FBlobs->ReadStream(RowVersion, BlockNumber, Stream);
  }
  void WriteBlobStream(int32_t, int32_t&, int32_t&, int32_t, TWYVMemoryStream&) override {}
  void EvaluateComputedColumn(TWYVComputedColumnExpr*, TWYVRowsetRowValues&, TWYVValue&) override {}

  TWYVBlobManager* FBlobs = nullptr;
};

// Bounds every walk, because links in a damaged image can form a loop.
constexpr int32_t MaxSteps = 4096;

// Walks forward, then backward, on one shared step count. If the forward walk ends after 10 rows,
// the backward one may take up to 8182 more steps; after a full 4096 it has 4096 left. Errors
// outside the CLOB read end the whole pass.
void ReadRows(TWYVRowsetManager& Rows) {
  TWYVRowsetNavigator nav(Rows);
  bool changes = false;
  int32_t steps = 0;
  for (bool more = nav.First(changes); more && steps < MaxSteps; more = nav.Next(changes), ++steps) {
    (void)nav.RowValues().Items(1)->AsInteger();
    try {
      (void)nav.RowValues().Items(2)->AsString();
    } catch (const EWYVException&) {
    }
  }
  for (bool more = nav.Last(changes); more && steps < 2 * MaxSteps; more = nav.Prior(changes), ++steps) {
  }
}

// Tries each block number from 1 on its own, so one bad block does not hide those after it.
void ReadBlobs(TWYVBlobManager& Blobs) {
  const int32_t last = std::min(Blobs.LastNumber(), MaxSteps);
  TWYVMemoryStream s(csUnicode);
  for (int32_t n = 1; n <= last; ++n) {
    try {
      TWYVBlobBlock* b = Blobs.GetBlock(n, false, 0);
      // Version and type are copied while the block is held, since it must not be touched after
      // PutBlock. ReadStream then fetches the chain with no block still held here.
      const int32_t version = b->Version();
      const bool first = b->BlockType() == 1;
      Blobs.PutBlock(b);
      if (first) Blobs.ReadStream(version, n, s);
    } catch (const EWYVException&) {
    }
  }
}

void ReadRecords(TWYVPublishedUpdatesManager& Log) {
  TWYVMemoryStream s(csUnicode);
  int32_t block = 1;
  for (int32_t steps = 0; steps < MaxSteps && block <= Log.LastNumber(); ++steps) {
    // ReadStream moves block on to the next record. If it comes back the same or lower, say 5
    // after 5, the walk stops instead of reading in circles.
    const int32_t before = block;
    Log.ReadStream(block, s);
    if (block <= before) break;
  }
}

// Writes the image under the name the manager will open, then reads, verifies twice and reads
// again. A coded error in either read is contained, but one from Open or Verify ends the run.
template <typename M, typename R>
void ExerciseTableFile(TableFileOwner& O, const uint8_t* Data, size_t Size, bool Repair, R&& Read) {
  M file(&O);
  // Must precede FullFileName, so that the image lands where Open looks for it.
  file.SetFileExtension(file.GetDefaultFileExtension());
  std::unique_ptr<TWYVFileStream> s = O.FFiles.CreateFile(file.FullFileName(), false, false, false);
  s->Write(Data, int32_t(Size));
  s->Close();
  try {
    file.Open();
    try {
      Read(file);
    } catch (const EWYVException&) {
    }
    bool found = false;
    file.Verify(found, false);
    found = false;
    // Only this second check may repair, so the first sees the image before any repair.
    file.Verify(found, Repair);
    try {
      Read(file);
    } catch (const EWYVException&) {
    }
  } catch (const EWYVException&) {
  }
}

}  // namespace

WYV_FUZZ_TARGET(fuzz_tablefiles) {
  if (Size < 1 || Size > (1 << 20)) return 0;
  const uint8_t mode = Data[0];
  // The repair bit and the remainder by 3 come from the same byte yet combine freely: 3 is rows
  // without repair, 6 rows with it, 4 BLOBs with it and 5 published updates with it.
  const bool repair = (mode & 4) != 0;
  TableFileOwner owner;
  switch (mode % 3) {
    case 0:
      ExerciseTableFile<TWYVRowsetManager>(owner, Data + 1, Size - 1, repair, [&](TWYVRowsetManager& m) {
        // Set before any row is read, as the navigator's values turn to this owner for BLOB
        // streams.
        m.SetValuesOwner(&owner);
        ReadRows(m);
      });
      break;
    case 1:
      ExerciseTableFile<TWYVBlobManager>(owner, Data + 1, Size - 1, repair, [](TWYVBlobManager& m) { ReadBlobs(m); });
      break;
    default:
      ExerciseTableFile<TWYVPublishedUpdatesManager>(owner, Data + 1, Size - 1, repair,
                                            [](TWYVPublishedUpdatesManager& m) { ReadRecords(m); });
      break;
  }
  return 0;
}
