// Opens arbitrary bytes as an index file of two indexes (the first byte
// chooses their shapes and the page size; then the free-list head, a
// page-count adjustment, the two header records and the pages) and, for
// each index, walks it both ways, searches it, estimates, dumps it, sums
// its space, verifies the file (without and with repair), inserts and
// deletes a key and drops the index. Every failure must be the engine's
// coded error: no crash, hang, unbounded recursion or allocation.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/foundation/streams/wyvcompressmgr.h"
#include "engine/foundation/streams/wyvdigest.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/files/wyvmemfilemgr.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/values/wyvvalue.h"
#include "engine/local/storage/index/wyvindexfileheader.h"
#include "engine/local/storage/index/wyvindexmgr.h"
#include "engine/local/storage/index/wyvindexnav.h"
#include "engine/local/storage/tablefiles/wyvtablefileheader.h"
#include "fuzz/fuzztarget.h"
#include "tests/storage/plaintablefile.h"

namespace {

using namespace wyv;

// A system table (a 1,024-byte header area) in repair, on in-memory files,
// with the 8-page cache floor, so walks evict.
class IndexFileOwner : public plainstorage::TPlainOwnTableFileOwner<> {
 public:
  IndexFileOwner() {
    FSignature.SetAsString(u"fuzz");
    FPassword.SetAsString(u"fuzz");
    FExclusiveLocked = true;
    FTransactionLocked = true;
    plainstorage::TPlainTable& t = PlainTable();
    t.FName = u"fuzz";
    t.FCheckSum = 1;
    t.FSystemObject = true;
    t.FInRepair = true;
    t.FIndexPageSize = 256;
    t.FBlobBlockSize = 512;
    t.FPublishBlockSize = 512;
  }
  int32_t FProgressCalls = 0;
  // A long walk is cancelled after a while, as a user would.
  bool CheckProgressInterval(int32_t) override { return ++FProgressCalls < 100000; }
};

class FuzzIndexes : public TWYVIndexFileTable {
 public:
  std::vector<std::unique_ptr<TWYVIndexKeyDef>> Defs;
  int32_t IndexCount() override { return int32_t(Defs.size()); }
  const TWYVIndexKeyDef& IndexDef(int32_t Index) override { return *Defs.at(size_t(Index)); }
  std::u16string IndexTypeName(int32_t) override { return u"index"; }
  bool RequiresRebuild(int32_t) override { return false; }
  void SetRequiresRebuild(int32_t, bool) override {}
  int32_t LastRowNumber() override { return 1000; }
  void ReportVerification(std::u16string_view) override {}
};

TWYVIndexKeyColumnDef Column(int32_t DataType, int32_t Length = 0, bool Descending = false) {
  TWYVIndexKeyColumnDef c;
  c.DataType = DataType;
  c.Length = Length;
  c.Descending = Descending;
  return c;
}

template <typename F>
void Try(F&& Call) {
  try {
    Call();
  } catch (const EWYVBaseException&) {
  }
}

void ExerciseIndexFile(TWYVIndexManager& M, FuzzIndexes& Indexes, int32_t Index) {
  const TWYVIndexKeyDef& def = Indexes.IndexDef(Index);
  TWYVIndexNavigator nav(M, Index);
  bool changes = false;
  Try([&] {
    int32_t steps = 0;
    for (bool ok = nav.First(changes); ok && !nav.EoF() && steps < 2000; ok = nav.Next(changes)) ++steps;
  });
  Try([&] {
    int32_t steps = 0;
    for (bool ok = nav.Last(changes); ok && !nav.BoF() && steps < 2000; ok = nav.Prior(changes)) ++steps;
  });
  TWYVContainedIndexKeyValues values(def);
  if (def.IsTextIndex()) {
    values.Items(0)->AsString(u"word");
  } else {
    values.Items(0)->AsInteger(7);
  }
  values.SetRowID(def.IsTextIndex() ? 0 : 3);
  Try([&] { nav.Search(values, 0, false, changes); });
  Try([&] { nav.GetRowCountEstimate(values, 0, changes, false); });
  Try([&] { nav.GetNextRowCountEstimate(values, 0, changes, false); });
  Try([&] { nav.GotoSequenceNumber(5, changes); });
  Try([&] { nav.CheckBOFEOF(true, true, changes); });
  Try([&] { nav.Verify(values, 3); });
  Try([&] {
    std::u16string text;
    M.DumpIndex(Index, true, text);
  });
  Try([&] { M.CalculateSpace(Index); });
  Try([&] { M.CalculateSlackSpace(Index); });
  Try([&] { M.CalculateInternalPages(Index); });
  Try([&] { M.SetIndexNumber(Index), M.GetCostForCount(1000); });
  Try([&] { nav.Insert(values, 3); });
  Try([&] { nav.Delete(values, 3); });
}

}  // namespace

WYV_FUZZ_TARGET(fuzz_indexfile) {
  constexpr size_t Fixed = 1 + 4 + 1 + 2 * IndexHeaderRecordSize;
  if (Size < Fixed || Size > 64 * 1024) return 0;
  IndexFileOwner owner;
  owner.PlainTable().FIndexPageSize = (Data[0] & 1) != 0 ? 512 : 256;
  FuzzIndexes indexes;
  if ((Data[0] & 2) != 0) {
    indexes.Defs.push_back(std::make_unique<TWYVIndexKeyDef>(1, u"A", itPlain,
                                                             std::vector{Column(tcInteger), Column(tcInteger)}));
    indexes.Defs.push_back(TWYVIndexKeyDef::TextIndex(1, u"T", 8, 0));
  } else {
    indexes.Defs.push_back(std::make_unique<TWYVIndexKeyDef>(1, u"P", itPrimaryKey, std::vector{Column(tcInteger)}));
    indexes.Defs.push_back(std::make_unique<TWYVIndexKeyDef>(
        1, u"D", itPlain, std::vector{Column(tcInteger, 0, true), Column(tcCharacter, 6)}));
  }
  const int32_t pageSize = owner.PlainTable().FIndexPageSize;
  const size_t pageBytes = Size - Fixed;
  const int32_t pages = int32_t(pageBytes / size_t(pageSize)) + 1;  // the last one zero-padded
  try {
    std::u16string fileName;
    {
      TWYVIndexManager m(&owner, &indexes);
      m.CreateAndOpen();
      fileName = m.FullFileName();
      m.Close();
    }
    // The header's counts and records, then the pages, patched into the file.
    std::unique_ptr<TWYVFileStream> s = owner.FFiles.OpenFile(fileName, false, false, false);
    std::vector<uint8_t> image(size_t(IndexFileSystemHeaderArea) + size_t(pages) * size_t(pageSize), 0);
    s->Seek(0, orBeginning);
    s->Read(image.data(), IndexFileActualHeaderSize(2));
    std::memcpy(image.data() + WYV_TFH_NEXT_FREE_NUMBER, Data + 1, 4);
    const int32_t nextNumber = pages + 1 - int32_t(Data[5] % 3);
    std::memcpy(image.data() + WYV_TFH_NEXT_NUMBER, &nextNumber, 4);
    std::memcpy(image.data() + IndexFileCommonHeaderSize, Data + 6, 2 * IndexHeaderRecordSize);
    std::memcpy(image.data() + IndexFileSystemHeaderArea, Data + Fixed, pageBytes);
    s->SetSize(0);
    s->Seek(0, orBeginning);
    s->Write(image.data(), int32_t(image.size()));
    s->Close();
  } catch (const EWYVBaseException&) {
    return 0;
  }
  TWYVIndexManager m(&owner, &indexes);
  try {
    m.Open();
  } catch (const EWYVBaseException&) {
    return 0;
  }
  for (int32_t i = 0; i < 2; ++i) ExerciseIndexFile(m, indexes, i);
  Try([&] {
    bool found = false;
    m.Verify(found, false);
  });
  Try([&] {
    bool found = false;
    m.Verify(found, true);
  });
  Try([&] { m.DropIndex(1); });
  Try([&] { m.DropIndex(0); });
  Try([&] { m.Close(); });
  return 0;
}
