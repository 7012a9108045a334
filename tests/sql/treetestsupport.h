// Hand-built parse trees for the tests of the tree routines: the node shapes
// the parser and the validater make (queries with FROM lists, table
// references with condition and join lists, bound column references), and a
// compact text form of a tree or a FROM list for known-answer checks.
#pragma once

#include <initializer_list>
#include <string>

#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/sql/wyvexprtoken.h"
#include "engine/sql/wyvjoinlist.h"
#include "engine/sql/wyvtokentree.h"

namespace wyv::treetest {

// Frees the tree it holds when it goes.
struct OwnedTree {
  TWYVExprToken* Root = nullptr;
  explicit OwnedTree(TWYVExprToken* Token = nullptr) : Root(Token) {}
  OwnedTree(const OwnedTree&) = delete;
  OwnedTree& operator=(const OwnedTree&) = delete;
  ~OwnedTree() { FreeTokenTree(Root); }
  TWYVExprToken* operator->() const { return Root; }
};

inline TWYVExprToken* Tok(TWYVTokenType Type, TWYVTokenOperator Operator = toNONE, std::u16string_view Name = u"") {
  auto* Token = new TWYVExprToken();
  Token->SetTokenType(Type);
  Token->SetTokenOperator(Operator);
  Token->SetName(Name);
  return Token;
}

inline TWYVExprToken* At(TWYVExprToken* Token, int32_t Line, int32_t Col) {
  Token->SetLine(Line);
  Token->SetCol(Col);
  return Token;
}

// A constant; DataType 0 for an untyped NULL.
inline TWYVExprToken* Const(std::u16string_view Text, int32_t DataType = tcInteger) {
  TWYVExprToken* Token = Tok(ttCONST);
  Token->SetTokenConstant(Text);
  Token->SetDataType(DataType);
  return Token;
}

// A column reference bound to Table (nil: unbound), qualified by the table's
// correlation name.
inline TWYVExprToken* Col(TWYVExprToken* Table, std::u16string_view Name) {
  TWYVExprToken* Token = Tok(ttCOLUMNREF, toNONE, Name);
  Token->SetSourceToken(Table);
  if (Table) Token->SetSourceName(Table->CorrelationName());
  return Token;
}

inline TWYVExprToken* Bin(TWYVTokenOperator Operator, TWYVExprToken* Left, TWYVExprToken* Right) {
  return NewBinaryToken(Operator, Left, Right);
}

inline TWYVExprToken* Args(TWYVExprToken* Token, std::initializer_list<TWYVExprToken*> Arguments) {
  for (TWYVExprToken* Argument : Arguments) Token->AddArgument(Argument);
  return Token;
}

inline TWYVExprToken* Ext(TWYVTokenOperator Operator, std::initializer_list<TWYVExprToken*> Arguments) {
  TWYVExprToken* Token = Args(Tok(ttEXTBINARY, Operator), Arguments);
  Token->SetDataType(tcBoolean);
  return Token;
}

inline TWYVExprToken* Func(TWYVTokenOperator Operator, std::initializer_list<TWYVExprToken*> Arguments) {
  return Args(Tok(ttFUNCREF, Operator), Arguments);
}

inline TWYVExprToken* Unary(TWYVTokenOperator Operator, TWYVExprToken* Operand) {
  TWYVExprToken* Token = Tok(ttUNARY, Operator);
  Token->SetLeftToken(Operand);
  return Token;
}

inline TWYVExprToken* Not(TWYVExprToken* Operand) {
  TWYVExprToken* Token = Unary(toNOT, Operand);
  Token->SetDataType(tcBoolean);
  return Token;
}

// A "?" bound to a parameter declaration (nil: unbound).
inline TWYVExprToken* Param(TWYVExprToken* Declaration) {
  TWYVExprToken* Token = Tok(ttDYNPARAMREF);
  Token->SetSourceToken(Declaration);
  return Token;
}

// A query as the parser makes it: twelve argument places, the set-operation
// clause (toNONE), an empty select list and an empty FROM list.
inline TWYVExprToken* NewQuery(bool WithFrom = true) {
  TWYVExprToken* Query = Tok(ttQUERY);
  Query->SetNumArguments(QueryArgFirstOption);
  Query->SetArgument(QueryArgLater, Tok(ttCLAUSE));
  Query->SetArgument(QueryArgSetOperation, Tok(ttCLAUSE));
  Query->SetArgument(QueryArgSelectList, Tok(ttCLAUSE, toALL));
  if (WithFrom) Query->SetArgument(QueryArgFrom, Tok(ttCLAUSE));
  return Query;
}

// A named table reference added to the query's FROM list, numbered.
inline TWYVExprToken* AddTable(TWYVExprToken* Query, std::u16string_view Name, std::u16string_view Correlation = u"") {
  TWYVExprToken* Table = Tok(ttTABLEREF, toNONE, Name);
  Table->SetCorrelationName(Correlation.empty() ? Name : Correlation);
  Table->SetNumArguments(3);
  Table->SetArgument(TableRefArgConditions, Tok(ttCLAUSE));
  Table->SetArgument(TableRefArgJoins, Tok(ttCLAUSE));
  Query->Argument(QueryArgFrom)->AddArgument(Table);
  NumberTableReferences(Query, true);
  return Table;
}

// A join from From to Target added to From's join list (On nil: none).
inline TWYVExprToken* AddJoin(TWYVExprToken* Query, TWYVExprToken* From, TWYVTokenOperator Operator,
                              TWYVExprToken* Target, TWYVExprToken* On) {
  TWYVExprToken* Join = Tok(ttJOIN, Operator);
  Join->SetTargetToken(Target);
  if (On) Join->AddArgument(On);
  From->Argument(TableRefArgJoins)->AddArgument(Join);
  NumberTableReferences(Query, true);
  return Join;
}

inline TWYVExprToken* AddSelectColumn(TWYVExprToken* Query, TWYVExprToken* Expr) {
  TWYVExprToken* Column = Tok(ttSELECTCOLUMN);
  Column->AddArgument(Expr);
  Query->Argument(QueryArgSelectList)->AddArgument(Column);
  return Column;
}

// The WHERE list with these conditions.
inline void SetWhere(TWYVExprToken* Query, std::initializer_list<TWYVExprToken*> Conditions) {
  Query->SetArgument(QueryArgWhere, Args(Tok(ttCLAUSE), Conditions));
}

inline std::string OperatorText(TWYVTokenOperator Operator) {
  switch (Operator) {
    case toADD: return "+";
    case toSUB: return "-";
    case toMUL: return "*";
    case toAND: return "AND";
    case toOR: return "OR";
    case toEQ: return "=";
    case toNE: return "<>";
    case toGE: return ">=";
    case toGT: return ">";
    case toLE: return "<=";
    case toLT: return "<";
    case toNOT: return "NOT";
    case toBETWEEN: return "BETWEEN";
    case toNOTBETWEEN: return "NOT BETWEEN";
    case toIN: return "IN";
    case toNOTIN: return "NOT IN";
    case toLIKE: return "LIKE";
    case toNOTLIKE: return "NOT LIKE";
    case toISNULL: return "IS NULL";
    case toISNOTNULL: return "IS NOT NULL";
    case toCONTAINS: return "CONTAINS";
    case toNOTCONTAINS: return "NOT CONTAINS";
    case toCONTAINSANY: return "CONTAINSANY";
    case toNOTCONTAINSANY: return "NOT CONTAINSANY";
    case toINNERJOIN: return "INNER";
    case toLEFTOUTERJOIN: return "LEFT";
    case toRIGHTOUTERJOIN: return "RIGHT";
    case toCROSSJOIN: return "CROSS";
    default: return "op" + std::to_string(int(Operator));
  }
}

// A compact text of an expression: (A.x = 1), NOT ?, IN(A.x, 1, 2).
inline std::string Text(const TWYVExprToken* Token) {
  if (!Token) return "nil";
  switch (Token->TokenType()) {
    case ttCOLUMNREF:
      return (Token->SourceName().empty() ? "" : ToUtf8(Token->SourceName()) + ".") + ToUtf8(Token->Name());
    case ttCONST:
      return ToUtf8(Token->TokenConstant());
    case ttDYNPARAMREF:
      return "?";
    case ttBINARY:
      return "(" + Text(Token->LeftToken()) + " " + OperatorText(Token->TokenOperator()) + " " +
             Text(Token->RightToken()) + ")";
    case ttUNARY:
      return OperatorText(Token->TokenOperator()) + " " + Text(Token->LeftToken());
    case ttEXTBINARY: {
      std::string Result = OperatorText(Token->TokenOperator()) + "(";
      for (int32_t i = 0; i < Token->NumArguments(); ++i)
        Result += (i ? ", " : "") + Text(Token->Argument(i));
      return Result + ")";
    }
    default:
      return ToUtf8(Token->Name());
  }
}

// The FROM list with each table's Position and join list:
// "B0[LEFT A ON (B.y = A.x)] A1[]".
inline std::string FromText(const TWYVExprToken* Query) {
  std::string Result;
  const TWYVExprToken* From = Query->Argument(QueryArgFrom);
  for (const TWYVExprToken* Table : From->ArgumentTokens()) {
    if (!Result.empty()) Result += " ";
    Result += ToUtf8(Table->CorrelationName()) + std::to_string(Table->Position()) + "[";
    bool First = true;
    for (const TWYVExprToken* Join : Table->Argument(TableRefArgJoins)->ArgumentTokens()) {
      Result += (First ? "" : ", ") + OperatorText(Join->TokenOperator()) + " " +
                ToUtf8(Join->TargetToken()->CorrelationName());
      for (const TWYVExprToken* Condition : Join->ArgumentTokens()) Result += " ON " + Text(Condition);
      First = false;
    }
    Result += "]";
  }
  return Result;
}

}  // namespace wyv::treetest
