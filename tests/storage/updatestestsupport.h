// Helpers of the update-log tests: one copy of a database with the
// published table "Orders" (Id primary key, Ref, Note VarChar(10)) over a
// folder of real files, row changes through its table manager, its rows
// and its published records read back, and update-log records built
// field by field in the stored form (Unicode strings).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/catalog/schema/wyvconstraint.h"
#include "engine/catalog/schema/wyvconstraintparts.h"
#include "engine/catalog/schema/wyvindex.h"
#include "engine/catalog/schema/wyvindexcolumn.h"
#include "engine/catalog/schema/wyvtrigger.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/local/storage/index/wyvindexnav.h"
#include "engine/local/storage/rows/wyvpublishedfile.h"
#include "engine/local/storage/services/wyvtriggerevaluator.h"
#include "tests/support/tablemgrrows.h"
#include "tests/support/tablemgr.h"

namespace wyv::updatestest {

// An update-log record or body, built field by field.
struct Bytes {
  // The bytes in the order they were appended. Each builder method adds at the end and returns the
  // same object, so one chained expression spells out a record from front to back.
  std::vector<uint8_t> B;
  Bytes& U8(uint8_t V) {
    B.push_back(V);
    return *this;
  }
  Bytes& I32(int32_t V) {
    // Low byte first, whatever the host's byte order: 258 gives 2, 1, 0, 0 and -2 gives FE FF FF
    // FF. The cast to unsigned makes the shift of a negative value plain bit movement.
    for (int i = 0; i < 4; ++i) B.push_back(uint8_t(uint32_t(V) >> (8 * i)));
    return *this;
  }
  Bytes& I64(int64_t V) {
    for (int i = 0; i < 8; ++i) B.push_back(uint8_t(uint64_t(V) >> (8 * i)));
    return *this;
  }
  Bytes& Str(std::u16string_view S) {
    // The count is in UTF-16 units, not bytes, so u"ab" becomes 2, 0, 0, 0, 'a', 0, 'b', 0. A
    // character outside the basic plane counts as two.
    I32(int32_t(S.size()));
    for (char16_t c : S) {
      B.push_back(uint8_t(c & 0xFF));
      B.push_back(uint8_t(c >> 8));
    }
    return *this;
  }
  // Appends without a length in front; where the format needs one, the caller writes it first.
  // Other must not be this object's own B, because the insert may move the storage it reads from.
  Bytes& Raw(const std::vector<uint8_t>& Other) {
    B.insert(B.end(), Other.begin(), Other.end());
    return *this;
  }
  // Column entries: name, data type, subtype, NULL flag, value.
  Bytes& IntCol(std::u16string_view Name, int32_t Value) { return Str(Name).I32(tcInteger).I32(0).U8(0).I32(Value); }
  // The 0 byte marks the value as present. TextCol(u"Note", u"ab") takes 12 + 4 + 4 + 1 + 8 = 29
  // bytes.
  Bytes& TextCol(std::u16string_view Name, std::u16string_view Value) {
    return Str(Name).I32(tcCharacter).I32(0).U8(0).Str(Value);
  }
  // The entry ends at the flag 1: no value follows, whatever the data type.
  Bytes& NullCol(std::u16string_view Name, int32_t DataType) { return Str(Name).I32(DataType).I32(0).U8(1); }
  // The record's head: the IDs, the operation and the timestamp.
  Bytes& Head(const std::vector<std::u16string>& Ids, int32_t Operation, int64_t Timestamp) {
    // The number of IDs comes first, so a reader knows where the list ends. One ID u"ab" gives a
    // head of 4 + 8 + 4 + 8 = 24 bytes.
    I32(int32_t(Ids.size()));
    for (const auto& id : Ids) Str(id);
    return I32(Operation).I64(Timestamp);
  }
};

// Triggers record what ran; a named trigger raises or asks to retry once.
class JournalEvaluator : public TWYVTriggerEvaluator {
 public:
  void InitializeTrigger(TWYVVirtualTableManager&, TWYVTrigger&) override {}
  void ResetTrigger(TWYVVirtualTableManager&, TWYVTrigger&) override {}
  bool ExecuteTrigger(TWYVVirtualTableManager& Manager, TWYVTrigger& Trigger, int32_t Operation,
                      const EWYVException* Exception, TWYVRowValues*, TWYVRowValues*, bool&,
                      bool& Retry) override {
    // The entry is stored before the trigger may raise or ask for a retry, so a failed run is in
    // Journal too. Trigger T with operation 2, run while loading updates after error 700, reads
    // "T(2) loading <700>".
    std::string entry = ToUtf8(Trigger.GetName()) + "(" + std::to_string(Operation) + ")";
    if (Manager.GetLoadingUpdates()) entry += " loading";
    if (Exception != nullptr) entry += " <" + std::to_string(Exception->ErrorCode()) + ">";
    Journal.push_back(entry);
    if (ToUtf8(Trigger.GetName()) == RaiseOnce) {
      // Cleared before the error leaves the method, so the next run of the same trigger goes
      // through.
      RaiseOnce.clear();
      RaiseError(700, u"trigger failed");
    }
    if (ToUtf8(Trigger.GetName()) == RetryOnce) {
      // Cleared so that the repeated run does not ask again, which would retry without end.
      RetryOnce.clear();
      Retry = true;
    }
    return true;
  }
  std::vector<std::string> Journal;
  std::string RaiseOnce;
  std::string RetryOnce;
};

// One copy of the database in its own folder.
class Copy {
 public:
  Copy(const std::string& Path, int32_t PublishType = 0, int32_t PublishCompression = 0) {
    S = std::make_unique<tablemgrtest::TableSession>(FromUtf8(Path), tablemgrtest::TableShape{false, true});
    Note = cattest::TableFixture::AddColumn(*S->Table, u"Note", tcCharacter, 10);
    S->Table->RemoveSystemConstraint(false);
    auto index = std::make_unique<TWYVIndex>(S->Table->ConfigRoot(), S->Table->Catalog());
    index->SetName(u"OrdersKey");
    index->SetParent(S->Table->Indexes());
    index->SetIndexType(WYV_INDEX_PRIMARY_KEY);
    auto column = index->IndexColumns()->GetNewObject();
    static_cast<TWYVIndexColumn*>(column.get())->SetSourceColumn(S->Id);
    index->IndexColumns()->Add(std::move(column));
    // Add takes over the index, so from here on it is reached through the returned pointer; the
    // same holds for the constraint below.
    TWYVIndex* added = static_cast<TWYVIndex*>(S->Table->Indexes()->Add(std::move(index)));
    auto key = std::make_unique<TWYVConstraint>(S->Table->ConfigRoot(), S->Table->Catalog());
    key->SetParent(S->Table->Constraints());
    key->SetName(u"OrdersKey");
    key->SetConstraintType(WYV_CONSTRAINT_PRIMARY_KEY);
    auto member = key->ConstraintColumns()->GetNewObject();
    static_cast<TWYVConstraintColumn*>(member.get())->SetColumn(S->Id);
    key->ConstraintColumns()->Add(std::move(member));
    TWYVConstraint* constraint = S->Table->Constraints()->Add(std::move(key));
    // Index and constraint refer to each other, so both links wait until both objects are in the
    // table's collections.
    added->SetOwnerConstraint(constraint);
    constraint->SetEnforcingIndex(added);
    // Runs after Note was added, and before the row size is taken from the columns, so that the
    // size covers all three.
    S->Table->Columns()->SetupColumnInformation();
    S->Table->SetRowsetRowSize(S->Table->Columns()->RowsetRowSize());
    S->Table->SetPublishType(PublishType);
    S->Table->SetPublishCompression(PublishCompression);
    S->Db.NextTimeStamp = 1000;
  }
  // Triggers (name, time, type) added before the manager opens.
  void AddTrigger(std::u16string_view Name, int32_t Time, int32_t Type) {
    // GetNewObject hands back an owner of a more general type; release and the cast move that
    // ownership to a TWYVTrigger pointer.
    auto trigger =
        std::unique_ptr<TWYVTrigger>(static_cast<TWYVTrigger*>(S->Table->Triggers()->GetNewObject().release()));
    trigger->SetName(Name);
    trigger->SetActionTime(Time);
    trigger->SetActionType(Type);
    S->Table->Triggers()->Add(std::move(trigger));
    S->Table->Triggers()->SetupTriggerInformation();
  }
  tablemgrtest::TestTableManager& Open() { return S->Open(); }
  tablemgrtest::TestTableManager& M() { return S->Manager(); }
  const std::u16string& PublishID() const { return S->Table->PublishID(); }

  // Values of a row over a scratch buffer.
  struct Row {
    explicit Row(TWYVTableManager& M)
        : Scratch(M.RowsetManager()->CreateNewRow()), Values(*M.RowsetManager(), *M.GetColumns()) {
      Values.SetRow(Scratch.get());
      Values.Clear();
    }
    // Detaches the buffer while it still exists. Scratch owns it and, being declared first, is
    // destroyed after Values.
    ~Row() { Values.SetRow(nullptr); }
    std::unique_ptr<TWYVRowsetRow> Scratch;
    TWYVRowsetRowValues Values;
  };

  int32_t Insert(int32_t Id, int32_t Ref, std::u16string_view Note) {
    Row row(M());
    row.Values.RowValue(1)->AsInteger(Id);
    row.Values.RowValue(2)->AsInteger(Ref);
    row.Values.RowValue(3)->AsString(Note);
    // DoInsert fills these in; only the row number is passed on to the caller.
    int32_t number = 0, version = 0, counter = 0;
    M().DoInsert(row.Values, number, version, counter, false);
    return number;
  }
  // The row number of the live row with Id (0 when none).
  int32_t NumberOf(int32_t Id) {
    TWYVRowsetManager& rows = *M().RowsetManager();
    Row row(M());
    // Row numbers start at 1 and LastNumber is included, which leaves 0 free to mean "not found".
    for (int32_t n = 1; n <= rows.LastNumber(); ++n) {
      M().ReadRowByNumber(n, *row.Scratch);
      if (row.Scratch->Status() != 0) continue;
      // The read replaced the buffer's content beneath Values, so the row is detached and attached
      // again before a column is read. Update and Delete do the same.
      row.Values.SetRow(nullptr);
      row.Values.SetRow(row.Scratch.get());
      if (row.Values.RowValue(1)->AsInteger() == Id) return n;
    }
    return 0;
  }
  // Reads the row of Id, lets Change assign, and updates it.
  template <typename F>
  void Update(int32_t Id, F&& Change) {
    // Id must belong to a live row, since the number found is used as it is.
    const int32_t number = NumberOf(Id);
    Row row(M());
    M().ReadRowByNumber(number, *row.Scratch);
    row.Values.SetRow(nullptr);
    row.Values.SetRow(row.Scratch.get());
    // Change runs on the stored row, so columns it leaves alone keep their values.
    Change(row.Values);
    int32_t counter = 0;
    M().DoUpdate(row.Values, number, counter, row.Scratch->Version());
  }
  void Delete(int32_t Id) {
    const int32_t number = NumberOf(Id);
    Row row(M());
    M().ReadRowByNumber(number, *row.Scratch);
    row.Values.SetRow(nullptr);
    row.Values.SetRow(row.Scratch.get());
    int32_t counter = 0;
    M().DoDelete(row.Values, number, counter, row.Scratch->Version());
  }
  // Id -> (Ref, Note) of every live row.
  std::map<int32_t, std::pair<int32_t, std::u16string>> Rows() {
    // Leaves a read lock held, which keeps the scan under one lock until the unlock below.
    M().CheckForChanges(false);
    std::map<int32_t, std::pair<int32_t, std::u16string>> out;
    tablemgrrows::ForEachLiveRow(M(), [&](TWYVRowsetRowValues& V) {
      // Should two live rows share an Id, the later one in the scan replaces the earlier.
      out[V.RowValue(1)->AsInteger()] = {V.RowValue(2)->AsInteger(), V.RowValue(3)->AsString()};
    });
    M().UnlockObject(ltRead);
    return out;
  }
  // The records of the published-updates file, decompressed.
  std::vector<std::vector<uint8_t>> Records() {
    std::vector<std::vector<uint8_t>> out;
    TWYVMemoryStream stream(csUnicode);
    const int32_t last = M().PublishedUpdatesManager()->LastNumber();
    // The loop has no step of its own: the read moves block past the record it returned, as one
    // record can span several blocks.
    for (int32_t block = 1; block <= last;) {
      // The stream is reused, so the previous record's bytes are dropped first.
      stream.SetSize(0);
      M().ReadPublishedUpdatesStream(block, stream, S->Table->PublishCompression() > 0);
      // Copied out, because the next pass overwrites the stream's memory.
      out.emplace_back(stream.Memory(), stream.Memory() + stream.Size());
    }
    return out;
  }

  std::unique_ptr<tablemgrtest::TableSession> S;
  // Owned by the table inside S, so valid only as long as S lives.
  TWYVColumn* Note = nullptr;
};

}  // namespace wyv::updatestest
