// The entries through which the engine parses statements and stored
// routines: ParseStatement (one data, definition or administration
// statement and the end of the text), the five routine parsers that read
// the text a routine is stored under, and the block grammar of routine
// bodies with its labels.
//
// A block holds [0] its DECLARE statements, [1] its statements (control
// tokens and nested named blocks), [2] RETURN or nil, [3] a FINALLY
// (TokenID 0) or EXCEPTION (TokenID 1) part or nil. A named block is BEGIN
// ... END; the unnamed blocks are the statement lists of branches and loop
// bodies, which end at the word that continues their statement (ELSE,
// WHEN, UNTIL, END). The options a caller passes are never changed; each
// nested part gets its own copy with what it may contain added or removed.
// Every block and every statement is one level of the parse's nesting.
#include <string>
#include <string_view>

#include "engine/sql/wyvexprparser.h"
#include "engine/sql/wyvtokenowner.h"

namespace wyv {

namespace {

constexpr char16_t SStatementEntryWords[] =
    u"SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, GRANT, REVOKE, BACKUP, RESTORE, COMPARE, SET BACKUPS, "
    u"MIGRATE, REPAIR, VERIFY, OPTIMIZE, IMPORT, EXPORT, DISCONNECT, REMOVE, PUBLISH, UNPUBLISH, SAVE, LOAD, "
    u"SET UPDATES, COPY FILE, RENAME FILE, DELETE FILE";
constexpr char16_t SEndOfExpression[] = u"end of expression";

// Words that begin or end a statement inside a block: never a label.
constexpr std::u16string_view NoLabelWords[] = {
    u"BEGIN", u"END",     u"DECLARE",  u"RAISE",     u"RETRY",  u"SET",    u"ABORT",   u"IF",
    u"ELSE",  u"CASE",    u"ITERATE",  u"LEAVE",     u"LOOP",   u"REPEAT", u"WHILE",   u"FOR",
    u"USE",   u"START",   u"ROLLBACK", u"COMMIT",    u"OPEN",   u"CLOSE",  u"REFRESH", u"FETCH",
    u"CALL",  u"PREPARE", u"EXECUTE",  u"UNPREPARE", u"INSERT", u"UPDATE", u"DELETE"};
// Words a label may stand before.
constexpr std::u16string_view LabelledWords[] = {u"BEGIN", u"LOOP", u"REPEAT", u"WHILE", u"FOR"};

}  // namespace

// ---- The statement entry ---------------------------------------------------------------------------

TWYVExprToken* TWYVExprParser::ParseStatement(TWYVParseOptions Options) {
  const TWYVTokenOperator keyword = LookupStatementKeyword();
  if (keyword == toNONE || StatementRule(keyword) == nullptr) RaiseExpected(SStatementEntryWords);
  TWYVTokenTreeOwner statement(CallStatementRule(keyword, Options));
  if (HasParseOption(Options, poRequireLineTerm)) {
    SkipChar(GetLineTerm());
  } else {
    AcceptChar(GetLineTerm());
  }
  if (Token() != tkEND) RaiseExpected(SEndOfExpression);
  return statement.release();
}

// ---- Labels and blocks ---------------------------------------------------------------------------------

std::u16string TWYVExprParser::ParseLabel() {
  for (std::u16string_view word : NoLabelWords) {
    if (IsKeyword(word)) return std::u16string();
  }
  if (!IsIdentifier()) RaiseExpected(u"label name");
  std::u16string label = TokenText();
  NextToken();
  SkipChar(u':');
  bool labelled = false;
  for (std::u16string_view word : LabelledWords) labelled = labelled || IsKeyword(word);
  if (!labelled) RaiseExpected(u"BEGIN, LOOP, REPEAT, WHILE, FOR");
  return label;
}

bool TWYVExprParser::AtBlockStop(TBlockStop Stop) const {
  if (Token() == tkEND) return true;
  if (IsKeyword(u"END") || IsKeyword(u"EXCEPTION") || IsKeyword(u"RETURN")) return true;
  if (Stop != TBlockStop::Exception && IsKeyword(u"FINALLY")) return true;
  if (Stop == TBlockStop::Named) return false;
  return IsKeyword(u"ELSEIF") || IsKeyword(u"ELSE") || IsKeyword(u"WHEN") || IsKeyword(u"UNTIL");
}

void TWYVExprParser::ParseBlockStatements(TWYVExprToken* Clause, TWYVParseOptions Options, TBlockStop Stop) {
  while (!AtBlockStop(Stop)) {
    const std::u16string label = ParseLabel();
    if (IsKeyword(u"BEGIN")) {
      AddOwnedArgument(Clause, ParseBlock(WithParseOption(Options, poRequireNamedBlock), label));
    } else {
      AddOwnedArgument(Clause, ParseControl(Options, label));
    }
  }
}

TWYVExprToken* TWYVExprParser::ParseBlock(TWYVParseOptions Options, const std::u16string& LabelName) {
  TNestingScope nesting(*this);
  const bool named = HasParseOption(Options, poRequireNamedBlock);
  if (named) ExpectKeyword(u"BEGIN");
  TWYVTokenTreeOwner block(NewToken(ttBLOCK, named ? toNAMED : toNONE));
  if (named) {
    block->SetName(LabelName);
    NextToken();
  }

  TWYVExprToken* declarations = NewToken(ttBLOCKCLAUSE, toNONE);
  AddOwnedArgument(block.get(), declarations);
  if (named) {
    const TWYVParseOptions declarationOptions = Options | MakeParseOptions({poAllowDeclarations, poRequireLineTerm});
    while (IsKeyword(u"DECLARE")) AddOwnedArgument(declarations, ParseControl(declarationOptions, std::u16string()));
  }

  TWYVParseOptions statementOptions = WithParseOption(
      WithoutParseOption(WithoutParseOption(Options, poAllowDeclarations), poRequireNamedBlock), poRequireLineTerm);
  if (!named) statementOptions = WithoutParseOption(statementOptions, poRequireReturn);
  TWYVExprToken* statements = NewToken(ttBLOCKCLAUSE, toNONE);
  AddOwnedArgument(block.get(), statements);
  ParseBlockStatements(statements, statementOptions, named ? TBlockStop::Named : TBlockStop::Unnamed);

  MarkControlLine();
  if (IsKeyword(u"RETURN")) {
    if (!HasParseOption(Options, poRequireReturn)) RaiseInvalid(u"RETURN statement not allowed");
    TWYVExprToken* control = NewToken(ttCONTROL, toRETURN);
    AddOwnedArgument(block.get(), control);
    NextToken();
    AddOwnedArgument(control, ParseOrCondition(Options));
    SkipChar(GetLineTerm());
  } else {
    block->AddArgument(nullptr);
  }

  if (AcceptKeyword(u"FINALLY")) {
    TWYVExprToken* part = NewToken(ttBLOCKCLAUSE, toNONE);
    AddOwnedArgument(block.get(), part);
    ParseBlockStatements(part, statementOptions, TBlockStop::Unnamed);
  } else if (AcceptKeyword(u"EXCEPTION")) {
    TWYVExprToken* part = NewToken(ttBLOCKCLAUSE, toNONE);
    part->SetTokenID(1);
    AddOwnedArgument(block.get(), part);
    ParseBlockStatements(part, WithParseOption(statementOptions, poAllowExceptionHandling), TBlockStop::Exception);
  } else {
    block->AddArgument(nullptr);
  }

  if (named) {
    SkipKeyword(u"END");
    if (HasParseOption(Options, poRequireLineTerm)) {
      SkipChar(GetLineTerm());
    } else if (HasParseOption(Options, poCheckEndRoutine) && Token() != tkEND) {
      RaiseExpected(SEndOfExpression);
    }
  }
  CheckTreeDepth(block.get());
  return block.release();
}

TWYVExprToken* TWYVExprParser::ParseBeginBlock(TWYVParseOptions Options) {
  return ParseBlock(WithParseOption(Options, poRequireNamedBlock), std::u16string());
}

// ---- Routine texts ----------------------------------------------------------------------------------------
// Each reads the text that the definition statements store a routine under:
// the keyword, the name, then the routine's own source.

namespace {

// Places [1] to [4] of a routine name token that has its parameters as
// [0]; a trigger's [1] holds its old and new row.
void AddRoutinePlaces(TWYVExprParser& Parser, TWYVExprToken* Routine, bool TriggerRows) {
  if (TriggerRows) {
    TWYVExprToken* rows = Parser.NewToken(ttCLAUSE, toNONE);
    AddOwnedArgument(Routine, rows);
    static constexpr std::u16string_view RowNames[] = {u"OldRow", u"NewRow"};
    for (int32_t row = 0; row < 2; ++row) {
      TWYVExprToken* variable = Parser.NewToken(ttROWVARIABLE, toNONE);
      AddOwnedArgument(rows, variable);
      variable->SetName(RowNames[row]);
      variable->SetTokenID(row);
    }
  } else {
    Routine->AddArgument(nullptr);
  }
  for (int32_t place = 2; place <= 4; ++place) Routine->AddArgument(nullptr);
}

// The body of a function or procedure: EXTERNAL NAME module (place 4, no
// block) or its BEGIN block read with BlockOptions (place 5).
void AddRoutineBody(TWYVExprParser& Parser, TWYVExprToken* Routine, TWYVParseOptions BlockOptions) {
  if (Parser.AcceptKeyword(u"EXTERNAL")) {
    Parser.SkipKeyword(u"NAME");
    AddOwnedArgument(Routine, Parser.ParseModuleName());
    Routine->AddArgument(nullptr);
  } else {
    Routine->AddArgument(nullptr);
    AddOwnedArgument(Routine, Parser.ParseBeginBlock(BlockOptions));
  }
}

// A script, job or trigger routine after its name token Name: the parameter
// list read with ParameterOptions, the fixed places and the BEGIN block.
TWYVExprToken* ParseBlockRoutine(TWYVExprParser& Parser, TWYVExprToken* Name, TWYVParseOptions ParameterOptions,
                                 bool TriggerRows, TWYVParseOptions Options) {
  TWYVTokenTreeOwner routine(Name);
  AddOwnedArgument(routine.get(), Parser.ParseParameterList(ParameterOptions));
  AddRoutinePlaces(Parser, routine.get(), TriggerRows);
  AddOwnedArgument(routine.get(), Parser.ParseBeginBlock(Options));
  return routine.release();
}

}  // namespace

TWYVExprToken* TWYVExprParser::ParseFunctionRoutine(TWYVParseOptions Options) {
  SkipKeyword(u"FUNCTION");
  TWYVTokenTreeOwner routine(ParseFunctionName());
  AddOwnedArgument(routine.get(), ParseParameterList(ParseOptionBit(poAllowOutParameters)));
  routine->AddArgument(nullptr);
  AddOwnedArgument(routine.get(), ParseReturnsClause(Options));
  routine->AddArgument(nullptr);
  AddRoutineBody(*this, routine.get(), WithParseOption(Options, poRequireReturn));
  return routine.release();
}

TWYVExprToken* TWYVExprParser::ParseProcedureRoutine(TWYVParseOptions Options) {
  SkipKeyword(u"PROCEDURE");
  TWYVTokenTreeOwner routine(ParseProcedureName());
  AddOwnedArgument(routine.get(), ParseParameterList(ParseOptionBit(poAllowOutParameters)));
  for (int32_t place = 1; place <= 3; ++place) routine->AddArgument(nullptr);
  AddRoutineBody(*this, routine.get(), Options);
  return routine.release();
}

TWYVExprToken* TWYVExprParser::ParseScriptRoutine(TWYVParseOptions Options) {
  SkipKeyword(u"SCRIPT");
  return ParseBlockRoutine(*this, NewToken(ttSCRIPT, toNONE), ParseOptionBit(poAllowOutParameters), false, Options);
}

TWYVExprToken* TWYVExprParser::ParseJobRoutine(TWYVParseOptions Options) {
  SkipKeyword(u"JOB");
  return ParseBlockRoutine(*this, ParseJobName(), ParseOptionBit(poNoParameters), false, Options);
}

TWYVExprToken* TWYVExprParser::ParseTriggerRoutine(TWYVParseOptions Options) {
  SkipKeyword(u"TRIGGER");
  return ParseBlockRoutine(*this, ParseTriggerName(), ParseOptionBit(poNoParameters), true, Options);
}

}  // namespace wyv
