// Helpers of the rows, BLOB and published-updates file tests: a table with
// a real column list (row ID, an Integer that may be an identity, a BLOB),
// chosen block sizes, a table manager stand-in that writes BLOB values to a
// BLOB manager, and a memory file manager with a small locked-size limit.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/catalog/schema/wyvcolumns.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/values/wyvvalue.h"
#include "engine/local/storage/rows/wyvblobfile.h"
#include "engine/local/storage/rows/wyvpublishedfile.h"
#include "engine/local/storage/rows/wyvrowsfile.h"
#include "engine/local/storage/rows/wyvrowsfilevalues.h"
#include "storage/tablefiletestsupport.h"

namespace wyv::teststorage {

class LimitedMemoryFiles : public TWYVMemoryFileManager {
 public:
  LimitedMemoryFiles() : TWYVMemoryFileManager(nullptr) {}
  int64_t FLockedLimit = 0;  // 0: the default
  int64_t GetMaximumLockedFileSize() override {
    return FLockedLimit > 0 ? FLockedLimit : TWYVMemoryFileManager::GetMaximumLockedFileSize();
  }
};

class ColumnsTable : public FakeTable {
 public:
  ColumnsTable() : FColumns(std::make_unique<TWYVColumns>(nullptr, nullptr)) {}
  TWYVColumn* Add(std::u16string_view Name, int32_t DataType, int32_t SubType = subNone) {
    auto made = std::make_unique<TWYVColumn>(nullptr, nullptr);
    made->SetName(Name);
    made->SetID(FColumns->Count() + 1);
    made->SetParent(FColumns.get());
    made->SetDataType(DataType);
    made->SetSubType(SubType);
    return FColumns->Add(std::move(made));
  }
  // __RowID, then Extra Integer columns ("A", "B", ...), then a CLOB "L" when WithBlob.
  void Build(int32_t Extra, bool WithBlob, bool IdentityA = false, int32_t Seed = 0) {
    TWYVColumn* id = Add(u"__RowID", tcInteger);
    id->SetHidden(true);
    for (int32_t i = 0; i < Extra; ++i) {
      TWYVColumn* c = Add(std::u16string(1, char16_t(u'A' + i)), tcInteger);
      if (i == 0 && IdentityA) {
        c->SetIdentity(true);
        c->SetSeedValue(Seed);
      }
    }
    if (WithBlob) Add(u"L", tcLob, subClob);
    FColumns->SetupColumnInformation();
    FColumns->SetupReferencingColumns();
  }
  TWYVColumns* TableColumns() const override { return FColumns.get(); }
  int32_t RowsetRowSize() const override { return FColumns->RowsetRowSize(); }
  int32_t BlobBlockSize() const override { return FBlobBlock; }
  int32_t PublishBlockSize() const override { return FPublishBlock; }

  std::unique_ptr<TWYVColumns> FColumns;
  int32_t FBlobBlock = 512;
  int32_t FPublishBlock = 1024;
};

class ColumnsOwner : public FakeOwner {
 public:
  explicit ColumnsOwner(TWYVFileManager& Files, std::u16string DatabasePath = u"")
      : FakeOwner(Files, std::move(DatabasePath)) {}
  TWYVTableFileTable& Table() override { return FColumnsTable; }
  ColumnsTable FColumnsTable;
};

// The table manager's BLOB I/O over a BLOB manager.
class BlobValuesOwner : public TWYVRowsetValuesOwner {
 public:
  TWYVBlobManager* FBlobs = nullptr;
  void ReadBlobStream(int32_t RowVersion, int32_t BlockNumber, TWYVMemoryStream& Stream, bool) override {
    FBlobs->ReadStream(RowVersion, BlockNumber, Stream);
  }
  void WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, int32_t& StoredSize, int32_t,
                       TWYVMemoryStream& Stream) override {
    FBlobs->WriteStream(RowVersion, BlockNumber, Stream);
    StoredSize = Stream.Size();
  }
  void EvaluateComputedColumn(TWYVComputedColumnExpr*, TWYVRowsetRowValues&, TWYVValue&) override {}
};

inline std::vector<uint8_t> Pattern(int32_t Size, uint8_t Seed) {
  std::vector<uint8_t> bytes(static_cast<size_t>(Size), 0);
  for (int32_t i = 0; i < Size; ++i) bytes[size_t(i)] = uint8_t(Seed + i * 7);
  return bytes;
}

inline void Fill(TWYVMemoryStream& Stream, const std::vector<uint8_t>& Bytes) {
  Stream.SetSize(0);
  if (!Bytes.empty()) Stream.Write(Bytes.data(), int32_t(Bytes.size()));
  Stream.Position(0);
}

inline std::vector<uint8_t> Contents(TWYVMemoryStream& Stream) {
  return std::vector<uint8_t>(Stream.Memory(), Stream.Memory() + Stream.Size());
}

inline void PutInt32(std::vector<uint8_t>& Bytes, size_t Offset, int32_t Value) {
  std::memcpy(Bytes.data() + Offset, &Value, 4);
}

}  // namespace wyv::teststorage
