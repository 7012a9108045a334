// The procedural statements of TWYVExprParser: the statements of a routine
// body (declarations, assignments, conditionals and loops, transactions,
// dynamic SQL, cursors, calls, USE and the session messages). Each is one
// ttCONTROL whose operator names the statement; an absent clause is an
// empty place. The places:
//
//   CALL [0] procedure     CASE, IF [0] conditions, [1] branches (ELSE: an
//   DECLARE [0] names,              empty condition place)
//     [1] type, [2] array  FETCH [0] orientation (TokenID 0..6, [0] the
//     size, [3] default           position), [1] cursor, [2] transfer
//   EXECUTE [0] statement  INSERT / UPDATE cursor [0] cursor, [1] transfer
//     or text, [1] USING   LOOP [0] body; REPEAT [0] body, [1] UNTIL;
//   OPEN [0] cursor,         WHILE [0] condition, [1] body (Name: label)
//     [1] USING            RAISE [0] code, [1] message (nil, nil: bare)
//   SET [n] target = value START [0] tables or nil, [1] time-out or nil
//
// A transfer clause holds pairs (a ttCLAUSE whose LeftToken is the column
// and RightToken the value or target). A rule that raises frees what it
// built; the caller owns what it returns.
#include <string>

#include "engine/foundation/text/wyvstring.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/sql/wyvexprparser.h"
#include "engine/sql/wyvstatementkinds.h"
#include "engine/sql/wyvtokenowner.h"

namespace wyv {

namespace {

// These two lists are only the text of the error ParseControl raises when no statement begins
// here. The words it accepts come from LookupControlKeyword and ControlRule, so a new statement
// needs its word added here as well for the message to name it.
constexpr char16_t SStatementWords[] =
    u"BEGIN, DECLARE, SET, ABORT, IF, CASE, LOOP, REPEAT, WHILE, ITERATE, LEAVE, USE, START, COMMIT, ROLLBACK, "
    u"PREPARE, EXECUTE, UNPREPARE, OPEN, CLOSE, FETCH, INSERT, UPDATE, DELETE";
constexpr char16_t SStatementWordsWithRaise[] =
    u"BEGIN, DECLARE, RAISE, SET, ABORT, IF, CASE, LOOP, REPEAT, WHILE, ITERATE, LEAVE, USE, START, COMMIT, "
    u"ROLLBACK, PREPARE, EXECUTE, UNPREPARE, OPEN, CLOSE, FETCH, INSERT, UPDATE, DELETE";
// Shared by ParseRaise and ParseRetry, which test different options but report the same text.
constexpr char16_t SExceptionHandlingNotAllowed[] = u"exception handling statements and functions not allowed";

// Cursor sensitivity in a ttCURSOR's TokenID.
constexpr int32_t CursorAsensitive = 0;
// ParseDeclare starts from -1 for "not a cursor" and then tests for >= 0, so the sensitivity codes
// must stay non-negative.
constexpr int32_t CursorSensitive = 1;
constexpr int32_t CursorInsensitive = 2;

}  // namespace

// ---- The entry -------------------------------------------------------------------------------------

TWYVExprToken* TWYVExprParser::ParseControl(TWYVParseOptions Options, const std::u16string& LabelName) {
  // Held until the function returns, so it spans the whole statement, including the bodies its
  // rule parses.
  TNestingScope nesting(*this);
  MarkControlLine();
  // Both tests are needed: a word may be no statement keyword at all, or be a keyword for which
  // ControlRule has no rule. CallControlRule below is reached only with a keyword that has one.
  const TWYVTokenOperator keyword = LookupControlKeyword();
  if (keyword == toNONE || ControlRule(keyword) == nullptr) {
    RaiseExpected(HasParseOption(Options, poAllowExceptionHandling) ? SStatementWordsWithRaise : SStatementWords);
  }
  // The owner keeps the finished statement while the terminator and the depth are checked, as
  // either step may raise. The tree passes to the caller only at release().
  TWYVTokenTreeOwner control(CallControlRule(keyword, Options, LabelName));
  // The terminator is consumed here and not in the statement rules. They may test for it with
  // AtLineTerm, as ParseLoopEnd and ParseUse do, but must leave it as the current token.
  if (HasParseOption(Options, poRequireLineTerm)) SkipChar(GetLineTerm());
  CheckTreeDepth(control.get());
  return control.release();
}

// ---- Shared pieces ---------------------------------------------------------------------------------

TWYVExprToken* TWYVExprParser::ParseBranch(TWYVParseOptions Options) {
  // The label names nothing: the block it stands before is unnamed. A
  // branch that is empty or opens with RETURN has no label to read.
  if (!AtBlockStop(TBlockStop::Unnamed)) (void)ParseLabel();
  // The label has been read and dropped, so the block gets an empty name, and the demand for a
  // named block must be lifted from the options passed down.
  return ParseBlock(WithoutParseOption(Options, poRequireNamedBlock), std::u16string());
}

// Reads END, the loop's own word and an optional repeat of its label. For a loop labelled L1, both
// END LOOP and END LOOP l1 are accepted, since the comparison ignores case, while END LOOP L2
// raises an error that names L1. The terminator stays current for ParseControl.
void TWYVExprParser::ParseLoopEnd(std::u16string_view Word, const std::u16string& Label) {
  SkipKeyword(u"END");
  SkipKeyword(Word);
  if (AtLineTerm()) return;
  // A loop without a label has nothing to repeat, so whatever stands here is reported as a missing
  // terminator and not as a wrong label.
  if (Label.empty()) RaiseMissing(GetLineTerm());
  if (!IsIdentifier() || !SameTextCaseInsensitive(TokenText(), Label)) RaiseExpected(Label);
  NextToken();
}

// Adds the USING values to Clause in the order written. Without USING, Clause is left as it was,
// so callers can attach an empty clause first and call this unconditionally.
void TWYVExprParser::ParseUsingValues(TWYVExprToken* Clause, TWYVParseOptions Options) {
  if (!AcceptKeyword(u"USING")) return;
  const TWYVParseOptions valueOptions = WithParseOption(Options, poAllowTableQualifier);
  do {
    AddOwnedArgument(Clause, ParseOrCondition(valueOptions));
  } while (AcceptChar(u','));
}

// Reads an additive expression and, under poConvertDynamic, turns a bare name into a character
// constant holding that name. Total becomes the constant 'Total', while (Total), a name with a
// source before it or a call with arguments is returned as parsed. Without the option every
// expression comes back unchanged.
TWYVExprToken* TWYVExprParser::ParseNameOrExpression(TWYVParseOptions Options) {
  // The word and its position are noted before parsing, because ParseAdditive moves past them and
  // they are needed afterwards to recognise and name a one-word expression.
  const std::u16string firstWord = TokenText();
  const int32_t firstPos = FTokenPos;
  TWYVTokenTreeOwner expression(ParseAdditive(Options));
  if (!HasParseOption(Options, poConvertDynamic)) return expression.release();
  // A bare name is one word that became a column reference or a call
  // without arguments (a word that happens to name a built-in function).
  const TWYVExprToken* e = expression.get();
  const bool oneWord = e->ExprPos() == firstPos && !e->Parentheses();
  std::u16string name;
  if (oneWord && e->TokenType() == ttCOLUMNREF && e->SourceName().empty() && e->LeftToken() == nullptr) {
    name = e->Name();
  } else if (oneWord && e->TokenType() == ttFUNCREF && e->TokenOperator() != toUDF) {
    // Only filled places count as arguments, so a call whose argument places are all empty still
    // passes for a bare word.
    bool arguments = false;
    for (const TWYVExprToken* argument : e->ArgumentTokens()) arguments = arguments || argument != nullptr;
    // For a word that was read as a function, the text from the statement is used and not the name
    // of the function token.
    if (!arguments) name = firstWord;
  }
  if (name.empty()) return expression.release();
  TWYVExprToken* constant = NewConstant(tcCharacter, name);
  // e points into the tree that expression still owns, so the position has to be copied before the
  // return, where the owner frees that tree.
  constant->AssignPos(*e);
  return constant;
}

// Reads the optional column list of a transfer and makes one pair per column with only its
// LeftToken set. Without an opening parenthesis Pairs stays empty, and SetTransferValue makes the
// pairs as the values arrive.
void TWYVExprParser::ParseTransferColumns(TWYVExprToken* Pairs, TWYVParseOptions Options) {
  if (!AcceptChar(u'(')) return;
  do {
    TWYVExprToken* pair = NewToken(ttCLAUSE, toNONE);
    // The pair joins its list before its column is parsed, so an error in the column frees the
    // pair along with the rest of the statement.
    AddOwnedArgument(Pairs, pair);
    pair->SetLeftToken(ParseNameOrExpression(Options));
  } while (AcceptChar(u','));
  SkipChar(u')');
}

// Puts a value into the pair at Index, appending a pair without a column when the list is too
// short. With columns (A, B) and three values, the first two go to A and B and the third gets a
// new pair with an empty LeftToken. At most one pair is added per call, so callers must count up
// from 0 without gaps.
void TWYVExprParser::SetTransferValue(TWYVExprToken* Pairs, int32_t Index, TWYVExprToken* Value) {
  // Ownership is taken first, so that the value is freed if appending a pair fails.
  TWYVTokenTreeOwner value(Value);
  if (Index >= Pairs->NumArguments()) AddOwnedArgument(Pairs, NewToken(ttCLAUSE, toNONE));
  Pairs->Argument(Index)->SetRightToken(value.release());
}

// ---- Statements in keyword order -----------------------------------------------------------------------

TWYVExprToken* TWYVExprParser::ParseAbort(TWYVParseOptions, const std::u16string&) {
  TWYVTokenTreeOwner control(NewToken(ttCONTROL, toABORT));
  // A statement rule is entered with its keyword still the current token; this step moves past it.
  // Rules that check what follows the keyword beforehand, such as ParseRaise, rely on that.
  NextToken();
  return control.release();
}

TWYVExprToken* TWYVExprParser::ParseCall(TWYVParseOptions Options, const std::u16string&) {
  TWYVTokenTreeOwner control(NewToken(ttCONTROL, toCALL));
  NextToken();
  AddOwnedArgument(control.get(), ParseProcedureReference(Options));
  return control.release();
}

// Builds two parallel lists in which condition i guards branch i. With a selector, each WHEN value
// is turned into an equality, so CASE x WHEN 1 THEN a WHEN 2 THEN b ELSE c END CASE gives the
// conditions x = 1, x = 2 and an empty place, beside the branches a, b and c. Without a selector,
// the WHEN conditions are stored as written.
TWYVExprToken* TWYVExprParser::ParseCase(TWYVParseOptions Options, const std::u16string&) {
  TWYVTokenTreeOwner control(NewToken(ttCONTROL, toCASE));
  TWYVExprToken* conditions = NewToken(ttCLAUSE, toCASEOPTION);
  AddOwnedArgument(control.get(), conditions);
  TWYVExprToken* branches = NewToken(ttCLAUSE, toCASERESULT);
  AddOwnedArgument(control.get(), branches);
  NextToken();
  // Each WHEN compares its own copy of the selector; the selector itself
  // goes when the statement ends. Every copy counts against the compile's
  // memory with the selector tree's size before it is made.
  TWYVTokenTreeOwner selector;
  int64_t selectorBytes = 0;
  int32_t selectorDepth = 0;
  if (!IsKeyword(u"WHEN")) {
    selector.reset(ParseOrCondition(Options));
    selectorBytes = TWYVExprToken::TreeBytes(selector.get());
    selectorDepth = TreeDepth(selector.get());
    // ExpectKeyword checks the word without moving past it, so the loop below still finds this
    // first WHEN.
    ExpectKeyword(u"WHEN");
  }
  while (AcceptKeyword(u"WHEN")) {
    if (selector) {
      TWYVTokenTreeOwner comparison(NewToken(ttBINARY, toEQ));
      // This runs once per WHEN: a selector tree of 400 bytes with three WHENs reserves 1200 bytes
      // for the copies.
      ReserveMemory(selectorBytes);
      TWYVExprToken* copy = TWYVExprToken::CopyTokenTree(selector.get());
      // Attached at once, so that the comparison's owner frees the copy if parsing the WHEN value
      // raises.
      comparison->SetLeftToken(copy);
      // Every copy has the selector's shape, so the depth measured once before the loop serves
      // them all and no copy has to be walked again.
      copy->SetParseDepth(selectorDepth);
      comparison->SetRightToken(ParseOrCondition(Options));
      // Checked once both sides are in place and before the comparison leaves its owner, so that a
      // tree that is too deep is freed when the check raises.
      CheckTreeDepth(comparison.get());
      AddOwnedArgument(conditions, comparison.release());
    } else {
      AddOwnedArgument(conditions, ParseOrCondition(Options));
    }
    SkipKeyword(u"THEN");
    AddOwnedArgument(branches, ParseBranch(Options));
  }
  if (conditions->NumArguments() == 0) RaiseExpected(u"WHEN");
  if (AcceptKeyword(u"ELSE")) {
    // The empty place keeps both lists the same length and marks the last branch as the one
    // without a condition.
    conditions->AddArgument(nullptr);
    AddOwnedArgument(branches, ParseBranch(Options));
  }
  SkipKeyword(u"END");
  SkipKeyword(u"CASE");
  return control.release();
}

TWYVExprToken* TWYVExprParser::ParseClose(TWYVParseOptions, const std::u16string&) {
  TWYVTokenTreeOwner control(NewToken(ttCONTROL, toCLOSE));
  NextToken();
  AddOwnedArgument(control.get(), ParseCursorName());
  return control.release();
}

TWYVExprToken* TWYVExprParser::ParseCommit(TWYVParseOptions, const std::u16string&) {
  TWYVTokenTreeOwner control(NewToken(ttCONTROL, toCOMMIT));
  NextToken();
  AcceptKeyword(u"WORK");
  // Place 0 is filled in both cases: with a marker for COMMIT NO FLUSH, and with an empty place
  // for a plain COMMIT. The marker is attached before FLUSH is read, so an error there frees it.
  TWYVExprToken* noFlush = ParseMarker(u"NO");
  AddOwnedArgument(control.get(), noFlush);
  if (noFlush != nullptr) SkipKeyword(u"FLUSH");
  return control.release();
}

// Parses three forms that are told apart only after the first name: a cursor, a list of statement
// names, or a list of variables or arrays with a type. The names are therefore read first and
// given their token type once the form is known. The cursor and statement forms fill place 0
// alone, while the variable form fills all four places. The cursor test comes before the commas
// are read, so a cursor declaration has a single name.
TWYVExprToken* TWYVExprParser::ParseDeclare(TWYVParseOptions Options, const std::u16string&) {
  if (!HasParseOption(Options, poAllowDeclarations)) RaiseInvalid(u"declarations not allowed");
  TWYVTokenTreeOwner control(NewToken(ttCONTROL, toDECLARE));
  TWYVExprToken* names = NewToken(ttCLAUSE, toNONE);
  AddOwnedArgument(control.get(), names);
  NextToken();
  TWYVExprToken* first = ParseVariableName();
  AddOwnedArgument(names, first);

  // A cursor: [SENSITIVE | INSENSITIVE | ASENSITIVE] CURSOR [WITH RETURN |
  // WITHOUT RETURN] FOR statement.
  int32_t sensitivity = -1;
  // The word is only looked at here, because the SkipKeyword below consumes CURSOR for all four
  // spellings. A plain CURSOR gets the same code as SENSITIVE.
  if (IsKeyword(u"CURSOR")) {
    sensitivity = CursorSensitive;
  } else if (AcceptKeyword(u"SENSITIVE")) {
    sensitivity = CursorSensitive;
  } else if (AcceptKeyword(u"INSENSITIVE")) {
    sensitivity = CursorInsensitive;
  } else if (AcceptKeyword(u"ASENSITIVE")) {
    sensitivity = CursorAsensitive;
  }
  if (sensitivity >= 0) {
    // The name token becomes the cursor itself and carries two places of its own: the return
    // marker, then the name of its statement.
    first->SetTokenType(ttCURSOR);
    first->SetTokenID(sensitivity);
    SkipKeyword(u"CURSOR");
    if (AcceptKeyword(u"WITH")) {
      ExpectKeyword(u"RETURN");
      if (!HasParseOption(Options, poAllowCursorReturn)) RaiseInvalid(u"result cursor declarations not allowed");
      // A statement token without content serves as the WITH RETURN marker. WITHOUT RETURN, or
      // neither phrase, leaves the place empty, so the statement name is at place 1 in each case.
      AddOwnedArgument(first, NewToken(ttSTATEMENT, toNONE));
      // Passes RETURN, which ExpectKeyword left as the current token.
      NextToken();
    } else {
      if (AcceptKeyword(u"WITHOUT")) SkipKeyword(u"RETURN");
      first->AddArgument(nullptr);
    }
    SkipKeyword(u"FOR");
    AddOwnedArgument(first, ParseStatementName());
    return control.release();
  }

  while (AcceptChar(u',')) AddOwnedArgument(names, ParseVariableName());
  if (AcceptKeyword(u"STATEMENT")) {
    for (TWYVExprToken* name : names->ArgumentTokens()) name->SetTokenType(ttSTATEMENT);
    return control.release();
  }
  TWYVExprToken* type = NewToken(ttDATATYPE, toNONE);
  AddOwnedArgument(control.get(), type);
  ParseDataType(type, /*Optional=*/false, /*LengthRequired=*/false);
  if (AcceptKeyword(u"ARRAY")) {
    // ARRAY comes after the shared type, so it applies to the whole name list and every name is
    // retagged.
    for (TWYVExprToken* name : names->ArgumentTokens()) name->SetTokenType(ttARRAY);
    SkipChar(u'[');
    AddOwnedArgument(control.get(), ParsePrimary(Options));
    SkipChar(u']');
  } else {
    // The empty place keeps the default at place 3. DECLARE a, b INTEGER DEFAULT 0 gives the
    // names, the type, an empty place and 0.
    control->AddArgument(nullptr);
  }
  if (AcceptKeyword(u"DEFAULT")) {
    AddOwnedArgument(control.get(), ParseOrCondition(Options));
  } else {
    control->AddArgument(nullptr);
  }
  return control.release();
}

TWYVExprToken* TWYVExprParser::ParseDeleteCursor(TWYVParseOptions, const std::u16string&) {
  TWYVTokenTreeOwner control(NewToken(ttCONTROL, toDELETECURSOR));
  NextToken();
  SkipKeyword(u"FROM");
  AddOwnedArgument(control.get(), ParseCursorName());
  return control.release();
}

TWYVExprToken* TWYVExprParser::ParseExecute(TWYVParseOptions Options, const std::u16string&) {
  TWYVTokenTreeOwner control(NewToken(ttCONTROL, toEXECUTE));
  NextToken();
  if (AcceptKeyword(u"IMMEDIATE")) {
    control->SetTokenOperator(toEXECUTEIMMEDIATE);
    // The text expression is parsed with poAllowTableQualifier as its one option. The caller's
    // options, poConvertDynamic among them, do not reach it, though they do reach the USING values
    // below.
    AddOwnedArgument(control.get(), ParseAdditive(ParseOptionBit(poAllowTableQualifier)));
  } else {
    AddOwnedArgument(control.get(), ParseStatementReference());
  }
  // Attached even when no USING follows, so place 1 is an empty clause in that case and not an
  // empty place.
  TWYVExprToken* values = NewToken(ttCLAUSE, toNONE);
  AddOwnedArgument(control.get(), values);
  ParseUsingValues(values, Options);
  return control.release();
}

TWYVExprToken* TWYVExprParser::ParseFetch(TWYVParseOptions Options, const std::u16string&) {
  TWYVTokenTreeOwner control(NewToken(ttCONTROL, toFETCH));
  NextToken();
  TWYVExprToken* orientation = NewToken(ttCLAUSE, toNONE);
  AddOwnedArgument(control.get(), orientation);
  static constexpr std::u16string_view Orientations[] = {u"NEXT", u"PRIOR",    u"FIRST",
                                                         u"LAST", u"ABSOLUTE", u"RELATIVE"};
  for (size_t i = 0; i < std::size(Orientations); ++i) {
    if (IsKeyword(Orientations[i])) {
      // The code is the array index plus one, which leaves 0 for "no orientation written": NEXT is
      // 1 and RELATIVE is 6. The order of the words must therefore agree with FetchAbsolute and
      // FetchRelative, tested below.
      orientation->SetTokenID(int32_t(i) + 1);
      NextToken();
      break;
    }
  }
  if (orientation->TokenID() == FetchAbsolute || orientation->TokenID() == FetchRelative) {
    AddOwnedArgument(orientation, ParsePrimary(Options));
  }
  SkipKeyword(u"FROM");
  AddOwnedArgument(control.get(), ParseCursorName());
  if (!IsChar(u'(') && !IsKeyword(u"INTO")) {
    // Neither a column list nor INTO follows, so nothing is transferred and the transfer place
    // stays empty.
    control->AddArgument(nullptr);
    return control.release();
  }
  TWYVExprToken* pairs = NewToken(ttCLAUSE, toNONE);
  AddOwnedArgument(control.get(), pairs);
  ParseTransferColumns(pairs, Options);
  SkipKeyword(u"INTO");
  int32_t index = 0;
  do {
    // Targets meet columns by position: (A, B) INTO x, y pairs A with x and B with y. With INTO
    // alone, each target gets a pair that has no column.
    SetTransferValue(pairs, index++, ParsePrimary(Options));
  } while (AcceptChar(u','));
  CheckTreeDepth(pairs);
  return control.release();
}

// Builds the same parallel lists as ParseCase. ELSEIF adds an entry and does not nest another IF,
// so IF a ... ELSEIF b ... ELSE ... gives the conditions a, b and an empty place beside three
// branches, and a long chain makes the lists longer but the tree no deeper.
TWYVExprToken* TWYVExprParser::ParseIf(TWYVParseOptions Options, const std::u16string&) {
  TWYVTokenTreeOwner control(NewToken(ttCONTROL, toIF));
  TWYVExprToken* conditions = NewToken(ttCLAUSE, toIFOPTION);
  AddOwnedArgument(control.get(), conditions);
  TWYVExprToken* branches = NewToken(ttCLAUSE, toIFRESULT);
  AddOwnedArgument(control.get(), branches);
  NextToken();
  do {
    AddOwnedArgument(conditions, ParseOrCondition(Options));
    SkipKeyword(u"THEN");
    AddOwnedArgument(branches, ParseBranch(Options));
  } while (AcceptKeyword(u"ELSEIF"));
  if (AcceptKeyword(u"ELSE")) {
    conditions->AddArgument(nullptr);
    AddOwnedArgument(branches, ParseBranch(Options));
  }
  SkipKeyword(u"END");
  SkipKeyword(u"IF");
  return control.release();
}

TWYVExprToken* TWYVExprParser::ParseInsertCursor(TWYVParseOptions Options, const std::u16string&) {
  TWYVTokenTreeOwner control(NewToken(ttCONTROL, toINSERTCURSOR));
  NextToken();
  SkipKeyword(u"INTO");
  AddOwnedArgument(control.get(), ParseCursorName());
  TWYVExprToken* pairs = NewToken(ttCLAUSE, toNONE);
  AddOwnedArgument(control.get(), pairs);
  ParseTransferColumns(pairs, Options);
  SkipKeyword(u"VALUES");
  SkipChar(u'(');
  int32_t index = 0;
  do {
    // Values are matched to the optional column list by position, as in ParseFetch, but each may
    // be a full condition and not just a primary.
    SetTransferValue(pairs, index++, ParseOrCondition(Options));
  } while (AcceptChar(u','));
  SkipChar(u')');
  CheckTreeDepth(pairs);
  return control.release();
}

TWYVExprToken* TWYVExprParser::ParseIterate(TWYVParseOptions, const std::u16string&) {
  TWYVTokenTreeOwner control(NewToken(ttCONTROL, toITERATE));
  NextToken();
  if (IsIdentifier()) {
    // The label is optional, and the name is set only when one follows. The text has to be taken
    // before NextToken replaces the current token.
    control->SetName(TokenText());
    NextToken();
  }
  return control.release();
}

TWYVExprToken* TWYVExprParser::ParseLeave(TWYVParseOptions, const std::u16string&) {
  TWYVTokenTreeOwner control(NewToken(ttCONTROL, toLEAVE));
  NextToken();
  if (IsIdentifier()) {
    control->SetName(TokenText());
    NextToken();
  }
  return control.release();
}

TWYVExprToken* TWYVExprParser::ParseLoop(TWYVParseOptions Options, const std::u16string& LabelName) {
  TWYVTokenTreeOwner control(NewToken(ttCONTROL, toLOOP));
  // The label is kept on the statement and also handed to ParseLoopEnd, which compares it with the
  // one repeated after END LOOP.
  control->SetName(LabelName);
  NextToken();
  AddOwnedArgument(control.get(), ParseBranch(Options));
  ParseLoopEnd(u"LOOP", LabelName);
  return control.release();
}

TWYVExprToken* TWYVExprParser::ParseOpen(TWYVParseOptions Options, const std::u16string&) {
  TWYVTokenTreeOwner control(NewToken(ttCONTROL, toOPEN));
  NextToken();
  AddOwnedArgument(control.get(), ParseCursorName());
  TWYVExprToken* values = NewToken(ttCLAUSE, toNONE);
  AddOwnedArgument(control.get(), values);
  ParseUsingValues(values, Options);
  return control.release();
}

TWYVExprToken* TWYVExprParser::ParsePrepare(TWYVParseOptions, const std::u16string&) {
  TWYVTokenTreeOwner control(NewToken(ttCONTROL, toPREPARE));
  NextToken();
  AddOwnedArgument(control.get(), ParseStatementReference());
  SkipKeyword(u"FROM");
  // As with EXECUTE IMMEDIATE, the text is parsed with poAllowTableQualifier alone and not with
  // the caller's options.
  AddOwnedArgument(control.get(), ParseAdditive(ParseOptionBit(poAllowTableQualifier)));
  return control.release();
}

TWYVExprToken* TWYVExprParser::ParseRaise(TWYVParseOptions Options, const std::u16string&) {
  // A bare RAISE passes the error being handled on: only in an EXCEPTION part.
  if (!HasParseOption(Options, poAllowExceptionHandling) && !PeekKeyword(u"ERROR")) {
    // RAISE ERROR needs no option. The test peeks at the word after RAISE, so it has to come
    // before NextToken.
    RaiseInvalid(SExceptionHandlingNotAllowed);
  }
  TWYVTokenTreeOwner control(NewToken(ttCONTROL, toRAISE));
  NextToken();
  if (AcceptKeyword(u"ERROR")) {
    SkipKeyword(u"CODE");
    AddOwnedArgument(control.get(), ParseAdditive(Options));
    SkipKeyword(u"MESSAGE");
    AddOwnedArgument(control.get(), ParseAdditive(Options));
  } else {
    // Both places are added empty, so a RAISE has two places in either form and a bare one is
    // known by its empty code.
    control->AddArgument(nullptr);
    control->AddArgument(nullptr);
  }
  return control.release();
}

TWYVExprToken* TWYVExprParser::ParseRefresh(TWYVParseOptions, const std::u16string&) {
  TWYVTokenTreeOwner control(NewToken(ttCONTROL, toREFRESH));
  NextToken();
  AddOwnedArgument(control.get(), ParseCursorName());
  return control.release();
}

TWYVExprToken* TWYVExprParser::ParseRepeat(TWYVParseOptions Options, const std::u16string& LabelName) {
  TWYVTokenTreeOwner control(NewToken(ttCONTROL, toREPEAT));
  control->SetName(LabelName);
  NextToken();
  AddOwnedArgument(control.get(), ParseBranch(Options));
  SkipKeyword(u"UNTIL");
  AddOwnedArgument(control.get(), ParseOrCondition(Options));
  ParseLoopEnd(u"REPEAT", LabelName);
  return control.release();
}

TWYVExprToken* TWYVExprParser::ParseRetry(TWYVParseOptions Options, const std::u16string&) {
  // RETRY depends on an option of its own, so allowing exception handling does not by itself allow
  // it.
  if (!HasParseOption(Options, poAllowRetry)) RaiseInvalid(SExceptionHandlingNotAllowed);
  TWYVTokenTreeOwner control(NewToken(ttCONTROL, toRETRY));
  NextToken();
  return control.release();
}

TWYVExprToken* TWYVExprParser::ParseRollback(TWYVParseOptions, const std::u16string&) {
  TWYVTokenTreeOwner control(NewToken(ttCONTROL, toROLLBACK));
  NextToken();
  // WORK is optional and leaves no trace in the tree.
  AcceptKeyword(u"WORK");
  return control.release();
}

TWYVExprToken* TWYVExprParser::ParseSet(TWYVParseOptions Options, const std::u16string&) {
  TWYVTokenTreeOwner control(NewToken(ttCONTROL, toSET));
  NextToken();
  // The message forms are told from an assignment by their second word, so
  // a variable may be named LOG, PROGRESS or STATUS.
  TWYVTokenOperator message = toNONE;
  if (IsKeyword(u"LOG") && PeekKeyword(u"MESSAGE")) {
    message = toSETLOGMSG;
  } else if (IsKeyword(u"STATUS") && PeekKeyword(u"MESSAGE")) {
    message = toSETSTATUSMSG;
  } else if (IsKeyword(u"PROGRESS") && PeekKeyword(u"TO")) {
    message = toSETPROGRESS;
  }
  if (message != toNONE) {
    control->SetTokenOperator(message);
    NextToken();
    // LOG MESSAGE and STATUS MESSAGE are two words to pass, PROGRESS is one. All three then stand
    // before TO.
    if (message != toSETPROGRESS) NextToken();
    SkipKeyword(u"TO");
    // The message forms hold their value directly at place 0, without the pair clause an
    // assignment has, so the operator must be checked before the places are read.
    AddOwnedArgument(control.get(), ParsePredicate(Options));
    return control.release();
  }
  do {
    TWYVExprToken* assignment = NewToken(ttCLAUSE, toNONE);
    AddOwnedArgument(control.get(), assignment);
    // The target is read as a primary so that parsing stops before the equals sign; a full
    // condition would take it as a comparison. In SET a = b = c the target is a and the value is
    // the comparison b = c.
    assignment->SetLeftToken(ParsePrimary(ParseOptionBit(poAllowTableQualifier)));
    SkipChar(u'=');
    assignment->SetRightToken(ParseOrCondition(Options));
  } while (AcceptChar(u','));
  return control.release();
}

TWYVExprToken* TWYVExprParser::ParseStartTransaction(TWYVParseOptions Options, const std::u16string&) {
  TWYVTokenTreeOwner control(NewToken(ttCONTROL, toSTARTTRANS));
  NextToken();
  SkipKeyword(u"TRANSACTION");
  if (AcceptKeyword(u"ON")) {
    SkipKeyword(u"TABLES");
    TWYVExprToken* tables = NewToken(ttCLAUSE, toNONE);
    AddOwnedArgument(control.get(), tables);
    do {
      // Under poConvertDynamic a bare table name arrives here as a character constant, while other
      // expressions stay as parsed.
      AddOwnedArgument(tables, ParseNameOrExpression(Options));
    } while (AcceptChar(u','));
  } else {
    // Keeps the time-out at place 1: START TRANSACTION TIMEOUT 500 gives an empty place and then
    // 500.
    control->AddArgument(nullptr);
  }
  if (AcceptKeyword(u"TIMEOUT")) {
    AddOwnedArgument(control.get(), ParsePrimary(Options));
  } else {
    control->AddArgument(nullptr);
  }
  return control.release();
}

TWYVExprToken* TWYVExprParser::ParseUnprepare(TWYVParseOptions, const std::u16string&) {
  TWYVTokenTreeOwner control(NewToken(ttCONTROL, toUNPREPARE));
  NextToken();
  AddOwnedArgument(control.get(), ParseStatementReference());
  return control.release();
}

TWYVExprToken* TWYVExprParser::ParseUpdateCursor(TWYVParseOptions Options, const std::u16string&) {
  TWYVTokenTreeOwner control(NewToken(ttCONTROL, toUPDATECURSOR));
  NextToken();
  AddOwnedArgument(control.get(), ParseCursorName());
  TWYVExprToken* pairs = NewToken(ttCLAUSE, toNONE);
  AddOwnedArgument(control.get(), pairs);
  SkipKeyword(u"SET");
  do {
    TWYVExprToken* pair = NewToken(ttCLAUSE, toNONE);
    AddOwnedArgument(pairs, pair);
    // Each column is written next to its value, so the pair is filled here directly without
    // SetTransferValue. The column is read at the additive level, which leaves the equals sign for
    // SkipChar.
    pair->SetLeftToken(ParseNameOrExpression(Options));
    SkipChar(u'=');
    pair->SetRightToken(ParseOrCondition(Options));
  } while (AcceptChar(u','));
  CheckTreeDepth(pairs);
  return control.release();
}

TWYVExprToken* TWYVExprParser::ParseUse(TWYVParseOptions Options, const std::u16string&) {
  if (!HasParseOption(Options, poAllowDatabaseUse)) RaiseInvalid(u"database operations not allowed");
  TWYVTokenTreeOwner control(NewToken(ttCONTROL, toUSEDB));
  NextToken();
  // USE with nothing before the terminator is accepted and leaves place 0 empty.
  AddOwnedArgument(control.get(), AtLineTerm() ? nullptr : ParseDatabaseName());
  return control.release();
}

TWYVExprToken* TWYVExprParser::ParseWhile(TWYVParseOptions Options, const std::u16string& LabelName) {
  TWYVTokenTreeOwner control(NewToken(ttCONTROL, toWHILE));
  control->SetName(LabelName);
  NextToken();
  // The condition is parsed before the body and takes place 0, the reverse of REPEAT, where the
  // body comes first.
  AddOwnedArgument(control.get(), ParseOrCondition(Options));
  SkipKeyword(u"DO");
  AddOwnedArgument(control.get(), ParseBranch(Options));
  ParseLoopEnd(u"WHILE", LabelName);
  return control.release();
}

}  // namespace wyv
