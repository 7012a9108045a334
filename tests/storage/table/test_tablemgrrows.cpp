// Row changes of the table manager over real files: the constraint rules
// and texts (NOT NULL, primary key, unique, foreign key, CHECK, a
// constraint's own error), identity values, a change that fails half-way
// (the cache is put back as it was, in and out of a transaction), an
// update of a row that another change rekeyed since it was read, and the
// keys of an index on a computed column, duplicates found from the append
// hint's page.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/catalog/schema/wyvconstraint.h"
#include "engine/catalog/schema/wyvconstraintparts.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/local/storage/index/wyvindexmgr.h"
#include "engine/local/storage/index/wyvindexnav.h"
#include "engine/local/storage/services/wyvrowexpressions.h"
#include "engine/local/storage/table/wyvrowlocks.h"
#include "tests/support/tablemgr.h"
#include "tests/support/errors.h"
#include "tests/support/files.h"

namespace wyv {
namespace {

using tablemgrtest::TableSession;
using testfiles::TempDirectory;

// The table manager as it is, every slot its own.
class RowTableManager : public TWYVTableManager {
 public:
  using TWYVTableManager::TWYVTableManager;
  using TWYVTableManager::CheckForChanges;
};

// CHECK (Ref >= 0): NULL for a NULL Ref.
class RefCheck : public TWYVRowExpressionEvaluator {
 public:
  void EvaluateDefault(TWYVTableManager&, TWYVColumn&, TWYVRowValues&, TWYVValue& Target) override {
    Target.AsInteger(7);
  }
  void EvaluateGenerated(TWYVTableManager&, TWYVColumn&, TWYVRowValues& Row, TWYVValue& Target) override {
    Target.AsInteger(Row.RowValue(1)->Null() ? 0 : Row.RowValue(1)->AsInteger() * 2);
  }
  // Id x 100 + Ref (NULL when either is), counted.
  void EvaluateComputed(TWYVTableManager&, TWYVColumn&, TWYVRowValues& Row, TWYVValue& Target) override {
    ++Computed;
    if (Row.RowValue(1)->Null() || Row.RowValue(2)->Null())
      Target.SetNull(true);
    else
      Target.AsInteger(Row.RowValue(1)->AsInteger() * 100 + Row.RowValue(2)->AsInteger());
  }
  int32_t EvaluateCheck(TWYVTableManager&, TWYVConstraint&, TWYVRowValues& Row) override {
    TWYVRowValue* ref = Row.RowValue(2);
    if (ref->Null()) return -1;
    return ref->AsInteger() >= 0 ? 1 : 0;
  }
  int32_t Computed = 0;
};

using tablemgrtest::AddIndex;
using tablemgrtest::AddKey;

// "Orders": __RowID, Id, Ref, Qty; the keys the test asks for.
class RowChangeTest : public ::testing::Test {
 protected:
  void MakeSession(const std::string& Sub = "") {
    std::string path = Dir.Path();
    if (!Sub.empty()) {
      path += "/" + Sub;
      std::filesystem::create_directory(path);
    }
    S = std::make_unique<TableSession>(FromUtf8(path));
    S->Registry.SetManagerFactory([](TWYVLocalDatabaseServices* Owner, TWYVPrivilegedConfigObject* Object) {
      return std::unique_ptr<TWYVSchemaObjectManager>(
          std::make_unique<RowTableManager>(Owner, static_cast<TWYVBaseTable*>(Object)));
    });
    Qty = cattest::TableFixture::AddColumn(*S->Table, u"Qty", tcInteger);
  }
  // Primary key on Id, unique on Ref, CHECK (Ref >= 0), Qty NOT NULL.
  void AddConstraints() {
    // The table's own primary key replaces the system one.
    S->Table->RemoveSystemConstraint(false);
    Primary = AddKey(*S->Table, u"OrdersKey", WYV_CONSTRAINT_PRIMARY_KEY, S->Id,
                     AddIndex(*S->Table, u"OrdersKey", WYV_INDEX_PRIMARY_KEY, S->Id));
    Unique = AddKey(*S->Table, u"RefUnique", WYV_CONSTRAINT_UNIQUE, S->Ref,
                    AddIndex(*S->Table, u"RefUnique", WYV_INDEX_UNIQUE, S->Ref));
    Check = AddKey(*S->Table, u"RefPositive", WYV_CONSTRAINT_CHECK, nullptr, nullptr);
    Qty->SetRequired(true);
  }
  RowTableManager& Open() {
    S->Table->Columns()->SetupColumnInformation();
    S->Table->SetRowsetRowSize(S->Table->Columns()->RowsetRowSize());
    auto& m = *static_cast<RowTableManager*>(S->Registry.Open(S->Table, ltShared));
    m.SetRowExpressionEvaluator(&Evaluator);
    return m;
  }
  RowTableManager& Manager(TWYVBaseTable* Table) { return *static_cast<RowTableManager*>(S->Registry.Get(Table)); }
  // A session's Orders keyed on Id (the primary key alone) over 1 KiB index
  // pages, opened inside one transaction: the rows reach the files once,
  // at CommitAndReload.
  RowTableManager& OpenKeyedOnSmallPagesInATransaction() {
    MakeSession();
    S->Table->SetIndexPageSize(1024);
    S->Table->RemoveSystemConstraint(false);
    Primary = AddKey(*S->Table, u"OrdersKey", WYV_CONSTRAINT_PRIMARY_KEY, S->Id,
                     AddIndex(*S->Table, u"OrdersKey", WYV_INDEX_PRIMARY_KEY, S->Id));
    RowTableManager& m = Open();
    S->Table->StartTransaction();
    m.RowsetManager()->StartTransaction();
    m.IndexManager()->StartTransaction();
    return m;
  }
  void CommitAndReload(RowTableManager& M) {
    M.RowsetManager()->Commit(false, false);
    M.IndexManager()->Commit(false, false);
    S->Table->EndTransaction();
    M.ReloadFiles();
  }

  // Values of a new row of Table over a scratch buffer.
  struct NewRow {
    explicit NewRow(TWYVTableManager& M)
        : Scratch(M.RowsetManager()->CreateNewRow()), Values(*M.RowsetManager(), *M.GetColumns()) {
      Values.SetRow(Scratch.get());
      Values.Clear();
    }
    ~NewRow() { Values.SetRow(nullptr); }
    std::unique_ptr<TWYVRowsetRow> Scratch;
    TWYVRowsetRowValues Values;
  };
  static void Set(TWYVRowValues& Values, int32_t Column, std::optional<int32_t> Value) {
    if (Value)
      Values.RowValue(Column)->AsInteger(*Value);
    else
      Values.RowValue(Column)->Clear();
  }
  TRaised Insert(TWYVTableManager& M, std::optional<int32_t> Id, std::optional<int32_t> Ref,
                 std::optional<int32_t> Qty3 = 1, int32_t* Number = nullptr) {
    NewRow row(M);
    Set(row.Values, 1, Id);
    Set(row.Values, 2, Ref);
    if (row.Values.Count() > 3) Set(row.Values, 3, Qty3);
    int32_t number = 0, version = 0, counter = 0;
    TRaised out = RaisedBy([&] { M.DoInsert(row.Values, number, version, counter, false); });
    if (Number != nullptr) *Number = number;
    return out;
  }
  // Reads row Number, lets Change assign, and updates it.
  template <typename F>
  TRaised Update(TWYVTableManager& M, int32_t Number, F&& Change) {
    NewRow row(M);
    EXPECT_TRUE(M.ReadRowByNumber(Number, *row.Scratch));
    row.Values.SetRow(nullptr);
    row.Values.SetRow(row.Scratch.get());
    Change(row.Values);
    int32_t counter = 0;
    return RaisedBy([&] { M.DoUpdate(row.Values, Number, counter, row.Scratch->Version()); });
  }
  TRaised Delete(TWYVTableManager& M, int32_t Number) {
    NewRow row(M);
    EXPECT_TRUE(M.ReadRowByNumber(Number, *row.Scratch));
    row.Values.SetRow(nullptr);
    row.Values.SetRow(row.Scratch.get());
    int32_t counter = 0;
    return RaisedBy([&] { M.DoDelete(row.Values, Number, counter, row.Scratch->Version()); });
  }
  // Keys held by every index, in index order.
  static std::vector<int32_t> KeyCounts(TWYVTableManager& M) {
    std::vector<int32_t> out;
    for (int32_t i = 0; i < M.IndexNavigatorCount(); ++i) out.push_back(M.IndexNavigator(i)->GetRowCount());
    return out;
  }

  TempDirectory Dir;
  std::unique_ptr<TableSession> S;
  TWYVColumn* Qty = nullptr;
  TWYVConstraint* Primary = nullptr;
  TWYVConstraint* Unique = nullptr;
  TWYVConstraint* Check = nullptr;
  RefCheck Evaluator;
};

TEST_F(RowChangeTest, InsertChecksEveryConstraintBeforeAnyChange) {
  struct Case {
    const char* Name;
    std::optional<int32_t> Id, Ref, Qty;
    bool OwnError;
    int32_t Code;
    std::u16string Message;
  };
  const std::vector<Case> cases = {
      {"fresh", 2, 20, 1, false, 0, u""},
      {"duplicate primary key", 1, 30, 1, false, 1004,
       u"The primary key constraint OrdersKey for the table Orders has been violated (Duplicate key 1 found)"},
      {"NULL in a primary key", std::nullopt, 30, 1, false, 1004,
       u"The primary key constraint OrdersKey for the table Orders has been violated (NULL values are not allowed "
       u"in a primary key)"},
      {"duplicate unique key", 3, 10, 1, false, 1004,
       u"The unique constraint RefUnique for the table Orders has been violated (Duplicate key 10 found)"},
      {"own error of the constraint", 3, 10, 1, true, 7001, u"Ref is taken"},
      {"unique key all NULL", 4, std::nullopt, 1, false, 0, u""},
      {"another all-NULL unique key", 5, std::nullopt, 1, false, 0, u""},
      {"check false", 6, -1, 1, false, 1004,
       u"The check constraint RefPositive for the table Orders has been violated (Check expression evaluated to "
       u"False)"},
      {"NOT NULL", 7, 70, std::nullopt, false, 1004, u"The column Qty in the table Orders cannot be NULL"},
  };
  MakeSession();
  AddConstraints();
  RowTableManager& m = Open();
  ASSERT_EQ(Insert(m, 1, 10).Code, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Unique->SetErrorCode(c.OwnError ? 7001 : 0);
    Unique->SetErrorMessage(c.OwnError ? u"Ref is taken" : u"");
    const int64_t rows = m.GetRowCount();
    const int32_t last = m.RowsetManager()->LastNumber();
    const std::vector<int32_t> keys = KeyCounts(m);
    const TRaised out = Insert(m, c.Id, c.Ref, c.Qty);
    EXPECT_EQ(out.Code, c.Code);
    EXPECT_EQ(out.Message, c.Message);
    if (c.Code != 0) {
      // Refused before the rows file or any index was touched.
      EXPECT_EQ(m.GetRowCount(), rows);
      EXPECT_EQ(m.RowsetManager()->LastNumber(), last);
      EXPECT_EQ(KeyCounts(m), keys);
    } else {
      EXPECT_EQ(m.GetRowCount(), rows + 1);
    }
  }
}

TEST_F(RowChangeTest, ANullColumnWithItsOwnErrorRaisesIt) {
  MakeSession();
  Qty->SetRequired(true);
  Qty->SetErrorCode(7100);
  Qty->SetErrorMessage(u"Qty is needed");
  RowTableManager& m = Open();
  const TRaised out = Insert(m, 1, 10, std::nullopt);
  EXPECT_EQ(out.Code, 7100);
  EXPECT_EQ(out.Message, u"Qty is needed");
}

TEST_F(RowChangeTest, IdentityValues) {
  struct Case {
    const char* Name;
    bool ByDefault;
    std::optional<int32_t> Given;
    int32_t Stored;
  };
  const std::vector<Case> cases = {
      {"always: NULL", false, std::nullopt, 1},
      {"always: a given value is overwritten", false, 99, 2},
      {"by default: NULL", true, std::nullopt, 1},
      {"by default: a given value stays", true, 99, 99},
      {"by default: the next value passes the given one", true, std::nullopt, 100},
  };
  bool byDefault = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    if (!S || c.ByDefault != byDefault) {
      S.reset();
      MakeSession(c.ByDefault ? "default" : "always");
      Qty->SetIdentity(true);
      Qty->SetDefaultIdentity(c.ByDefault);
      byDefault = c.ByDefault;
      Open();
    }
    RowTableManager& m = Manager(S->Table);
    int32_t number = 0;
    ASSERT_EQ(Insert(m, 1, 1, c.Given, &number).Code, 0);
    auto row = m.RowsetManager()->CreateNewRow();
    ASSERT_TRUE(m.ReadRowByNumber(number, *row));
    TWYVRowsetRowValues values(*m.RowsetManager(), *m.GetColumns());
    values.SetRow(row.get());
    EXPECT_EQ(values.RowValue(3)->AsInteger(), c.Stored);
    values.SetRow(nullptr);
  }
}

TEST_F(RowChangeTest, UpdateAndDeleteKeepEveryIndexWithTheRows) {
  MakeSession();
  AddConstraints();
  RowTableManager& m = Open();
  int32_t first = 0, second = 0;
  ASSERT_EQ(Insert(m, 1, 10, 1, &first).Code, 0);
  ASSERT_EQ(Insert(m, 2, 20, 1, &second).Code, 0);
  // A key taken by another row is refused; the row and the keys stay.
  TRaised out = Update(m, second, [](TWYVRowValues& V) { V.RowValue(2)->AsInteger(10); });
  EXPECT_EQ(out.Code, 1004);
  EXPECT_EQ(out.Message, u"The unique constraint RefUnique for the table Orders has been violated (Duplicate key 10 found)");
  // A changed key moves in its index; the others stay.
  ASSERT_EQ(Update(m, second, [](TWYVRowValues& V) { V.RowValue(2)->AsInteger(25); }).Code, 0);
  ASSERT_EQ(Insert(m, 3, 20).Code, 0);  // 20 is free again
  EXPECT_EQ(Insert(m, 4, 25).Code, 1004);
  ASSERT_EQ(Delete(m, first).Code, 0);
  EXPECT_EQ(m.GetRowCount(), 2);
  EXPECT_EQ(KeyCounts(m), (std::vector<int32_t>{2, 2}));
  ASSERT_EQ(Insert(m, 1, 10).Code, 0);  // the deleted row's keys are gone
}

// "Orders" with a computed column Code (Id x 100 + Ref, RefCheck's) after
// Qty, indexed by ByCode (plain, or unique as a constraint's index).
class ComputedKeyTest : public RowChangeTest {
 protected:
  RowTableManager& OpenWithCodeIndex(bool Unique) {
    MakeSession();
    Code = cattest::TableFixture::AddColumn(*S->Table, u"Code", tcInteger);
    Code->SetComputed(true);
    if (Unique)
      AddKey(*S->Table, u"ByCode", WYV_CONSTRAINT_UNIQUE, Code, AddIndex(*S->Table, u"ByCode", WYV_INDEX_UNIQUE, Code));
    else
      AddIndex(*S->Table, u"ByCode", WYV_INDEX_PLAIN, Code);
    RowTableManager& m = Open();
    CodeIndex = m.IndexNavigatorCount() - 1;
    return m;
  }
  // The index's entries in key order: "key@row" ("NULL@row" for NULL).
  static std::vector<std::string> Entries(TWYVTableManager& M, int32_t IndexNumber) {
    std::vector<std::string> out;
    TWYVIndexNavigator& navigator = *M.IndexNavigator(IndexNumber);
    bool changes = false;
    for (bool more = navigator.First(changes); more; more = navigator.Next(changes)) {
      TWYVValue& key = *navigator.Key().Items(0);
      out.push_back((key.Null() ? std::string("NULL") : std::to_string(key.AsInteger())) + "@" +
                    std::to_string(navigator.GetRowNumber()));
    }
    return out;
  }

  TWYVColumn* Code = nullptr;
  int32_t CodeIndex = 0;
};

TEST_F(ComputedKeyTest, KeysFollowTheColumnsTheExpressionReads) {
  RowTableManager& m = OpenWithCodeIndex(/*Unique=*/false);
  ASSERT_EQ(m.GetColumns()->GetColumn(4), Code);
  int32_t first = 0, second = 0, third = 0;
  ASSERT_EQ(Insert(m, 1, 10, 1, &first).Code, 0);
  ASSERT_EQ(Insert(m, 2, 20, 1, &second).Code, 0);
  ASSERT_EQ(Insert(m, 3, std::nullopt, 1, &third).Code, 0);
  EXPECT_EQ(Entries(m, CodeIndex), (std::vector<std::string>{"NULL@3", "110@1", "220@2"}));
  struct Case {
    const char* Name;
    int32_t Row;
    int32_t Column;  // 1 Id, 2 Ref, 3 Qty
    int32_t Value;
    std::vector<std::string> Keys;
  };
  const std::vector<Case> cases = {
      {"Ref read by the expression", 1, 2, 50, {"NULL@3", "150@1", "220@2"}},
      {"Id read by the expression", 2, 1, 7, {"NULL@3", "150@1", "720@2"}},
      {"a column the expression does not read", 3, 3, 5, {"NULL@3", "150@1", "720@2"}},
      {"from NULL to a value", 3, 2, 1, {"150@1", "301@3", "720@2"}},
      {"Id to 0", 1, 1, 0, {"50@1", "301@3", "720@2"}},
  };
  const int32_t rows[] = {0, first, second, third};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The caller's list has read Code before the change: its cached value
    // is the old row's, which the key must not take.
    ASSERT_EQ(Update(m, rows[c.Row],
                     [&](TWYVRowValues& V) {
                       (void)V.RowValue(4)->Null();
                       V.RowValue(c.Column)->AsInteger(c.Value);
                     })
                  .Code,
              0);
    EXPECT_EQ(Entries(m, CodeIndex), c.Keys);
  }
  // A delete removes the stored row's computed key.
  ASSERT_EQ(Delete(m, second).Code, 0);
  EXPECT_EQ(Entries(m, CodeIndex), (std::vector<std::string>{"50@1", "301@3"}));
}

TEST_F(ComputedKeyTest, AUniqueComputedKeyRefusesADuplicateComputedValue) {
  RowTableManager& m = OpenWithCodeIndex(/*Unique=*/true);
  int32_t first = 0, second = 0;
  ASSERT_EQ(Insert(m, 1, 10, 1, &first).Code, 0);
  ASSERT_EQ(Insert(m, 2, 10, 1, &second).Code, 0);
  const std::u16string duplicate =
      u"The unique constraint ByCode for the table Orders has been violated (Duplicate key 110 found)";
  // Other columns, the same computed value.
  TRaised out = Insert(m, 0, 110);
  EXPECT_EQ(out.Code, 1004);
  EXPECT_EQ(out.Message, duplicate);
  out = Update(m, second, [](TWYVRowValues& V) {
    V.RowValue(1)->AsInteger(0);
    V.RowValue(2)->AsInteger(110);
  });
  EXPECT_EQ(out.Code, 1004);
  EXPECT_EQ(out.Message, duplicate);
  EXPECT_EQ(Entries(m, CodeIndex), (std::vector<std::string>{"110@1", "210@2"}));
  // Once the first row's value moves, the second may take it.
  ASSERT_EQ(Update(m, first, [](TWYVRowValues& V) { V.RowValue(2)->AsInteger(11); }).Code, 0);
  ASSERT_EQ(Update(m, second, [](TWYVRowValues& V) { V.RowValue(1)->AsInteger(1); }).Code, 0);
  EXPECT_EQ(Entries(m, CodeIndex), (std::vector<std::string>{"110@2", "111@1"}));
}

TEST_F(ComputedKeyTest, AComputedKeyWithoutAnEvaluatorIsRefused) {
  RowTableManager& m = OpenWithCodeIndex(/*Unique=*/false);
  m.SetRowExpressionEvaluator(nullptr);
  std::u16string message;
  try {
    Insert(m, 1, 10);
  } catch (const EWYVGeneralException& e) {
    message = e.Message();
  }
  EXPECT_EQ(message, u"The table Orders needs an evaluator for its default, generated, computed or check expressions");
  EXPECT_EQ(m.GetRowCount(), 0);
  EXPECT_EQ(Entries(m, CodeIndex), std::vector<std::string>{});
}

// A foreign key of Lines.Ref referring to the primary key of Orders on Id.
class ForeignKeyTest : public RowChangeTest {
 protected:
  void SetUp() override {
    MakeSession();
    AddConstraints();
    Lines = S->Catalog.AddTable(u"Lines", 2);
    Lines->SetInternalName(u"Lines");
    cattest::TableFixture::AddColumn(*Lines, u"Id", tcInteger);
    TWYVColumn* ref = cattest::TableFixture::AddColumn(*Lines, u"Ref", tcInteger);
    Lines->Columns()->SetupColumnInformation();
    Lines->SetRowsetRowSize(Lines->Columns()->RowsetRowSize());
    Key = AddKey(*Lines, u"LinesToOrders", WYV_CONSTRAINT_FOREIGN_KEY, ref,
                 AddIndex(*Lines, u"LinesToOrders", WYV_INDEX_FOREIGN_KEY, ref));
    Key->SetTargetTable(S->Table);
    auto target = Key->TargetTableColumns()->GetNewObject();
    static_cast<TWYVTargetTableColumn*>(target.get())->SetTargetColumn(S->Id);
    Key->TargetTableColumns()->Add(std::move(target));
    Key->SetTargetTableConstraint(Primary);
    std::unique_ptr<TWYVConfigObject> entry = Primary->SourceConstraints()->GetNewObject();
    static_cast<TWYVSourceConstraint*>(entry.get())->SetSourceTable(Lines);
    static_cast<TWYVSourceConstraint*>(entry.get())->SetSourceTableConstraint(Key);
    Primary->SourceConstraints()->Add(std::move(entry));
  }
  TWYVBaseTable* Lines = nullptr;
  TWYVConstraint* Key = nullptr;
};

TEST_F(ForeignKeyTest, ForeignKeyCases) {
  RowTableManager& orders = Open();
  RowTableManager& lines = Manager(Lines);
  ASSERT_TRUE(lines.Opened());
  lines.SetRowExpressionEvaluator(&Evaluator);
  int32_t order = 0;
  ASSERT_EQ(Insert(orders, 1, 10, 1, &order).Code, 0);
  struct Case {
    const char* Name;
    std::optional<int32_t> Ref;
    int32_t Code;
    std::u16string Message;
  };
  const std::vector<Case> cases = {
      {"matching key", 1, 0, u""},
      {"NULL foreign key", std::nullopt, 0, u""},
      {"no matching key", 42, 1004,
       u"The foreign key constraint LinesToOrders for the table Lines has been violated (The foreign key 42 does "
       u"not match any existing primary or unique key in the table Orders)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const TRaised out = Insert(lines, 100, c.Ref);
    EXPECT_EQ(out.Code, c.Code);
    EXPECT_EQ(out.Message, c.Message);
    // The matching row's lock lasts only as long as the change.
    EXPECT_EQ(orders.ConstraintRowLocks()->Count(), 0);
    EXPECT_EQ(orders.RowLocks()->Count(), 0);
  }
  // The referenced row cannot go, nor its key change, while a line refers to it.
  TRaised out = Delete(orders, order);
  EXPECT_EQ(out.Code, 1004);
  EXPECT_EQ(out.Message,
            u"The foreign key constraint LinesToOrders for the table Lines has been violated (Foreign keys exist which "
            u"refer to the primary or unique key 1 in the table Orders)");
  EXPECT_EQ(Update(orders, order, [](TWYVRowValues& V) { V.RowValue(1)->AsInteger(5); }).Code, 1004);
  // A change of another column is no key change.
  EXPECT_EQ(Update(orders, order, [](TWYVRowValues& V) { V.RowValue(3)->AsInteger(5); }).Code, 0);
  EXPECT_EQ(orders.GetRowCount(), 1);
  // Without the line it goes.
  ASSERT_EQ(Delete(lines, 1).Code, 0);
  EXPECT_EQ(Delete(orders, order).Code, 0);
}

TEST_F(ForeignKeyTest, TheMatchingRowStaysLockedUntilTheTransactionEnds) {
  RowTableManager& orders = Open();
  RowTableManager& lines = Manager(Lines);
  lines.SetRowExpressionEvaluator(&Evaluator);
  int32_t order = 0;
  ASSERT_EQ(Insert(orders, 1, 10, 1, &order).Code, 0);
  Lines->StartTransaction();
  S->Table->StartTransaction();
  int32_t line = 0;
  ASSERT_EQ(Insert(lines, 100, 1, 1, &line).Code, 0);
  EXPECT_TRUE(orders.TransactionRowLocks()->Find(order));
  EXPECT_EQ(orders.RowLocks()->Count(), 0);
  // The inserted row itself stays locked too.
  EXPECT_TRUE(lines.TransactionRowLocks()->Find(line));
  S->Table->EndTransaction();
  Lines->EndTransaction();
}

// A change that fails half-way: the third index refuses the key (a
// primary-key index without a constraint, so no check stops it first)
// after the row and two indexes took theirs.
class HalfWayTest : public RowChangeTest {
 protected:
  // IndexPageSize 0 keeps the table's own.
  RowTableManager& OpenWithRefusingIndex(int32_t IndexPageSize = 0) {
    MakeSession();
    if (IndexPageSize > 0) S->Table->SetIndexPageSize(IndexPageSize);
    AddIndex(*S->Table, u"ById", WYV_INDEX_PLAIN, S->Id);
    AddIndex(*S->Table, u"RefOnce", WYV_INDEX_PRIMARY_KEY, S->Ref);
    return Open();
  }
  // The same on index pages of 1 KiB, which split often, in a transaction.
  RowTableManager& OpenWithRefusingIndexOnSmallPagesInATransaction() {
    RowTableManager& m = OpenWithRefusingIndex(1024);
    S->Table->StartTransaction();
    m.RowsetManager()->StartTransaction();
    m.IndexManager()->StartTransaction();
    return m;
  }
  // Commits the transaction, reads the files again, and expects Rows keys
  // in each index and a tree that verifies.
  void CommitAndExpectKeys(RowTableManager& M, int32_t Rows) {
    M.RowsetManager()->Commit(false, false);
    M.IndexManager()->Commit(false, false);
    S->Table->EndTransaction();
    M.ReloadFiles();
    EXPECT_EQ(KeyCounts(M), (std::vector<int32_t>{Rows, Rows, Rows}));
    bool errors = false;
    EXPECT_TRUE(M.IndexManager()->Verify(errors, false));
    EXPECT_FALSE(errors);
  }
  struct State {
    int64_t Rows;
    int32_t Last;
    int32_t NextRowID;
    std::vector<int32_t> Keys;
    bool operator==(const State&) const = default;
  };
  // WithKeys: the key counts of every index too (a walk of each).
  static State StateOf(TWYVTableManager& M, bool WithKeys = true) {
    return {M.GetRowCount(), M.RowsetManager()->LastNumber(), M.RowsetManager()->LastRowID(),
            WithKeys ? KeyCounts(M) : std::vector<int32_t>{}};
  }
};

TEST_F(HalfWayTest, AFailedInsertLeavesTheCacheAsBefore) {
  RowTableManager& m = OpenWithRefusingIndex();
  ASSERT_EQ(Insert(m, 1, 10).Code, 0);
  const State before = StateOf(m);
  const int64_t updated = m.RowsetManager()->Updated();
  EXPECT_NE(Insert(m, 2, 10).Code, 0);
  EXPECT_EQ(StateOf(m), before);
  // The header fields too: the update time is the last write's.
  EXPECT_EQ(m.RowsetManager()->Updated(), updated);
  EXPECT_EQ(m.RowsetManager()->WriteBufferCount(), 0);
  EXPECT_EQ(m.IndexManager()->WriteBufferCount(), 0);
  // What is on disk after the next change agrees: every row has its keys.
  int32_t number = 0;
  ASSERT_EQ(Insert(m, 2, 20, 1, &number).Code, 0);
  EXPECT_EQ(number, 2);
  bool errors = false;
  EXPECT_TRUE(m.IndexManager()->Verify(errors, false));
  EXPECT_FALSE(errors);
  EXPECT_EQ(KeyCounts(m), (std::vector<int32_t>{2, 2, 2}));
}

TEST_F(HalfWayTest, AFailedUpdateInsideATransactionKeepsTheEarlierChanges) {
  RowTableManager& m = OpenWithRefusingIndex();
  int32_t first = 0;
  ASSERT_EQ(Insert(m, 1, 10, 1, &first).Code, 0);
  S->Table->StartTransaction();
  m.RowsetManager()->StartTransaction();
  m.IndexManager()->StartTransaction();
  int32_t second = 0;
  ASSERT_EQ(Insert(m, 2, 20, 1, &second).Code, 0);  // pending in the cache
  const State before = StateOf(m);
  // Id moves in ById, then RefOnce refuses 20.
  EXPECT_NE(Update(m, first, [](TWYVRowValues& V) {
              V.RowValue(1)->AsInteger(5);
              V.RowValue(2)->AsInteger(20);
            }).Code,
            0);
  EXPECT_EQ(StateOf(m), before);
  m.RowsetManager()->Commit(false, false);
  m.IndexManager()->Commit(false, false);
  S->Table->EndTransaction();
  // Reread from disk: both rows, the first unchanged, every key in place.
  m.ReloadFiles();
  auto row = m.RowsetManager()->CreateNewRow();
  ASSERT_TRUE(m.ReadRowByNumber(first, *row));
  TWYVRowsetRowValues values(*m.RowsetManager(), *m.GetColumns());
  values.SetRow(row.get());
  EXPECT_EQ(values.RowValue(1)->AsInteger(), 1);
  EXPECT_EQ(values.RowValue(2)->AsInteger(), 10);
  values.SetRow(nullptr);
  EXPECT_EQ(m.GetRowCount(), 2);
  EXPECT_EQ(KeyCounts(m), (std::vector<int32_t>{2, 2, 2}));
  bool errors = false;
  EXPECT_TRUE(m.IndexManager()->Verify(errors, false));
  EXPECT_FALSE(errors);
}

// The pages above a leaf are fetched without before-images and copied
// only when a split reaches them: failing inserts at the right end of an
// index that grows page by page split leaves, their parents and the root
// half-way, and each failure must leave the index as it was.
TEST_F(HalfWayTest, FailedInsertsThatSplitPagesLeaveTheIndexAsBefore) {
  RowTableManager& m = OpenWithRefusingIndexOnSmallPagesInATransaction();
  constexpr int32_t kRows = 2500;
  int32_t splits = 0;
  ASSERT_EQ(Insert(m, 1, 0).Code, 0);
  for (int32_t id = 2; id <= kRows; ++id) {
    const State before = StateOf(m, id % 250 == 0);
    const int32_t pages = m.IndexManager()->NextNumber();
    // ById takes the key (and splits when its right leaf is full), then
    // RefOnce refuses Ref 0.
    ASSERT_NE(Insert(m, id, 0).Code, 0) << id;
    ASSERT_EQ(StateOf(m, id % 250 == 0), before) << id;
    ASSERT_EQ(m.IndexManager()->NextNumber(), pages) << id;
    ASSERT_EQ(Insert(m, id, id).Code, 0) << id;
    if (m.IndexManager()->NextNumber() > pages) ++splits;
  }
  // Leaves, internal pages and the root split on the way.
  EXPECT_GT(splits, 40);
  CommitAndExpectKeys(m, kRows);
}

// Scattered Ids: each of ById's new keys goes among its leaf's entries
// (a leaf of one row a key), and the failed insert takes it out again.
TEST_F(HalfWayTest, FailedScatteredInsertsLeaveAPlainIndexAsBefore) {
  RowTableManager& m = OpenWithRefusingIndexOnSmallPagesInATransaction();
  constexpr int32_t kRows = 1500;
  ASSERT_EQ(Insert(m, kRows + 1, 0).Code, 0);
  for (int32_t i = 1; i <= kRows; ++i) {
    const int32_t id = (i * 797) % kRows + 1;
    const State before = StateOf(m, i % 150 == 0);
    ASSERT_NE(Insert(m, id, 0).Code, 0) << id;
    ASSERT_EQ(StateOf(m, i % 150 == 0), before) << id;
    ASSERT_EQ(Insert(m, id, id).Code, 0) << id;
  }
  CommitAndExpectKeys(m, kRows + 1);
}

// The duplicate-key check of an insert probes the index without taking a
// position: over a tree of many small pages, every key present is found
// wherever it lies (first or last of a leaf, where the probe steps to the
// next leaf), and every key absent is let in once, then refused.
TEST_F(RowChangeTest, EveryDuplicateIsFoundWhereverItLiesInTheIndex) {
  RowTableManager& m = OpenKeyedOnSmallPagesInATransaction();
  constexpr int32_t kKeys = 2001;
  // The even Ids 2 .. 4000, in a scattered order.
  for (int32_t i = 0; i < kKeys - 1; ++i) ASSERT_EQ(Insert(m, 2 * ((i * 797) % (kKeys - 1) + 1), i).Code, 0) << i;
  ASSERT_GT(m.IndexManager()->NextNumber(), 15);
  for (int32_t id = 2; id <= 2 * (kKeys - 1); id += 2) ASSERT_EQ(Insert(m, id, 0).Code, 1004) << id;
  for (int32_t id = -1; id <= 2 * kKeys + 1; id += 2) {
    ASSERT_EQ(Insert(m, id, 0).Code, 0) << id;
    ASSERT_EQ(Insert(m, id, 1).Code, 1004) << id;
  }
  CommitAndReload(m);
  EXPECT_EQ(KeyCounts(m), std::vector<int32_t>{2 * kKeys + 1});
  bool errors = false;
  EXPECT_TRUE(m.IndexManager()->Verify(errors, false));
  EXPECT_FALSE(errors);
}

// Keys in ascending order probe for their duplicate on the page the last
// append went to (the append hint) without a descent. Each probe below
// follows one more append, so the hint stands on the tree's last page:
// a duplicate of its last, first or any other entry, or of an entry on an
// earlier page, is refused; a key in a gap of any page or past the last
// entry is let in once, then refused.
TEST_F(RowChangeTest, AscendingKeysFindEveryDuplicateFromTheLastPage) {
  RowTableManager& m = OpenKeyedOnSmallPagesInATransaction();
  // The multiples of 10 up to 20,000, appended in order.
  int32_t next = 10;
  for (; next <= 20000; next += 10) ASSERT_EQ(Insert(m, next, 0).Code, 0) << next;
  ASSERT_GT(m.IndexManager()->NextNumber(), 15);
  int32_t rows = 2000;
  for (int32_t id = next - 10; id >= 10; id -= 10) {
    ASSERT_EQ(Insert(m, next, 0).Code, 0) << next;
    next += 10;
    ++rows;
    ASSERT_EQ(Insert(m, id, 1).Code, 1004) << id;
  }
  const int32_t appended = next;
  for (int32_t id = 5; id < appended; id += 10) {
    ASSERT_EQ(Insert(m, next, 0).Code, 0) << next;
    next += 10;
    ++rows;
    ASSERT_EQ(Insert(m, id, 1).Code, 0) << id;
    ++rows;
    ASSERT_EQ(Insert(m, id, 2).Code, 1004) << id;
  }
  // Past the last entry.
  ASSERT_EQ(Insert(m, next + 5, 1).Code, 0);
  ++rows;
  ASSERT_EQ(Insert(m, next + 5, 2).Code, 1004);
  CommitAndReload(m);
  EXPECT_EQ(m.GetRowCount(), rows);
  EXPECT_EQ(KeyCounts(m), std::vector<int32_t>{rows});
  bool errors = false;
  EXPECT_TRUE(m.IndexManager()->Verify(errors, false));
  EXPECT_FALSE(errors);
}

// Updating a row that another change rekeyed after it was read: the key
// the index holds is the stored row's, whatever the caller marked, and
// whatever the caller said of the keys its values keep (a word that keys
// are unchanged holds only for the row as its lock's check found it).
TEST_F(RowChangeTest, AnUpdateComparesTheWholeKeyWithTheStoredRow) {
  MakeSession();
  AddIndex(*S->Table, u"ByRef", WYV_INDEX_PLAIN, S->Ref);
  RowTableManager& m = Open();
  int32_t number = 0;
  ASSERT_EQ(Insert(m, 1, 10, 1, &number).Code, 0);
  NewRow stale(m);  // read now, Ref 10
  ASSERT_TRUE(m.ReadRowByNumber(number, *stale.Scratch));
  stale.Values.SetRow(nullptr);
  stale.Values.SetRow(stale.Scratch.get());
  ASSERT_EQ(Update(m, number, [](TWYVRowValues& V) { V.RowValue(2)->AsInteger(11); }).Code, 0);
  // Only Qty is marked; the stale Ref 10 is written with it, the caller
  // saying that no key changed.
  stale.Values.RowValue(3)->AsInteger(5);
  int32_t counter = 0;
  m.NoteUnchangedKeys(number, ~uint64_t(0));
  m.DoUpdate(stale.Values, number, counter, stale.Scratch->Version());
  EXPECT_EQ(m.KeysTakenAsUnchanged(), 0);
  auto row = m.RowsetManager()->CreateNewRow();
  ASSERT_TRUE(m.ReadRowByNumber(number, *row));
  TWYVRowsetRowValues values(*m.RowsetManager(), *m.GetColumns());
  values.SetRow(row.get());
  EXPECT_EQ(values.RowValue(2)->AsInteger(), 10);
  EXPECT_TRUE(m.VerifyKey(values, number, 1));  // the index holds 10 for the row
  values.RowValue(2)->AsInteger(11);
  EXPECT_FALSE(m.VerifyKey(values, number, 1));  // and no longer 11
  values.SetRow(nullptr);
  EXPECT_EQ(KeyCounts(m), (std::vector<int32_t>{1, 1}));
}

}  // namespace
}  // namespace wyv
