// Parsing SQL text in tests of the grammar: a compiled expression bound to
// its own parser, a compact text of a parse tree that shows every node's
// kind, operator, type, name and arguments, and the outcome of a parse as
// that text or as the error's inner message with its line and column.
// Shared by the sql and exec tests (tests/support/: the helpers more than one
// test folder uses).
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/sql/wyvcompiledexpr.h"
#include "engine/sql/wyvexprparser.h"
#include "engine/sql/wyvtokenowner.h"

namespace wyv::parsetest {

// The operator names without their "to".
inline constexpr std::array<const char*, TokenOperatorCount> OperatorNames = {
    "NONE", "ADD", "AND", "DIV", "EQ", "GE", "GT", "LE", "LT", "MOD", "MUL", "NE", "NEGATE", "NOT", "OR",
    "SUB", "SUBINTERVAL", "ABORTED", "ABS", "ACOS", "ASIN", "ATAN", "ATAN2", "AVG", "BOF", "CARDINALITY",
    "CASEOPTION", "CASERESULT", "CAST", "CEILING", "COALESCE", "COLCOUNT", "COLNAME", "CONCAT", "COS", "COT",
    "COUNT", "CURCOMPUTER", "CURDATABASE", "CURDATE", "CURGUID", "CURTIME", "CURTIMESTAMP", "CURUSER",
    "CURVERSION", "DEGREES", "EOF", "ERRORCODE", "ERRORMSG", "EXISTS", "EXP", "EXTRACT", "EXTRACTDAY",
    "EXTRACTDAYOFWEEK", "EXTRACTDAYOFYEAR", "EXTRACTHOUR", "EXTRACTMINUTE", "EXTRACTMONTH", "EXTRACTMSECOND",
    "EXTRACTSECOND", "EXTRACTWEEK", "EXTRACTYEAR", "FLOOR", "ICASE", "IFNULL", "IIF", "INTRANS",
    "LASTIDENTITY", "LEFT", "LENGTH", "LIST", "LOADINGUPDATES", "LOG", "LOG10", "LOWER", "MAX", "MIN",
    "NULLIF", "OCCURS", "OPERATION", "PI", "POS", "POWER", "QUOTEDSTR", "RADIANS", "RAND", "REPEATSTR",
    "REPLACE", "RIGHT", "ROUND", "ROWCOUNT", "ROWSAFFECTED", "RUNSUM", "SENSITIVE", "SIGN", "SIN", "SQRT",
    "STDDEV", "STMTRESULT", "SUBSTRING", "SUM", "SUMSQUARE", "TAN", "TRIM", "TRIMBOTH", "TRIMLEADING",
    "TRIMTRAILING", "TRUNCATE", "UDF", "UPPER", "BETWEEN", "CONTAINS", "CONTAINSANY", "IN", "ISNOTNULL",
    "ISNULL", "LIKE", "NOTBETWEEN", "NOTCONTAINS", "NOTCONTAINSANY", "NOTIN", "NOTLIKE", "ALL", "ASC",
    "COLLATE", "CORRELATED", "CROSSJOIN", "DERIVED", "DESC", "DISTINCT", "EXCEPT", "EXCEPTALL", "INNERJOIN",
    "INTERSECT", "INTERSECTALL", "JOININDEXTHRESHHOLD", "JOINOPTIMIZECOSTS", "LEFTOUTERJOIN",
    "NOJOINOPTIMIZE", "RANGE", "RIGHTOUTERJOIN", "UNION", "UNIONALL", "UNCORRELATED", "AFTER", "BEFORE",
    "CASCADE", "CHECK", "COMPUTED", "DEFAULT", "DEFAULTIDENTITY", "DROPDEFAULT", "ERROR", "FOREIGNKEY",
    "GENERATED", "IDENTITY", "IFOPTION", "IFRESULT", "INPUT", "INPUTOUTPUT", "INSTEADOF", "MOVECOLUMN",
    "NAMED", "NOBACKUPFILES", "OUTPUT", "PRIMARYKEY", "RESTARTIDENTITY", "RESTRICT", "RESULT", "SETDESC",
    "SETDEFAULT", "SETNULL", "UNIQUE", "ABORT", "CALL", "CASE", "CLOSE", "COMMIT", "DECLARE", "DELETECURSOR",
    "EXECUTE", "EXECUTEIMMEDIATE", "FETCH", "FOR", "IF", "INSERTCURSOR", "ITERATE", "LEAVE", "LOOP", "OPEN",
    "PREPARE", "RAISE", "REFRESH", "REPEAT", "RETRY", "RETURN", "ROLLBACK", "SET", "SETLOGMSG",
    "SETPROGRESS", "SETSTATUSMSG", "STARTTRANS", "UNPREPARE", "UPDATECURSOR", "USEDB", "WHILE", "ALTER",
    "BACKUPDB", "BACKUPSSTORE", "COMPAREDB", "COPYFILE", "CREATE", "DELETE", "DELETEFILE", "DISABLE",
    "DISCONNECTSESSION", "DROP", "EMPTYTABLE", "ENABLE", "EXPORTTABLE", "FILESSTORE", "GRANT",
    "GRANTPRIVILEGES", "GRANTROLES", "IMPORTTABLE", "INFOCOLLATE", "INSERT", "LOADDBUPDATES", "MIGRATEDB",
    "OPTIMIZETABLE", "PUBLISH", "REMOVESESSION", "RENAME", "RENAMEFILE", "REPAIRTABLE", "RESET", "RESTOREDB",
    "REVOKE", "REVOKEPRIVILEGES", "REVOKEROLES", "SAVEDBUPDATES", "SELECT", "SETDYN", "SETMIGRATOR",
    "UNPUBLISH", "UPDATE", "UPDATESSTORE", "VERIFYTABLE"
};

inline std::string OperatorName(TWYVTokenOperator Operator) { return OperatorNames[size_t(Operator)]; }

inline std::string TypeName(int32_t DataType) {
  static constexpr const char* Names[] = {"-",     "Char", "Bytes", "Lob",       "Bool", "SmallInt", "Int", "BigInt",
                                          "Float", "Dec",  "Date",  "Time", "Timestamp", "YM",   "DT"};
  return DataType >= 0 && DataType < int32_t(std::size(Names)) ? Names[DataType] : std::to_string(DataType);
}

// The type as Name, Name/SubType, Name,Scale.
inline std::string TypeText(const TWYVExprToken* Token) {
  std::string text = TypeName(Token->DataType());
  if (Token->SubType() != 0) text += "/" + std::to_string(Token->SubType());
  if (Token->Scale() != 0) text += "," + std::to_string(Token->Scale());
  return text;
}

inline std::string Dump(const TWYVExprToken* Token);

inline std::string DumpArguments(const TWYVExprToken* Token) {
  std::string text = "(";
  for (int32_t i = 0; i < Token->NumArguments(); ++i) text += (i ? ", " : "") + Dump(Token->Argument(i));
  return text + ")";
}

inline bool HasArguments(const TWYVExprToken* Token) {
  for (const TWYVExprToken* Argument : Token->ArgumentTokens()) {
    if (Argument != nullptr) return true;
  }
  return false;
}

// A compact text of a tree:
//   constants      Type:text, e.g. Int:5, Char:abc, -:NULL, DT/240:1
//                  (an operator other than NONE in front: DEFAULT Bool:TRUE;
//                  arguments, when it has any, behind: Char:t(nil, nil))
//   binaries       (left OP right), e.g. (a ADD Int:1)
//   unaries        NOT(x), NEGATE(x)
//   predicates     BETWEEN(x, Int:1, Int:2)
//   calls          NAME:Type(arguments), the type only when set; udf name(...)
//   names          a, t.c (arguments only when one is set: c[nil, COLLATE(collation ANSI)])
//   others         KIND OP:Type(arguments)
inline std::string Dump(const TWYVExprToken* Token) {
  if (Token == nullptr) return "nil";
  const std::string name = ToUtf8(Token->Name());
  switch (Token->TokenType()) {
    case ttCONST:
      return (Token->TokenOperator() != toNONE ? OperatorName(Token->TokenOperator()) + " " : "") + TypeText(Token) +
             ":" + ToUtf8(Token->TokenConstant()) + (Token->NumArguments() > 0 ? DumpArguments(Token) : "");
    case ttBINARY:
      return "(" + Dump(Token->LeftToken()) + " " + OperatorName(Token->TokenOperator()) + " " +
             Dump(Token->RightToken()) + ")";
    case ttUNARY:
      return OperatorName(Token->TokenOperator()) + "(" + Dump(Token->LeftToken()) + ")";
    case ttEXTBINARY:
      return OperatorName(Token->TokenOperator()) + DumpArguments(Token);
    case ttFUNCREF:
      if (Token->TokenOperator() == toUDF) return "udf " + name + DumpArguments(Token);
      return OperatorName(Token->TokenOperator()) + (Token->DataType() != 0 ? ":" + TypeText(Token) : "") +
             (Token->TokenID() != 0 ? "#" + std::to_string(Token->TokenID()) : "") + DumpArguments(Token);
    case ttCOLUMNREF: {
      std::string text = (Token->SourceName().empty() ? "" : ToUtf8(Token->SourceName()) + ".") + name;
      return HasArguments(Token) ? text + "[" + DumpArguments(Token) + "]" : text;
    }
    case ttDYNPARAMREF:
      return "?";
    case ttROWVALUE:
      return "ROW" + DumpArguments(Token);
    case ttCOLLATIONREF:
      return "collation " + name;
    case ttCURSORREF:
      return "cursor " + name;
    case ttSTATEMENTREF:
      return "statement " + name;
    case ttPROCREF:
      return "proc " + name + DumpArguments(Token);
    case ttDATATYPE:
      return "TYPE " + TypeText(Token) + DumpArguments(Token);
    case ttCLAUSE:
      // A stored clause shows its captured text in quotes.
      return "CLAUSE " + OperatorName(Token->TokenOperator()) +
             (Token->TokenConstant().empty() ? "" : " \"" + ToUtf8(Token->TokenConstant()) + "\"") +
             DumpArguments(Token);
    case ttQUERY:
      return std::string(Token->Parentheses() ? "(QUERY)" : "QUERY") + DumpArguments(Token);
    case ttSELECTCOLUMN:
      return "COL \"" + ToUtf8(Token->TokenConstant()) + "\"" +
             (Token->CorrelationName().empty() ? "" : " AS " + ToUtf8(Token->CorrelationName())) +
             DumpArguments(Token);
    case ttSELECTCOLUMNREF:
      return "ITEM" + DumpArguments(Token);
    case ttTABLEREF:
    case ttTABLE: {
      // TABLE db.schema.name AS alias; a derived table: DERIVED alias.
      std::string text = Token->TokenType() == ttTABLE ? "OBJECT " : "TABLE ";
      if (Token->TokenOperator() == toDERIVED) {
        text = "DERIVED ";
      } else {
        text += ToUtf8(Token->DatabaseName()) + "." + ToUtf8(Token->SourceName()) + ".";
      }
      text += name;
      if (!Token->CorrelationName().empty()) text += " AS " + ToUtf8(Token->CorrelationName());
      return Token->NumArguments() > 0 ? text + DumpArguments(Token) : text;
    }
    case ttJOIN:
      return OperatorName(Token->TokenOperator()) + "->" +
             (Token->TargetToken() == nullptr ? std::string("?") : ToUtf8(Token->TargetToken()->Name())) +
             DumpArguments(Token);
    case ttCOLUMN:
    case ttCONSTRAINT:
    case ttPARAM:
    case ttPRIVILEGE: {
      static constexpr const char* Kinds[] = {"COLUMN", "CONSTRAINT", "PARAM", "PRIVILEGE"};
      const TWYVTokenType kind = Token->TokenType();
      std::string text = Kinds[kind == ttCOLUMN ? 0 : kind == ttCONSTRAINT ? 1 : kind == ttPARAM ? 2 : 3];
      if (Token->TokenOperator() != toNONE) text += " " + OperatorName(Token->TokenOperator());
      if (!name.empty()) text += " " + name;
      if (!Token->TokenConstant().empty()) text += " \"" + ToUtf8(Token->TokenConstant()) + "\"";
      return Token->NumArguments() > 0 ? text + DumpArguments(Token) : text;
    }
    default:
      return "kind" + std::to_string(int(Token->TokenType())) + " " + OperatorName(Token->TokenOperator()) + ":" +
             TypeText(Token) + " " + name + DumpArguments(Token);
  }
}

// A compiled expression whose TableQualifierAllowed hook answers as told.
class TQualifierExpr : public TWYVCompiledExpr {
 public:
  bool AllowQualifier = false;
  bool TableQualifierAllowed() override { return AllowQualifier; }
};

// One text bound to its own parser.
struct TParse {
  explicit TParse(std::u16string_view Text, bool AllowQualifier = false) {
    Expr.SetExpression(Text);
    Expr.AllowQualifier = AllowQualifier;
  }
  TWYVExprParser& Start() {
    Parser.Initialize(&Expr);
    return Parser;
  }
  TQualifierExpr Expr;
  TWYVExprParser Parser;
};

// The inner text of a compile error ("... at line L and column C (inner)").
inline std::string InnerMessage(const EWYVException& Error) {
  const std::string message = ToUtf8(Error.ErrorMsg());
  const size_t open = message.find(" (");
  if (open == std::string::npos || message.empty() || message.back() != ')') return message;
  return message.substr(open + 2, message.size() - open - 3);
}

// The error as "! inner @line:column".
inline std::string ErrorOutcome(const EWYVException& Error) {
  if (Error.ErrorCode() != WYV_ERR_COMPILE) return "! code " + std::to_string(Error.ErrorCode());
  return "! " + InnerMessage(Error) + " @" + std::to_string(Error.ErrorLine()) + ":" +
         std::to_string(Error.ErrorColumn());
}

// ParseExpr of Text: the tree's text, or the error.
inline std::string ParseOutcome(std::u16string_view Text, TWYVParseOptions Options = 0, bool AllowQualifier = false) {
  TParse parse(Text, AllowQualifier);
  try {
    TWYVTokenTreeOwner tree(parse.Start().ParseExpr(Options));
    return Dump(tree.get());
  } catch (const EWYVException& Error) {
    return ErrorOutcome(Error);
  }
}

// A text with its options and the expected outcome.
struct TParseCase {
  std::u16string Text;
  TWYVParseOptions Options;
  std::string Expected;
};

inline void CheckParseCases(const std::vector<TParseCase>& Cases) {
  for (const TParseCase& c : Cases) {
    EXPECT_EQ(ParseOutcome(c.Text, c.Options), c.Expected) << ToUtf8(c.Text);
  }
}

}  // namespace wyv::parsetest
