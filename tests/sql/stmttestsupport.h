// Parsing statements in tests: a compact text of a statement tree that shows
// the statement's operator and kind, every place (nil for an empty one),
// markers, clause operators and TokenIDs, object names and routine shapes,
// with expressions and queries in the form of tests/support/parse.h; and the
// outcome of one statement method on a text as that tree (with what is left
// unread) or as the error with its line and column.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tests/support/parse.h"

namespace wyv::stmttest {

using TStatementRule = TWYVExprToken* (TWYVExprParser::*)(TWYVParseOptions);

inline std::string SDump(const TWYVExprToken* Token);

inline std::string SArguments(const TWYVExprToken* Token) {
  std::string text = "(";
  for (int32_t i = 0; i < Token->NumArguments(); ++i) text += (i ? ", " : "") + SDump(Token->Argument(i));
  return text + ")";
}

inline std::string IdText(const TWYVExprToken* Token) {
  return Token->TokenID() != 0 ? "#" + std::to_string(Token->TokenID()) : "";
}

inline std::string OpText(const TWYVExprToken* Token) {
  return Token->TokenOperator() != toNONE ? " " + parsetest::OperatorName(Token->TokenOperator()) : "";
}

// The kind word of an object-name token, or nullptr for other kinds.
inline const char* ObjectKind(TWYVTokenType Type) {
  switch (Type) {
    case ttARRAY: return "array";
    case ttAUTHORIZATION: return "grantee";
    case ttBACKUP: return "backup";
    case ttCOLUMN: return "column";
    case ttCONSTRAINT: return "constraint";
    case ttCURSOR: return "cursordecl";
    case ttDATABASE: return "database";
    case ttFILE: return "file";
    case ttFUNCTION: return "function";
    case ttINDEX: return "index";
    case ttJOB: return "job";
    case ttMIGRATOR: return "migrator";
    case ttMODULE: return "module";
    case ttPARAM: return "param";
    case ttPRIVILEGE: return "privilege";
    case ttPROCEDURE: return "procedure";
    case ttROLE: return "role";
    case ttROWVARIABLE: return "row";
    case ttSCRIPT: return "script";
    case ttSTATEMENT: return "stmt";
    case ttSTORE: return "store";
    case ttTEXTFILTER: return "filter";
    case ttTRIGGER: return "trigger";
    case ttUPDATES: return "updates";
    case ttUSER: return "user";
    case ttVARIABLE: return "var";
    case ttVIEW: return "view";
    case ttWORDGEN: return "wordgen";
    default: return nullptr;
  }
}

// Statement: OP#kind(places); clause: OP#id{arguments} ({} a marker);
// object name: kind name OP#id(places) (an assignment: name = value);
// table: table db.schema.name AS alias#id(places); block: BLOCK OP:label(places);
// procedural statement: OP:label(places).
inline std::string SDump(const TWYVExprToken* Token) {
  if (Token == nullptr) return "nil";
  const std::string name = ToUtf8(Token->Name());
  if (const char* kind = ObjectKind(Token->TokenType())) {
    std::string text = std::string(kind) + " " + name + OpText(Token) + IdText(Token);
    if (Token->TokenType() == ttCONSTRAINT && !Token->TokenConstant().empty()) {
      text += " \"" + ToUtf8(Token->TokenConstant()) + "\"";
    }
    return Token->NumArguments() > 0 ? text + SArguments(Token) : text;
  }
  switch (Token->TokenType()) {
    case ttDYNSTATEMENT:
      return parsetest::OperatorName(Token->TokenOperator()) + IdText(Token) + SArguments(Token);
    case ttCLAUSE: {
      std::string text = Token->TokenOperator() != toNONE ? parsetest::OperatorName(Token->TokenOperator()) : "";
      text += IdText(Token);
      if (!Token->TokenConstant().empty()) text += "\"" + ToUtf8(Token->TokenConstant()) + "\"";
      if (Token->LeftToken() != nullptr || Token->RightToken() != nullptr) {
        return text + "{" + SDump(Token->LeftToken()) + " = " + SDump(Token->RightToken()) + "}";
      }
      std::string args = SArguments(Token);
      return text + "{" + args.substr(1, args.size() - 2) + "}";
    }
    case ttTABLE:
    case ttTABLEREF: {
      std::string text = "table " + ToUtf8(Token->DatabaseName()) + "." + ToUtf8(Token->SourceName()) + "." + name;
      if (!Token->CorrelationName().empty()) text += " AS " + ToUtf8(Token->CorrelationName());
      text += IdText(Token);
      return Token->NumArguments() > 0 ? text + SArguments(Token) : text;
    }
    case ttQUERY:
      return std::string(Token->Parentheses() ? "(QUERY)" : "QUERY") + SArguments(Token);
    case ttBLOCK:
      return "BLOCK" + OpText(Token) + (name.empty() ? "" : ":" + name) + SArguments(Token);
    case ttBLOCKCLAUSE: {
      const std::string args = SArguments(Token);
      return "B" + IdText(Token) + "{" + args.substr(1, args.size() - 2) + "}";
    }
    case ttCONTROL:
      return parsetest::OperatorName(Token->TokenOperator()) + (name.empty() ? "" : ":" + name) + SArguments(Token);
    case ttCONST:
      // An ordinal or a flag may hang its weekday under it.
      if (Token->NumArguments() > 0 && Token->DataType() == tcInteger) {
        return "Int:" + ToUtf8(Token->TokenConstant()) + SArguments(Token);
      }
      return parsetest::Dump(Token);
    default:
      return parsetest::Dump(Token);
  }
}

// Rule at the start of Text: the tree, then " | " and the first token left
// unread; or the error.
inline std::string StatementOutcome(std::u16string_view Text, TStatementRule Rule, TWYVParseOptions Options = 0) {
  parsetest::TParse parse(Text);
  try {
    TWYVExprParser& parser = parse.Start();
    TWYVTokenTreeOwner tree((parser.*Rule)(Options));
    std::string text = SDump(tree.get());
    if (parser.Token() != tkEND) text += " | " + ToUtf8(parser.RawTokenText());
    return text;
  } catch (const EWYVException& Error) {
    return parsetest::ErrorOutcome(Error);
  }
}

struct TStatementCase {
  std::u16string Text;
  std::string Expected;
};

inline void CheckStatements(TStatementRule Rule, TWYVParseOptions Options, const std::vector<TStatementCase>& Cases) {
  for (const TStatementCase& c : Cases) {
    EXPECT_EQ(StatementOutcome(c.Text, Rule, Options), c.Expected) << ToUtf8(c.Text);
  }
}

// The statement token's line:column, its TokenConstant, or the error.
inline std::string StatementPosition(std::u16string_view Text, TStatementRule Rule, TWYVParseOptions Options = 0) {
  parsetest::TParse parse(Text);
  try {
    TWYVTokenTreeOwner tree((parse.Start().*Rule)(Options));
    return std::to_string(tree->Line()) + ":" + std::to_string(tree->Col());
  } catch (const EWYVException& Error) {
    return parsetest::ErrorOutcome(Error);
  }
}

inline std::u16string StoredText(std::u16string_view Text, TStatementRule Rule, TWYVParseOptions Options = 0) {
  parsetest::TParse parse(Text);
  TWYVTokenTreeOwner tree((parse.Start().*Rule)(Options));
  return tree->TokenConstant();
}

}  // namespace wyv::stmttest
