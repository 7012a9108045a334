// Helpers of the index file tests: a table with a chosen index page size
// and cache budget, its indexes as key definitions, and building key values.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/local/storage/index/wyvindexfiletable.h"
#include "engine/local/storage/index/wyvindexkeyslot.h"
#include "engine/local/storage/index/wyvindexmgr.h"
#include "engine/local/storage/index/wyvindexnav.h"
#include "engine/local/storage/index/wyvindexpagebuffer.h"
#include "engine/local/storage/index/wyvindexpagelayout.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/values/wyvvalue.h"
#include "storage/tablefiletestsupport.h"

namespace wyv::teststorage {

class IndexTable : public FakeTable {
 public:
  int32_t FPageSize = 4096;
  int32_t FMaxIndexBuffer = 0;
  int32_t IndexPageSize() const override { return FPageSize; }
  int32_t MaxIndexBufferSize() const override { return FMaxIndexBuffer; }
};

class IndexOwner : public FakeOwner {
 public:
  using FakeOwner::FakeOwner;
  IndexTable FIndexTable;
  TWYVTableFileTable& Table() override { return FIndexTable; }
};

class TestIndexes : public TWYVIndexFileTable {
 public:
  std::vector<std::unique_ptr<TWYVIndexKeyDef>> Defs;
  std::vector<bool> Rebuild;
  int32_t LastRow = 1000000000;
  std::vector<std::u16string> Reports;

  int32_t IndexCount() override { return int32_t(Defs.size()); }
  const TWYVIndexKeyDef& IndexDef(int32_t Index) override { return *Defs.at(size_t(Index)); }
  std::u16string IndexTypeName(int32_t) override { return u"index"; }
  bool RequiresRebuild(int32_t Index) override { return Rebuild.at(size_t(Index)); }
  void SetRequiresRebuild(int32_t Index, bool Value) override {
    Rebuild.resize(Defs.size());
    Rebuild.at(size_t(Index)) = Value;
  }
  int32_t LastRowNumber() override { return LastRow; }
  void ReportVerification(std::u16string_view Msg) override { Reports.emplace_back(Msg); }
  void Add(std::unique_ptr<TWYVIndexKeyDef> Def) {
    Defs.push_back(std::move(Def));
    Rebuild.resize(Defs.size());
  }
};

inline TWYVIndexKeyColumnDef IndexColumn(int32_t DataType, int32_t Length = 0, bool Descending = false) {
  TWYVIndexKeyColumnDef c;
  c.DataType = DataType;
  c.Length = Length;
  c.Descending = Descending;
  return c;
}

// The index manager of a table in Owner with the index file registered for
// the change check.
class TestIndexManager : public TWYVIndexManager {
 public:
  TestIndexManager(FakeOwner* Owner, TWYVIndexFileTable* Indexes) : TWYVIndexManager(Owner, Indexes), FOwner(Owner) {
    Owner->FManagers.push_back(this);
  }
  ~TestIndexManager() override {
    auto& list = FOwner->FManagers;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
  FakeOwner* FOwner;
};

// A cached index page as it would be written now: the page's bytes with
// its header fields stored into them; nothing when the page is not cached.
inline std::optional<std::vector<uint8_t>> CachedPageAsStored(TWYVIndexManager& M, int32_t Number) {
  auto* buffer = dynamic_cast<TWYVIndexPageBuffer*>(M.FindCachedBuffer(Number));
  if (buffer == nullptr) return std::nullopt;
  const TWYVIndexPage& p = buffer->Page();
  std::vector<uint8_t> bytes(p.Data(), p.Data() + p.BufferSize());
  StoreIndexField<int32_t>(bytes.data() + IndexPageNextNumberOffset, p.NextNumber());
  bytes[IndexPageTypeOffset] = uint8_t(p.PageType());
  if (p.IsExternal()) StoreIndexField<int32_t>(bytes.data() + IndexPagePriorNumberOffset, p.PriorNumber());
  StoreIndexField<uint16_t>(bytes.data() + p.HeaderSize() - IndexPageKeyCountSize, uint16_t(p.KeyCount()));
  return bytes;
}

}  // namespace wyv::teststorage
