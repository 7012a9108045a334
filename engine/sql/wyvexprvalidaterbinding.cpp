// TWYVExprValidater: the binding of names to the tokens that define them.
// A column reference binds to a variable or parameter of the routine around
// it, to a trigger row column or to a FROM table of its query (or of an
// outer query, which makes the queries between correlated); variable, array
// and parameter references to their declarations; cursor, statement and
// label references to theirs; tables, columns, collations and functions to
// the catalog through the compiled expression's ResolveReference. A "?"
// gets its parameter in the parameter list of the query that owns it.
//
// The declarations are read in the shapes the routine grammar gives them: a
// ttBLOCK's argument 0 lists its declarations, a declaration's argument 0
// the names it declares (ttVARIABLE, ttARRAY, ttCURSOR with its statement
// as argument 1, ttSTATEMENT); a routine's argument 0 its parameters; a
// loop control (LOOP, REPEAT, WHILE) is the UpperToken of its body block.
#include <algorithm>

#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/text/wyvstring.h"
#include "engine/sql/wyvcompiledexpr.h"
#include "engine/sql/wyvexprvalidater.h"
#include "engine/sql/wyvtokenowner.h"
#include "engine/sql/wyvtokentree.h"

namespace wyv {

namespace {

// The names a declaration of Block lists, for each declaration in order.
template <typename Visit>
bool ForEachDeclaration(const TWYVExprToken* Block, Visit&& Visitor) {
  const TWYVExprToken* declarations = Block->OptionalArgument(0);
  if (declarations == nullptr) return false;
  for (TWYVExprToken* declaration : declarations->ArgumentTokens()) {
    if (declaration == nullptr) continue;
    if (Visitor(declaration)) return true;
  }
  return false;
}

// The names declared by Declaration (its argument 0), each non-nil.
template <typename Visit>
bool ForEachDeclaredName(const TWYVExprToken* Declaration, Visit&& Visitor) {
  const TWYVExprToken* names = Declaration->OptionalArgument(0);
  if (names == nullptr) return false;
  for (TWYVExprToken* name : names->ArgumentTokens()) {
    if (name == nullptr) continue;
    if (Visitor(name)) return true;
  }
  return false;
}

bool IsLoopControl(const TWYVExprToken* Token) {
  if (Token == nullptr || Token->TokenType() != ttCONTROL) return false;
  const TWYVTokenOperator op = Token->TokenOperator();
  return op == toLOOP || op == toREPEAT || op == toWHILE;
}

bool IsDerivedTableQuery(const TWYVExprToken* Query) {
  const TWYVExprToken* upper = Query->UpperToken();
  return upper != nullptr && upper->TokenType() == ttTABLEREF && upper->TokenOperator() == toDERIVED;
}

// A column search may go from Query out to the query around it.
bool MayLeaveQuery(const TWYVExprToken* Query) {
  if (IsDerivedTableQuery(Query) || SetOperatorOf(Query) != toNONE) return false;
  const TWYVExprToken* upper = Query->UpperToken();
  const TWYVExprToken* above = upper != nullptr ? upper->UpperToken() : nullptr;
  return !(above != nullptr && above->TokenType() == ttDYNSTATEMENT && above->TokenOperator() == toCREATE);
}

// Blocks stand only in routines and statements: a query or an expression
// compiled on its own spares every column the walk up to its root.
bool MayHaveBlocks(const TWYVCompiledExpr* Expr) {
  const TWYVExprToken* root = Expr != nullptr ? Expr->Tokens() : nullptr;
  if (root == nullptr) return true;
  switch (root->TokenType()) {
    case ttQUERY:
    case ttBINARY:
    case ttUNARY:
    case ttEXTBINARY:
    case ttFUNCREF:
    case ttCOLUMNREF:
    case ttCONST:
    case ttROWVALUE:
      return false;
    default:
      return true;
  }
}

// From this many tables on, qualified names are looked up by name.
constexpr int32_t IndexedFromListSize = 32;

}  // namespace

TWYVExprToken* TWYVExprValidater::FindQualifiedTable(const TWYVExprToken* From, std::u16string_view Qualifier,
                                                      int32_t Pass) {
  const auto items = From->ArgumentTokens();
  TFromNames& names = FFromNames[From];
  if (names.Count != int32_t(items.size()) || names.First != items.front() || names.Last != items.back()) {
    names = TFromNames{int32_t(items.size()), items.front(), items.back(), {}, {}};
    for (TWYVExprToken* table : items) {
      if (table == nullptr) continue;
      CountWork(1);
      names.ByCorrelation.emplace(
          CaseInsensitiveNameKey(table->CorrelationName().empty() ? table->Name() : table->CorrelationName()), table);
      names.ByName.emplace(CaseInsensitiveNameKey(table->Name()), table);
    }
  }
  const auto [first, last] = (Pass == 1 ? names.ByCorrelation : names.ByName).equal_range(CaseInsensitiveNameKey(Qualifier));
  // The first in list order: tables keep their Position as the list's index.
  TWYVExprToken* found = nullptr;
  for (auto match = first; match != last; ++match) {
    TWYVExprToken* table = match->second;
    CountWork(1);
    if (From->OptionalArgument(table->Position()) != table) {
      // A list renumbered behind the index's back: searched in order.
      for (TWYVExprToken* item : items) {
        if (item != nullptr && (Pass == 1 ? SameTextCaseInsensitive(item->CorrelationName().empty() ? item->Name()
                                                                                                   : item->CorrelationName(),
                                                                    Qualifier)
                                          : SameTextCaseInsensitive(item->Name(), Qualifier)))
          return item;
      }
      return nullptr;
    }
    if (found == nullptr || table->Position() < found->Position()) found = table;
  }
  return found;
}

namespace {

// The table of Query's FROM list that a column reference names, for the pass.
TWYVExprToken* FindFromTable(TWYVExprValidater& Validater, TWYVCompiledExpr& Expr, const TWYVExprToken* Query,
                             TWYVExprToken* Column, int32_t Pass) {
  const TWYVExprToken* from = Query->OptionalArgument(QueryArgFrom);
  if (from == nullptr) return nullptr;
  const std::u16string& qualifier = Column->SourceName();
  if (!qualifier.empty() && from->NumArguments() >= IndexedFromListSize)
    return Validater.FindQualifiedTable(from, qualifier, Pass);
  for (TWYVExprToken* table : from->ArgumentTokens()) {
    if (table == nullptr) continue;
    bool found;
    if (qualifier.empty()) {
      found = Column->Name() == u"*" || Expr.ColumnExists(table, Column);
    } else if (Pass == 1) {
      found = SameTextCaseInsensitive(table->CorrelationName().empty() ? table->Name() : table->CorrelationName(),
                                      qualifier);
    } else {
      found = SameTextCaseInsensitive(table->Name(), qualifier);
    }
    if (found) return table;
  }
  return nullptr;
}

}  // namespace

// ---- Column references -------------------------------------------------------------------------

void TWYVExprValidater::BindColumnReference(TWYVExprToken* Token) {
  if (Token->Name() == u"*") {
    if (!Token->SourceName().empty()) ResolveColumnTable(Token);
    return;
  }
  // A COLLATE argument (argument 1) overrides the collation of what the
  // reference binds to.
  const auto collations = [this, Token] {
    ResolveCollations(Token);
    if (TWYVExprToken* clause = Token->OptionalArgument(1))
      if (clause->TokenOperator() == toCOLLATE && clause->OptionalArgument(0) != nullptr)
        Token->SetCollation(clause->Argument(0)->Collation());
  };
  if (Token->SourceName().empty() && MayHaveBlocks(FExpr) && FindEnclosingBlock(Token) != nullptr) {
    if (FindVariable(Token, false)) {
      if (TWYVExprToken* index = Token->OptionalArgument(0)) ValidateExpression(index->OptionalArgument(0));
      TypeFromSource(Token);
      collations();
    } else if (FindParameter(Token, false)) {
      TypeFromSource(Token);
      collations();
    }
  }
  if (Token->TokenType() == ttCOLUMNREF) FExpr->ResolveRowColumnReference(Token);
  if (Token->TokenType() == ttROWCOLUMNREF || Token->TokenType() == ttCOLUMNREF) {
    if (Token->TokenType() == ttROWCOLUMNREF && Token->SourceToken() == nullptr)
      RaiseInvalidError(Token, u"the column reference must be prefaced with a row identifier");
    if (Token->TokenType() == ttCOLUMNREF && Token->SourceToken() == nullptr) ResolveColumnTable(Token);
    BindReference(Token, Token->TokenType());
    collations();
    FExpr->ColumnReferenced(Token);
  }
  if (FTransformBooleans) TransformBoolean(Token);
}

void TWYVExprValidater::ResolveColumnTable(TWYVExprToken* Token) {
  const bool qualified = !Token->SourceName().empty();
  // A bare name finds the same table in either pass: one pass will do.
  for (int32_t pass = 1; pass <= (qualified ? 2 : 1); ++pass) {
    TWYVExprToken* query = FindEnclosingQuery(Token);
    TWYVExprToken* own = query;
    while (query != nullptr) {
      if (TWYVExprToken* table = FindFromTable(*this, *FExpr, query, Token, pass)) {
        Token->SetSourceToken(table);
        // Every query the search left on its way out reads the outer row:
        // marked only once the column is found there, so that a name the
        // second pass finds at home leaves no query marked.
        for (TWYVExprToken* inner = own; inner != query; inner = FindEnclosingQuery(inner))
          inner->SetTokenOperator(toCORRELATED);
        return;
      }
      if (!MayLeaveQuery(query)) break;
      query = FindEnclosingQuery(query);
    }
  }
  if (qualified) RaiseTokenTypeError(Token, {ttCOLUMNREF});
}

void TWYVExprValidater::BindReference(TWYVExprToken* Reference, TWYVTokenType TokenType) {
  if (Reference->TokenType() != ttCOLUMNREF || Reference->SourceToken() != nullptr ||
      !Reference->SourceName().empty()) {
    CheckTokenType(Reference, {TokenType});
  } else if (!FExpr->GetFirstTableSchemaName(Reference).empty() || !FExpr->GetFirstTableName(Reference).empty()) {
    CheckTokenType(Reference, {TokenType});
  } else {
    // A bare name that nothing defines.
    Reference->SetTokenType(ttNONE);
    if (FindEnclosingQuery(Reference) != nullptr) {
      CheckTokenType(Reference, {TokenType});
    } else {
      CheckTokenType(Reference, {ttARRAYREF, ttARRAYELEMENTREF, ttVARIABLEREF});
    }
  }
  FExpr->ResolveReference(Reference, TokenType);
}

void TWYVExprValidater::ResolveCollations(TWYVExprToken* Token) {
  for (TWYVExprToken* argument : Token->ArgumentTokens()) {
    if (argument == nullptr || argument->TokenOperator() != toCOLLATE) continue;
    if (TWYVExprToken* name = argument->OptionalArgument(0)) BindReference(name, ttCOLLATIONREF);
  }
}

// ---- Variables, parameters, cursors, statements and labels -----------------------------------------

void TWYVExprValidater::BindVariableReference(TWYVExprToken* Token) {
  if (Token->TokenType() == ttPARAMREF) {
    FindParameter(Token, true);
  } else {
    if (Token->TokenType() == ttARRAYELEMENTREF)
      if (TWYVExprToken* index = Token->OptionalArgument(0)) ValidateExpression(index->OptionalArgument(0));
    if (!FindVariable(Token, false) && !FindParameter(Token, false)) FindVariable(Token, true);
  }
  TypeFromSource(Token);
}

bool TWYVExprValidater::FindVariable(TWYVExprToken* Reference, bool RaiseIfMissing) {
  const bool indexed = Reference->OptionalArgument(0) != nullptr;
  for (TWYVExprToken* block = FindEnclosingBlock(Reference); block != nullptr; block = FindEnclosingBlock(block)) {
    const bool found = ForEachDeclaration(block, [&](TWYVExprToken* Declaration) {
      return ForEachDeclaredName(Declaration, [&](TWYVExprToken* Name) {
        if (!SameTextCaseInsensitive(Name->Name(), Reference->Name())) return false;
        if (Name->TokenType() == ttARRAY) {
          Reference->SetTokenType(indexed ? ttARRAYELEMENTREF : ttARRAYREF);
        } else if (Name->TokenType() == ttVARIABLE && !indexed) {
          Reference->SetTokenType(ttVARIABLEREF);
        } else {
          return false;
        }
        Reference->SetSourceToken(Name);
        return true;
      });
    });
    if (found) return true;
  }
  if (RaiseIfMissing) RaiseInvalidError(Reference, u"the referenced variable does not exist");
  return false;
}

bool TWYVExprValidater::FindParameter(TWYVExprToken* Reference, bool RaiseIfMissing) {
  if (const TWYVExprToken* routine = FindEnclosingRoutine(Reference)) {
    if (const TWYVExprToken* parameters = routine->OptionalArgument(0)) {
      for (TWYVExprToken* parameter : parameters->ArgumentTokens()) {
        if (parameter == nullptr || !SameTextCaseInsensitive(parameter->Name(), Reference->Name())) continue;
        Reference->SetTokenType(ttPARAMREF);
        Reference->SetSourceToken(parameter);
        return true;
      }
    }
  }
  if (RaiseIfMissing) RaiseInvalidError(Reference, u"the referenced parameter does not exist");
  return false;
}

void TWYVExprValidater::FindCursor(TWYVExprToken* Reference) {
  for (TWYVExprToken* block = FindEnclosingBlock(Reference); block != nullptr; block = FindEnclosingBlock(block)) {
    const bool found = ForEachDeclaration(block, [&](TWYVExprToken* Declaration) {
      const TWYVExprToken* names = Declaration->OptionalArgument(0);
      TWYVExprToken* first = names != nullptr ? names->OptionalArgument(0) : nullptr;
      if (first == nullptr || first->TokenType() != ttCURSOR ||
          !SameTextCaseInsensitive(first->Name(), Reference->Name()))
        return false;
      Reference->SetSourceToken(first);
      return true;
    });
    if (found) return;
  }
  RaiseInvalidError(Reference, u"the referenced cursor does not exist");
}

void TWYVExprValidater::FindStatement(TWYVExprToken* Reference) {
  for (TWYVExprToken* block = FindEnclosingBlock(Reference); block != nullptr; block = FindEnclosingBlock(block)) {
    const bool found = ForEachDeclaration(block, [&](TWYVExprToken* Declaration) {
      const TWYVExprToken* names = Declaration->OptionalArgument(0);
      const TWYVExprToken* first = names != nullptr ? names->OptionalArgument(0) : nullptr;
      if (first != nullptr && first->TokenType() == ttCURSOR) {
        TWYVExprToken* statement = first->OptionalArgument(1);
        if (statement != nullptr && SameTextCaseInsensitive(statement->Name(), Reference->Name())) {
          Reference->SetSourceToken(statement);
          return true;
        }
      }
      return ForEachDeclaredName(Declaration, [&](TWYVExprToken* Name) {
        if (Name->TokenType() != ttSTATEMENT || !SameTextCaseInsensitive(Name->Name(), Reference->Name()))
          return false;
        Reference->SetSourceToken(Name);
        return true;
      });
    });
    if (found) return;
  }
  RaiseInvalidError(Reference, u"the referenced statement does not exist");
}

void TWYVExprValidater::FindLabel(TWYVExprToken* Reference) {
  const std::u16string& label = Reference->Name();
  const bool retry = Reference->TokenOperator() == toRETRY;
  for (TWYVExprToken* block = FindEnclosingBlock(Reference); block != nullptr; block = FindEnclosingBlock(block)) {
    if (retry) {
      // RETRY starts the outermost block again.
      while (TWYVExprToken* outer = FindEnclosingBlock(block)) block = outer;
      Reference->SetSourceToken(block);
      return;
    }
    const bool named = block->TokenOperator() == toNAMED;
    if (!named || (!label.empty() && !SameTextCaseInsensitive(label, block->Name()))) {
      TWYVExprToken* control = block->UpperToken();
      if (IsLoopControl(control) && (label.empty() || SameTextCaseInsensitive(control->Name(), label))) {
        Reference->SetSourceToken(control);
        return;
      }
    } else {
      if (Reference->TokenOperator() == toITERATE)
        RaiseInvalidError(Reference, u"ITERATE not allowed in non-looping statement block");
      Reference->SetSourceToken(block);
      return;
    }
  }
  RaiseInvalidError(Reference, label.empty() ? u"ITERATE or LEAVE not allowed outside of block"
                                             : u"the referenced label does not exist");
}

// ---- Dynamic parameters --------------------------------------------------------------------------

TWYVExprToken* TWYVExprValidater::FindParameterOwner(const TWYVExprToken* Token) {
  TWYVExprToken* query = Token->TokenType() == ttQUERY ? const_cast<TWYVExprToken*>(Token) : FindEnclosingQuery(Token);
  TWYVExprToken* last = nullptr;
  while (query != nullptr) {
    if (query->TokenOperator() == toNONE && SetOperatorOf(query) == toNONE && !IsDerivedTableQuery(query))
      return query;
    last = query;
    query = FindEnclosingQuery(query);
  }
  return last;
}

void TWYVExprValidater::RegisterDynamicParameter(TWYVExprToken* Reference) {
  TWYVExprToken* owner = FindParameterOwner(Reference);
  TWYVExprToken* list = owner != nullptr ? owner->OptionalArgument(QueryArgLater) : nullptr;
  // A "?" validated a second time keeps the parameter it has.
  if (list != nullptr && Reference->SourceToken() == nullptr) {
    const int32_t position = std::clamp(list->Position(), 0, list->NumArguments());
    TWYVTokenTreeOwner parameter(new TWYVExprToken);
    parameter->SetTokenType(ttDYNPARAM);
    parameter->SetTokenOperator(FParamOperator);
    parameter->SetPosition(position);
    parameter->SetName(u"Parameter" + IntegerToString(FParamNum));
    parameter->AssignPos(*Reference);
    list->InsertArgument(position, parameter.get());
    Reference->SetSourceToken(parameter.release());
    list->SetPosition(position + 1);
    ++FParamNum;
  }
  if (Reference->SourceToken() == nullptr)
    RaiseInvalidError(Reference, u"the referenced dynamic parameter does not exist");
  TypeFromSource(Reference);
}

}  // namespace wyv
