// Loads arbitrary bytes as an index page of one of four index shapes (the
// first byte chooses: unique Integer; VarChar(6), Integer descending;
// ANSI VarChar(5) in code page 932 and Float; a text index) and, when the
// header is accepted, reads every entry, runs every search, the read-ahead,
// an insertion and a deletion, a split and a merge back. Every failure must
// be the engine's coded error; nothing may read or write outside the page.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/values/wyvvalue.h"
#include "engine/local/storage/index/wyvindexkey.h"
#include "engine/local/storage/index/wyvindexkeyvalues.h"
#include "engine/local/storage/index/wyvindexpage.h"
#include "fuzz/fuzztarget.h"

namespace {

using namespace wyv;

constexpr int32_t PageSize = 512;

class IndexPageOwner : public TWYVIndexPageOwner {
 public:
  explicit IndexPageOwner(const TWYVIndexKeyDef& Index) : FIndex(Index) {}
  const TWYVIndexKeyDef& GetActiveIndex() override { return FIndex; }
  int32_t GetBufferSize() override { return PageSize; }
  void IncExternalKeys() override {}
  void DecExternalKeys() override {}
  void IncInternalKeys() override {}
  void DecInternalKeys() override {}
  [[noreturn]] void RaiseCorruptError(std::u16string_view Msg) override {
    RaiseError(WYV_ERR_CORRUPT, SCorruptError, {u"table", u"F", Msg});
  }

 private:
  const TWYVIndexKeyDef& FIndex;
};

TWYVIndexKeyColumnDef Col(int32_t DataType, int32_t SubType, int32_t Length, bool Descending, int32_t Collation) {
  TWYVIndexKeyColumnDef c;
  c.DataType = DataType;
  c.SubType = SubType;
  c.Length = Length;
  c.Descending = Descending;
  c.Collation = Collation;
  return c;
}

std::unique_ptr<TWYVIndexKeyDef> MakeIndex(uint8_t Choice) {
  switch (Choice % 4) {
    case 0: return std::make_unique<TWYVIndexKeyDef>(1, u"PK", itPrimaryKey, std::vector{Col(tcInteger, 0, 0, false, 0)});
    case 1:
      return std::make_unique<TWYVIndexKeyDef>(
          1, u"IX", itPlain, std::vector{Col(tcCharacter, subNone, 6, false, 0), Col(tcInteger, 0, 0, true, 0)});
    case 2:
      return std::make_unique<TWYVIndexKeyDef>(
          0, u"AX", itUnique, std::vector{Col(tcCharacter, subNone, 5, false, 0x0411), Col(tcFloat, 0, 0, false, 0)});
    default: return TWYVIndexKeyDef::TextIndex(1, u"TX", 4, 0);
  }
}

void ExerciseIndexPage(TWYVIndexPage& Page, std::vector<uint8_t>& Spare, IndexPageOwner& Owner, uint8_t Seed) {
  const TWYVIndexKeyDef& def = Page.OwnerIndex();
  TWYVIndexKey key(def, &Page);
  // Every entry, every value.
  if (Page.KeyCount() > 0) {
    key.First();
    do {
      for (int32_t i = 0; i < key.Count(); ++i) {
        TWYVValue* v = key.Items(i);
        if (!v->Null()) (void)v->AsString();
      }
      (void)key.GetRowID();
      (void)key.Number();
    } while (key.Next());
  }
  TWYVContainedIndexKeyValues search(def);
  for (int32_t i = 0; i < search.Count(); ++i) {
    TWYVValue* v = search.Items(i);
    if (v->DataType() == tcCharacter) {
      v->AsString(Seed % 2 ? u"m" : u"0");
    } else if (v->DataType() == tcFloat) {
      v->AsDouble(Seed / 3.0);
    } else if (Seed % 5 != 0) {
      v->AsInteger(Seed);
    }
  }
  // Sometimes a leading-column search.
  if (Seed % 7 == 0) search.SetCount(1);
  search.SetRowID(Seed);
  const auto guarded = [](auto&& Call) {
    try {
      Call();
    } catch (const EWYVException&) {
    }
  };
  guarded([&] { Page.Search(search, true, key); });
  guarded([&] { Page.SearchPartial(search, 1, Seed % 2 == 0, key, false); });
  guarded([&] { Page.SearchNext(search, false, key); });
  guarded([&] { Page.SearchNextPartial(search, 2, Seed % 2 == 1, key, true); });
  guarded([&] { Page.SearchRangeStartKey(search, key); });
  guarded([&] { Page.SearchRangeEndKey(search, key); });
  guarded([&] { Page.SearchKey(search, key); });
  guarded([&] { Page.GetReadAhead(key, 1 + Seed % 2, 16); });
  // A change, then a split and a merge back.
  if (Page.TotalPageSize() + Page.KeyStreamSize() + Page.RowStreamSize() <= PageSize) {
    guarded([&] {
      Page.InsertKey(search, 77, key);
      if (Page.SearchKey(search, key) == 0) Page.DeleteKey(key);
    });
  }
  if (Page.KeyCount() >= 2) {
    TWYVIndexPage other(Owner, Spare);
    other.Initialize();
    other.SetPageType(Page.PageType());
    Page.Split(other);
    if (Page.CanMerge(other)) other.Merge(Page, 0);
  }
}

}  // namespace

WYV_FUZZ_TARGET(fuzz_indexpage) {
  if (Size < 2) return 0;
  const std::unique_ptr<TWYVIndexKeyDef> def = MakeIndex(Data[0]);
  IndexPageOwner owner(*def);
  const size_t capacity = size_t(TWYVIndexPage::RequiredCapacity(PageSize, *def));
  // The image fills the page; the slack after it stays zero.
  std::vector<uint8_t> buffer(capacity, 0), spare(capacity, 0);
  std::memcpy(buffer.data(), Data + 2, std::min(Size - 2, size_t(PageSize)));
  TWYVIndexPage page(owner, buffer);
  try {
    page.Load();
  } catch (const EWYVException&) {
    return 0;
  }
  ExerciseIndexPage(page, spare, owner, Data[1]);
  return 0;
}
