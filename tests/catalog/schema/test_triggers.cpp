// Triggers: the per-event lists for every action time and type, the
// options their bodies are parsed with, OldRow and NewRow per action type,
// SQL texts, conditions and bodies compared with case inside literals, and
// hand-made records of versions 2.02 to 2.04.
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

// Names of the triggers in a per-event list.
std::vector<std::u16string> TriggerNames(TWYVReferencedTriggers* List) {
  std::vector<std::u16string> names;
  for (int32_t i = 0; i < List->Count(); ++i) names.push_back(List->GetTrigger(i)->GetName());
  return names;
}

TEST(TriggerListTest, EveryTimeAndTypeJoinsItsLists) {
  // WYV_TRIGGER_ALL is left out because it is a type a trigger can have, not an event with a list
  // of its own.
  const int32_t events[] = {WYV_TRIGGER_INSERT, WYV_TRIGGER_UPDATE, WYV_TRIGGER_DELETE, WYV_TRIGGER_LOAD_UPDATE};
  // The loops step through times and types by number, so they rely on the constants of each group
  // following one another without gaps.
  for (int32_t time = WYV_TRIGGER_BEFORE; time <= WYV_TRIGGER_INSTEAD_OF; ++time) {
    for (int32_t type = WYV_TRIGGER_INSERT; type <= WYV_TRIGGER_LOAD_UPDATE; ++type) {
      SCOPED_TRACE(testing::Message() << time << "/" << type);
      SchemaFixture f;
      DefinitionTable* t = f.AddTable(u"T");
      t->Triggers.Add(f.NewTrigger(t, u"Trg", time, type));
      // This loop ends at WYV_TRIGGER_ERROR, so no list is asked for under the instead-of time.
      for (int32_t listTime = WYV_TRIGGER_BEFORE; listTime <= WYV_TRIGGER_ERROR; ++listTime) {
        for (int32_t event : events) {
          // An instead-of trigger is expected in none of the lists. Another trigger joins lists of
          // its own time only: the one for its type, or all four when its type is WYV_TRIGGER_ALL.
          const bool expected = time != WYV_TRIGGER_INSTEAD_OF && listTime == time &&
                                (type == WYV_TRIGGER_ALL || type == event);
          EXPECT_EQ(t->Triggers.EventTriggers(listTime, event)->Count(), expected ? 1 : 0)
              << "list " << listTime << "/" << event;
        }
      }
    }
  }
}

TEST(TriggerListTest, NamedAccessorsListOrderAndDisabledTriggers) {
  SchemaFixture f;
  DefinitionTable* t = f.AddTable(u"T");
  t->Triggers.Add(f.NewTrigger(t, u"First", WYV_TRIGGER_AFTER, WYV_TRIGGER_ALL));
  TWYVTrigger* second = t->Triggers.Add(f.NewTrigger(t, u"Second", WYV_TRIGGER_AFTER, WYV_TRIGGER_INSERT));
  t->Triggers.Add(f.NewTrigger(t, u"Third", WYV_TRIGGER_ERROR, WYV_TRIGGER_LOAD_UPDATE));
  t->Triggers.Add(f.NewTrigger(t, u"Instead", WYV_TRIGGER_INSTEAD_OF, WYV_TRIGGER_ALL));
  second->SetEnabled(false);
  // Runs after Second was disabled, so the checks below show that a disabled trigger keeps its
  // place. Being in a list does not mean that a trigger is enabled.
  t->Triggers.SetupTriggerInformation();
  // First is there through WYV_TRIGGER_ALL and Second through its own type, in the order they were
  // added. Instead appears in none of the lists checked here.
  EXPECT_EQ(TriggerNames(t->Triggers.GetAfterInsertTriggers()), (std::vector<std::u16string>{u"First", u"Second"}));
  EXPECT_EQ(TriggerNames(t->Triggers.GetAfterUpdateTriggers()), (std::vector<std::u16string>{u"First"}));
  EXPECT_EQ(TriggerNames(t->Triggers.GetAfterDeleteTriggers()), (std::vector<std::u16string>{u"First"}));
  EXPECT_EQ(TriggerNames(t->Triggers.GetAfterLoadTriggers()), (std::vector<std::u16string>{u"First"}));
  EXPECT_EQ(TriggerNames(t->Triggers.GetErrorLoadTriggers()), (std::vector<std::u16string>{u"Third"}));
  EXPECT_EQ(t->Triggers.GetBeforeInsertTriggers()->Count(), 0);
  // Deleting a trigger rebuilds the lists.
  std::unique_ptr<TWYVConfigObject> gone(t->Triggers.Delete(0));
  // Index 0 was First, which also was the only member of the update list, so that list becomes
  // empty. The unique_ptr owns the removed trigger and frees it at the end of the test.
  EXPECT_EQ(TriggerNames(t->Triggers.GetAfterInsertTriggers()), (std::vector<std::u16string>{u"Second"}));
  EXPECT_EQ(t->Triggers.GetAfterUpdateTriggers()->Count(), 0);
  // Saving and restoring Enabled.
  second->SaveEnabled();
  // The saved value is false, so the switch to true in between makes sure that a restore doing
  // nothing would fail.
  second->SetEnabled(true);
  second->RestoreEnabled();
  EXPECT_FALSE(second->Enabled());
}

TEST(TriggerBodyTest, RowVariablesPerActionType) {
  struct Case {
    int32_t Type;
    // -1 means that the action type does not have the variable: an insert has no old row and a
    // delete no new one.
    int32_t OldRow;
    int32_t NewRow;
  };
  const Case cases[] = {
      {WYV_TRIGGER_INSERT, -1, WYV_TRIGGER_NEW_ROW},
      {WYV_TRIGGER_UPDATE, WYV_TRIGGER_OLD_ROW, WYV_TRIGGER_NEW_ROW},
      {WYV_TRIGGER_DELETE, WYV_TRIGGER_OLD_ROW, -1},
      {WYV_TRIGGER_ALL, WYV_TRIGGER_OLD_ROW, WYV_TRIGGER_NEW_ROW},
      {WYV_TRIGGER_LOAD_UPDATE, WYV_TRIGGER_OLD_ROW, WYV_TRIGGER_NEW_ROW},
  };
  SchemaFixture f;
  DefinitionTable* t = f.AddTable(u"T");
  for (const Case& c : cases) {
    auto trigger = f.NewTrigger(t, u"Trg", WYV_TRIGGER_BEFORE, c.Type);
    // One name is looked up in lower case and the other in upper case, so the match must ignore
    // letter case.
    EXPECT_EQ(trigger->RowVariableOf(u"oldrow"), c.OldRow) << c.Type;
    EXPECT_EQ(trigger->RowVariableOf(u"NEWROW"), c.NewRow) << c.Type;
    EXPECT_EQ(trigger->RowVariableOf(u"Row"), -1);
  }
}

TEST(TriggerBodyTest, ParseOptionsByTimeAndRoutineVersion) {
  SchemaFixture f;
  DefinitionTable* t = f.AddTable(u"T");
  const TWYVParseOptions base =
      MakeParseOptions({poNoParameters, poAllowSchemaQualifier, poAllowTableQualifier, poCheckEndRoutine});
  auto before = f.NewTrigger(t, u"B", WYV_TRIGGER_BEFORE, WYV_TRIGGER_INSERT);
  // Compares the whole set, so an option too many fails as well as one missing. poConvertDynamic
  // is not expected for a new trigger.
  EXPECT_EQ(before->GetParseOptions(), base);
  auto error = f.NewTrigger(t, u"E", WYV_TRIGGER_ERROR, WYV_TRIGGER_INSERT);
  // An error trigger gets the two further options on top of the common set, not in place of it.
  EXPECT_EQ(error->GetParseOptions(), base | MakeParseOptions({poAllowExceptionHandling, poAllowRetry}));
}

// --- SQL text ---------------------------------------------------------------------------

TEST(TriggerSQLTest, DefinitionTexts) {
  SchemaFixture f;
  DefinitionTable* t = f.AddTable(u"T");
  TWYVColumn* a = f.AddColumn(t, u"A", tcInteger);
  TWYVColumn* b = f.AddColumn(t, u"B", tcInteger);
  auto update = f.NewTrigger(t, u"OnUpdate", WYV_TRIGGER_AFTER, WYV_TRIGGER_UPDATE);
  // The list makes its own members through GetNewObject, which is what the static_cast relies on.
  // The order of addition, A and then B, is the order in the UPDATE OF clause.
  for (TWYVColumn* column : {a, b}) {
    std::unique_ptr<TWYVConfigObject> member = update->TriggerColumns()->GetNewObject();
    static_cast<TWYVTriggerColumn*>(member.get())->SetColumn(column);
    update->TriggerColumns()->Add(std::move(member));
  }
  // The two spaces at the end do not reach the SQL text, where the WHEN clause ends right after
  // the 0.
  update->SetCondition(u"NewRow.A > 0  ");
  // A body carries its own first line, TRIGGER and the name. That line is left out of the SQL
  // text, and a header built from the time, type, columns and table takes its place.
  update->SetBody(u"TRIGGER \"OnUpdate\"\r\nBEGIN\r\nEND\r\n");
  update->SetDescription(u"Audit");
  // Add takes over ownership and returns the trigger. From here on update is empty and added is
  // the pointer to use.
  TWYVTrigger* added = t->Triggers.Add(std::move(update));
  EXPECT_EQ(added->GetCreateSQL(), u"CREATE TRIGGER \"OnUpdate\" AFTER UPDATE OF \"A\", \"B\" ON \"T\"\r\n"
                                   u"WHEN NewRow.A > 0\r\nBEGIN\r\nEND\r\nDESCRIPTION 'Audit'");
  EXPECT_EQ(added->GetDropSQL(), u"DROP TRIGGER \"OnUpdate\" FROM \"T\"");

  struct Case {
    int32_t Time;
    int32_t Type;
    std::u16string_view Body;
    std::u16string_view Text;
  };
  // In the first row the body's first line ends in a bare line feed and is still cut off, leaving
  // BEGIN END. In the second nothing follows that line, so the text stops after the new header and
  // its line break.
  const Case cases[] = {
      {WYV_TRIGGER_INSTEAD_OF, WYV_TRIGGER_LOAD_UPDATE, u"TRIGGER \"X\"\nBEGIN END",
       u"TRIGGER \"X\" INSTEAD OF LOAD UPDATE ON \"T\"\r\nBEGIN END"},
      {WYV_TRIGGER_ERROR, WYV_TRIGGER_UPDATE, u"TRIGGER \"X\"", u"TRIGGER \"X\" ERROR UPDATE ON \"T\"\r\n"},
      {WYV_TRIGGER_BEFORE, WYV_TRIGGER_ALL, u"", u"TRIGGER \"X\" BEFORE ALL ON \"T\"\r\n"},
  };
  for (const Case& c : cases) {
    auto trigger = f.NewTrigger(t, u"X", c.Time, c.Type);
    trigger->SetBody(c.Body);
    EXPECT_EQ(trigger->GetDefinitionSQL(true), c.Text);
  }

  // Assign makes a full copy of the added trigger, so the two differ only in what is set
  // afterwards.
  auto changed = f.NewTrigger(t, u"OnUpdate", WYV_TRIGGER_AFTER, WYV_TRIGGER_UPDATE);
  changed->Assign(added, false);
  changed->SetBody(u"TRIGGER \"OnUpdate\"\r\nbegin\r\nend");
  // The trigger that is called has the old definition and the argument the new one. The statement
  // is kept in the old trigger, where GetAlterSQL reads it.
  added->BuildAlterSQL(dtAlter, changed.get(), u';');
  EXPECT_EQ(added->GetAlterSQL(), u"");  // only the keyword case differs
  // This body differs in more than keyword case, so a statement is now due. It repeats the whole
  // header, with the columns and the condition, although those did not change.
  changed->SetBody(u"TRIGGER \"OnUpdate\"\r\nBEGIN SET x = 'A'; END");
  changed->SetDescription(u"");
  added->BuildAlterSQL(dtAlter, changed.get(), u';');
  EXPECT_EQ(added->GetAlterSQL(), u"ALTER TRIGGER \"OnUpdate\" AFTER UPDATE OF \"A\", \"B\" ON \"T\"\r\n"
                                  u"WHEN NewRow.A > 0\r\nBEGIN SET x = 'A'; END\r\nDESCRIPTION ''");
}

TEST(TriggerCompareTest, ConditionsAndBodiesCompareWithCaseInsideLiterals) {
  struct Case {
    std::u16string_view Condition;
    std::u16string_view Body;
    bool Equal;
  };
  // The second row differs from the reference in the case of names and keywords and in a line
  // break at the end, and still counts as equal. The third differs only in 'A' against 'a' inside
  // the quotes, and that is enough to make it unequal.
  const Case cases[] = {
      {u"NewRow.Kind = 'a'", u"TRIGGER \"T\"\r\nBEGIN END", true},
      {u"NEWROW.KIND = 'a'", u"TRIGGER \"T\"\r\nbegin end\r\n", true},
      {u"NewRow.Kind = 'A'", u"TRIGGER \"T\"\r\nBEGIN END", false},
      {u"NewRow.Kind = 'a'", u"TRIGGER \"T\"\r\nBEGIN SET x = 'Q'; END", false},
  };
  SchemaFixture f;
  DefinitionTable* t = f.AddTable(u"T");
  auto reference = f.NewTrigger(t, u"T", WYV_TRIGGER_BEFORE, WYV_TRIGGER_INSERT);
  reference->SetCondition(u"NewRow.Kind = 'a'");
  reference->SetBody(u"TRIGGER \"T\"\r\nBEGIN END");
  for (const Case& c : cases) {
    // Has the same name, time and type as the reference, so the condition and the body alone
    // decide the result.
    auto other = f.NewTrigger(t, u"T", WYV_TRIGGER_BEFORE, WYV_TRIGGER_INSERT);
    other->SetCondition(c.Condition);
    other->SetBody(c.Body);
    EXPECT_EQ(reference->Compare(other.get(), false), c.Equal)
        << std::string(c.Condition.begin(), c.Condition.end());
  }
}

TEST(TriggerValidateTest, ActionTimeAndTypeTexts) {
  struct Case {
    int32_t Time;
    int32_t Type;
    int32_t Code;
    std::u16string_view Text;
  };
  // Times run from 1 to 4 and types from 1 to 5. The refused rows stand just outside each end, 0
  // and 5 for the time and 0 and 6 for the type, and the last row takes the highest valid pair.
  const Case cases[] = {
      {0, 1, 100, u"The trigger action time is invalid"},
      {5, 1, 100, u"The trigger action time is invalid"},
      {1, 0, 100, u"The trigger action type is invalid"},
      {4, 6, 100, u"The trigger action type is invalid"},
      {4, 5, 0, u""},
  };
  for (const Case& c : cases) {
    SchemaFixture f;
    DefinitionTable* t = f.AddTable(u"T");
    // The trigger is made inside the lambda, so an error is caught whether it comes from making
    // the trigger or from adding it. A code of 0 means that none was raised.
    auto [code, message] = ErrorOf([&] { t->Triggers.Add(f.NewTrigger(t, u"Trg", c.Time, c.Type)); });
    EXPECT_EQ(code, c.Code);
    EXPECT_NE(message.find(c.Text), std::u16string::npos);
  }
}

// --- Stored form --------------------------------------------------------------------------------

BodyWriter TriggerRecord(int64_t VersionRaw, int32_t ColumnID, int64_t RoutineVersionRaw) {
  BodyWriter body;
  // The calls follow the field order of the record: ID and name, time, type, columns, condition,
  // body. A change of order here would make the load read the wrong fields.
  body.Named(70, u"Audit").Int32(WYV_TRIGGER_AFTER).Int32(WYV_TRIGGER_UPDATE);
  // A count of 1 and then one member without a name, which refers to the table's column by its ID.
  body.Int32(1).Unnamed(71).Int32(ColumnID);
  body.Text(u"NewRow.A > 1").Text(u"TRIGGER \"Audit\"\r\nBEGIN END");
  // Older records end with the body. For them RoutineVersionRaw is not used, since the load does
  // not expect the field.
  if (VersionRaw >= WYV_TRIGGER_ROUTINE_VERSION_RAW) body.Int64(RoutineVersionRaw);
  return body;
}

TEST(TriggerRecordTest, RecordsOf202To204ReadBack) {
  for (int64_t version : {20200, 20300, 20400}) {
    SCOPED_TRACE(version);
    SchemaFixture f;
    DefinitionTable* t = f.AddTable(u"T");
    TWYVColumn* a = f.AddColumn(t, u"A", tcInteger);
    // Has to come before the load, because the catalog's version decides whether the record is
    // read with a routine version at its end.
    f.Catalog.SetVersion(Currency::FromRaw(version));
    std::unique_ptr<TWYVConfigObject> object = t->Triggers.GetNewObject();
    auto* trigger = static_cast<TWYVTrigger*>(object.get());
    // Passes 20300 in all three rounds, but only the 20400 record stores it. There the trigger
    // must show 20300 while the catalog says 20400, which proves that the value came from the
    // record.
    cattest::LoadBody(*trigger, TriggerRecord(version, a->ID(), 20300));
    EXPECT_EQ(trigger->ActionTime(), WYV_TRIGGER_AFTER);
    EXPECT_EQ(trigger->TriggerColumns()->Count(), 1);
    EXPECT_EQ(trigger->Condition(), u"NewRow.A > 1");
    // From 2.04 the stored version; before it, the catalog's.
    EXPECT_EQ(trigger->RoutineVersion().Raw, version >= 20400 ? 20300 : version);
    EXPECT_TRUE(HasParseOption(trigger->GetParseOptions(), poConvertDynamic));
    // Ownership moves to the list, and trigger still points to the same object.
    t->Triggers.Add(std::move(object));
    // The record has only the ID of the column; once the trigger is in the table's list, the
    // member gives the column object itself.
    EXPECT_EQ(trigger->TriggerColumns()->GetTriggerColumn(0)->GetColumn(), a);

    // A change stamps the catalog's version: the body is no longer converted.
    f.Catalog.SetVersion(Currency::FromRaw(20500));
    // The body is left alone here: a new description is enough to move the version from 20200 or
    // 20300 to 20500.
    trigger->SetDescription(u"Changed");
    EXPECT_EQ(trigger->RoutineVersion().Raw, 20500);
    EXPECT_FALSE(HasParseOption(trigger->GetParseOptions(), poConvertDynamic));
  }
}

TEST(TriggerRecordTest, KnownBytesAndATriggerWithoutACatalog) {
  SchemaFixture f;
  DefinitionTable* t = f.AddTable(u"T");
  auto made = f.NewTrigger(t, u"Ins", WYV_TRIGGER_BEFORE, WYV_TRIGGER_INSERT);
  made->SetBody(u"TRIGGER \"Ins\"\r\nBEGIN END");
  TWYVTrigger* trigger = t->Triggers.Add(std::move(made));
  TWYVMemoryStream out(csUnicode);
  trigger->Save(out, false);
  BodyWriter want;
  // For this insert trigger not even a column count is written, whereas the update record above
  // has its count in this place. The ID is read from the trigger so that the test does not depend
  // on how IDs are given out.
  want.Named(trigger->ID(), u"Ins").Int32(WYV_TRIGGER_BEFORE).Int32(WYV_TRIGGER_INSERT);  // no columns
  want.Text(u"").Text(u"TRIGGER \"Ins\"\r\nBEGIN END").Int64(20500);
  EXPECT_EQ(std::vector<uint8_t>(out.Memory(), out.Memory() + out.Size()), want.Bytes);

  // Without a catalog the trigger writes and reads at the current version.
  TWYVTrigger loose(&f.Config, nullptr);
  EXPECT_EQ(loose.RoutineVersion().Raw, 20500);
  // Goes back to the start, so that the load reads the bytes just saved.
  out.Position(0);
  loose.Load(out);
  // With nothing left over, the load without a catalog has read every field that Save wrote,
  // including the routine version at the end.
  EXPECT_EQ(out.Available(), 0);
  EXPECT_EQ(loose.RoutineVersion().Raw, 20500);
  EXPECT_EQ(loose.Body(), u"TRIGGER \"Ins\"\r\nBEGIN END");
}

}  // namespace
}  // namespace wyv

namespace wyv {
namespace {

TEST(DefinitionInfoTableTest, TablesOfTheSixLists) {
  cattest::SchemaFixture f;
  cattest::DefinitionTable* t = f.AddTable(u"T");
  // These three lists are made directly, with no index, constraint or trigger around them, while
  // the other three in the table below belong to t.
  TWYVIndexColumns indexColumns(&f.Config, &f.Catalog);
  TWYVConstraintColumns constraintColumns(&f.Config, &f.Catalog);
  TWYVTriggerColumns triggerColumns(&f.Config, &f.Catalog);
  struct Case {
    TWYVConfigObjects* List;
    std::u16string_view Name;
    // An exact count, so a column added to one of these info tables needs a new number here.
    size_t Columns;
    // Only the last entry of IndexedColumns is compared; the ones before it are not checked.
    std::u16string_view LastIndex;
  };
  const Case cases[] = {
      {&indexColumns, u"IndexColumns", 6, u"ColumnName"},
      {&t->Indexes, u"Indexes", 10, u"Type"},
      {&constraintColumns, u"ConstraintColumns", 4, u"ColumnName"},
      {&t->Constraints, u"Constraints", 14, u"TargetTable"},
      {&triggerColumns, u"TriggerColumns", 4, u"ColumnName"},
      {&t->Triggers, u"Triggers", 11, u"Name"},
  };
  for (const Case& c : cases) {
    const TWYVInfoTable* table = c.List->GetInfoTable();
    // Stops the test here on null, since the lines below read through the pointer.
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->Name, c.Name);
    EXPECT_EQ(table->Columns.size(), c.Columns) << std::string(c.Name.begin(), c.Name.end());
    EXPECT_EQ(table->IndexedColumns.back(), c.LastIndex);
  }
}

}  // namespace
}  // namespace wyv
