// TWYVLocalExprEvaluator: the administrative statements: backup and
// restore, update files, publishing, comparison and migration, import and
// export, table maintenance, store files and the session's settings,
// privileges and roles, server sessions. Each reads its statement's places,
// makes one call of the session or of the current database, and logs a
// failure once with its function code (RunLogged). Backup, restore, saved
// and loaded updates, publish and unpublish write one information event
// after the call succeeded.
#include <string>
#include <vector>

#include "engine/catalog/config/wyvprivilege.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/managers/wyvlogevent.h"
#include "engine/foundation/values/wyvvalue.h"
#include "engine/local/exec/eval/wyvlocalexprevaluator.h"
#include "engine/local/exec/statements/wyvstatementdatabase.h"
#include "engine/local/exec/statements/wyvstatementsession.h"
#include "engine/sql/wyvexprtoken.h"

namespace wyv {

namespace {

using E = TWYVLocalExprEvaluator;

namespace fc {
// Each code serves twice where a statement also writes an event: for the failure that RunLogged
// records and for the information event, so both can be matched by number.
constexpr int32_t BackupDatabase = 51, SetBackupsStore = 52, CompareDatabase = 36, CopyFile = 410,
                  DeleteFile = 412, EmptyTable = 129, ExportTable = 127, SetFilesStore = 400, GrantPrivileges = 80,
                  GrantRoles = 82, ImportTable = 126, SetInformationCollate = 10, LoadUpdates = 59,
                  MigrateDatabase = 54, OptimizeTable = 125, PublishDatabase = 55, RenameFile = 411,
                  RepairTable = 124, RestoreDatabase = 53, RevokePrivileges = 81, RevokeRoles = 83, SaveUpdates = 57,
                  SetMigrator = 50, UnpublishDatabase = 56, SetUpdatesStore = 58, VerifyTable = 119;
}  // namespace fc

// The information event category.
constexpr int32_t EventInformation = 0;
// Used by BACKUP and SAVE UPDATES when the COMPRESSION clause is absent; the event text then shows
// 6.
constexpr int32_t DefaultCompression = 6;
// Stands in the event texts for an empty table list.
constexpr char16_t SAllTables[] = u"All Tables";
// The placeholders are filled by position, so the list a handler passes must keep this order and
// number: eight values here, the last one the inverse of IncludeUpdates.
constexpr char16_t SBackupEvent[] =
    u"Database: %s Backup Name: %s Destination: %s Tables: %s Description: %s Compression: %s Catalog Included: %s "
    u"Published Updates Excluded: %s";
constexpr char16_t SRestoreEvent[] =
    u"Database: %s Backup Name: %s Destination: %s Tables: %s Catalog Included: %s Published Tables Reset: %s";
constexpr char16_t SSaveUpdatesEvent[] =
    u"Database: %s Updates Name: %s Destination: %s Tables: %s Description: %s Compression: %s";
constexpr char16_t SLoadUpdatesEvent[] = u"Database: %s Updates Name: %s Destination: %s Tables: %s";
// Shared by PUBLISH and UNPUBLISH; only the function code, 55 or 56, tells the two events apart.
constexpr char16_t SPublishEvent[] = u"Database: %s Tables: %s";

// IMPORT and EXPORT defaults.
constexpr char16_t DefaultDelimiter = u',';
constexpr char16_t DefaultQuote = u'"';
constexpr char16_t DefaultDecimal = u'.';
constexpr char16_t DefaultDateFormat[] = u"yyyy-mm-dd";
constexpr char16_t DefaultTimeFormat[] = u"hh:mm:ss.zzz";
constexpr char16_t DefaultAM[] = u"AM";
constexpr char16_t DefaultPM[] = u"PM";
constexpr char16_t DefaultTrue[] = u"TRUE";
constexpr char16_t DefaultFalse[] = u"FALSE";
// COMPARE DATABASE's statement terminator without the clause.
constexpr char16_t DefaultTerminator = u'!';


// For clauses that act as switches: a filled place means yes, and whatever the token holds is not
// evaluated.
bool Present(TWYVExprToken& Token, int32_t Index) { return Token.OptionalArgument(Index) != nullptr; }

std::u16string YesNo(bool Value) { return Value ? u"Yes" : u"No"; }

// Names are joined in statement order: A and B give "A, B", a single A gives "A", and no names
// give "All Tables".
std::u16string TablesText(const std::vector<std::u16string>& Tables) {
  if (Tables.empty()) return SAllTables;
  std::u16string text;
  for (const std::u16string& name : Tables) {
    if (!text.empty()) text += u", ";
    text += name;
  }
  return text;
}

std::u16string Decimal(int32_t Value) {
  const std::string digits = std::to_string(Value);
  // The digits and a possible minus sign are plain ASCII, so widening them one by one is exact: 6
  // becomes "6" and -1 becomes "-1".
  return std::u16string(digits.begin(), digits.end());
}

}  // namespace

void TWYVLocalExprEvaluator::FillAdminStatements() {
  auto statement = [this](TWYVTokenOperator Op, TStatementHandler Handler) {
    // The table starts at the first statement operator, so StatementsFirst itself lands in slot 0.
    // An operator below it would index in front of the table.
    FStatementsTable[Op - StatementsFirst] = Handler;
  };
  statement(toBACKUPDB, &E::ExecuteBackupDatabase);
  statement(toBACKUPSSTORE, &E::ExecuteSetBackupsStore);
  statement(toCOMPAREDB, &E::ExecuteCompareDatabase);
  statement(toCOPYFILE, &E::ExecuteCopyFile);
  statement(toDELETEFILE, &E::ExecuteDeleteFile);
  statement(toDISCONNECTSESSION, &E::ExecuteDisconnectSession);
  statement(toEMPTYTABLE, &E::ExecuteEmptyTable);
  statement(toEXPORTTABLE, &E::ExecuteExportTable);
  statement(toFILESSTORE, &E::ExecuteSetFilesStore);
  statement(toGRANTPRIVILEGES, &E::ExecuteGrantPrivileges);
  statement(toGRANTROLES, &E::ExecuteGrantRoles);
  statement(toIMPORTTABLE, &E::ExecuteImportTable);
  statement(toINFOCOLLATE, &E::ExecuteSetInformationCollate);
  statement(toLOADDBUPDATES, &E::ExecuteLoadUpdates);
  statement(toMIGRATEDB, &E::ExecuteMigrateDatabase);
  statement(toOPTIMIZETABLE, &E::ExecuteOptimizeTable);
  statement(toPUBLISH, &E::ExecutePublishDatabase);
  statement(toREMOVESESSION, &E::ExecuteRemoveSession);
  statement(toRENAMEFILE, &E::ExecuteRenameFile);
  statement(toREPAIRTABLE, &E::ExecuteRepairTable);
  statement(toRESTOREDB, &E::ExecuteRestoreDatabase);
  statement(toREVOKEPRIVILEGES, &E::ExecuteRevokePrivileges);
  statement(toREVOKEROLES, &E::ExecuteRevokeRoles);
  statement(toSAVEDBUPDATES, &E::ExecuteSaveUpdates);
  statement(toSETMIGRATOR, &E::ExecuteSetMigrator);
  statement(toUNPUBLISH, &E::ExecuteUnpublishDatabase);
  statement(toUPDATESSTORE, &E::ExecuteSetUpdatesStore);
  statement(toVERIFYTABLE, &E::ExecuteVerifyTable);
}

// ---- Backups, updates, publishing ------------------------------------------------------------------
// BACKUP: 0 database, 1 backup, 2 store, 3 TABLES, 4 DESCRIPTION, 5
// COMPRESSION, 6 INCLUDE CATALOG, 7 ONLY, 8 EXCLUDE PUBLISHED UPDATES.

void TWYVLocalExprEvaluator::ExecuteBackupDatabase(TWYVExprToken& Token) {
  // The clauses are evaluated inside the guarded call too, so a failing DESCRIPTION or COMPRESSION
  // expression is logged under the same code as a failing backup.
  RunLogged(Token, fc::BackupDatabase, [&] {
    TWYVStatementSession& session = StatementSession(Token);
    TWYVBackupOptions options;
    options.Tables = TableNames(Token.OptionalArgument(3));
    if (TWYVExprToken* description = Token.OptionalArgument(4)) options.Description = EvaluateText(*description);
    TWYVExprToken* compression = Token.OptionalArgument(5);
    // A given level is passed on as evaluated; only a missing clause leads to the default.
    options.Compression = compression != nullptr ? EvaluateInteger(*compression) : DefaultCompression;
    options.IncludeCatalog = Present(Token, 6);
    // Kept apart from IncludeCatalog: each flag follows its own place, and neither is derived from
    // the other here.
    options.CatalogOnly = Present(Token, 7);
    // The clause says exclude while the option says include, hence the negation. With EXCLUDE
    // PUBLISHED UPDATES the option is false, and the event below negates it again to report "Yes".
    options.IncludeUpdates = !Present(Token, 8);
    session.BackupDatabase(Token.OptionalArgumentName(0), Token.OptionalArgumentName(1), Token.OptionalArgumentName(2), options);
    // Reached only when the backup call returned without throwing. The names are read from the
    // same places as for the call, so the event shows what was asked for.
    session.LogEvent(EventInformation, fc::BackupDatabase,
                     FormatPlaceholders(SBackupEvent, {Token.OptionalArgumentName(0), Token.OptionalArgumentName(1), Token.OptionalArgumentName(2),
                                                       TablesText(options.Tables), options.Description,
                                                       Decimal(options.Compression), YesNo(options.IncludeCatalog),
                                                       YesNo(!options.IncludeUpdates)}),
                     0);
  });
}

// RESTORE: 0 database, 1 backup, 2 store, 3 TABLES, 4 INCLUDE CATALOG, 5
// ONLY, 6 RESET PUBLISHED TABLES.
void TWYVLocalExprEvaluator::ExecuteRestoreDatabase(TWYVExprToken& Token) {
  RunLogged(Token, fc::RestoreDatabase, [&] {
    TWYVStatementSession& session = StatementSession(Token);
    TWYVRestoreOptions options;
    options.Tables = TableNames(Token.OptionalArgument(3));
    // RESTORE has no description or compression places, so its switches start at 4 where those of
    // BACKUP start at 6. The indexes cannot be copied from one handler to the other.
    options.RestoreCatalog = Present(Token, 4);
    options.CatalogOnly = Present(Token, 5);
    options.ResetPublishedTables = Present(Token, 6);
    session.RestoreDatabase(Token.OptionalArgumentName(0), Token.OptionalArgumentName(1), Token.OptionalArgumentName(2), options);
    session.LogEvent(EventInformation, fc::RestoreDatabase,
                     FormatPlaceholders(SRestoreEvent, {Token.OptionalArgumentName(0), Token.OptionalArgumentName(1), Token.OptionalArgumentName(2),
                                                        TablesText(options.Tables), YesNo(options.RestoreCatalog),
                                                        YesNo(options.ResetPublishedTables)}),
                     0);
  });
}

// SAVE UPDATES: 0 database, 1 updates, 2 store, 3 TABLES, 4 DESCRIPTION, 5
// COMPRESSION, 6 IF NOT EMPTY.
void TWYVLocalExprEvaluator::ExecuteSaveUpdates(TWYVExprToken& Token) {
  RunLogged(Token, fc::SaveUpdates, [&] {
    TWYVStatementSession& session = StatementSession(Token);
    TWYVSaveUpdatesOptions options;
    options.Tables = TableNames(Token.OptionalArgument(3));
    if (TWYVExprToken* description = Token.OptionalArgument(4)) options.Description = EvaluateText(*description);
    TWYVExprToken* compression = Token.OptionalArgument(5);
    options.Compression = compression != nullptr ? EvaluateInteger(*compression) : DefaultCompression;
    options.OnlyIfNotEmpty = Present(Token, 6);
    // Set for every SAVE UPDATES statement: no clause of the statement controls it, unlike the
    // other options here.
    options.RemoveUpdates = true;
    session.SaveDatabaseUpdates(Token.OptionalArgumentName(0), Token.OptionalArgumentName(1), Token.OptionalArgumentName(2), options);
    session.LogEvent(EventInformation, fc::SaveUpdates,
                     FormatPlaceholders(SSaveUpdatesEvent,
                                        {Token.OptionalArgumentName(0), Token.OptionalArgumentName(1), Token.OptionalArgumentName(2),
                                         TablesText(options.Tables), options.Description,
                                         Decimal(options.Compression)}),
                     0);
  });
}

// LOAD UPDATES: 0 database, 1 updates, 2 store, 3 TABLES, 4 IGNORE MISSING
// UPDATES, 5 DISABLE TRIGGERS.
void TWYVLocalExprEvaluator::ExecuteLoadUpdates(TWYVExprToken& Token) {
  RunLogged(Token, fc::LoadUpdates, [&] {
    TWYVStatementSession& session = StatementSession(Token);
    TWYVLoadUpdatesOptions options;
    options.Tables = TableNames(Token.OptionalArgument(3));
    options.IgnoreMissingUpdates = Present(Token, 4);
    // Clause and option point the same way, so nothing is negated: DISABLE TRIGGERS present gives
    // NoTriggers true.
    options.NoTriggers = Present(Token, 5);
    session.LoadDatabaseUpdates(Token.OptionalArgumentName(0), Token.OptionalArgumentName(1), Token.OptionalArgumentName(2), options);
    session.LogEvent(EventInformation, fc::LoadUpdates,
                     FormatPlaceholders(SLoadUpdatesEvent, {Token.OptionalArgumentName(0), Token.OptionalArgumentName(1), Token.OptionalArgumentName(2),
                                                            TablesText(options.Tables)}),
                     0);
  });
}

// PUBLISH: 0 database, 1 TABLES, 2 BY (TokenID: COLUMN 0, ROW 1).
void TWYVLocalExprEvaluator::ExecutePublishDatabase(TWYVExprToken& Token) {
  RunLogged(Token, fc::PublishDatabase, [&] {
    TWYVStatementSession& session = StatementSession(Token);
    // Held in a local because both the call and the event text need the list.
    const std::vector<std::u16string> tables = TableNames(Token.OptionalArgument(1));
    TWYVExprToken* by = Token.OptionalArgument(2);
    // The BY token's ID is the mode itself. Without the clause 0 is passed, so a plain PUBLISH
    // equals BY COLUMN.
    session.PublishDatabase(Token.OptionalArgumentName(0), tables, by != nullptr ? by->TokenID() : 0);
    session.LogEvent(EventInformation, fc::PublishDatabase,
                     FormatPlaceholders(SPublishEvent, {Token.OptionalArgumentName(0), TablesText(tables)}), 0);
  });
}

void TWYVLocalExprEvaluator::ExecuteUnpublishDatabase(TWYVExprToken& Token) {
  RunLogged(Token, fc::UnpublishDatabase, [&] {
    TWYVStatementSession& session = StatementSession(Token);
    const std::vector<std::u16string> tables = TableNames(Token.OptionalArgument(1));
    session.UnpublishDatabase(Token.OptionalArgumentName(0), tables);
    // Uses the text of PUBLISH, so the function code is what marks this event as an unpublish.
    session.LogEvent(EventInformation, fc::UnpublishDatabase,
                     FormatPlaceholders(SPublishEvent, {Token.OptionalArgumentName(0), TablesText(tables)}), 0);
  });
}

// COMPARE: 0 database, 1 target database, 2 STATEMENT TERM CHAR (its first
// character; an empty text is character 0, as for DELIMITER CHAR).
void TWYVLocalExprEvaluator::ExecuteCompareDatabase(TWYVExprToken& Token) {
  RunLogged(Token, fc::CompareDatabase, [&] {
    // Three outcomes: no clause keeps '!', a text such as ";x" gives ';', and an empty text gives
    // character 0. Only one UTF-16 unit is ever taken.
    char16_t terminator = DefaultTerminator;
    if (TWYVExprToken* term = Token.OptionalArgument(2)) {
      const std::u16string text = EvaluateText(*term);
      terminator = text.empty() ? u'\0' : text[0];
    }
    // The terminator is worked out first, so a failing expression ends the statement before the
    // session is asked for anything.
    StatementSession(Token).CompareDatabase(Token.OptionalArgumentName(0), Token.OptionalArgumentName(1), terminator);
  });
}

// MIGRATE: 0 migrator, 1 USING parameters, 2 WITH DATA. The arguments are
// evaluated in order: the migrator's name here, then each parameter's value
// by the migration, in the order the statement gives them.
void TWYVLocalExprEvaluator::ExecuteMigrateDatabase(TWYVExprToken& Token) {
  RunLogged(Token, fc::MigrateDatabase, [&] {
    // The value returned is not used here. The call stands for its place in the evaluation order,
    // and the name itself is read from place 0 on the next line.
    if (TWYVExprToken* migrator = Token.OptionalArgument(0)) EvaluateToken(*migrator);
    // The parameters go on as an unevaluated token, null without a USING clause, while WITH DATA
    // arrives as a plain flag.
    StatementDatabase(Token).Migrate(Token.OptionalArgumentName(0), Token.OptionalArgument(1), Present(Token, 2));
  });
}

// ---- Session settings ------------------------------------------------------------------------------

void TWYVLocalExprEvaluator::ExecuteSetBackupsStore(TWYVExprToken& Token) {
  // The settings handlers from here to the information collation share one shape: the name at
  // place 0 goes to the session, not to the current database, and no information event is written.
  RunLogged(Token, fc::SetBackupsStore, [&] { StatementSession(Token).SetBackupsStoreSetting(Token.OptionalArgumentName(0)); });
}

void TWYVLocalExprEvaluator::ExecuteSetUpdatesStore(TWYVExprToken& Token) {
  RunLogged(Token, fc::SetUpdatesStore, [&] { StatementSession(Token).SetUpdatesStoreSetting(Token.OptionalArgumentName(0)); });
}

void TWYVLocalExprEvaluator::ExecuteSetFilesStore(TWYVExprToken& Token) {
  RunLogged(Token, fc::SetFilesStore, [&] { StatementSession(Token).SetFilesStoreSetting(Token.OptionalArgumentName(0)); });
}

void TWYVLocalExprEvaluator::ExecuteSetMigrator(TWYVExprToken& Token) {
  RunLogged(Token, fc::SetMigrator, [&] { StatementSession(Token).SetMigratorSetting(Token.OptionalArgumentName(0)); });
}

void TWYVLocalExprEvaluator::ExecuteSetInformationCollate(TWYVExprToken& Token) {
  RunLogged(Token, fc::SetInformationCollate,
            [&] { StatementSession(Token).SetInformationCollation(Token.OptionalArgumentName(0)); });
}

// ---- Store files ------------------------------------------------------------------------------------
// COPY FILE: 0 file, 1 store, 2 target file, 3 target store (none: the same).

void TWYVLocalExprEvaluator::ExecuteCopyFile(TWYVExprToken& Token) {
  RunLogged(Token, fc::CopyFile, [&] {
    // The statement names the file before its store, the session call wants the store first, hence
    // the places 1, 0, 3, 2. File a in store s copied to b in store t becomes (s, a, t, b). All
    // four are names, so a swapped pair would still compile.
    StatementSession(Token).CopyStoreFile(Token.OptionalArgumentName(1), Token.OptionalArgumentName(0), Token.OptionalArgumentName(3), Token.OptionalArgumentName(2));
  });
}

void TWYVLocalExprEvaluator::ExecuteDeleteFile(TWYVExprToken& Token) {
  // Store and file change places here as well: place 1 goes first, then place 0.
  RunLogged(Token, fc::DeleteFile, [&] { StatementSession(Token).DeleteStoreFile(Token.OptionalArgumentName(1), Token.OptionalArgumentName(0)); });
}

void TWYVLocalExprEvaluator::ExecuteRenameFile(TWYVExprToken& Token) {
  RunLogged(Token, fc::RenameFile, [&] {
    // Renaming stays within one store, so there is no target store and the new name is at place 2.
    StatementSession(Token).RenameStoreFile(Token.OptionalArgumentName(1), Token.OptionalArgumentName(0), Token.OptionalArgumentName(2));
  });
}

// ---- Server sessions (no guard: nothing is logged) ---------------------------------------------------

void TWYVLocalExprEvaluator::ExecuteDisconnectSession(TWYVExprToken& Token) {
  TWYVExprToken* handle = Token.OptionalArgument(0);
  // A missing handle is passed on as 0. The handle is evaluated before the session is looked up,
  // so an error in its expression comes first.
  const int32_t value = handle != nullptr ? EvaluateInteger(*handle) : 0;
  StatementSession(Token).DisconnectSession(value);
}

void TWYVLocalExprEvaluator::ExecuteRemoveSession(TWYVExprToken& Token) {
  TWYVExprToken* handle = Token.OptionalArgument(0);
  // Read exactly as for disconnecting, including the 0 for a missing handle; the two statements
  // differ only in the session call.
  const int32_t value = handle != nullptr ? EvaluateInteger(*handle) : 0;
  StatementSession(Token).RemoveSession(value);
}

// ---- Table maintenance ---------------------------------------------------------------------------------

void TWYVLocalExprEvaluator::ExecuteEmptyTable(TWYVExprToken& Token) {
  // Place 1 reaches the database only as a yes or no; its token is not evaluated.
  RunLogged(Token, fc::EmptyTable, [&] { StatementDatabase(Token).EmptyTable(Token.OptionalArgumentName(0), Present(Token, 1)); });
}

// OPTIMIZE: 0 table, 1 USING index, 2 NO BACKUP FILES.
void TWYVLocalExprEvaluator::ExecuteOptimizeTable(TWYVExprToken& Token) {
  RunLogged(Token, fc::OptimizeTable, [&] {
    // The clause is negative and the parameter positive: without NO BACKUP FILES the last argument
    // is true.
    StatementDatabase(Token).OptimizeTable(Token.OptionalArgumentName(0), Token.OptionalArgumentName(1), !Present(Token, 2));
  });
}

void TWYVLocalExprEvaluator::ExecuteRepairTable(TWYVExprToken& Token) {
  RunLogged(Token, fc::RepairTable, [&] {
    const bool result = StatementDatabase(Token).RepairTable(Token.OptionalArgumentName(0), Present(Token, 1));
    // The outcome is left in the context as the statement's result. Without a context the repair
    // has still run and only its answer is dropped; when the call throws, the earlier
    // StatementResult stays.
    if (FContext != nullptr) FContext->StatementResult = result;
  });
}

void TWYVLocalExprEvaluator::ExecuteVerifyTable(TWYVExprToken& Token) {
  RunLogged(Token, fc::VerifyTable, [&] {
    const bool result = StatementDatabase(Token).VerifyTable(Token.OptionalArgumentName(0), Present(Token, 1));
    // Stored as for REPAIR. A false answer is a result and not an error, so RunLogged sees a
    // normal return.
    if (FContext != nullptr) FContext->StatementResult = result;
  });
}

// ---- IMPORT and EXPORT ---------------------------------------------------------------------------------
// 0 table, 1 file, 2 store, 3 columns, 4 ENCODING (TokenID), 5 DELIMITER
// CHAR, 6 QUOTE CHAR, 7 DATE FORMAT, 8 TIME FORMAT (0 AM, 1 PM under it), 9
// DECIMAL CHAR, 10 BOOLEAN (0 true, 1 false), 11 headers, 12 MAX ROWS; the
// statement's TokenID is the format.

void TWYVLocalExprEvaluator::ExecuteImportTable(TWYVExprToken& Token) { ExecuteImportExport(Token, true); }

void TWYVLocalExprEvaluator::ExecuteExportTable(TWYVExprToken& Token) { ExecuteImportExport(Token, false); }

// Import and export read identical clauses and differ only in the function code and in the final
// database call. A new option therefore has to be read just once, here.
void TWYVLocalExprEvaluator::ExecuteImportExport(TWYVExprToken& Token, bool Import) {
  TWYVExprToken* table = Token.OptionalArgument(0);
  // Only a table name that carries a database of its own makes the statement leave the current
  // one. A null table counts as the current database.
  const bool otherDatabase = table != nullptr && !table->DatabaseName().empty();
  bool switched = false;
  // Whatever happens, the statement's database is current again at the end.
  struct TRestore {
    // The guard stands outside RunLogged, so a failure is logged while the other database is still
    // current, and the switch back comes after that.
    TWYVLocalExprEvaluator& Evaluator;
    // A reference, because the flag is set only later, inside the guarded call; a copy taken here
    // would stay false.
    bool& Switched;
    ~TRestore() {
      // Nothing is restored unless the switch took place, so a failing OpenDatabase leaves the
      // current database alone.
      if (Switched && Evaluator.FContext != nullptr) {
        // A destructor must not let an exception out: it would end the program, also while another
        // error is passing through. An error from restoring is therefore dropped.
        try {
          Evaluator.FContext->RestoreDatabaseManager();
        } catch (...) {
        }
      }
    }
  } restore{*this, switched};
  RunLogged(Token, Import ? fc::ImportTable : fc::ExportTable, [&] {
    if (otherDatabase) {
      // Both are needed: the session to open the other database, the context to make it current.
      // The check comes before the opening, so nothing is opened in vain.
      if (FSession == nullptr || FContext == nullptr) RaiseNoHandler(Token);
      TWYVDatabaseManager* other = FSession->OpenDatabase(table->DatabaseName());
      // Must come before StatementDatabase is asked for below. The clause expressions that follow
      // are evaluated with the other database current too.
      FContext->SetCurrentDatabaseManager(other);
      // Set last, once the switch has succeeded, since the guard above acts on it.
      switched = true;
    }
    // Separates a missing clause from an empty text. For place 5, no clause gives ',', the text
    // ";|" gives ';' and an empty text gives character 0, not the default.
    auto firstChar = [&](int32_t Place, char16_t Default) {
      TWYVExprToken* argument = Token.OptionalArgument(Place);
      if (argument == nullptr) return Default;
      const std::u16string text = EvaluateText(*argument);
      return text.empty() ? u'\0' : text[0];
    };
    // Takes a token rather than a place because the AM, PM and boolean texts sit one level below
    // the statement's own places. An empty text that was given stays empty; the default is only
    // for a missing one.
    auto text = [&](TWYVExprToken* Argument, const char16_t* Default) {
      return Argument != nullptr ? EvaluateText(*Argument) : std::u16string(Default);
    };
    TWYVImportExportOptions options;
    // Without a column list Columns stays empty. Otherwise the names keep the order of the
    // statement, and null entries are skipped.
    if (TWYVExprToken* columns = Token.OptionalArgument(3))
      for (TWYVExprToken* column : columns->ArgumentTokens())
        if (column != nullptr) options.Columns.push_back(column->Name());
    TWYVExprToken* encoding = Token.OptionalArgument(4);
    // -1 tells the database that no ENCODING was given; otherwise the token's ID is the encoding.
    options.Encoding = encoding != nullptr ? encoding->TokenID() : -1;
    options.Format = Token.TokenID();
    options.DelimiterChar = firstChar(5, DefaultDelimiter);
    options.QuoteChar = firstChar(6, DefaultQuote);
    options.DateFormatStr = text(Token.OptionalArgument(7), DefaultDateFormat);
    // One token carries three settings: its own value is the time format, its arguments 0 and 1
    // the AM and PM texts. Without the clause all three take defaults; with a format alone, AM and
    // PM still do.
    TWYVExprToken* time = Token.OptionalArgument(8);
    options.TimeFormatStr = text(time, DefaultTimeFormat);
    options.AMStr = text(time != nullptr ? time->OptionalArgument(0) : nullptr, DefaultAM);
    options.PMStr = text(time != nullptr ? time->OptionalArgument(1) : nullptr, DefaultPM);
    options.DecimalChar = firstChar(9, DefaultDecimal);
    // Unlike the time token, this one is only a holder: it is not evaluated itself, just its two
    // arguments, each with a default of its own.
    TWYVExprToken* booleans = Token.OptionalArgument(10);
    options.TrueStr = text(booleans != nullptr ? booleans->OptionalArgument(0) : nullptr, DefaultTrue);
    options.FalseStr = text(booleans != nullptr ? booleans->OptionalArgument(1) : nullptr, DefaultFalse);
    options.Headers = Present(Token, 11);
    TWYVExprToken* maxRows = Token.OptionalArgument(12);
    // -1 stands for a missing MAX ROWS and so differs from an explicit 0, which is passed on as 0.
    options.MaxRows = maxRows != nullptr ? EvaluateInteger(*maxRows) : -1;
    // Asked for only after a possible switch, so that it answers with the database the table name
    // asks for.
    TWYVStatementDatabase& database = StatementDatabase(Token);
    // A null table leaves both schema and name empty, and the database call still takes place.
    const std::u16string schema = table != nullptr ? table->SourceName() : std::u16string();
    const std::u16string name = table != nullptr ? table->Name() : std::u16string();
    if (Import)
      database.ImportTable(schema, name, Token.OptionalArgumentName(1), Token.OptionalArgumentName(2), options);
    else
      database.ExportTable(schema, name, Token.OptionalArgumentName(1), Token.OptionalArgumentName(2), options);
  });
}

// ---- Privileges and roles ------------------------------------------------------------------------------
// GRANT / REVOKE privileges: 0 privileges, 1 object, 2 grantees; roles: 0
// roles, 1 grantees.

void TWYVLocalExprEvaluator::ExecuteGrantPrivileges(TWYVExprToken& Token) { ChangePrivileges(Token, true); }
void TWYVLocalExprEvaluator::ExecuteRevokePrivileges(TWYVExprToken& Token) { ChangePrivileges(Token, false); }
void TWYVLocalExprEvaluator::ExecuteGrantRoles(TWYVExprToken& Token) { ChangeRoles(Token, true); }
void TWYVLocalExprEvaluator::ExecuteRevokeRoles(TWYVExprToken& Token) { ChangeRoles(Token, false); }

void TWYVLocalExprEvaluator::ChangePrivileges(TWYVExprToken& Token, bool Grant) {
  // The places are checked before RunLogged is entered, so a statement with one missing is refused
  // without being logged under 80 or 81.
  TWYVExprToken* privileges = Token.OptionalArgument(0);
  TWYVExprToken* object = Token.OptionalArgument(1);
  TWYVExprToken* grantees = Token.OptionalArgument(2);
  if (privileges == nullptr || object == nullptr || grantees == nullptr) RaiseNoHandler(Token);
  // Configuration objects: databases 0, stores 1; catalog objects: tables
  // 0, views 1, procedures 2, functions 3.
  bool onSession = false;
  // The number has a meaning only together with onSession: 1 is a store on the session side and a
  // view on the database side. A new object kind needs both set in its case.
  int32_t objectType = 0;
  switch (object->TokenType()) {
    case ttDATABASE: onSession = true; objectType = 0; break;
    case ttSTORE: onSession = true; objectType = 1; break;
    case ttTABLE: objectType = 0; break;
    case ttVIEW: objectType = 1; break;
    case ttPROCEDURE: objectType = 2; break;
    case ttFUNCTION: objectType = 3; break;
    // Raised for the object's token, not the statement's, since it is the kind of object that has
    // no handler.
    default: RaiseNoHandler(*object);
  }
  for (TWYVExprToken* privilege : privileges->ArgumentTokens()) {
    if (privilege == nullptr) continue;
    // One guarded run covers a privilege with all its grantees: two privileges for three grantees
    // make two runs and six calls. Calls made before a failure are not undone here.
    RunLogged(Token, Grant ? fc::GrantPrivileges : fc::RevokePrivileges, [&] {
      // Looked up once per privilege, ahead of its first grantee, and inside the guard, so that a
      // failure over the name is logged like any other.
      const int32_t number = GetPrivilegeNumber(privilege->Name());
      for (TWYVExprToken* grantee : grantees->ArgumentTokens()) {
        if (grantee == nullptr) continue;
        // Databases and stores are handled by the session, the catalog objects by the current
        // database. Only the branch taken asks for its target, so a grant on a table does not need
        // the statement's session.
        if (onSession) {
          TWYVStatementSession& session = StatementSession(Token);
          if (Grant)
            session.GrantPrivilege(grantee->Name(), object->Name(), number, objectType);
          else
            session.RevokePrivilege(grantee->Name(), object->Name(), number, objectType);
        } else {
          TWYVStatementDatabase& database = StatementDatabase(Token);
          if (Grant)
            database.GrantPrivilege(grantee->Name(), object->Name(), number, objectType);
          else
            database.RevokePrivilege(grantee->Name(), object->Name(), number, objectType);
        }
      }
    });
  }
}

// Roles belong to the session alone, so there is no object and no choice of target as in
// ChangePrivileges.
void TWYVLocalExprEvaluator::ChangeRoles(TWYVExprToken& Token, bool Grant) {
  TWYVExprToken* roles = Token.OptionalArgument(0);
  TWYVExprToken* grantees = Token.OptionalArgument(1);
  if (roles == nullptr || grantees == nullptr) RaiseNoHandler(Token);
  for (TWYVExprToken* role : roles->ArgumentTokens()) {
    if (role == nullptr) continue;
    for (TWYVExprToken* grantee : grantees->ArgumentTokens()) {
      if (grantee == nullptr) continue;
      // The guard is inside both loops here, one run for each pair: two roles for three grantees
      // make six runs, and a failure concerns exactly one pair. The session call takes the grantee
      // first although the statement lists the roles first.
      RunLogged(Token, Grant ? fc::GrantRoles : fc::RevokeRoles, [&] {
        TWYVStatementSession& session = StatementSession(Token);
        if (Grant)
          session.GrantRole(grantee->Name(), role->Name());
        else
          session.RevokeRole(grantee->Name(), role->Name());
      });
    }
  }
}

}  // namespace wyv
