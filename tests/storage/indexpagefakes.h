// Test stand-ins for what owns index pages: TestIndexOwner answers the page
// size and the active index, counts the key statistics and raises the
// file's corrupt error as table "T"; TestPage owns a page buffer of the
// required capacity with its TWYVIndexPage. Helpers build index
// definitions, search values and read a page's entries back.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <string>
#include <vector>

#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/values/wyvvalue.h"
#include "engine/local/storage/index/wyvindexkey.h"
#include "engine/local/storage/index/wyvindexkeydef.h"
#include "engine/local/storage/index/wyvindexkeyvalues.h"
#include "engine/local/storage/index/wyvindexpage.h"

namespace storagetest {

using namespace wyv;

class TestIndexOwner : public TWYVIndexPageOwner {
 public:
  TestIndexOwner(const TWYVIndexKeyDef& Index, int32_t BufferSize) : FIndex(&Index), FBufferSize(BufferSize) {}
  const TWYVIndexKeyDef& GetActiveIndex() override { return *FIndex; }
  int32_t GetBufferSize() override { return FBufferSize; }
  void IncExternalKeys() override { ++ExternalKeys; }
  void DecExternalKeys() override { --ExternalKeys; }
  void IncInternalKeys() override { ++InternalKeys; }
  void DecInternalKeys() override { --InternalKeys; }
  [[noreturn]] void RaiseCorruptError(std::u16string_view Msg) override {
    RaiseError(WYV_ERR_CORRUPT, SCorruptError, {u"table", u"T", Msg});
  }
  void SetActiveIndex(const TWYVIndexKeyDef& Index) { FIndex = &Index; }

  int32_t ExternalKeys = 0;
  int32_t InternalKeys = 0;

 private:
  const TWYVIndexKeyDef* FIndex;
  int32_t FBufferSize;
};

// A page with its own buffer, initialised (type 3) unless told otherwise.
struct TestPage {
  explicit TestPage(TestIndexOwner& Owner, bool Init = true)
      : Buffer(size_t(TWYVIndexPage::RequiredCapacity(Owner.GetBufferSize(), Owner.GetActiveIndex())), 0),
        Page(Owner, Buffer) {
    if (Init) Page.Initialize();
  }
  std::vector<uint8_t> Buffer;
  TWYVIndexPage Page;
};

inline TWYVIndexKeyColumnDef Col(int32_t DataType, int32_t SubType = subNone, int32_t Length = 0,
                                 bool Descending = false, int32_t Collation = 0, bool CaseInsensitive = false) {
  TWYVIndexKeyColumnDef c;
  c.DataType = DataType;
  c.SubType = SubType;
  c.Length = Length;
  c.Descending = Descending;
  c.Collation = Collation;
  c.CaseInsensitive = CaseInsensitive;
  return c;
}

// A search or row value: an integer, a text, or NULL (nullopt).
using KeyPart = std::variant<std::monostate, int64_t, std::u16string, double>;

// Contained key values of Index set from Parts (fewer parts: a partial
// key), with RowID.
inline std::unique_ptr<TWYVContainedIndexKeyValues> MakeValues(const TWYVIndexKeyDef& Index,
                                                               const std::vector<KeyPart>& Parts,
                                                               int32_t RowID = 0) {
  auto v = std::make_unique<TWYVContainedIndexKeyValues>(Index);
  for (size_t i = 0; i < Parts.size(); ++i) {
    TWYVValue* value = v->Items(int32_t(i));
    if (std::holds_alternative<int64_t>(Parts[i])) {
      value->AsLargeInt(std::get<int64_t>(Parts[i]));
    } else if (std::holds_alternative<std::u16string>(Parts[i])) {
      value->AsString(std::get<std::u16string>(Parts[i]));
    } else if (std::holds_alternative<double>(Parts[i])) {
      value->AsDouble(std::get<double>(Parts[i]));
    }
  }
  v->SetCount(int32_t(Parts.size()));
  v->SetRowID(RowID);
  return v;
}

// Search values of their own types (BigInt, VarChar, Float; NULL as a NULL
// Integer), not cut or converted to the index's columns.
struct FreeValues {
  explicit FreeValues(const TWYVIndexKeyDef& Index, const std::vector<KeyPart>& Parts) : List(Index) {
    for (const KeyPart& part : Parts) {
      auto v = std::make_unique<TWYVContainedValue>(Index.CharacterSet());
      if (std::holds_alternative<int64_t>(part)) {
        v->SetDataType(tcBigInt);
        v->AsLargeInt(std::get<int64_t>(part));
      } else if (std::holds_alternative<std::u16string>(part)) {
        v->SetDataType(tcCharacter);
        v->AsString(std::get<std::u16string>(part));
      } else if (std::holds_alternative<double>(part)) {
        v->SetDataType(tcFloat);
        v->AsDouble(std::get<double>(part));
      } else {
        v->SetDataType(tcInteger);
      }
      List.Add(v.get());
      Owned.push_back(std::move(v));
    }
  }
  TWYVIndexKeyValues List;
  std::vector<std::unique_ptr<TWYVContainedValue>> Owned;
};

// One entry of a page as read back through a key.
struct Entry {
  std::u16string Key;  // the first column's text form ("NULL" when NULL)
  int32_t RowID = 0;
  int32_t Number = 0;
  bool operator==(const Entry&) const = default;
};

inline std::vector<Entry> ReadEntries(TWYVIndexPage& Page) {
  std::vector<Entry> out;
  if (Page.KeyCount() == 0) return out;
  TWYVIndexKey key(Page.OwnerIndex(), &Page);
  key.First();
  do {
    TWYVValue* v = key.Items(0);
    out.push_back({v->Null() ? std::u16string(u"NULL") : v->AsString(), key.GetRowID(), key.Number()});
  } while (key.Next());
  return out;
}

inline std::u16string ErrorText(const EWYVException& E) { return E.ErrorMsg(); }

}  // namespace storagetest
