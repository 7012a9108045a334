// SQL text run the way a user runs it: an engine, a logged-in local session
// and one open database (in memory, or in a folder on disk), each statement
// (or SCRIPT) prepared by the database manager, executed, and its answer taken apart
// into plain values: "ok" with the rows affected, the error's code and
// message, or the rows of the result cursor, each value with a kind letter
// and its text.
// Shared by the SQL test driver (sql/driver/) and the managers tests (the
// differential against another engine) (tests/support/: the helpers more
// than one test folder uses).
#pragma once

#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/config/wyvconfigobjects.h"
#include "engine/catalog/config/wyvdatabase.h"
#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/foundation/managers/wyvdbmgr.h"
#include "engine/foundation/managers/wyvenginemgr.h"
#include "engine/foundation/managers/wyvenginesettings.h"
#include "engine/foundation/managers/wyvscriptmgr.h"
#include "engine/foundation/managers/wyvstmtmgr.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/values/wyvvalue.h"
#include "engine/foundation/wyverror.h"
#include "engine/local/managers/statements/wyvlocalstmtmgr.h"
#include "engine/local/managers/wyvlocalsession.h"
#include "engine/local/storage/cursor/wyvcursor.h"
#include "engine/local/storage/cursor/wyvcursorcolumns.h"
#include "engine/local/storage/cursor/wyvcursorrow.h"

namespace wyv::sqlsession {

// One value of a result row. Kind: 'I' integer, 'R' float, 'D' decimal,
// 'T' character, 'B' Boolean ("TRUE"/"FALSE"), 'X' anything else in the
// engine's text form; Null values have no kind.
struct TSQLValue {
  bool Null = true;
  char Kind = 0;
  std::string Text;
  bool operator==(const TSQLValue&) const = default;
};

enum class TSQLAnswerKind { Ok, Error, Rows };

struct TSQLAnswer {
  TSQLAnswerKind Kind = TSQLAnswerKind::Ok;
  // INSERT, UPDATE and DELETE: the rows affected; -1 for other statements.
  int64_t Affected = -1;
  int32_t Code = 0;
  std::string Message;
  int32_t Columns = 0;
  std::vector<std::vector<TSQLValue>> Rows;
};

// The kind letter of a value of DataType/SubType.
inline char ValueKindOf(int32_t DataType, int32_t SubType) {
  switch (DataType) {
    case tcSmallInt:
    case tcInteger:
    case tcBigInt: return 'I';
    case tcFloat: return 'R';
    case tcDecimal: return 'D';
    case tcCharacter: return 'T';
    case tcLob: return SubType == subClob ? 'T' : 'X';
    case tcBoolean: return 'B';
    default: return 'X';
  }
}

inline TSQLValue ValueOf(TWYVValue* Value) {
  TSQLValue out;
  if (Value == nullptr || Value->Null()) return out;
  out.Null = false;
  out.Kind = ValueKindOf(Value->DataType(), Value->SubType());
  switch (out.Kind) {
    case 'I': out.Text = std::to_string(Value->AsLargeInt()); break;
    case 'R': {
      char text[40];
      std::snprintf(text, sizeof text, "%.17g", Value->AsDouble());
      out.Text = text;
      break;
    }
    case 'B': out.Text = Value->AsBoolean() ? "TRUE" : "FALSE"; break;
    default: out.Text = ToUtf8(Value->AsString()); break;
  }
  return out;
}

// Every row of Cursor from the first, the shown columns in order.
inline std::vector<std::vector<TSQLValue>> RowsOf(TWYVCursor& Cursor) {
  std::vector<std::vector<TSQLValue>> rows;
  std::unique_ptr<TWYVCursorRow> row = Cursor.CreateRow(/*CreateComputedColumns=*/true);
  TWYVCursorColumns& columns = Cursor.CursorColumns();
  Cursor.First();
  while (!Cursor.EoF()) {
    Cursor.GetCurrentRow(*row, /*LockIt=*/false);
    std::vector<TSQLValue> values;
    for (int32_t i = 0; i < columns.Count(); ++i)
      values.push_back(ValueOf(row->Values().Items(columns.GetCursorColumn(i)->SourceColumn()->Position())));
    rows.push_back(std::move(values));
    Cursor.Next();
  }
  return rows;
}

// An engine with its configuration in memory, a session logged in as the
// administrator and the database "Main" open: in memory, or with its files
// in DataFolder when one is given (made there at the first run, reopened
// at the next).
class TSQLSession {
 public:
  static constexpr char16_t DatabaseName[] = u"Main";

  // LiveResults: queries ask for live results (rows read through the
  // tables where the query allows it) instead of static ones.
  explicit TSQLSession(std::string_view DataFolder = {}, bool LiveResults = false) : FLiveResults(LiveResults) {
    FEngine = TWYVEngineManager::Create();
    FEngine->Settings().SetConfigMemory(true);
    FEngine->Settings().SetConfigMemorySessionIsolation(true);
    FSession = TWYVEngineSessionManager::Create<TWYVLocalSessionManager>(*FEngine, /*CreateConfigInformation=*/true,
                                                                         /*AcquireLock=*/false);
    FSession->Open(u"wyvsql:1", u"SQL", u"");
    FSession->Login(u"Administrator", u"STBWhistle");
    TWYVConfig& config = *FSession->Config();
    FSession->ConfigManager()->BeginUpdate();
    auto database = std::make_unique<TWYVDatabaseContainer>(&config);
    database->SetName(DatabaseName);
    database->SetPath(DataFolder.empty() ? std::u16string(DatabaseName) : FromUtf8(DataFolder));
    database->SetInMemory(DataFolder.empty());
    database->GrantDefaultPrivileges();
    config.Databases()->Add(std::move(database));
    FSession->ConfigManager()->EndUpdate();
    FDatabase = FSession->OpenDatabase(DatabaseName, ltShared);
  }

  ~TSQLSession() {
    try {
      FSession->Close();
    } catch (...) {
      // Closing is best effort at the end of a run.
    }
  }

  TWYVLocalSessionManager& Session() { return *FSession; }
  TWYVDatabaseManager& Database() { return *FDatabase; }

  // Prepares and runs one SQL statement (no trailing ";"). Never raises:
  // a failure is an Error answer (code 0 for a failure that is not the
  // engine's coded error). START TRANSACTION, COMMIT and ROLLBACK, which a
  // prepared statement does not run (they are statements of scripts and
  // routines), are the database manager's calls: a transaction over the
  // whole database without a time limit, a commit that flushes.
  TSQLAnswer Run(std::string_view SQL) {
    TSQLAnswer answer;
    try {
      const std::string words = Words(SQL);
      if (words == "START TRANSACTION") {
        FDatabase->StartTransaction({}, -1);
        return answer;
      }
      if (words == "COMMIT" || words == "COMMIT WORK") {
        FDatabase->Commit(/*Flush=*/true, /*KeepLocks=*/false);
        return answer;
      }
      if (words == "ROLLBACK" || words == "ROLLBACK WORK") {
        FDatabase->Rollback();
        return answer;
      }
      if (IsScript(words)) {
        // A script runs straight through; its WITH RETURN cursor, if it
        // left one open, is the result.
        std::unique_ptr<TWYVScriptManager> script(FDatabase->PrepareScript(FromUtf8(SQL)));
        std::unique_ptr<TWYVCursor> cursor(script->Execute());
        if (cursor != nullptr) {
          answer.Kind = TSQLAnswerKind::Rows;
          answer.Columns = cursor->CursorColumns().Count();
          answer.Rows = RowsOf(*cursor);
        }
        return answer;
      }
      std::unique_ptr<TWYVStatementManager> statement(FDatabase->PrepareStatement(FromUtf8(SQL)));
      statement->SetWantLiveResult(FLiveResults);
      std::unique_ptr<TWYVCursor> cursor(statement->Execute());
      if (cursor != nullptr) {
        answer.Kind = TSQLAnswerKind::Rows;
        answer.Columns = cursor->CursorColumns().Count();
        answer.Rows = RowsOf(*cursor);
      } else if (auto* local = dynamic_cast<TWYVLocalStatementManager*>(statement.get());
                 local != nullptr && (local->Kind() == TWYVPreparedStatementKind::Insert ||
                                      local->Kind() == TWYVPreparedStatementKind::Update ||
                                      local->Kind() == TWYVPreparedStatementKind::Delete)) {
        answer.Affected = statement->AffectedRowCount();
      }
      cursor.reset();
    } catch (const EWYVException& e) {
      answer = TSQLAnswer{};
      answer.Kind = TSQLAnswerKind::Error;
      answer.Code = e.ErrorCode();
      answer.Message = ToUtf8(e.ErrorMsg());
    } catch (const std::exception& e) {
      answer = TSQLAnswer{};
      answer.Kind = TSQLAnswerKind::Error;
      answer.Message = e.what();
    }
    return answer;
  }

 private:
  // Whether the text (as Words gives it) is a SCRIPT.
  static bool IsScript(const std::string& Words) {
    if (Words.rfind("SCRIPT", 0) != 0) return false;
    return Words.size() == 6 || Words[6] == ' ' || Words[6] == '(';
  }

  // The text's words in upper case, one blank between them.
  static std::string Words(std::string_view Text) {
    std::string words;
    bool blank = false;
    for (char c : Text) {
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        blank = !words.empty();
        continue;
      }
      if (blank) words += ' ';
      blank = false;
      words += (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
    }
    return words;
  }

  std::unique_ptr<TWYVEngineManager> FEngine;
  std::unique_ptr<TWYVLocalSessionManager> FSession;
  TWYVDatabaseManager* FDatabase = nullptr;
  bool FLiveResults = false;
};

}  // namespace wyv::sqlsession
