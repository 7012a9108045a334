// COMPARE DATABASE and MIGRATE DATABASE of a local database (see
// wyvlocaldb.h). The comparison is the catalog's difference of the two
// Default schemas; a migration runs the statements a migrator's module
// answers, the rows of each table inside one batch update of the table.
#include <memory>
#include <string>
#include <string_view>

#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/config/wyvdatabase.h"
#include "engine/catalog/config/wyvmigrator.h"
#include "engine/catalog/config/wyvmodule.h"
#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/catalog/schema/wyvcatalog.h"
#include "engine/catalog/schema/wyvschema.h"
#include "engine/foundation/files/wyvguards.h"
#include "engine/foundation/managers/wyvstmtmgr.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/text/wyvstring.h"
#include "engine/foundation/text/wyvstringslist.h"
#include "engine/foundation/values/wyvparam.h"
#include "engine/foundation/wyverror.h"
#include "engine/local/exec/eval/wyvlocalexprevaluator.h"
#include "engine/local/managers/wyvconfigbrackets.h"
#include "engine/local/managers/wyvlocaldb.h"
#include "engine/local/managers/wyvlocalsession.h"
#include "engine/local/storage/cursor/wyvcursor.h"
#include "engine/local/storage/schema/wyvschemaobjectmgrs.h"
#include "engine/local/storage/table/wyvtablemgr.h"
#include "engine/sql/wyvexprtoken.h"

namespace wyv {

namespace {

// Compares two local databases and fills one from a migrator's module. Compare holds both
// databases open while the schema difference is built, then closes them in reverse order. Migrate
// checks the database, opens the migrator's module and calls RunMigrator, which passes the
// parameters on and lets a TMigration do the work. TMigration asks the module for the text of each
// statement and runs it through ExecuteStatement; a table's rows are copied after it is created
// and before its indexes and triggers. Continue carries a stop from the row loop back to Migrate,
// which reports the end.
constexpr char16_t SMigrateText[] = u"MIGRATE FROM %s";
// The object type whose objects hold rows, in an object migrator's list.
constexpr char16_t STableObjectType[] = u"TABLE";

// One migration's state: the database, the migrator with its module open,
// whether rows are copied and whether the work may go on.
struct TMigration {
  TWYVLocalDatabaseManager& Db;
  TWYVLocalSessionManager& Session;
  TWYVMigrator& Migrator;
  bool MigrateData;
  // Once false it is not set back: no further table is copied and no further object, index or
  // trigger is created.
  bool Continue = true;

  // Copies the module's rows of TableName into the open table Manager;
  // a false progress answer clears Continue and ends the copy.
  void CopyRows(TWYVTableManager& Manager, std::u16string_view TableName) {
    Session.ReportMigration(0, &Manager.BaseTable());
    Session.StartProgress();
    RunThenRelease([&] { CopyRowsInBatch(Manager, TableName); }, [&] { Session.EndProgress(); });
  }

  void CopyRowsInBatch(TWYVTableManager& Manager, std::u16string_view TableName) {
    Manager.BeginBatchUpdate();
    try {
      int32_t rows = 0;
      Migrator.GetRowsToInsert(TableName, rows);
      const int32_t batchSize = Manager.GetBatchSize();
      std::u16string insert;
      // i is raised only after a statement has run, so it is the number of rows copied when the
      // progress is worked out. With rows at 0 the body is skipped and the division by rows is not
      // reached.
      for (int32_t i = 0; i < rows;) {
        insert.clear();
        Migrator.GetInsertStatement(TableName, insert);
        // An empty text ends the copy early, when the module has fewer rows than it announced.
        // insert is cleared before each call so that an old statement cannot run twice.
        if (insert.empty()) break;
        Db.ExecuteStatement(insert);
        ++i;
        // With 250 rows and a batch size of 100 this flushes after rows 100 and 200 and leaves the
        // last 50 to EndBatchUpdate. A batch size of 0 turns the flushes off and must not reach
        // the modulo, which would divide by zero.
        if (batchSize > 0 && i % batchSize == 0) Manager.FlushBatchUpdate();
        // Widened to 64 bits before the multiplication, since i * 100 overflows 32 bits from row
        // 21,474,837 on. Row 50 of 200 gives 25.
        const auto percent = int32_t(int64_t(i) * 100 / rows);
        if (!Session.CheckProgressInterval(percent)) {
          Continue = false;
          break;
        }
      }
      // Reached after a stop as well: the batch is then ended, not aborted, with the rows inserted
      // so far.
      Manager.EndBatchUpdate();
    } catch (...) {
      // An error of the abort itself is swallowed, so the caller sees the one that broke the copy.
      TryQuietly([&] { Manager.AbortBatchUpdate(); });
      throw;
    }
  }

  // Opens Table, copies its rows and closes it again with its lock.
  void CopyTable(TWYVSchemaObjectManager* Opened, std::u16string_view TableName) {
    // Opened arrives open, and this method has to close it on each way out. For a null pointer or
    // a manager that is not a table's nothing is copied; the latter is still closed, so that its
    // lock does not stay behind.
    auto* manager = dynamic_cast<TWYVTableManager*>(Opened);
    if (manager == nullptr) {
      if (Opened != nullptr) Opened->Close(/*ForceClose=*/false, /*CloseReferenced=*/true, /*UnlockAfterClose=*/true);
      return;
    }
    try {
      CopyRows(*manager, TableName);
    } catch (...) {
      TryQuietly([&] { manager->Close(/*ForceClose=*/false, /*CloseReferenced=*/true, /*UnlockAfterClose=*/true); });
      throw;
    }
    manager->Close(/*ForceClose=*/false, /*CloseReferenced=*/true, /*UnlockAfterClose=*/true);
  }

  // The table's indexes, then its triggers.
  void CreateIndexesAndTriggers(std::u16string_view TableName) {
    // Called when the rows are in, so the copy neither fires these triggers nor has to keep these
    // indexes up to date.
    TWYVStringsList names;
    std::u16string text;
    Migrator.GetIndexNames(TableName, names);
    for (int32_t i = 0; i < names.Count(); ++i) {
      text.clear();
      Migrator.GetCreateIndexStatement(TableName, names.Strings(i), text);
      Db.ExecuteStatement(text);
    }
    Migrator.GetTriggerNames(TableName, names);
    for (int32_t i = 0; i < names.Count(); ++i) {
      text.clear();
      Migrator.GetCreateTriggerStatement(TableName, names.Strings(i), text);
      Db.ExecuteStatement(text);
    }
  }

  // An object migrator's list holds "name=type" entries.
  void RunObjectMigrator() {
    // Four passes: create the objects, copy the rows of the tables, create their indexes and
    // triggers, then run the PostCreate statements. No row is copied before the last object of the
    // list has been created.
    TWYVStringsList objects;
    std::u16string text;
    Migrator.GetObjectNames(objects);
    for (int32_t i = 0; i < objects.Count(); ++i) {
      text.clear();
      Migrator.GetCreateObjectStatement(objects.GetName(i), objects.GetValueFromIndex(i), /*PostCreate=*/false, text);
      Db.ExecuteStatement(text);
    }
    if (MigrateData) {
      for (int32_t i = 0; i < objects.Count() && Continue; ++i) {
        if (!IsTable(objects.GetValueFromIndex(i))) continue;
        const std::u16string name = objects.GetName(i);
        CopyTable(Db.OpenTableManager(u"", name, /*OpenExclusive=*/false), name);
      }
    }
    if (!Continue) return;
    for (int32_t i = 0; i < objects.Count(); ++i)
      if (IsTable(objects.GetValueFromIndex(i))) CreateIndexesAndTriggers(objects.GetName(i));
    Migrator.GetObjectNames(objects);
    for (int32_t i = 0; i < objects.Count(); ++i) {
      text.clear();
      Migrator.GetCreateObjectStatement(objects.GetName(i), objects.GetValueFromIndex(i), /*PostCreate=*/true, text);
      if (!text.empty()) Db.ExecuteStatement(text);
    }
  }

  // Finishes one table, with rows, indexes and triggers, before it creates the next. Views,
  // functions and procedures come after the last table, so their texts can refer to the tables.
  void RunTableMigrator() {
    TWYVStringsList names;
    std::u16string text;
    Migrator.GetTableNames(names);
    for (int32_t i = 0; i < names.Count(); ++i) {
      const std::u16string name = names.Strings(i);
      text.clear();
      Migrator.GetCreateTableStatement(name, text);
      Db.ExecuteStatement(text);
      if (MigrateData && Db.LastCreatedTable() != nullptr) {
        // Taken into a local before the copy, because the INSERT statements also go through
        // ExecuteStatement, which sets LastCreatedTable back to null.
        TWYVBaseTable* table = Db.LastCreatedTable();
        CopyTable(Db.TableManagers().Open(table, ltShared), name);
      }
      if (!Continue) return;
      CreateIndexesAndTriggers(name);
    }
    Migrator.GetViewNames(names);
    for (int32_t i = 0; i < names.Count(); ++i) {
      text.clear();
      Migrator.GetCreateViewStatement(names.Strings(i), text);
      Db.ExecuteStatement(text);
    }
    Migrator.GetFunctionNames(names);
    for (int32_t i = 0; i < names.Count(); ++i) {
      text.clear();
      Migrator.GetCreateFunctionStatement(names.Strings(i), text);
      Db.ExecuteStatement(text);
    }
    Migrator.GetProcedureNames(names);
    for (int32_t i = 0; i < names.Count(); ++i) {
      text.clear();
      Migrator.GetCreateProcedureStatement(names.Strings(i), text);
      Db.ExecuteStatement(text);
    }
  }

  static bool IsTable(std::u16string_view Type) { return SameTextCaseInsensitive(Type, STableObjectType); }
};

}  // namespace

// ---- COMPARE DATABASE ---------------------------------------------------------------------------------

bool TWYVLocalDatabaseManager::Compare(TWYVDatabaseManager* TargetDatabaseManager, char16_t StatementTerminator) {
  auto* target = dynamic_cast<TWYVLocalDatabaseManager*>(TargetDatabaseManager);
  if (target == nullptr) throw EWYVGeneralException(u"Comparisons with a remote database are not part of this program");
  Open(ltShared);
  try {
    target->Open(ltShared);
    try {
      TWYVSchema& source = *FCatalog->DefaultSchema();
      TWYVSchema& other = *target->Catalog()->DefaultSchema();
      // The result is kept in this database's schema, not in the target's.
      source.SchemaDifference()->Build(*source.SchemaObjects(), *other.SchemaObjects(), StatementTerminator);
      SchemaDifferenceChanged();
    } catch (...) {
      // Closes just the target; the rethrown error then reaches the outer handler, which closes
      // this database.
      TryQuietly([&] { target->Close(false); });
      throw;
    }
    target->Close(false);
  } catch (...) {
    TryQuietly([&] { Close(false); });
    throw;
  }
  Close(false);
  return true;
}

// ---- MIGRATE DATABASE ---------------------------------------------------------------------------------

void TWYVLocalDatabaseManager::ExecuteStatement(std::u16string_view StatementText) {
  // LastCreatedTable then names a table only when this statement made it.
  FLastCreatedTable = nullptr;
  std::unique_ptr<TWYVStatementManager> statement(PrepareStatement(StatementText));
  // The cursor is not read, only freed. Being declared after statement, it is destroyed first,
  // while its statement still exists.
  std::unique_ptr<TWYVCursor> result(statement->Execute());
}

void TWYVLocalDatabaseManager::Migrate(std::u16string_view MigratorName, TWYVExprToken* Parameters, bool MigrateData) {
  // 1.
  const std::u16string text = FormatPlaceholders(SMigrateText, {MigratorName});
  CheckOpen(text);
  CheckWritable(text);
  CheckNoTransaction(text);
  TWYVLocalSessionManager& session = *FSessionManager;
  session.ReportMigration(0, FDatabase);
  bool completed = false;
  try {
    // 2.
    TWYVConfigReadBracket read(*session.ConfigManager());
    // An unknown name raises here, before a module is opened. The read bracket stays open for the
    // whole run, since migrator points into the configuration.
    auto& migrator =
        *static_cast<TWYVMigrator*>(session.Config()->Migrators()->FindByName(MigratorName, /*RaiseException=*/true));
    migrator.OpenModule();
    RunThenRelease([&] { completed = RunMigrator(migrator, Parameters, MigrateData); },
                   [&] { migrator.CloseModule(); });
    read.End();
  } catch (...) {
    // 7.
    session.ReportMigration(1, FDatabase);
    throw;
  }
  session.ReportMigration(completed ? 2 : 1, FDatabase);
}

// GetParams comes before the loop, which looks the parameters up by name, and SetParams after it,
// so that the module has its values before it is asked for a statement. The answer is false when
// the progress check stopped the copy; Migrate then reports 1 instead of 2.
bool TWYVLocalDatabaseManager::RunMigrator(TWYVMigrator& Migrator, TWYVExprToken* Parameters, bool MigrateData) {
  TWYVLocalSessionManager& session = *FSessionManager;
  // 3. The values in the order the statement gives them.
  Migrator.GetParams();
  if (Parameters != nullptr) {
    TWYVLocalExprEvaluator& evaluator = *session.Evaluator();
    for (int32_t i = 0; i < Parameters->NumArguments(); ++i) {
      TWYVExprToken* pair = Parameters->Argument(i);
      // An argument that is not a complete pair of name and value is passed over, and no parameter
      // is assigned for it.
      if (pair == nullptr || pair->LeftToken() == nullptr || pair->RightToken() == nullptr) continue;
      TWYVParamValue& param = Migrator.ParamValues().FindByName(pair->LeftToken()->Name());
      evaluator.EvaluateValueToken(*pair->RightToken());
      param.Assign(*pair->RightToken()->Value());
    }
  }
  Migrator.SetParams();
  // 4.-5.
  TMigration migration{*this, session, Migrator, MigrateData};
  if (Migrator.Module() != nullptr && Migrator.Module()->ObjectMigratorModule())
    migration.RunObjectMigrator();
  else
    migration.RunTableMigrator();
  return migration.Continue;
}

}  // namespace wyv
