// A cursor stand-in for the row tests: every abstract operation answers
// plainly, BLOB chains live in a map, and a computed column's evaluation
// doubles the Integer at position 1 and counts its calls. Columns are added
// to the cursor's own list with IDs 1, 2, ...; indexes are catalog indexes
// added to the cursor's list, their columns named by position.
// Shared by the storage, exec and managers tests and the fuzz targets
// (tests/support/: the helpers more than one test folder uses).
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <utility>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/catalog/schema/wyvcolumns.h"
#include "engine/catalog/schema/wyvindex.h"
#include "engine/catalog/schema/wyvindexcolumn.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/values/wyvvalue.h"
#include "engine/local/storage/cursor/wyvcursor.h"
#include "engine/local/storage/cursor/wyvcursorindexes.h"
#include "engine/local/storage/cursor/wyvcursorrow.h"
#include "engine/local/storage/rows/wyvrowvalues.h"
#include "engine/sql/wyvexprtoken.h"
#include "engine/sql/wyvtokentypes.h"
#include "tests/support/errors.h"

namespace wyv::rowtest {

class FakeCursor : public TWYVCursor {
 public:
  explicit FakeCursor(int32_t CharacterSet = 1, bool ReadOnly = false)
      : TWYVCursor(u"Cur", CharacterSet, ReadOnly, false) {}

  // A column of the cursor's list; call Layout when all are added.
  TWYVColumn* AddColumn(std::u16string_view Name, int32_t DataType, int32_t Length = 0, int32_t SubType = subNone) {
    auto made = std::make_unique<TWYVColumn>(nullptr, nullptr);
    made->SetName(Name);
    made->SetID(FColumns->Count() + 1);
    // The type rules follow the list's character set.
    made->SetParent(FColumns.get());
    made->SetDataType(DataType);
    made->SetSubType(SubType);
    if (Length > 0) made->SetLength(Length);
    return FColumns->Add(std::move(made));
  }
  TWYVColumn* AddRowID() {
    TWYVColumn* column = AddColumn(u"__RowID", tcInteger);
    column->SetHidden(true);
    return column;
  }
  // A computed Integer column that reads the column at ReadPosition.
  TWYVColumn* AddComputed(std::u16string_view Name, int32_t ReadPosition) {
    TWYVColumn* column = AddColumn(Name, tcInteger);
    column->SetComputed(true);
    TWYVExprToken token;
    token.SetTokenType(ttCOLUMNREF);
    token.SetPosition(ReadPosition);
    column->ExprColumnReferenced(&token);
    column->ExprCompiled();
    return column;
  }
  void Layout() {
    FColumns->SetupColumnInformation();
    FColumns->SetupReferencingColumns();
  }
  // One column of an index for AddIndex: the source column's position, a
  // collation (0: the column's own) and the direction.
  struct IndexColumnDef {
    int32_t Position;
    int32_t Collation = 0;
    bool Descending = false;
  };
  // An index of Type over the columns at the given positions, added to
  // Indexes (validated as any catalog index is).
  TWYVIndex* AddIndex(std::u16string_view Name, int32_t Type, std::initializer_list<IndexColumnDef> Columns) {
    std::unique_ptr<TWYVConfigObject> object = FIndexes->GetNewObject();
    std::unique_ptr<TWYVIndex> index(static_cast<TWYVIndex*>(object.release()));
    index->SetName(Name);
    index->SetIndexType(Type);
    for (const IndexColumnDef& def : Columns) {
      std::unique_ptr<TWYVConfigObject> made = index->IndexColumns()->GetNewObject();
      auto* column = static_cast<TWYVIndexColumn*>(made.get());
      column->SetSourceColumn(FColumns->GetColumn(def.Position));
      if (def.Collation != 0) column->SetCollation(def.Collation);
      column->SetDescending(def.Descending);
      index->IndexColumns()->Add(std::move(made));
    }
    return FIndexes->Add(std::move(index));
  }

  int32_t GetActiveIndex() override { return FActive; }
  void SetActiveIndex(int32_t Value) override {
    const int32_t before = FActive;
    TWYVCursor::SetActiveIndex(Value);
    if (Value != before && Value >= 0 && Value < FIndexes->Count()) FActive = Value;
  }

  bool GetRangeInEffect() override { return false; }
  TWYVKeyValues* GetRangeStartValues() override { return nullptr; }
  TWYVKeyValues* GetRangeEndValues() override { return nullptr; }
  bool GetFiltersInEffect() override { return false; }
  double GetFilterExecutionTime() override { return 0; }
  int32_t GetRowNumber() override { return Current; }
  void SetRowNumber(int32_t Value) override { Current = Value; }
  int32_t GetRowCount() override { return int32_t(Rows.size()); }
  int32_t GetTotalRowCount() override { return int32_t(Rows.size()); }
  bool GetBOF() override { return Current <= 1; }
  bool GetEOF() override { return Current >= int32_t(Rows.size()); }
  // Row n (1-based) holds Rows[n-1] in its second value.
  void LoadCurrentRow(TWYVCursorRow& Row) override {
    Row.SetNumber(Current);
    Row.Values().Items(1)->AsInteger(Rows[size_t(Current - 1)]);
  }
  void MoveNext() override {
    if (Current < int32_t(Rows.size())) ++Current;
  }
  void MovePrior() override {
    if (Current > 1) --Current;
  }
  void ReadBlobStream(int32_t, int32_t BlockNumber, TWYVMemoryStream& Stream, bool) override {
    ++BlobReads;
    const auto& bytes = Chains.at(BlockNumber);
    Stream.SetSize(0);
    Stream.Write(bytes.data(), int32_t(bytes.size()));
    Stream.Position(0);
  }
  void WriteBlobStream(int32_t, int32_t& BlockNumber, int32_t& StoredSize, int32_t, TWYVMemoryStream& Stream) override {
    BlockNumber = NextBlock++;
    Chains[BlockNumber].assign(Stream.Memory(), Stream.Memory() + Stream.Size());
    StoredSize = Stream.Size();
  }
  void EvaluateComputedColumn(TWYVComputedColumnExpr*, TWYVRowValues& RowValues, TWYVValue& ResultValue) override {
    ++Evaluations;
    ResultValue.AsInteger(RowValues.Items(1)->AsInteger() * 2);
  }
  std::u16string GetCollationName(int32_t) override { return u""; }
  void First() override {}
  void Next() override {}
  void Prior() override {}
  void Last() override {}
  bool Refresh() override { return false; }
  void GetCurrentRow(TWYVCursorRow& CurrentRow, bool) override { CurrentRow.Assign(*Source); }
  bool Insert(TWYVCursorRow&) override { return true; }
  bool Update(TWYVCursorRow&) override { return true; }
  bool Delete(TWYVCursorRow&) override { return true; }
  void Cancel(TWYVCursorRow&) override {}
  void Flush() override {}
  bool SetToBookmark(TWYVKeyValues&) override { return false; }
  void SetToSequenceNumber(int32_t) override {}
  void SetToRowValues(TWYVRowValues&) override {}
  bool Find(TWYVKeyValues&, bool, bool) override { return false; }
  void SetRange(TWYVKeyValues&, TWYVKeyValues&) override {}
  void CancelRange() override {}
  void SetSequenceRange(int32_t, int32_t) override {}
  void CancelSequenceRange() override {}
  int32_t CreateFilter(std::u16string_view, bool, bool, bool) override { return 0; }
  void DropFilter(int32_t) override {}
  void ActivateFilter(int32_t) override {}
  void DeactivateFilter(int32_t) override {}
  void LoadFromStream(TWYVStream&, int32_t) override {}
  void SaveToStream(TWYVStream&, bool) override {}
  void Copy(TWYVCursor&) override {}
  void Empty(bool) override {}
  TWYVCursor* StartCachedUpdates() override { return nullptr; }
  void ApplyCachedUpdates(bool) override {}
  void CancelCachedUpdates() override {}

  int32_t FActive = -1;
  int32_t Current = 0;
  std::vector<int32_t> Rows;
  std::map<int32_t, std::vector<uint8_t>> Chains;
  int32_t NextBlock = 1;
  int32_t BlobReads = 0;
  int32_t Evaluations = 0;
  TWYVCursorRow* Source = nullptr;
};

// The bytes of a stream.
inline std::vector<uint8_t> BytesOf(const TWYVMemoryStream& Stream) {
  return std::vector<uint8_t>(Stream.Memory(), Stream.Memory() + Stream.Size());
}

// The bytes of a row buffer from Offset, Count of them.
inline std::vector<uint8_t> AreaBytes(TWYVCursorRow& Row, int32_t Offset, int32_t Count) {
  const uint8_t* p = Row.BufferStream().Memory() + Offset;
  return std::vector<uint8_t>(p, p + Count);
}

}  // namespace wyv::rowtest
