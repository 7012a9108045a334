// The functions that read the engine's state (computer, database, user,
// version, transactions, identity values, the row operation), the cursor
// and statement functions, and CONTAINS / CONTAINS ANY over a column's text
// index.
#include <memory>
#include <string>

#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/catalog/schema/wyvcatalog.h"
#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/catalog/schema/wyvcolumns.h"
#include "engine/catalog/schema/wyvindex.h"
#include "engine/catalog/config/wyvuser.h"
#include "engine/foundation/values/wyvcurrency.h"
#include "engine/foundation/managers/wyvdbmgr.h"
#include "engine/foundation/wyvenv.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/text/wyvlikepattern.h"
#include "engine/foundation/managers/wyvstmtmgr.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/foundation/text/wyvwords.h"
#include "engine/local/exec/eval/wyvlocalexprevaluator.h"
#include "engine/local/exec/statements/wyvstatementvalue.h"
#include "engine/local/storage/cursor/wyvcursor.h"
#include "engine/local/storage/cursor/wyvcursorcolumns.h"
#include "engine/local/exec/statements/wyvstatementdatabase.h"
#include "engine/local/exec/statements/wyvstatementsession.h"
#include "engine/sql/wyvexprtoken.h"

namespace wyv {

namespace {

// The engine version that CURRENTVERSION reports, in ten-thousandths.
constexpr int64_t EngineVersionRaw = 22600;

}  // namespace

// ---- Cursor and statement functions -----------------------------------------------------------

void TWYVLocalExprEvaluator::EvaluateCursorFunction(TWYVExprToken& Token) {
  // Argument 0 names the cursor. It is evaluated first so that its value leads to the statement
  // that owns the result.
  TWYVExprToken* reference = OptionalArgument(Token, 0);
  if (reference == nullptr) RaiseNoHandler(Token);
  EvaluateToken(*reference);
  TWYVStatementValue& statement = ReferencedStatementValue(*reference);
  // Has to precede the next line, which dereferences the result cursor without a test of its own.
  statement.CheckCursorOpen(reference->Name(), Token.Line(), Token.Col());
  TWYVCursor& cursor = *statement.ResultCursor();
  TWYVValue& result = *Token.Value();
  switch (Token.TokenOperator()) {
    case toBOF: result.AsBoolean(cursor.BoF()); return;
    case toEOF: result.AsBoolean(cursor.EoF()); return;
    case toCOLCOUNT: result.AsInteger(cursor.CursorColumns().Count()); return;
    case toCOLNAME: {
      // Column numbers start at 1. With three columns, 3 reads index 2, while 0 and 4 give an
      // empty string instead of an error. The range is tested on the 64-bit value, before the cast
      // to 32 bits.
      const int64_t n = Argument(Token, 1).AsLargeInt();
      TWYVCursorColumns& columns = cursor.CursorColumns();
      result.AsString(n < 1 || n > columns.Count() ? std::u16string()
                                                     : columns.GetCursorColumn(int32_t(n - 1))->GetName());
      return;
    }
    case toROWCOUNT: result.AsInteger(cursor.RowCount()); return;
    case toSENSITIVE: {
      // Tells whether the result is live, which can differ from the declaration: DeclareVariables
      // only states a wish through SetWantLiveResult.
      TWYVStatementManager* manager = statement.GetStatementManager();
      result.AsBoolean(manager != nullptr && manager->LiveResult());
      return;
    }
    default: RaiseNoHandler(Token);
  }
}

void TWYVLocalExprEvaluator::EvaluateStatementFunction(TWYVExprToken& Token) {
  TWYVExprToken* reference = OptionalArgument(Token, 0);
  if (reference == nullptr) RaiseNoHandler(Token);
  EvaluateToken(*reference);
  TWYVStatementValue& statement = ReferencedStatementValue(*reference);
  // Raises for a statement that is not prepared, so the manager can be dereferenced below.
  statement.CheckPrepared(Token.Line(), Token.Col());
  TWYVStatementManager& manager = *statement.GetStatementManager();
  // Every operator other than STMTRESULT gets the affected row count; a new function routed here
  // needs a branch of its own.
  if (Token.TokenOperator() == toSTMTRESULT)
    Token.Value()->AsBoolean(manager.StmtResult());
  else
    Token.Value()->AsInteger(manager.AffectedRowCount());
}

// ---- Engine state ----------------------------------------------------------------------------

void TWYVLocalExprEvaluator::EvaluateCurrentComputer(TWYVExprToken& Token) {
  Token.Value()->AsString(TWYVEnvironment::GetComputerName());
}

void TWYVLocalExprEvaluator::EvaluateCurrentDatabase(TWYVExprToken& Token) {
  // A statement's database knows its own name. For another manager the session is asked, and
  // without a manager, or without a session to ask, the result is an empty string.
  TWYVDatabaseManager* manager = FContext != nullptr ? FContext->CurrentDatabaseManager() : nullptr;
  if (auto* database = dynamic_cast<TWYVStatementDatabase*>(manager))
    Token.Value()->AsString(database->GetDatabaseName());
  else if (FSession != nullptr && manager != nullptr)
    Token.Value()->AsString(FSession->DatabaseName(manager));
  else
    Token.Value()->AsString(u"");
}

void TWYVLocalExprEvaluator::EvaluateCurrentUser(TWYVExprToken& Token) {
  TWYVUser* user = StatementSession(Token).GetCurrentUser();
  // A session without a current user gives an empty string, not an error.
  Token.Value()->AsString(user != nullptr ? user->GetName() : std::u16string());
}

void TWYVLocalExprEvaluator::EvaluateCurrentVersion(TWYVExprToken& Token) {
  // The raw value counts ten-thousandths, so 22600 reads as 2.26.
  Token.Value()->AsCurrency(Currency::FromRaw(EngineVersionRaw));
}

TWYVBaseTable* TWYVLocalExprEvaluator::NamedTable(TWYVExprToken& Token) {
  // Looks only in the default schema and leaves temporary tables out. Null stands for a missing
  // catalog, a missing table and a hidden one alike, so callers must test for it and cannot tell
  // the cases apart.
  const std::u16string name = Argument(Token, 0).AsString();
  TWYVStatementDatabase& database = StatementDatabase(Token);
  TWYVCatalog* catalog = database.GetStatementCatalog();
  if (catalog == nullptr) return nullptr;
  TWYVStatementSession* session = database.GetStatementSession();
  TWYVUser* user = session != nullptr ? session->GetCurrentUser() : nullptr;
  // A table the user may not see counts as missing, without an error.
  TWYVBaseTable* table =
      catalog->FindTable(catalog->DefaultSchema(), name, nullptr, /*RaiseException=*/false, /*IncludeTemporary=*/false);
  if (table != nullptr && user != nullptr && !table->ObjectVisible(user)) return nullptr;
  return table;
}

void TWYVLocalExprEvaluator::EvaluateInTransaction(TWYVExprToken& Token) {
  // Without an argument the question is about the whole database, otherwise about the one table
  // named.
  if (Token.NumArguments() == 0 || OptionalArgument(Token, 0) == nullptr) {
    Token.Value()->AsBoolean(StatementDatabase(Token).GetDatabaseInTransaction());
    return;
  }
  TWYVBaseTable* table = NamedTable(Token);
  // An unknown or hidden table counts as not being in a transaction.
  Token.Value()->AsBoolean(table != nullptr && table->ObjectState().Contains(osInTransaction));
}

void TWYVLocalExprEvaluator::EvaluateLastIdentity(TWYVExprToken& Token) {
  TWYVBaseTable* table = NamedTable(Token);
  const std::u16string columnName = Argument(Token, 1).AsString();
  // The false argument makes an unknown column come back as null instead of raising.
  auto* column =
      table != nullptr ? static_cast<TWYVColumn*>(table->Columns()->FindByName(columnName, false)) : nullptr;
  // A missing table, a missing column and a column that is not an identity all give 0, so 0 alone
  // does not prove that the column exists.
  Token.Value()->AsInteger(column != nullptr && column->Identity() ? column->LastValue() : 0);
}

void TWYVLocalExprEvaluator::EvaluateLoadingUpdates(TWYVExprToken& Token) {
  Token.Value()->AsBoolean(FContext != nullptr && FContext->LoadingUpdates);
}

void TWYVLocalExprEvaluator::EvaluateOperation(TWYVExprToken& Token) {
  // Without a context, or outside an insert, update or delete of a row, the token's value is left
  // as it was.
  if (FContext == nullptr) return;
  switch (FContext->OperationType) {
    case toInsertRow: Token.Value()->AsString(u"Insert"); return;
    case toUpdateRow: Token.Value()->AsString(u"Update"); return;
    case toDeleteRow: Token.Value()->AsString(u"Delete"); return;
    default: return;
  }
}

// ---- CONTAINS ----------------------------------------------------------------------------------

void TWYVLocalExprEvaluator::EvaluateContains(TWYVExprToken& First, TWYVExprToken& Second, TWYVExprToken& Token) {
  EvaluateTextSearch(First, Second, Token, false);
}

void TWYVLocalExprEvaluator::EvaluateContainsAny(TWYVExprToken& First, TWYVExprToken& Second,
                                                 TWYVExprToken& Token) {
  EvaluateTextSearch(First, Second, Token, true);
}

void TWYVLocalExprEvaluator::EvaluateTextSearch(TWYVExprToken& First, TWYVExprToken& Second, TWYVExprToken& Token,
                                                bool Any) {
  TWYVValue& result = *Token.Value();
  // Set first, so that each early return below means "not found".
  result.AsBoolean(false);
  TWYVVirtualTable* table = GetTokenTable(First);
  // The true argument makes an unknown column raise, so column is not null from here on.
  auto* column = static_cast<TWYVColumn*>(table->Columns()->FindByName(First.Name(), true));
  TWYVCatalog* catalog = table->Catalog();
  // A column of a view or derived table is followed back to the column it comes from, because the
  // text index belongs to the base table.
  TWYVColumn* base = catalog != nullptr ? catalog->GetBaseColumn(table, column) : column;
  // A column's parent is its column list, and the parent of that list is the table. When this
  // leads nowhere, the table of the reference itself is used, and the IsBaseTable test then
  // decides.
  auto* baseTable = base != nullptr ? dynamic_cast<TWYVVirtualTable*>(base->Parent() != nullptr
                                                                           ? base->Parent()->Parent()
                                                                           : nullptr)
                                    : nullptr;
  if (baseTable == nullptr) baseTable = table;
  if (!baseTable->IsBaseTable()) return;
  const int32_t number = baseTable->Indexes()->GetTextIndexNumberForToken(&First);
  // Without a text index the answer is false; the column's text is not searched in another way.
  if (number < 0) return;
  TWYVIndex& index = *baseTable->Indexes()->GetIndex(number);
  // The search text and the column's text are both split by the same index, so that they are
  // compared under the same word rules.
  std::unique_ptr<TWYVWordList> search = index.BuildWordList(Second.Value()->AsString(), true);
  // A search text without any word finds nothing, for CONTAINS as well as for CONTAINS ANY.
  if (search == nullptr || search->NumWords() == 0) return;
  // CONTAINS starts at true and the first missing word turns it to false. CONTAINS ANY starts at
  // false and the first word found turns it to true.
  if (!Any) result.AsBoolean(true);
  if (First.Value() == nullptr) BindTokenValue(First);
  std::unique_ptr<TWYVWordList> words = index.BuildWordList(First.Value()->AsString(), false);
  // One wildcard word moves the whole search to pattern matching, where each search word may be
  // compared with every word of the column. Otherwise the word list does the lookup.
  const bool patterns = search->ContainsWildcardWords();
  for (int32_t i = 0; i < search->NumWords(); ++i) {
    // A copy, because RemoveTrailingWildcards below changes the word.
    std::u16string word = search->Words(i).Value();
    bool found = false;
    if (patterns) {
      for (int32_t j = 0; j < words->NumWords() && !found; ++j)
        found = MatchLikePattern(search->Collation(), words->Words(j).Value(), word, u'*', 0, 0);
    } else {
      // Only asterisks at the end are handled here: they are cut from the word, and the returned
      // number tells Search about the partial match.
      const int32_t partial = RemoveTrailingWildcards(word, u'*', 0);
      found = words->Search(word, partial);
    }
    // Searching a column holding "red car" for "red blue", CONTAINS ANY ends with true at "red",
    // while CONTAINS goes on and ends with false at "blue".
    if (Any && found) return result.AsBoolean(true);
    if (!Any && !found) return result.AsBoolean(false);
  }
}

}  // namespace wyv
