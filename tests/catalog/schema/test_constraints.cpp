// Constraints: SQL texts, validation and its texts, one primary key per
// table, the clean-up of stale source constraints (which keeps the catalog
// marked modified), check conditions compared with case inside literals,
// and the stored record before and after error codes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/schema/wyvconstraint.h"
#include "engine/catalog/schema/wyvindex.h"
#include "engine/catalog/schema/wyvtrigger.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "tests/support/config.h"
#include "tests/catalog/tabletestsupport.h"
#include "tests/support/errors.h"

namespace wyv {
namespace {

using cattest::BodyWriter;
using cattest::DefinitionTable;
using cattest::SchemaFixture;

// Two tables: Orders (ID, Customer, Photo BLOB) and Customers (ID key
// "CustomerKey"), with the foreign key "OrderCustomer" between them.
struct OrdersFixture : SchemaFixture {
  // Customers and its key are built first because the foreign key further down takes both as
  // targets. Each Add takes over the object passed to it and returns the pointer that the tests go
  // on using.
  OrdersFixture() {
    customers = AddTable(u"Customers");
    customerID = AddColumn(customers, u"ID", tcInteger);
    key = customers->Constraints.Add(
        NewConstraint(customers, u"CustomerKey", WYV_CONSTRAINT_PRIMARY_KEY, {customerID}));
    orders = AddTable(u"Orders");
    orderID = AddColumn(orders, u"ID", tcInteger);
    customer = AddColumn(orders, u"Customer", tcInteger);
    photo = AddColumn(orders, u"Photo", tcLob, 0, subNone);
    auto fk = NewConstraint(orders, u"OrderCustomer", WYV_CONSTRAINT_FOREIGN_KEY, {customer});
    fk->SetTargetTable(customers);
    fk->SetTargetTableConstraint(key);
    AddTargetColumn(*fk, customerID);
    // The update action is left untouched, so the SQL text and the stored record show NO ACTION
    // for updates beside the RESTRICT set here for deletes.
    fk->SetDeleteAction(WYV_ACTION_RESTRICT);
    foreignKey = orders->Constraints.Add(std::move(fk));
    // The key lists the foreign key that references it.
    std::unique_ptr<TWYVConfigObject> entry = key->SourceConstraints()->GetNewObject();
    // The list makes its own entry through GetNewObject and hands it out as the base type, hence
    // the cast. The entry is filled in completely before Add takes it back.
    auto* source = static_cast<TWYVSourceConstraint*>(entry.get());
    source->SetSourceTable(orders);
    source->SetSourceTableConstraint(foreignKey);
    key->SourceConstraints()->Add(std::move(entry));
  }

  // These are borrowed pointers to objects held by the catalog's tables. A test that deletes one
  // of the members must keep the detached object alive for as long as it uses the pointer.
  DefinitionTable* customers;
  DefinitionTable* orders;
  TWYVColumn* customerID;
  TWYVColumn* orderID;
  TWYVColumn* customer;
  TWYVColumn* photo;
  TWYVConstraint* key;
  TWYVConstraint* foreignKey;
};

TEST(ConstraintSQLTest, DefinitionTexts) {
  OrdersFixture f;
  EXPECT_EQ(f.key->GetCreateSQL(), u"CONSTRAINT \"CustomerKey\" PRIMARY KEY (\"ID\")");
  // The first argument has to be true here, since a foreign key gives an empty text without it.
  EXPECT_EQ(f.foreignKey->GetCreateSQL(true, false),
            u"CONSTRAINT \"OrderCustomer\" FOREIGN KEY (\"Customer\") REFERENCES \"Customers\" (\"ID\")\r\n"
            u"   ON UPDATE NO ACTION ON DELETE RESTRICT");

  auto check = f.NewConstraint(f.orders, u"Positive", WYV_CONSTRAINT_CHECK);
  check->SetCheckExpression(u"ID > 0");
  check->SetErrorCode(7000);
  // The trailing line break and blanks are there to be cut off: the expected text ends the message
  // right after "positive". The condition, in contrast, goes into the SQL as written, with no
  // parentheses added.
  check->SetErrorMessage(u"Must be positive\r\n  ");
  check->SetDescription(u"Rule");
  EXPECT_EQ(check->GetCreateSQL(), u"CONSTRAINT \"Positive\" CHECK ID > 0\r\nERROR CODE 7000 MESSAGE "
                                   u"'Must be positive'\r\nDESCRIPTION 'Rule'");
  auto unique = f.NewConstraint(f.orders, u"OneCustomer", WYV_CONSTRAINT_UNIQUE, {f.orderID, f.customer});
  // The definition text leaves out the CONSTRAINT keyword and the name, and lists the columns in
  // the order they were given.
  EXPECT_EQ(unique->GetDefinitionSQL(false), u"UNIQUE (\"ID\", \"Customer\")");
}

TEST(ConstraintSQLTest, ForeignKeysOnlyWithDependentObjects) {
  OrdersFixture f;
  f.orders->Constraints.Add(f.NewConstraint(f.orders, u"Key", WYV_CONSTRAINT_PRIMARY_KEY, {f.orderID}));
  // Dependent and Only are passed on in this order to GetCreateSQL. With both true, the primary
  // key falls silent and the foreign key text starts with ADD, so that the two kinds can be
  // scripted in separate passes.
  struct Case {
    bool Dependent;
    bool Only;
    std::u16string_view KeyText;
    std::u16string_view ForeignKeyText;
  };
  const Case cases[] = {
      {false, false, u"CONSTRAINT \"Key\" PRIMARY KEY (\"ID\")", u""},
      {true, false, u"CONSTRAINT \"Key\" PRIMARY KEY (\"ID\")",
       u"CONSTRAINT \"OrderCustomer\" FOREIGN KEY (\"Customer\")"},
      {true, true, u"", u"ADD CONSTRAINT \"OrderCustomer\" FOREIGN KEY (\"Customer\")"},
  };
  // The fixture's foreign key joined Orders first and holds position 0, so the primary key added
  // above is at 1.
  TWYVConstraint* key = f.orders->Constraints.GetConstraint(1);
  for (const Case& c : cases) {
    EXPECT_EQ(key->GetCreateSQL(c.Dependent, c.Only), c.KeyText);
    // Just the start of the foreign key text is compared. For the row with an empty expectation
    // this check passes for whatever text comes back, so the comparison of empty() on the next
    // line is what proves that nothing was produced.
    EXPECT_EQ(f.foreignKey->GetCreateSQL(c.Dependent, c.Only).substr(0, c.ForeignKeyText.size()), c.ForeignKeyText);
    EXPECT_EQ(f.foreignKey->GetCreateSQL(c.Dependent, c.Only).empty(), c.ForeignKeyText.empty());
  }
  // Dropping follows the same split as creating: no text for the foreign key without dependent
  // objects, and none for the primary key when dependent objects alone are asked for.
  EXPECT_EQ(f.foreignKey->GetDropSQL(false, false), u"");
  EXPECT_EQ(f.foreignKey->GetDropSQL(true, true), u"DROP CONSTRAINT \"OrderCustomer\"");
  EXPECT_EQ(key->GetDropSQL(true, true), u"");
}

TEST(ConstraintSQLTest, RenamedPrimaryKeyIsRenamedAndAltered) {
  OrdersFixture f;
  auto renamed = f.NewConstraint(f.customers, u"NewKey", WYV_CONSTRAINT_PRIMARY_KEY, {f.customerID});
  // The argument is the wanted definition, while f.key is the current one; the result is kept in
  // f.key and read with GetAlterSQL. The rename has to come first, because the ALTER after it
  // already uses the new name.
  f.key->BuildAlterSQL(dtAlter, renamed.get(), u';');
  EXPECT_EQ(f.key->GetAlterSQL(), u"RENAME CONSTRAINT \"CustomerKey\" TO \"NewKey\",\r\n"
                                  u"ALTER CONSTRAINT \"NewKey\" AS PRIMARY KEY (\"ID\")");
  EXPECT_TRUE(f.key->Same(renamed.get()));

  TWYVConstraint* unique =
      f.orders->Constraints.Add(f.NewConstraint(f.orders, u"U1", WYV_CONSTRAINT_UNIQUE, {f.customer}));
  // A unique constraint is not matched across names as a primary key is. The text therefore has no
  // RENAME and alters U1 under its own name, and Same returns false.
  auto other = f.NewConstraint(f.orders, u"U2", WYV_CONSTRAINT_UNIQUE, {f.customer});
  other->SetDescription(u"New");
  unique->BuildAlterSQL(dtAlter, other.get(), u';');
  EXPECT_EQ(unique->GetAlterSQL(), u"ALTER CONSTRAINT \"U1\" AS UNIQUE (\"Customer\")\r\nDESCRIPTION 'New'");
  EXPECT_FALSE(unique->Same(other.get()));

  auto same = f.NewConstraint(f.orders, u"U1", WYV_CONSTRAINT_UNIQUE, {f.customer});
  // An equal definition gives an empty text, which also shows that the text of the previous call
  // is replaced and not added to.
  unique->BuildAlterSQL(dtAlter, same.get(), u';');
  EXPECT_EQ(unique->GetAlterSQL(), u"");
  // Creating needs no second definition to compare with, so null is passed.
  unique->BuildAlterSQL(dtCreate, nullptr, u';');
  EXPECT_EQ(unique->GetAlterSQL(), u"ADD CONSTRAINT \"U1\" UNIQUE (\"Customer\")");
}

TEST(ConstraintValidateTest, TextsOfTheRefusals) {
  // Code 0 with an empty Text stands for a constraint that is accepted. UpdateAction is applied in
  // the foreign key rows and ignored in the others.
  struct Case {
    int32_t Type;
    int32_t UpdateAction;
    bool BlobColumn;
    int32_t Code;
    std::u16string_view Text;
  };
  const Case cases[] = {
      {0, 0, false, 100, u"The constraint type is invalid"},
      {5, 0, false, 100, u"The constraint type is invalid"},
      {WYV_CONSTRAINT_FOREIGN_KEY, WYV_ACTION_CASCADE, false, 100,
       u"The constraint update or delete action is invalid or not supported"},
      {WYV_CONSTRAINT_FOREIGN_KEY, WYV_ACTION_SET_NULL, false, 100,
       u"The constraint update or delete action is invalid or not supported"},
      {WYV_CONSTRAINT_UNIQUE, 0, true, 100, u"The BLOB column Photo cannot be used in a constraint"},
      {WYV_CONSTRAINT_FOREIGN_KEY, WYV_ACTION_RESTRICT, false, 0, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Type);
    // A new fixture for every row keeps a constraint that was accepted or refused in one row from
    // influencing the next.
    OrdersFixture f;
    // A member validates itself as it joins its list.
    auto [code, message] = ErrorOf([&] {
      // Building the constraint and setting its actions happen inside the lambda too, so an error
      // counts whether a setter or the final Add raises it.
      auto constraint = f.NewConstraint(f.orders, u"C", c.Type, {c.BlobColumn ? f.photo : f.customer});
      if (c.Type == WYV_CONSTRAINT_FOREIGN_KEY) {
        constraint->SetTargetTable(f.customers);
        constraint->SetUpdateAction(c.UpdateAction);
      }
      f.orders->Constraints.Add(std::move(constraint));
    });
    EXPECT_EQ(code, c.Code);
    // An empty Text is found at position 0 of whatever message there is, so the accepted row
    // passes here and is really decided by the code above.
    EXPECT_NE(message.find(c.Text), std::u16string::npos) << std::string(message.begin(), message.end());
  }
}

TEST(ConstraintValidateTest, SecondPrimaryKeyUnderAnotherNameGives400) {
  OrdersFixture f;
  auto second = f.NewConstraint(f.customers, u"OtherKey", WYV_CONSTRAINT_PRIMARY_KEY, {f.customerID});
  EXPECT_EQ(ErrorOf([&] { f.customers->Constraints.Add(std::move(second)); }).first, 400);
  // The same column in a unique constraint is accepted, which shows that the refusal above is
  // about a second primary key and not about using the column twice.
  auto unique = f.NewConstraint(f.customers, u"OtherUnique", WYV_CONSTRAINT_UNIQUE, {f.customerID});
  EXPECT_NO_THROW(f.customers->Constraints.Add(std::move(unique)));
}

TEST(ConstraintValidateTest, TypeCannotBeAltered) {
  OrdersFixture f;
  EXPECT_NO_THROW(f.key->CheckConstraintTypeAlter(WYV_CONSTRAINT_PRIMARY_KEY));
  auto [code, message] = ErrorOf([&] { f.key->CheckConstraintTypeAlter(WYV_CONSTRAINT_UNIQUE); });
  EXPECT_EQ(code, 100);
  EXPECT_NE(message.find(u"You cannot alter the constraint type"), std::u16string::npos);
}

TEST(ConstraintValidateTest, ForeignKeysBetweenTemporaryAndOtherTables) {
  OrdersFixture f;
  DefinitionTable* scratch = f.AddTable(u"Scratch");
  scratch->SetTemporaryForSession(true);
  auto fk = f.NewConstraint(f.orders, u"ToScratch", WYV_CONSTRAINT_FOREIGN_KEY, {f.customer});
  // The refusal comes from the setter itself, before the constraint joins a table. The same object
  // can then be tried again once Maintenance is set on the target table, which lifts the rule.
  auto [code, message] = ErrorOf([&] { fk->SetTargetTable(scratch); });
  EXPECT_EQ(code, 100);
  EXPECT_NE(message.find(u"Foreign keys cannot be established between temporary tables and non-temporary tables"),
            std::u16string::npos);
  scratch->Maintenance = true;
  EXPECT_NO_THROW(fk->SetTargetTable(scratch));
}

// --- Source constraints ------------------------------------------------------------------

TEST(SourceConstraintTest, StaleEntryIsRemovedAndTheCatalogStaysModified) {
  for (bool modifiedBefore : {true, false}) {
    SCOPED_TRACE(modifiedBefore);
    OrdersFixture f;
    ASSERT_EQ(f.key->SourceConstraints()->Count(), 1);
    // The foreign key is dropped from the other table; its entry stays behind.
    std::unique_ptr<TWYVConfigObject> dropped(f.orders->Constraints.Delete(f.foreignKey->Position()));
    // The flag is set after the deletion, so whatever Delete did to it does not count. With false,
    // the flag can be true at the end just because Validate removed the entry; with true, Validate
    // must not clear it.
    f.Catalog.SetModified(modifiedBefore);
    f.key->Validate();
    EXPECT_EQ(f.key->SourceConstraints()->Count(), 0);
    EXPECT_TRUE(f.Catalog.Modified());
  }
}

TEST(SourceConstraintTest, CurrentEntryStaysAndLeavesTheFlagAlone) {
  OrdersFixture f;
  f.Catalog.SetModified(false);
  f.key->Validate();
  EXPECT_EQ(f.key->SourceConstraints()->Count(), 1);
  EXPECT_FALSE(f.Catalog.Modified());
  // An entry whose foreign key now references another key is stale too.
  f.foreignKey->SetTargetTableConstraint(nullptr);
  // The foreign key is still a member of Orders here. Losing its target constraint is enough for
  // the entry to go, and the flag turns from false to true with it.
  f.key->Validate();
  EXPECT_EQ(f.key->SourceConstraints()->Count(), 0);
  EXPECT_TRUE(f.Catalog.Modified());
}

TEST(SourceConstraintTest, RemoveSourceConstraint) {
  OrdersFixture f;
  auto other = f.NewConstraint(f.orders, u"Unknown", WYV_CONSTRAINT_FOREIGN_KEY, {f.customer});
  // The ID keeps this constraint apart from the registered foreign key, so the key has no entry
  // for it and refuses with 401.
  other->SetID(9999);
  EXPECT_EQ(ErrorOf([&] { f.key->RemoveSourceConstraint(other.get()); }).first, 401);
  EXPECT_NO_THROW(f.key->RemoveSourceConstraint(f.foreignKey));
  EXPECT_EQ(f.key->SourceConstraints()->Count(), 0);
}

// --- Compare, alter state -----------------------------------------------------------------

TEST(ConstraintCompareTest, CheckConditionsCompareWithCaseInsideLiterals) {
  struct Case {
    std::u16string_view A;
    std::u16string_view B;
    bool Equal;
  };
  // The rows differ in one respect each: case outside the quotes is ignored, case inside them
  // counts ('Open' against 'OPEN'), and trailing blanks and line breaks are ignored along with
  // keyword case.
  const Case cases[] = {
      {u"Status = 'Open'", u"STATUS = 'Open'", true},
      {u"Status = 'Open'", u"Status = 'OPEN'", false},
      {u"Status IN ('a')  \r\n", u"status in ('a')", true},
  };
  for (const Case& c : cases) {
    OrdersFixture f;
    auto a = f.NewConstraint(f.orders, u"C", WYV_CONSTRAINT_CHECK);
    auto b = f.NewConstraint(f.orders, u"C", WYV_CONSTRAINT_CHECK);
    a->SetCheckExpression(c.A);
    b->SetCheckExpression(c.B);
    EXPECT_EQ(a->Compare(b.get(), false), c.Equal) << std::string(c.B.begin(), c.B.end());
    TWYVAlterStates states = a->GetAlterState(b.get());
    // The alter state must agree with Compare: the check flag is present exactly when the two
    // conditions are unequal.
    EXPECT_EQ(states.Contains(asCheckConstraintAltered), !c.Equal);
  }
}

TEST(ConstraintCompareTest, AlterStatesOfKeysAndForeignKeys) {
  OrdersFixture f;
  auto moved = f.NewConstraint(f.customers, u"CustomerKey", WYV_CONSTRAINT_PRIMARY_KEY, {});
  moved->Assign(f.key, false);
  // The sets are compared as a whole, so an extra state fails too. A plain copy of the key yields
  // asConstraintsAltered alone and asks for no rebuild.
  EXPECT_EQ(moved->GetAlterState(f.key), (TWYVAlterStates{asConstraintsAltered}));
  TWYVColumn* code = f.AddColumn(f.customers, u"Code", tcInteger);
  // Name and type stay the same and the key moves from ID to Code. That change of column is what
  // brings in the rebuild of the table and its indexes.
  auto rekeyed = f.NewConstraint(f.customers, u"CustomerKey", WYV_CONSTRAINT_PRIMARY_KEY, {code});
  EXPECT_EQ(rekeyed->GetAlterState(f.key),
            (TWYVAlterStates{asRebuild, asRebuildIndexes, asConstraintsAltered, asKeyConstraintAltered}));

  auto fk = f.NewConstraint(f.orders, u"OrderCustomer", WYV_CONSTRAINT_FOREIGN_KEY, {});
  fk->Assign(f.foreignKey, false);
  EXPECT_TRUE(fk->Compare(f.foreignKey, true));
  // Going from RESTRICT to NO ACTION makes the foreign key unequal and marks it as altered, but
  // unlike a changed primary key it causes no rebuild.
  fk->SetDeleteAction(WYV_ACTION_NO_ACTION);
  EXPECT_FALSE(fk->Compare(f.foreignKey, false));
  EXPECT_EQ(fk->GetAlterState(f.foreignKey), (TWYVAlterStates{asConstraintsAltered, asKeyConstraintAltered}));
}

// --- Stored form --------------------------------------------------------------------------

BodyWriter CheckRecord(int64_t VersionRaw) {
  BodyWriter body;
  body.Named(60, u"Positive").Int32(WYV_CONSTRAINT_CHECK).Text(u"ID > 0");
  // The error code and message close the record from this version on. For 20300 the body ends
  // after the condition; for 20400 it goes on with 7000 and "Bad".
  if (VersionRaw >= WYV_CONSTRAINT_ERROR_CODE_VERSION_RAW) body.Int32(7000).Text(u"Bad");
  return body;
}

TEST(ConstraintRecordTest, ErrorCodeAndMessageFrom204) {
  for (int64_t version : {20300, 20400}) {
    SCOPED_TRACE(version);
    OrdersFixture f;
    // The version is set before loading and saving because both follow it in deciding whether the
    // two error fields are part of the record.
    f.Catalog.SetVersion(Currency::FromRaw(version));
    std::unique_ptr<TWYVConfigObject> object = f.orders->Constraints.GetNewObject();
    auto* check = static_cast<TWYVConstraint*>(object.get());
    cattest::LoadBody(*check, CheckRecord(version));
    EXPECT_EQ(check->CheckExpression(), u"ID > 0");
    // Fields that the older record lacks come back as 0 and an empty text.
    EXPECT_EQ(check->ErrorCode(), version >= 20400 ? 7000 : 0);
    EXPECT_EQ(check->ErrorMessage(), version >= 20400 ? u"Bad" : u"");
    TWYVMemoryStream out(csUnicode);
    check->Save(out, false);
    // Saving under the version that was loaded must give back the same bytes, so an older catalog
    // does not gain fields on the way.
    EXPECT_EQ(std::vector<uint8_t>(out.Memory(), out.Memory() + out.Size()), CheckRecord(version).Bytes);
  }
}

TEST(ConstraintRecordTest, ForeignKeyRecordKnownBytes) {
  OrdersFixture f;
  TWYVMemoryStream out(csUnicode);
  f.foreignKey->Save(out, false);
  BodyWriter want;
  // IDs are taken from the live objects because the fixture does not fix them. The record refers
  // to columns, tables and the target key by ID, and each column list is written as a count
  // followed by its entries.
  want.Named(f.foreignKey->ID(), u"OrderCustomer").Int32(WYV_CONSTRAINT_FOREIGN_KEY);
  want.Int32(1).Unnamed(f.foreignKey->ConstraintColumns()->Objects(0)->ID()).Int32(f.customer->ID());
  want.Int32(0).Int32(f.customers->ID());
  want.Int32(1).Unnamed(f.foreignKey->TargetTableColumns()->Objects(0)->ID()).Int32(f.customerID->ID());
  // The update action is stored before the delete action; the two differ here, so swapping them
  // would show.
  want.Int32(f.key->ID()).Int32(WYV_ACTION_NO_ACTION).Int32(WYV_ACTION_RESTRICT);
  want.Int32(0).Text(u"");
  EXPECT_EQ(std::vector<uint8_t>(out.Memory(), out.Memory() + out.Size()), want.Bytes);

  std::unique_ptr<TWYVConfigObject> object = f.orders->Constraints.GetNewObject();
  auto* copy = static_cast<TWYVConstraint*>(object.get());
  cattest::LoadBody(*copy, want);
  EXPECT_TRUE(copy->Compare(f.foreignKey, true));
  // The record holds just IDs, so getting the fixture's own objects back proves that the loaded
  // copy resolves them through its catalog.
  EXPECT_EQ(copy->GetTargetTable(), f.customers);
  EXPECT_EQ(copy->GetTargetTableConstraint(), f.key);
}

TEST(ConstraintRecordTest, WithoutACatalogTheErrorCodeIsReadBack) {
  TWYVConfig config;
  // The null second argument leaves the constraint without an owner, so there is no catalog whose
  // version could decide about the error fields.
  TWYVConstraint constraint(&config, nullptr);
  constraint.SetName(u"Free");
  constraint.SetConstraintType(WYV_CONSTRAINT_CHECK);
  constraint.SetCheckExpression(u"1 = 1");
  constraint.SetErrorCode(42);
  constraint.SetErrorMessage(u"Kept");
  TWYVMemoryStream out(csUnicode);
  constraint.Save(out, false);
  // Saving leaves the stream at its end, so it must be rewound before loading.
  out.Position(0);
  TWYVConstraint back(&config, nullptr);
  back.Load(out);
  EXPECT_EQ(back.ErrorCode(), 42);
  EXPECT_EQ(back.ErrorMessage(), u"Kept");
  // Nothing may be left over: a reader that skipped the error fields would leave their bytes
  // unread here.
  EXPECT_EQ(out.Available(), 0);
}

}  // namespace
}  // namespace wyv

namespace wyv {
namespace {

// A column that takes a new ID is followed by every index, constraint and
// trigger that names it; the enforcing index and the owner resolve by ID.
TEST(DefinitionReferenceTest, NewColumnIDReachesEveryReference) {
  OrdersFixture f;
  TWYVIndex* index = f.AddIndex(f.orders, u"ByCustomer", WYV_INDEX_FOREIGN_KEY, {f.customer});
  // Index and foreign key are linked in both directions, so that each side can be checked after
  // the reset below.
  index->SetOwnerConstraint(f.foreignKey);
  f.foreignKey->SetEnforcingIndex(index);
  auto made = f.NewTrigger(f.orders, u"Trg", WYV_TRIGGER_AFTER, WYV_TRIGGER_UPDATE);
  std::unique_ptr<TWYVConfigObject> member = made->TriggerColumns()->GetNewObject();
  // The trigger's column list is filled before the trigger joins the table, so the trigger is
  // complete when Add takes it.
  static_cast<TWYVTriggerColumn*>(member.get())->SetColumn(f.customer);
  made->TriggerColumns()->Add(std::move(member));
  TWYVTrigger* trigger = f.orders->Triggers.Add(std::move(made));

  f.orders->AlterReferenceIDs(f.customer, 900);
  // The stored IDs are read, not the resolved columns, so a reference that still held the old
  // number would be noticed.
  EXPECT_EQ(index->IndexColumns()->GetIndexColumn(0)->SourceColumnID(), 900);
  EXPECT_EQ(f.foreignKey->ConstraintColumns()->GetConstraintColumn(0)->ColumnID(), 900);
  EXPECT_EQ(trigger->TriggerColumns()->GetTriggerColumn(0)->ColumnID(), 900);

  // After the reset, both getters must find their partner again and return the same objects as
  // before.
  index->ResetReferences();
  f.foreignKey->ResetReferences();
  EXPECT_EQ(index->GetOwnerConstraint(), f.foreignKey);
  EXPECT_EQ(f.foreignKey->GetEnforcingIndex(), index);
  // The index belongs to a constraint at this point, and the check refuses it with 200.
  EXPECT_EQ(ErrorOf([&] { index->CheckSystemObject(); }).first, 200);
}

}  // namespace
}  // namespace wyv
