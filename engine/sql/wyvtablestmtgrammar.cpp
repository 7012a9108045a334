// CREATE TABLE and ALTER TABLE bodies of TWYVExprParser. Both statements
// have eighteen places, which the table executors read by position:
//
//   [0] the table name (TokenID 1 for a temporary table)
//   [1] AS clause: [0] the query, [1] a marker for WITH DATA (CREATE only)
//   [2] FROM clause: [0] PUBLISHED UPDATES' table list, [1] the updates
//       name, [2] the store (CREATE only)
//   [3] CREATE: one toADD clause per element (a column definition, a LIKE
//       table, a table constraint); ALTER: one clause per item, its
//       operator the item's verb
//   [4] DESCRIPTION  [5] VERSION  [6] READONLY/READWRITE  [7] ENCRYPTED/
//   UNENCRYPTED  [8] INDEX PAGE SIZE  [9] BLOB BLOCK SIZE  [10] PUBLISH
//   BLOCK SIZE  [11] PUBLISH COMPRESSION  [12]..[15] MAX ROW, INDEX, BLOB,
//   PUBLISH BUFFER SIZE  [16] ATTRIBUTES  [17] NO BACKUP FILES
//
// A column token of an ALTER item has eight places: the six of a column
// definition, [6] its position (AT or MOVE TO), [7] the identity restart
// value; its operator tells what changes. CREATE TABLE ... FROM must name
// PUBLISHED or UPDATES (the executors read all three places of the FROM
// clause). A rule that raises frees what it built.
#include <array>
#include <string>

#include "engine/sql/wyvexprparser.h"
#include "engine/sql/wyvtokenowner.h"

namespace wyv {

namespace {

// The index of a kind is its argument place in the token that ParseLikeTable returns: INCLUDING
// DEFAULTS fills place 1. Reordering the words would move the places.
constexpr std::u16string_view LikeKinds[] = {u"IDENTITY", u"DEFAULTS", u"GENERATED",
                                             u"CONSTRAINTS", u"INDEXES", u"TRIGGERS"};
// ParseTableOptions appends the buffer sizes in this order, which makes ROW place 12 of the
// statement, INDEX 13, BLOB 14 and PUBLISH 15.
constexpr std::u16string_view MaxKinds[] = {u"ROW", u"INDEX", u"BLOB", u"PUBLISH"};
constexpr int32_t ColumnArgDefault = 2;
constexpr int32_t ColumnArgDescription = 5;
constexpr int32_t ColumnArgPosition = 6;
constexpr int32_t ColumnArgRestart = 7;
constexpr int32_t AlterColumnPlaces = 8;
// Must agree with the rules that append instead of setting by index: they add the error clause and
// then the description, so the description lands here when the constraint already has five places.
constexpr int32_t ConstraintArgDescription = 6;

// Looks at the current token without consuming it, so the rule chosen by the answer still sees the
// word itself.
bool AtConstraintWord(const TWYVExprParser& Parser) {
  return Parser.IsKeyword(u"CONSTRAINT") || Parser.IsKeyword(u"PRIMARY") || Parser.IsKeyword(u"UNIQUE") ||
         Parser.IsKeyword(u"FOREIGN") || Parser.IsKeyword(u"CHECK");
}

// Stores Child, which nobody owns yet, at Place of Parent.
}  // namespace

// ---- CREATE TABLE ---------------------------------------------------------------------------------------

void TWYVExprParser::ParseTableDefinition(TWYVExprToken* Statement, TWYVParseOptions Options) {
  // Expects the statement to hold just its name. Each of the three branches appends exactly three
  // places, [1] to [3], with nullptr or an empty clause for what was not written, because
  // ParseTableOptions appends from [4] on.
  if (IsKeyword(u"AS")) {
    TWYVExprToken* as = NewToken(ttCLAUSE, toNONE);
    // The clause is attached while still empty, so that a raise in the query below frees it
    // together with the statement.
    AddOwnedArgument(Statement, as);
    NextToken();
    // The query inherits the caller's options, but gains poNoOrderBy and poNoRange and loses
    // poAllowInto even if the caller had set it.
    const TWYVParseOptions queryOptions =
        WithoutParseOption(Options | MakeParseOptions({poNoOrderBy, poNoRange}), poAllowInto);
    if (AcceptChar(u'(')) {
      TWYVExprToken* query = ParseQuery(queryOptions);
      AddOwnedArgument(as, query);
      query->SetParentheses(true);
      SkipChar(u')');
    } else {
      AddOwnedArgument(as, ParseQuery(queryOptions));
    }
    SkipKeyword(u"WITH");
    if (AcceptKeyword(u"NO")) {
      SkipKeyword(u"DATA");
      // NO DATA is recorded as an empty place, so the clause has two arguments either way and a
      // reader tests [1] for nullptr.
      as->AddArgument(nullptr);
    } else {
      ExpectKeyword(u"DATA");
      AddOwnedArgument(as, ParseMarker(u"DATA"));
    }
    Statement->AddArgument(nullptr);
    // Place [3] gets a clause without elements rather than nullptr, so a loop over its arguments
    // simply runs zero times.
    AddOwnedArgument(Statement, NewToken(ttCLAUSE, toNONE));
    return;
  }
  Statement->AddArgument(nullptr);
  if (IsKeyword(u"FROM")) {
    TWYVExprToken* from = NewToken(ttCLAUSE, toNONE);
    AddOwnedArgument(Statement, from);
    NextToken();
    if (AcceptKeyword(u"PUBLISHED")) {
      SkipKeyword(u"UPDATES");
      AddOwnedArgument(from, ParseTablesList(0, u""));
      // The unused places are filled as well: PUBLISHED gives (list, nullptr, nullptr) and UPDATES
      // gives (nullptr, name, store).
      from->AddArgument(nullptr);
      from->AddArgument(nullptr);
    } else if (AcceptKeyword(u"UPDATES")) {
      from->AddArgument(nullptr);
      AddOwnedArgument(from, ParseUpdatesName());
      SkipKeyword(u"IN");
      SkipKeyword(u"STORE");
      AddOwnedArgument(from, ParseStoreName());
    } else {
      RaiseExpected(u"PUBLISHED, UPDATES");
    }
    AddOwnedArgument(Statement, NewToken(ttCLAUSE, toNONE));
    return;
  }
  Statement->AddArgument(nullptr);
  TWYVExprToken* elements = NewToken(ttCLAUSE, toNONE);
  AddOwnedArgument(Statement, elements);
  ParseTableElements(elements, Options);
}

// Reads the parenthesised list, which needs at least one element since the loop tests for the
// comma at its end. For example, a column, a LIKE table and a CHECK give three toADD clauses in
// written order.
void TWYVExprParser::ParseTableElements(TWYVExprToken* Elements, TWYVParseOptions Options) {
  SkipChar(u'(');
  do {
    TWYVExprToken* element = NewToken(ttCLAUSE, toADD);
    // Each node is hung into the tree before its own parts are parsed, here and for the constraint
    // below, so a raise at any depth leaves it reachable from the statement's owner.
    AddOwnedArgument(Elements, element);
    if (AtConstraintWord(*this)) {
      TWYVExprToken* constraint = ParseConstraint(WithParseOption(Options, poColumnsRequired));
      AddOwnedArgument(element, constraint);
      // Both results are appended even when nullptr; leaving out an empty error clause would shift
      // the description down one place.
      AddOwnedArgument(constraint, ParseErrorClause());
      AddOwnedArgument(constraint, ParseConstraintDescription());
    } else if (IsKeyword(u"LIKE")) {
      NextToken();
      AddOwnedArgument(element, ParseLikeTable(Options));
    } else {
      AddOwnedArgument(element, ParseColumnDefinition(Options));
    }
  } while (AcceptChar(u','));
  SkipChar(u')');
  CheckTreeDepth(Elements);
}

// Returns the table name token with one place per entry of LikeKinds, holding a marker for an
// included kind. The owner keeps the token until release(), since the caller attaches it only
// after this returns.
TWYVExprToken* TWYVExprParser::ParseLikeTable(TWYVParseOptions Options) {
  TWYVTokenTreeOwner table(ParseTableObjectName(Options, u""));
  constexpr int32_t count = int32_t(std::size(LikeKinds));
  table->SetNumArguments(count);
  const auto allSet = [&] {
    for (int32_t i = 0; i < count; ++i) {
      if (table->Argument(i) == nullptr) return false;
    }
    return true;
  };
  // Names the kinds whose places are still empty. The loop below runs only while one is empty, so
  // the message has at least one word.
  const auto raiseStillEmpty = [&]() {
    std::u16string expected;
    for (int32_t i = 0; i < count; ++i) {
      if (table->Argument(i) == nullptr) AddExpectedWord(expected, LikeKinds[i]);
    }
    RaiseExpected(expected);
  };
  // Stops once all six kinds are included; a further INCLUDING is then left for the caller, which
  // expects a comma or the closing parenthesis.
  while (!allSet() && (IsKeyword(u"INCLUDING") || IsKeyword(u"EXCLUDING"))) {
    const bool including = IsKeyword(u"INCLUDING");
    NextToken();
    int32_t kind = 0;
    while (kind < count && !IsKeyword(LikeKinds[kind])) ++kind;
    if (including) {
      // Including a kind twice is refused just like an unknown word: after INCLUDING INDEXES, a
      // second one raises with the other empty kinds listed. This also keeps the first marker from
      // being overwritten.
      if (kind == count || table->Argument(kind) != nullptr) raiseStillEmpty();
      SetOwnedArgument(table.get(), kind, ParseMarker(LikeKinds[kind]));
    } else {
      // An excluded kind stores nothing, as an empty place already means not included; the word
      // just has to be a known one.
      if (kind == count) raiseStillEmpty();
      NextToken();
    }
  }
  return table.release();
}

// ---- ALTER TABLE ------------------------------------------------------------------------------------------

void TWYVExprParser::ParseTableAlterations(TWYVExprToken* Statement, TWYVParseOptions Options) {
  // Places [1] and [2] belong to CREATE TABLE and stay empty here, so the items land in [3] and
  // the options start at [4] for both statements.
  Statement->AddArgument(nullptr);
  Statement->AddArgument(nullptr);
  TWYVExprToken* items = NewToken(ttCLAUSE, toNONE);
  AddOwnedArgument(Statement, items);
  // A missing verb is accepted only before the first item, which leaves the items clause empty.
  // After a comma a verb is required, so ADD a INTEGER, followed by an option word raises.
  bool first = true;
  do {
    TWYVTokenOperator verb = toNONE;
    if (IsKeyword(u"ADD")) {
      verb = toADD;
    } else if (IsKeyword(u"ALTER")) {
      verb = toALTER;
    } else if (IsKeyword(u"RENAME")) {
      verb = toRENAME;
    } else if (IsKeyword(u"DROP")) {
      verb = toDROP;
    } else if (first) {
      // The statement may go straight to its options.
      break;
    } else {
      RaiseExpected(u"ADD, ALTER, RENAME, DROP");
    }
    first = false;
    AddOwnedArgument(items, ParseAlterationItem(verb, Options));
  } while (AcceptChar(u','));
  CheckTreeDepth(items);
}

// Called with the verb still the current token. The returned clause carries the verb as its
// operator and a single argument, the column or constraint.
TWYVExprToken* TWYVExprParser::ParseAlterationItem(TWYVTokenOperator Verb, TWYVParseOptions Options) {
  TWYVTokenTreeOwner item(NewToken(ttCLAUSE, Verb));
  NextToken();
  if (AtConstraintWord(*this)) {
    AddOwnedArgument(item.get(), ParseAlterConstraintItem(Verb, Options));
  } else {
    AddOwnedArgument(item.get(), ParseAlterColumnItem(Verb, Options));
  }
  return item.release();
}

// The shape of the result depends on the verb: ADD and ALTER give the eight places, RENAME appends
// the new name to the old one, and DROP leaves the bare name. Check the item's verb before reading
// a place by index.
TWYVExprToken* TWYVExprParser::ParseAlterColumnItem(TWYVTokenOperator Verb, TWYVParseOptions Options) {
  AcceptKeyword(u"COLUMN");
  TWYVTokenTreeOwner column(ParseColumnName());
  if (Verb == toADD || (Verb == toALTER && IsKeyword(u"AS"))) {
    if (Verb == toALTER) NextToken();
    ParseColumnDefinitionClauses(column.get(), Options, true);
    // The definition clauses supply places 0 to 5; these two add 6 and 7, so that the position can
    // be set by index on the next line.
    column->AddArgument(nullptr);
    column->AddArgument(nullptr);
    if (Verb == toADD && AcceptKeyword(u"AT")) SetOwnedArgument(column.get(), ColumnArgPosition, ParseOptionValue());
  } else if (Verb == toALTER) {
    // All places exist before one is set, and each branch fills at most one. DROP DEFAULT fills
    // none, so its operator alone tells the change.
    column->SetNumArguments(AlterColumnPlaces);
    if (AcceptKeyword(u"MOVE")) {
      SkipKeyword(u"TO");
      column->SetTokenOperator(toMOVECOLUMN);
      SetOwnedArgument(column.get(), ColumnArgPosition, ParseOptionValue());
    } else if (AcceptKeyword(u"SET")) {
      // The default follows SET directly; a written DEFAULT is its expression.
      column->SetTokenOperator(toSETDEFAULT);
      SetOwnedArgument(column.get(), ColumnArgDefault, ParseDefaultClause(Options, false));
    } else if (AcceptKeyword(u"DROP")) {
      SkipKeyword(u"DEFAULT");
      column->SetTokenOperator(toDROPDEFAULT);
    } else if (AcceptKeyword(u"DESCRIPTION")) {
      column->SetTokenOperator(toSETDESC);
      SetOwnedArgument(column.get(), ColumnArgDescription, ParseOptionValue());
    } else if (AcceptKeyword(u"RESTART")) {
      SkipKeyword(u"WITH");
      column->SetTokenOperator(toRESTARTIDENTITY);
      SetOwnedArgument(column.get(), ColumnArgRestart, ParseOptionValue());
    } else {
      RaiseExpected(u"SET, DROP, MOVE, DESCRIPTION, RESTART");
    }
  } else if (Verb == toRENAME) {
    SkipKeyword(u"TO");
    AddOwnedArgument(column.get(), ParseColumnName());
  }
  CheckTreeDepth(column.get());
  return column.release();
}

// As with columns, the verb decides the shape: a full constraint for ADD and ALTER AS, a
// description at its usual place for ALTER DESCRIPTION, the new name appended for RENAME, the bare
// name for DROP.
TWYVExprToken* TWYVExprParser::ParseAlterConstraintItem(TWYVTokenOperator Verb, TWYVParseOptions Options) {
  if (Verb == toADD) {
    TWYVTokenTreeOwner constraint(ParseConstraint(WithParseOption(Options, poColumnsRequired)));
    AddOwnedArgument(constraint.get(), ParseErrorClause());
    AddOwnedArgument(constraint.get(), ParseConstraintDescription());
    return constraint.release();
  }
  SkipKeyword(u"CONSTRAINT");
  TWYVTokenTreeOwner constraint(ParseConstraintName());
  if (Verb == toALTER) {
    if (AcceptKeyword(u"AS")) {
      ParseConstraintBody(constraint.get(), WithParseOption(Options, poColumnsRequired));
      AddOwnedArgument(constraint.get(), ParseErrorClause());
      AddOwnedArgument(constraint.get(), ParseConstraintDescription());
    } else if (AcceptKeyword(u"DESCRIPTION")) {
      constraint->SetTokenOperator(toSETDESC);
      // Seven places, so that index 6 exists; the description then sits where a fully parsed
      // constraint has it.
      constraint->SetNumArguments(ConstraintArgDescription + 1);
      SetOwnedArgument(constraint.get(), ConstraintArgDescription, ParseOptionValue());
    } else {
      RaiseExpected(u"AS, DESCRIPTION");
    }
  } else if (Verb == toRENAME) {
    SkipKeyword(u"TO");
    AddOwnedArgument(constraint.get(), ParseConstraintName());
  }
  CheckTreeDepth(constraint.get());
  return constraint.release();
}

// ---- Table options --------------------------------------------------------------------------------------------

void TWYVExprParser::ParseTableOptions(TWYVExprToken* Statement) {
  // Must run after the table body, when the statement has four places. Each option appends its
  // place whether written or not, so the order of these calls is both the required order in the
  // text and the layout: 4 + 14 gives the eighteen places.
  AddOwnedArgument(Statement, ParseOptionValueAfter(u"DESCRIPTION"));
  AddOwnedArgument(Statement, ParseOptionValueAfter(u"VERSION"));
  AddOwnedArgument(Statement, ParseSwitch(u"READONLY", u"READWRITE"));
  AddOwnedArgument(Statement, ParseSwitch(u"ENCRYPTED", u"UNENCRYPTED"));
  if (AcceptKeyword(u"INDEX")) {
    SkipKeyword(u"PAGE");
    SkipKeyword(u"SIZE");
    AddOwnedArgument(Statement, ParseOptionValue());
  } else {
    Statement->AddArgument(nullptr);
  }
  if (AcceptKeyword(u"BLOB")) {
    SkipKeyword(u"BLOCK");
    SkipKeyword(u"SIZE");
    AddOwnedArgument(Statement, ParseOptionValue());
  } else {
    Statement->AddArgument(nullptr);
  }

  // PUBLISH is consumed before the next word tells which option it starts, so both values are held
  // here and appended together afterwards. PUBLISH COMPRESSION alone thus gives nullptr at [10]
  // and its value at [11]. The owners free a first value if the second raises.
  TWYVTokenTreeOwner publishBlock;
  TWYVTokenTreeOwner publishCompression;
  if (AcceptKeyword(u"PUBLISH")) {
    if (AcceptKeyword(u"BLOCK")) {
      SkipKeyword(u"SIZE");
      publishBlock.reset(ParseOptionValue());
      if (AcceptKeyword(u"PUBLISH")) {
        SkipKeyword(u"COMPRESSION");
        publishCompression.reset(ParseOptionValue());
      }
    } else if (AcceptKeyword(u"COMPRESSION")) {
      publishCompression.reset(ParseOptionValue());
    } else {
      RaiseExpected(u"BLOCK, COMPRESSION");
    }
  }
  AddOwnedArgument(Statement, publishBlock.release());
  AddOwnedArgument(Statement, publishCompression.release());

  // The MAX options may come in any order, so each value is held under its index in MaxKinds until
  // all are read.
  std::array<TWYVTokenTreeOwner, std::size(MaxKinds)> buffers;
  int32_t set = 0;
  while (set < int32_t(buffers.size()) && AcceptKeyword(u"MAX")) {
    size_t kind = 0;
    while (kind < buffers.size() && !(buffers[kind] == nullptr && IsKeyword(MaxKinds[kind]))) ++kind;
    // Kinds already set are passed over in the search, so a repeated one ends here too: a second
    // MAX INDEX after a first raises with ROW, the first kind still unset. Fewer than four are set
    // inside the loop, so the search for an unset one ends within the array.
    if (kind == buffers.size()) {
      size_t unset = 0;
      while (buffers[unset] != nullptr) ++unset;
      RaiseExpected(MaxKinds[unset]);
    }
    NextToken();
    SkipKeyword(u"BUFFER");
    SkipKeyword(u"SIZE");
    buffers[kind].reset(ParseOptionValue());
    ++set;
  }
  // Appends in MaxKinds order, not written order. With MAX BLOB given before MAX ROW, [12] holds
  // the row size, [14] the blob size, and [13] and [15] are nullptr.
  for (TWYVTokenTreeOwner& buffer : buffers) AddOwnedArgument(Statement, buffer.release());

  AddOwnedArgument(Statement, ParseOptionValueAfter(u"ATTRIBUTES"));
  AddOwnedArgument(Statement, ParseNoBackupFiles());
}

}  // namespace wyv
