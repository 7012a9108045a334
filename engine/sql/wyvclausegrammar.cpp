// The names and shared clauses of the statement grammar of TWYVExprParser:
// object names, the qualified table name of definition statements,
// privilege words, the clauses of a column definition, constraints with
// their referential actions and ERROR clause, the trigger WHEN clause,
// routine parameters and RETURNS, and the day and month lists of job
// schedules.
//
// Every rule is entered on the first word it owns and leaves on the first
// it does not. Places are fixed: an absent clause is a nil argument, so
// later stages read clauses by position. An option value is one primary
// parsed with no options. Clauses whose text is stored (defaults, generated
// and computed expressions, checks, WHEN) keep their source as written in
// TokenConstant, from their first token up to the token after them. A rule
// that raises frees what it built.
#include <iterator>
#include <string>

#include "engine/foundation/values/wyvtype.h"
#include "engine/sql/wyvcompiledexpr.h"
#include "engine/sql/wyvexprparser.h"
#include "engine/sql/wyvtokenowner.h"

namespace wyv {

namespace {

// ParsePrivilege accepts exactly these words. The order carries no meaning, because the scan only
// asks whether one of them matches.
constexpr std::u16string_view PrivilegeWords[] = {u"SELECT", u"INSERT",   u"UPDATE", u"DELETE",
                                                  u"CREATE", u"ALTER",    u"DROP",   u"MAINTAIN",
                                                  u"BACKUP", u"RESTORE",  u"EXECUTE"};
// The text shown when ParsePrivilege finds none of its words. It repeats PrivilegeWords by hand,
// so a word added to one must be added to the other.
constexpr char16_t SPrivilegeWords[] =
    u"SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, MAINTAIN, BACKUP, RESTORE, EXECUTE";

// Words after a column's NOT NULL that start the table's next clauses, not
// a column constraint (ALTER TABLE adds AT and NO).
constexpr std::u16string_view ColumnConstraintStops[] = {
    u"DESCRIPTION", u"VERSION", u"READONLY", u"READWRITE", u"ENCRYPTED", u"UNENCRYPTED",
    u"INDEX",       u"BLOB",    u"PUBLISH",  u"MAX",       u"ATTRIBUTES"};
// Consulted only when AtColumnConstraintsEnd is called with Altering set. In a plain column
// definition AT or NO after NOT NULL does not end the list, so it is read as a constraint and
// raises.
constexpr std::u16string_view AlterColumnConstraintStops[] = {u"AT", u"NO"};

// The words ParseConstraintBody names when it can read no constraint. REFERENCES is listed even
// where the caller's poColumnsRequired rules out its short form.
constexpr char16_t SConstraintKinds[] = u"PRIMARY, UNIQUE, FOREIGN, REFERENCES, CHECK";

// The index of a word is its place in the list ParseDayList builds, and ParseWeekday derives its
// number from the same index. Reordering the words would change the meaning of both results.
constexpr std::u16string_view DayWords[] = {u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat", u"Sun"};
// The index is the argument place in the month list: Jan is [0] and Dec is [11].
constexpr std::u16string_view MonthWords[] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                              u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};

}  // namespace

// ---- Markers and option values ---------------------------------------------------------------------

TWYVExprToken* TWYVExprParser::ParseMarker(std::u16string_view Word) {
  // Returns nil without moving when Word is not the current token, so the caller can store the
  // result directly as an absent place. When the word is there, the empty clause token itself is
  // the whole message: it has no arguments and no operator.
  if (!IsKeyword(Word)) return nullptr;
  TWYVTokenTreeOwner marker(NewToken(ttCLAUSE, toNONE));
  NextToken();
  return marker.release();
}

// Gives three outcomes: a TRUE constant for the positive word, a FALSE constant for the negative
// one, and nil when neither is written. A caller can therefore tell an explicit FALSE from a
// setting that was left out. Only a matching word is consumed.
TWYVExprToken* TWYVExprParser::ParseSwitch(std::u16string_view Positive, std::u16string_view Negative) {
  const bool positive = IsKeyword(Positive);
  if (!positive && !IsKeyword(Negative)) return nullptr;
  TWYVTokenTreeOwner value(NewConstant(tcBoolean, positive ? u"TRUE" : u"FALSE"));
  NextToken();
  return value.release();
}

TWYVExprToken* TWYVExprParser::ParseOptionValue() { return ParsePrimary(0); }

// Nil means Word was absent. Once Word has been accepted the value is mandatory, since there is no
// way back to the token before it.
TWYVExprToken* TWYVExprParser::ParseOptionValueAfter(std::u16string_view Word) {
  if (!AcceptKeyword(Word)) return nullptr;
  return ParseOptionValue();
}

// ---- Object names ----------------------------------------------------------------------------------

TWYVExprToken* TWYVExprParser::ParseObjectName(TWYVTokenType TokenType, std::u16string_view Expected) {
  if (!IsIdentifier()) RaiseExpected(Expected);
  TWYVTokenTreeOwner name(NewToken(TokenType, toNONE));
  name->SetName(TokenText());
  NextToken();
  return name.release();
}

// The rules from here to ParseStatementName differ only in token type and error text. Each
// consumes a single identifier and reads no qualifier; qualified table names go through
// ParseTableObjectName.
TWYVExprToken* TWYVExprParser::ParseBackupName() { return ParseObjectName(ttBACKUP, u"backup name"); }
TWYVExprToken* TWYVExprParser::ParseDatabaseName() { return ParseObjectName(ttDATABASE, u"database name"); }
TWYVExprToken* TWYVExprParser::ParseUpdatesName() { return ParseObjectName(ttUPDATES, u"updates name"); }
TWYVExprToken* TWYVExprParser::ParseTextFilterName() { return ParseObjectName(ttTEXTFILTER, u"text filter name"); }
TWYVExprToken* TWYVExprParser::ParseWordGeneratorName() {
  return ParseObjectName(ttWORDGEN, u"word generator name");
}
TWYVExprToken* TWYVExprParser::ParseMigratorName() { return ParseObjectName(ttMIGRATOR, u"migrator name"); }
TWYVExprToken* TWYVExprParser::ParseModuleName() { return ParseObjectName(ttMODULE, u"module name"); }
TWYVExprToken* TWYVExprParser::ParseJobName() { return ParseObjectName(ttJOB, u"job name"); }
TWYVExprToken* TWYVExprParser::ParseStoreName() { return ParseObjectName(ttSTORE, u"store name"); }
TWYVExprToken* TWYVExprParser::ParseFileName() { return ParseObjectName(ttFILE, u"file name"); }
TWYVExprToken* TWYVExprParser::ParseUserName() { return ParseObjectName(ttUSER, u"user name"); }
TWYVExprToken* TWYVExprParser::ParseRoleName() { return ParseObjectName(ttROLE, u"role name"); }
TWYVExprToken* TWYVExprParser::ParseAuthorizationName() {
  return ParseObjectName(ttAUTHORIZATION, u"user or role name");
}
TWYVExprToken* TWYVExprParser::ParseColumnName() { return ParseObjectName(ttCOLUMN, u"column name"); }
TWYVExprToken* TWYVExprParser::ParseConstraintName() { return ParseObjectName(ttCONSTRAINT, u"constraint name"); }
TWYVExprToken* TWYVExprParser::ParseViewName() { return ParseObjectName(ttVIEW, u"view name"); }
TWYVExprToken* TWYVExprParser::ParseProcedureName() { return ParseObjectName(ttPROCEDURE, u"procedure name"); }
TWYVExprToken* TWYVExprParser::ParseFunctionName() { return ParseObjectName(ttFUNCTION, u"function name"); }
TWYVExprToken* TWYVExprParser::ParseIndexName() { return ParseObjectName(ttINDEX, u"index name"); }
TWYVExprToken* TWYVExprParser::ParseTriggerName() { return ParseObjectName(ttTRIGGER, u"trigger name"); }
TWYVExprToken* TWYVExprParser::ParseParameterName() { return ParseObjectName(ttPARAM, u"parameter name"); }
TWYVExprToken* TWYVExprParser::ParseVariableName() { return ParseObjectName(ttVARIABLE, u"variable name"); }
TWYVExprToken* TWYVExprParser::ParseStatementName() { return ParseObjectName(ttSTATEMENT, u"statement name"); }

TWYVExprToken* TWYVExprParser::ParseTableObjectName(TWYVParseOptions Options, std::u16string_view DefaultDatabase) {
  // The qualifiers follow the table reference of queries; the default
  // database stands until a qualifier names another.
  TWYVTokenTreeOwner name(ParseTableName(Options));
  // The token comes from the rule for table references in queries, so its type is set here to mark
  // it as the table object of a definition.
  name->SetTokenType(ttTABLE);
  // Only an empty database name is filled in. With a default of Sales, a name written without a
  // database gets Sales, while one that names its own database keeps it. An empty default leaves
  // the name unqualified.
  if (name->DatabaseName().empty()) name->SetDatabaseName(DefaultDatabase);
  return name.release();
}

TWYVExprToken* TWYVExprParser::ParsePrivilege() {
  bool found = false;
  for (const std::u16string_view word : PrivilegeWords) found = found || IsKeyword(word);
  if (!found) RaiseExpected(SPrivilegeWords);
  TWYVTokenTreeOwner privilege(NewToken(ttPRIVILEGE, toNONE));
  // The privilege is kept by name, taken from the token's text, and not as an operator or as an
  // index into PrivilegeWords.
  privilege->SetName(TokenText());
  NextToken();
  return privilege.release();
}

// ---- Column definitions -----------------------------------------------------------------------------

TWYVExprToken* TWYVExprParser::ParseColumnDefinition(TWYVParseOptions Options) {
  TWYVTokenTreeOwner column(ParseColumnName());
  ParseColumnDefinitionClauses(column.get(), Options, false);
  return column.release();
}

// Appends six places to Column, in the order they must be written: [0] type, [1] compression, [2]
// generated, computed or default, [3] NOT NULL, [4] constraints, [5] description. The name token
// must arrive without arguments, or the places shift. With Altering set, the constraint list also
// stops at the words that continue an ALTER TABLE.
void TWYVExprParser::ParseColumnDefinitionClauses(TWYVExprToken* Column, TWYVParseOptions Options, bool Altering) {
  TWYVExprToken* type = NewToken(ttDATATYPE, toNONE);
  // The type token is attached before it is parsed, so that Column already owns it if
  // ParseDataType raises.
  AddOwnedArgument(Column, type);
  ParseDataType(type, /*Optional=*/false, /*LengthRequired=*/true);
  AddOwnedArgument(Column, ParseCompressionClause());
  // The three forms exclude each other and share place [2]; the operator of the clause tells which
  // one was written. GENERATED and COMPUTED are tested first because the default rule returns nil
  // for every word but DEFAULT.
  if (IsKeyword(u"GENERATED")) {
    AddOwnedArgument(Column, ParseGeneratedClause(Options));
  } else if (IsKeyword(u"COMPUTED")) {
    AddOwnedArgument(Column, ParseComputedClause(Options));
  } else {
    AddOwnedArgument(Column, ParseDefaultClause(Options, true));
  }
  AddOwnedArgument(Column, ParseNotNullClause());
  AddOwnedArgument(Column, ParseColumnConstraints(Options, Altering));
  AddOwnedArgument(Column, ParseColumnDescription());
  CheckTreeDepth(Column);
}

TWYVExprToken* TWYVExprParser::ParseCompressionClause() {
  if (!IsKeyword(u"COMPRESSION")) return nullptr;
  TWYVTokenTreeOwner clause(NewToken(ttCLAUSE, toNONE));
  NextToken();
  AddOwnedArgument(clause.get(), ParseOptionValue());
  return clause.release();
}

// With KeywordRequired the clause is optional and starts at DEFAULT. Without it the current token
// is already the first of the expression, so the clause is never nil and a missing expression is
// an error. In both cases the captured text leaves out the word DEFAULT.
TWYVExprToken* TWYVExprParser::ParseDefaultClause(TWYVParseOptions Options, bool KeywordRequired) {
  if (KeywordRequired && !IsKeyword(u"DEFAULT")) return nullptr;
  TWYVTokenTreeOwner clause(NewToken(ttCLAUSE, toDEFAULT));
  if (KeywordRequired) NextToken();
  // The text is kept exactly as written: a bytes constant's capture starts
  // at its X, so the stored text parses back to the same constant.
  BeginLiteral();
  // Only an additive expression is read, not a full condition. In DEFAULT 0 NOT NULL the
  // expression ends after 0, and NOT NULL is left for ParseNotNullClause.
  AddOwnedArgument(clause.get(), ParseAdditive(Options));
  std::u16string text;
  EndLiteral(text);
  clause->SetTokenConstant(text);
  CheckTreeDepth(clause.get());
  return clause.release();
}

// Always appends two places, [0] start and [1] increment, even when no parenthesis follows
// IDENTITY. (START WITH 10, INCREMENT BY 5) gives 10 and 5; (START WITH 10) gives 10 and nil. An
// increment cannot be given without a start.
void TWYVExprParser::ParseIdentityOptions(TWYVExprToken* Clause) {
  TWYVTokenTreeOwner start;
  TWYVTokenTreeOwner increment;
  if (AcceptChar(u'(')) {
    SkipKeyword(u"START");
    SkipKeyword(u"WITH");
    start.reset(ParseOptionValue());
    if (AcceptChar(u',')) {
      SkipKeyword(u"INCREMENT");
      SkipKeyword(u"BY");
      increment.reset(ParseOptionValue());
    }
    SkipChar(u')');
  }
  // Both values stay with their local owners until the closing parenthesis has been read, so an
  // error in between frees them. Releasing a value that was never set appends nil and keeps the
  // place count at two.
  AddOwnedArgument(Clause, start.release());
  AddOwnedArgument(Clause, increment.release());
}

// Covers three forms, told apart by operator. toIDENTITY and toDEFAULTIDENTITY hold start and
// increment in [0] and [1]; toGENERATED holds its expression in [0] and the expression's source in
// TokenConstant. The operator is set late because the form is known only after the words that
// follow GENERATED.
TWYVExprToken* TWYVExprParser::ParseGeneratedClause(TWYVParseOptions Options) {
  if (!IsKeyword(u"GENERATED")) return nullptr;
  TWYVTokenTreeOwner clause(NewToken(ttCLAUSE, toNONE));
  NextToken();
  if (AcceptKeyword(u"ALWAYS")) {
    SkipKeyword(u"AS");
    // IDENTITY is tested before an expression is tried, so the plain word here always selects the
    // identity form.
    if (AcceptKeyword(u"IDENTITY")) {
      clause->SetTokenOperator(toIDENTITY);
      ParseIdentityOptions(clause.get());
    } else {
      clause->SetTokenOperator(toGENERATED);
      BeginLiteral();
      // poCheckForNotNull is passed because the column's own NOT NULL may come directly after this
      // expression, and it belongs to ParseNotNullClause rather than to the condition.
      AddOwnedArgument(clause.get(), ParseOrCondition(WithParseOption(Options, poCheckForNotNull)));
      std::u16string text;
      EndLiteral(text);
      clause->SetTokenConstant(text);
    }
  } else if (AcceptKeyword(u"BY")) {
    SkipKeyword(u"DEFAULT");
    SkipKeyword(u"AS");
    SkipKeyword(u"IDENTITY");
    clause->SetTokenOperator(toDEFAULTIDENTITY);
    ParseIdentityOptions(clause.get());
  } else {
    RaiseExpected(u"ALWAYS, BY");
  }
  CheckTreeDepth(clause.get());
  return clause.release();
}

TWYVExprToken* TWYVExprParser::ParseComputedClause(TWYVParseOptions Options) {
  if (!IsKeyword(u"COMPUTED")) return nullptr;
  TWYVTokenTreeOwner clause(NewToken(ttCLAUSE, toCOMPUTED));
  NextToken();
  SkipKeyword(u"ALWAYS");
  SkipKeyword(u"AS");
  BeginLiteral();
  // Takes the same NOT NULL precaution as the generated expression, and adds poNoUDFs, which the
  // generated form does not set. Both are added to a copy of the caller's options.
  AddOwnedArgument(clause.get(), ParseOrCondition(Options | MakeParseOptions({poCheckForNotNull, poNoUDFs})));
  std::u16string text;
  EndLiteral(text);
  clause->SetTokenConstant(text);
  CheckTreeDepth(clause.get());
  return clause.release();
}

// The token's presence means NOT NULL. Its two places, [0] error code and [1] message, exist
// whether or not ERROR follows, so readers need not check the argument count. A NOT without NULL
// raises, as nothing else may start with NOT at this point.
TWYVExprToken* TWYVExprParser::ParseNotNullClause() {
  if (!IsKeyword(u"NOT")) return nullptr;
  TWYVTokenTreeOwner clause(NewToken(ttCLAUSE, toNONE));
  NextToken();
  SkipKeyword(u"NULL");
  if (AcceptKeyword(u"ERROR")) {
    SkipKeyword(u"CODE");
    AddOwnedArgument(clause.get(), ParseOptionValue());
    SkipKeyword(u"MESSAGE");
    AddOwnedArgument(clause.get(), ParseOptionValue());
  } else {
    clause->AddArgument(nullptr);
    clause->AddArgument(nullptr);
  }
  return clause.release();
}

// Also used by ParseParameterList for the description of a parameter, so a change here reaches
// routine parameters too.
TWYVExprToken* TWYVExprParser::ParseColumnDescription() {
  if (!AcceptKeyword(u"DESCRIPTION")) return nullptr;
  return ParseOptionValue();
}

// Decides where a column's constraints stop without consuming anything. A comma leads to the next
// item, a closing parenthesis ends the surrounding list, and the line terminator is looked up on
// FExpr only when there is one.
bool TWYVExprParser::AtColumnConstraintsEnd(bool Altering) const {
  if (FToken == tkEND || IsChar(u',') || IsChar(u')')) return true;
  if (FExpr != nullptr && IsChar(FExpr->LineTerm())) return true;
  // DESCRIPTION has to be among these words: the column's description is read after the
  // constraints, and would otherwise be taken for a constraint and raise.
  for (const std::u16string_view word : ColumnConstraintStops) {
    if (IsKeyword(word)) return true;
  }
  if (Altering) {
    for (const std::u16string_view word : AlterColumnConstraintStops) {
      if (IsKeyword(word)) return true;
    }
  }
  return false;
}

TWYVExprToken* TWYVExprParser::ParseColumnConstraints(TWYVParseOptions Options, bool Altering) {
  // A column without constraints gets nil, not an empty list. It also guarantees that the loop
  // below starts on a word that has to be a constraint.
  if (AtColumnConstraintsEnd(Altering)) return nullptr;
  // Any other word here is read as a constraint, and fails as one.
  TWYVTokenTreeOwner list(NewToken(ttCLAUSE, toNONE));
  // A column constraint applies to its own column, so no column list may be read for it.
  // poColumnsRequired must be removed as well, because ParseConstraintBody accepts a bare
  // REFERENCES only without it.
  const TWYVParseOptions constraintOptions =
      WithoutParseOption(WithParseOption(Options, poColumnsNotAllowed), poColumnsRequired);
  do {
    TWYVExprToken* constraint = ParseConstraint(constraintOptions);
    AddOwnedArgument(list.get(), constraint);
    // ParseConstraintBody leaves exactly five places, so the ERROR clause, or nil, always lands in
    // [5]. The constraint already belongs to the list here, and an error in the clause frees both.
    AddOwnedArgument(constraint, ParseErrorClause());
  } while (!AtColumnConstraintsEnd(Altering));
  CheckTreeDepth(list.get());
  return list.release();
}

// ---- Constraints ---------------------------------------------------------------------------------------

TWYVExprToken* TWYVExprParser::ParseConstraint(TWYVParseOptions Options) {
  // The name is optional and stays unset when the word CONSTRAINT is absent. Once that word is
  // written, an identifier must follow.
  TWYVTokenTreeOwner constraint(NewToken(ttCONSTRAINT, toNONE));
  if (AcceptKeyword(u"CONSTRAINT")) {
    if (!IsIdentifier()) RaiseExpected(u"constraint name");
    constraint->SetName(TokenText());
    NextToken();
  }
  ParseConstraintBody(constraint.get(), Options);
  return constraint.release();
}

// Fills places [0] to [4] for every kind of constraint. [0] holds the constrained columns, or the
// condition of a CHECK; [1] and [2] hold the referenced table and columns; [3] and [4] the
// referential actions. Kinds that reference nothing pad with nil, so whatever a caller appends
// next has the same index for all of them.
void TWYVExprParser::ParseConstraintBody(TWYVExprToken* Constraint, TWYVParseOptions Options) {
  // The referenced table and columns of FOREIGN KEY and REFERENCES: [1] to [4].
  const auto references = [&] {
    // The schema qualifier is switched off for the referenced table, and the empty default leaves
    // its database name blank when none is written.
    AddOwnedArgument(Constraint, ParseTableObjectName(WithoutParseOption(Options, poAllowSchemaQualifier), u""));
    // Starts from a fresh option set instead of the caller's. A column constraint arrives with
    // poColumnsNotAllowed, which would otherwise make ParseColumnList skip the referenced columns
    // too; they are mandatory in both forms.
    AddOwnedArgument(Constraint, ParseColumnList(ParseOptionBit(poColumnsRequired)));
    ParseReferentialActions(Constraint);
  };
  const auto emptyPlaces = [&](int32_t Count) {
    for (int32_t i = 0; i < Count; ++i) Constraint->AddArgument(nullptr);
  };

  if (IsKeyword(u"PRIMARY") || IsKeyword(u"UNIQUE")) {
    const bool primary = IsKeyword(u"PRIMARY");
    NextToken();
    if (primary) SkipKeyword(u"KEY");
    Constraint->SetTokenOperator(primary ? toPRIMARYKEY : toUNIQUE);
    AddOwnedArgument(Constraint, ParseColumnList(Options));
    // PRIMARY KEY and UNIQUE use only [0], so [1] to [4] are padded.
    emptyPlaces(4);
  } else if (AcceptKeyword(u"FOREIGN")) {
    SkipKeyword(u"KEY");
    Constraint->SetTokenOperator(toFOREIGNKEY);
    AddOwnedArgument(Constraint, ParseColumnList(Options));
    SkipKeyword(u"REFERENCES");
    references();
  } else if (!HasParseOption(Options, poColumnsRequired) && AcceptKeyword(u"REFERENCES")) {
    Constraint->SetTokenOperator(toFOREIGNKEY);
    emptyPlaces(1);
    references();
  } else if (AcceptKeyword(u"CHECK")) {
    Constraint->SetTokenOperator(toCHECK);
    BeginLiteral();
    // Parsed with no options at all, so the caller's settings have no effect on what a CHECK
    // condition may contain.
    AddOwnedArgument(Constraint, ParseOrCondition(0));
    std::u16string text;
    EndLiteral(text);
    Constraint->SetTokenConstant(text);
    emptyPlaces(4);
  } else {
    RaiseExpected(SConstraintKinds);
  }
  CheckTreeDepth(Constraint);
}

// Three modes. poColumnsNotAllowed returns nil without looking at the input and wins over the
// other option; poColumnsRequired raises if no parenthesis follows; with neither, the list is
// optional. An empty pair of parentheses raises in every mode that reads one, since at least one
// column name is needed.
TWYVExprToken* TWYVExprParser::ParseColumnList(TWYVParseOptions Options) {
  if (HasParseOption(Options, poColumnsNotAllowed)) return nullptr;
  if (!HasParseOption(Options, poColumnsRequired) && !IsChar(u'(')) return nullptr;
  TWYVTokenTreeOwner list(NewToken(ttCLAUSE, toNONE));
  SkipChar(u'(');
  do {
    AddOwnedArgument(list.get(), ParseColumnName());
  } while (AcceptChar(u','));
  SkipChar(u')');
  return list.release();
}

void TWYVExprParser::ParseReferentialActions(TWYVExprToken* Constraint) {
  // The update action always stands in [3] and the delete action in [4].
  TWYVTokenTreeOwner onUpdate;
  TWYVTokenTreeOwner onDelete;
  // When both actions are given, ON UPDATE must come first. ON DELETE alone leaves [3] nil and
  // fills [4]; after it no further ON is read here.
  if (AcceptKeyword(u"ON")) {
    if (AcceptKeyword(u"UPDATE")) {
      onUpdate.reset(ParseReferentialAction());
      if (AcceptKeyword(u"ON")) {
        SkipKeyword(u"DELETE");
        onDelete.reset(ParseReferentialAction());
      }
    } else if (AcceptKeyword(u"DELETE")) {
      onDelete.reset(ParseReferentialAction());
    } else {
      RaiseExpected(u"UPDATE, DELETE");
    }
  }
  // Appended even when nil, so that the constraint reaches five places whether or not an ON was
  // written.
  AddOwnedArgument(Constraint, onUpdate.release());
  AddOwnedArgument(Constraint, onDelete.release());
}

// Returns the action as the operator of an empty clause. NO ACTION consumes its words and returns
// nil, so the tree does not distinguish it from an action that was never written.
TWYVExprToken* TWYVExprParser::ParseReferentialAction() {
  TWYVTokenOperator action = toNONE;
  if (IsKeyword(u"CASCADE")) {
    action = toCASCADE;
  } else if (IsKeyword(u"RESTRICT")) {
    action = toRESTRICT;
  } else if (AcceptKeyword(u"SET")) {
    if (IsKeyword(u"NULL")) {
      action = toSETNULL;
    } else if (IsKeyword(u"DEFAULT")) {
      action = toSETDEFAULT;
    } else {
      RaiseExpected(u"NULL, DEFAULT");
    }
  } else if (AcceptKeyword(u"NO")) {
    // NO ACTION leaves the place empty.
    SkipKeyword(u"ACTION");
    return nullptr;
  } else {
    RaiseExpected(u"CASCADE, SET, RESTRICT, NO");
  }
  TWYVTokenTreeOwner clause(NewToken(ttCLAUSE, action));
  // The branches that get here have only looked at the last word of the action. This step consumes
  // it: CASCADE, RESTRICT, or the NULL or DEFAULT after an already accepted SET.
  NextToken();
  return clause.release();
}

// Unlike the NOT NULL clause, the whole token is nil when ERROR is absent. When present, it needs
// both values, the code in [0] and the message in [1].
TWYVExprToken* TWYVExprParser::ParseErrorClause() {
  if (!IsKeyword(u"ERROR")) return nullptr;
  TWYVTokenTreeOwner clause(NewToken(ttCLAUSE, toNONE));
  NextToken();
  SkipKeyword(u"CODE");
  AddOwnedArgument(clause.get(), ParseOptionValue());
  SkipKeyword(u"MESSAGE");
  AddOwnedArgument(clause.get(), ParseOptionValue());
  return clause.release();
}

TWYVExprToken* TWYVExprParser::ParseConstraintDescription() {
  if (!AcceptKeyword(u"DESCRIPTION")) return nullptr;
  return ParseOptionValue();
}

// The captured text begins after WHEN, so the stored condition does not include the keyword. The
// parsed condition stands in [0].
TWYVExprToken* TWYVExprParser::ParseWhenClause(TWYVParseOptions Options) {
  if (!IsKeyword(u"WHEN")) return nullptr;
  TWYVTokenTreeOwner clause(NewToken(ttCLAUSE, toNONE));
  NextToken();
  BeginLiteral();
  AddOwnedArgument(clause.get(), ParseOrCondition(Options));
  std::u16string text;
  EndLiteral(text);
  clause->SetTokenConstant(text);
  CheckTreeDepth(clause.get());
  return clause.release();
}

// ---- Routine parameters ----------------------------------------------------------------------------------

TWYVExprToken* TWYVExprParser::ParseParameter(TWYVParseOptions Options) {
  // A plain IN, OUT or INOUT is always the mode; such a name must be quoted.
  TWYVTokenOperator mode = toINPUT;
  const bool output = IsKeyword(u"OUT") || IsKeyword(u"INOUT");
  // Checked before the mode word is consumed, so the error is raised with OUT or INOUT still the
  // current token.
  if (output && !HasParseOption(Options, poAllowOutParameters)) RaiseInvalid(u"output parameters not allowed");
  TWYVTokenTreeOwner parameter(NewToken(ttPARAM, toINPUT));
  if (AcceptKeyword(u"OUT")) {
    mode = toOUTPUT;
  } else if (AcceptKeyword(u"INOUT")) {
    mode = toINPUTOUTPUT;
  } else {
    // IN is optional and changes nothing: a parameter with no mode word is toINPUT as well.
    AcceptKeyword(u"IN");
  }
  parameter->SetTokenOperator(mode);
  if (!IsIdentifier() || IsKeyword(u"IN") || IsKeyword(u"OUT") || IsKeyword(u"INOUT")) {
    RaiseExpected(u"parameter name");
  }
  parameter->SetName(TokenText());
  NextToken();
  return parameter.release();
}

// Never returns nil: no list, an empty pair of parentheses and poNoParameters all give a clause
// without arguments. Each parameter holds its type in [0] and its description or nil in [1].
TWYVExprToken* TWYVExprParser::ParseParameterList(TWYVParseOptions Options) {
  TWYVTokenTreeOwner list(NewToken(ttCLAUSE, toNONE));
  // Jobs and triggers have no parameters: a "(" here is the caller's.
  if (HasParseOption(Options, poNoParameters) || !AcceptChar(u'(')) return list.release();
  if (!AcceptChar(u')')) {
    do {
      TWYVExprToken* parameter = ParseParameter(Options);
      // The parameter goes into the list before its type is read, and the type into the parameter
      // before it is parsed, so an error at either step frees everything through the list.
      AddOwnedArgument(list.get(), parameter);
      TWYVExprToken* type = NewToken(ttDATATYPE, toNONE);
      AddOwnedArgument(parameter, type);
      ParseDataType(type, /*Optional=*/false, /*LengthRequired=*/false);
      AddOwnedArgument(parameter, ParseColumnDescription());
    } while (AcceptChar(u','));
    SkipChar(u')');
  }
  return list.release();
}

TWYVExprToken* TWYVExprParser::ParseReturnsClause(TWYVParseOptions) {
  SkipKeyword(u"RETURNS");
  TWYVTokenTreeOwner clause(NewToken(ttCLAUSE, toNONE));
  // The return value is modelled as a parameter named Result with the operator toRESULT and its
  // type in [0], the same shape a declared parameter has. Unlike the optional clauses, RETURNS
  // must be present.
  TWYVExprToken* result = NewToken(ttPARAM, toRESULT);
  AddOwnedArgument(clause.get(), result);
  result->SetName(u"Result");
  TWYVExprToken* type = NewToken(ttDATATYPE, toNONE);
  AddOwnedArgument(result, type);
  ParseDataType(type, /*Optional=*/false, /*LengthRequired=*/false);
  return clause.release();
}

// ---- Job-schedule lists ------------------------------------------------------------------------------------

TWYVExprToken* TWYVExprParser::ParseNameList(const std::u16string_view* Words, int32_t Count,
                                             std::u16string_view Duplicate, std::u16string_view Missing) {
  TWYVTokenTreeOwner list(NewToken(ttCLAUSE, toNONE));
  // All Count places exist from the start and are nil until named, so the order written does not
  // matter. For days, Wed, Mon fills [2] and [0] of seven places and leaves the other five nil.
  list->SetNumArguments(Count);
  do {
    int32_t place = 0;
    while (place < Count && !IsKeyword(Words[place])) ++place;
    // Missing is raised for an empty list and equally for an unknown word, including one after a
    // comma.
    if (place == Count) RaiseInvalid(Missing);
    // A place already filled means the name was written twice. The test comes before SetArgument,
    // so the first entry is not overwritten.
    if (list->Argument(place) != nullptr) RaiseInvalid(Duplicate);
    // The list spells the name its own way, whatever the case written.
    TWYVTokenTreeOwner name(NewConstant(tcCharacter, Words[place]));
    name->SetLength(int32_t(Words[place].size()));
    list->SetArgument(place, name.release());
    NextToken();
  } while (AcceptChar(u','));
  return list.release();
}

TWYVExprToken* TWYVExprParser::ParseDayList() {
  return ParseNameList(DayWords, int32_t(std::size(DayWords)), u"duplicate day specified",
                       u"at least one day must be specified");
}

TWYVExprToken* TWYVExprParser::ParseMonthList() {
  return ParseNameList(MonthWords, int32_t(std::size(MonthWords)), u"duplicate month specified",
                       u"at least one month must be specified");
}

// Returns the day as an integer constant counted from 1, not as a name: Mon gives 1 and Sun gives
// 7. The single character works because the index never exceeds 6.
TWYVExprToken* TWYVExprParser::ParseWeekday() {
  for (int32_t day = 0; day < int32_t(std::size(DayWords)); ++day) {
    if (!IsKeyword(DayWords[day])) continue;
    TWYVTokenTreeOwner weekday(NewConstant(tcInteger, std::u16string(1, char16_t(u'1' + day))));
    NextToken();
    return weekday.release();
  }
  RaiseInvalid(u"a day must be specified");
}

}  // namespace wyv
