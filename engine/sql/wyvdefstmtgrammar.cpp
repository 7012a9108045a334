// The definition statements of TWYVExprParser: CREATE, ALTER, DROP and
// RENAME with the object-kind dispatch, and the bodies of databases, users,
// roles, modules, word generators, migrators, text filters, views, indexes
// and text indexes, DROP and RENAME. Jobs, triggers, functions, procedures
// and stores are wyvroutinestmtgrammar.cpp, tables wyvtablestmtgrammar.cpp.
//
// A statement is a ttDYNSTATEMENT whose operator is the verb and whose
// TokenID is the object kind (the numbers ENABLE, DISABLE and RESET share):
//   1 DATABASE  2 FUNCTION  3 INDEX  4 JOB  5 STORE  6 MIGRATOR  7 PROCEDURE
//   8 ROLE  9 TABLE  10 TEXT FILTER  11 TEXT INDEX  12 TRIGGER  13 USER
//   14 VIEW  15 WORD GENERATOR  16 MODULE
// It is made at the word after the kind keywords, so that its line and
// column are those of the object's name (CREATE WORD GENERATOR: at
// GENERATOR). Places are fixed, an absent clause nil. A rule that raises
// frees what it built.
#include <string>

#include "engine/foundation/values/wyvtype.h"
#include "engine/sql/wyvexprparser.h"
#include "engine/sql/wyvstatementkinds.h"
#include "engine/sql/wyvtokenowner.h"

namespace wyv {

namespace {

// These lists serve just the error raised when no kind keyword matches. The branches of
// ParseDefinitionKind decide what is accepted and do not consult them, so a new kind needs both
// its branch and its word here.
constexpr char16_t SCreateKinds[] =
    u"DATABASE, USER, ROLE, MODULE, TEXT FILTER, WORD GENERATOR, JOB, TABLE, TEMPORARY, VIEW, INDEX, TEXT INDEX, "
    u"TRIGGER, FUNCTION, PROCEDURE, STORE";
constexpr char16_t SAlterKinds[] =
    u"DATABASE, USER, ROLE, MODULE, TEXT FILTER, WORD GENERATOR, JOB, TABLE, VIEW, INDEX, TRIGGER, FUNCTION, "
    u"PROCEDURE, STORE";
constexpr char16_t SRenameKinds[] =
    u"DATABASE, USER, ROLE, MODULE, TEXT FILTER, WORD GENERATOR, JOB, TABLE, VIEW, INDEX, TRIGGER, FUNCTION, "
    u"PROCEDURE, STORE, FILE";

// CREATE and ALTER share their body rules, and the verb kept as the statement's operator is what
// lets a body tell which of the two it is reading.
bool IsCreate(const TWYVExprToken* Statement) { return Statement->TokenOperator() == toCREATE; }

}  // namespace

// ---- Verbs ------------------------------------------------------------------------------------------

TWYVExprToken* TWYVExprParser::ParseDefinitionKind(TWYVTokenOperator Verb, bool& Temporary) {
  // Cleared first, so that the CREATE TEMPORARY branch alone hands back true.
  Temporary = false;
  const bool create = Verb == toCREATE;
  const bool alter = Verb == toALTER;
  int32_t kind = -1;
  bool atGenerator = false;
  if (AcceptKeyword(u"DATABASE")) {
    kind = kindDatabase;
  } else if (AcceptKeyword(u"USER")) {
    kind = kindUser;
  } else if (AcceptKeyword(u"ROLE")) {
    kind = kindRole;
  } else if (AcceptKeyword(u"JOB")) {
    kind = kindJob;
  } else if (AcceptKeyword(u"MODULE")) {
    kind = kindModule;
  } else if (!create && !alter && AcceptKeyword(u"TEXT")) {
    // For DROP and RENAME the word TEXT leads to a text filter and nothing else, so INDEX is not
    // tried after it. CREATE and ALTER have branches of their own that choose between the two
    // kinds.
    SkipKeyword(u"FILTER");
    kind = kindTextFilter;
  } else if (alter && AcceptKeyword(u"TEXT")) {
    if (AcceptKeyword(u"INDEX")) {
      kind = kindTextIndex;
    } else if (AcceptKeyword(u"FILTER")) {
      kind = kindTextFilter;
    } else {
      RaiseExpected(u"INDEX, FILTER");
    }
  } else if (AcceptKeyword(u"WORD")) {
    // This checks the word without moving past it, which is why the other verbs call NextToken
    // just below. CREATE puts that step off until the statement token exists, because a token
    // takes its line and column from the current word.
    ExpectKeyword(u"GENERATOR");
    kind = kindWordGenerator;
    atGenerator = create;
    if (!create) NextToken();
  } else if (AcceptKeyword(u"MIGRATOR")) {
    kind = kindMigrator;
  } else if (create && AcceptKeyword(u"TEMPORARY")) {
    SkipKeyword(u"TABLE");
    kind = kindTable;
    // The kind stays that of a table. The flag travels beside it through ParseCreateStatement to
    // ParseDefinitionBody, which marks the table's name with it.
    Temporary = true;
  } else if (AcceptKeyword(u"TABLE")) {
    kind = kindTable;
  } else if (AcceptKeyword(u"VIEW")) {
    kind = kindView;
  } else if (AcceptKeyword(u"INDEX")) {
    kind = kindIndex;
  } else if (create && AcceptKeyword(u"TEXT")) {
    if (AcceptKeyword(u"INDEX")) {
      kind = kindTextIndex;
    } else if (AcceptKeyword(u"FILTER")) {
      kind = kindTextFilter;
    } else {
      RaiseExpected(u"INDEX, FILTER");
    }
  } else if (AcceptKeyword(u"TRIGGER")) {
    kind = kindTrigger;
  } else if (AcceptKeyword(u"FUNCTION")) {
    kind = kindFunction;
  } else if (AcceptKeyword(u"PROCEDURE")) {
    kind = kindProcedure;
  } else if (AcceptKeyword(u"STORE")) {
    kind = kindStore;
  } else if (Verb == toRENAME && AcceptKeyword(u"FILE")) {
    kind = kindFile;
  } else {
    // DROP has no list of its own and reports the one for ALTER.
    RaiseExpected(create ? SCreateKinds : Verb == toRENAME ? SRenameKinds : SAlterKinds);
  }
  // The owner is needed even for these few lines: the NextToken for CREATE WORD GENERATOR may
  // raise on bad text, and the token would otherwise be lost.
  TWYVTokenTreeOwner statement(NewToken(ttDYNSTATEMENT, Verb));
  statement->SetTokenID(kind);
  if (atGenerator) NextToken();
  return statement.release();
}

// Steps over the verb, lets ParseDefinitionKind make the statement token, then has the body rule
// append the arguments to it. The depth is checked once the whole tree hangs together, and the
// tree is released to the caller last, so a failure at any earlier step frees it.
TWYVExprToken* TWYVExprParser::ParseCreateStatement(TWYVParseOptions Options) {
  NextToken();
  bool temporary = false;
  TWYVTokenTreeOwner statement(ParseDefinitionKind(toCREATE, temporary));
  ParseDefinitionBody(statement.get(), Options, temporary);
  CheckTreeDepth(statement.get());
  return statement.release();
}

// Follows the same path as CREATE. The temporary flag is needed just to satisfy
// ParseDefinitionKind, which accepts TEMPORARY for CREATE alone, so the body is given a plain
// false.
TWYVExprToken* TWYVExprParser::ParseAlterStatement(TWYVParseOptions Options) {
  NextToken();
  bool temporary = false;
  TWYVTokenTreeOwner statement(ParseDefinitionKind(toALTER, temporary));
  ParseDefinitionBody(statement.get(), Options, false);
  CheckTreeDepth(statement.get());
  return statement.release();
}

// The kind is read as for the other verbs, but the body comes from ParseDropBody, since a dropped
// object has a name and at most a few clauses instead of a definition.
TWYVExprToken* TWYVExprParser::ParseDropStatement(TWYVParseOptions Options) {
  NextToken();
  bool temporary = false;
  TWYVTokenTreeOwner statement(ParseDefinitionKind(toDROP, temporary));
  ParseDropBody(statement.get(), Options);
  CheckTreeDepth(statement.get());
  return statement.release();
}

TWYVExprToken* TWYVExprParser::ParseRenameStatement(TWYVParseOptions Options) {
  NextToken();
  bool temporary = false;
  TWYVTokenTreeOwner statement(ParseDefinitionKind(toRENAME, temporary));
  // kindFile serves as a signal between ParseDefinitionKind and this test. The token carrying it
  // is freed here, because ParseRenameFileBody returns a complete statement to be handed on in its
  // place.
  if (statement->TokenID() == kindFile) {
    // RENAME FILE is a statement of its own, made at the file name too.
    statement.reset();
    return ParseRenameFileBody();
  }
  ParseRenameBody(statement.get(), Options);
  CheckTreeDepth(statement.get());
  return statement.release();
}

// Dispatches on the TokenID that ParseDefinitionKind stored. Each body appends to Statement in a
// fixed order, so adding, moving or leaving out one AddOwnedArgument shifts the places of all that
// follow. Temporary matters to tables alone.
void TWYVExprParser::ParseDefinitionBody(TWYVExprToken* Statement, TWYVParseOptions Options, bool Temporary) {
  switch (Statement->TokenID()) {
    case kindDatabase: ParseDatabaseDefinition(Statement); break;
    case kindUser: ParseUserDefinition(Statement); break;
    case kindRole: ParseRoleDefinition(Statement); break;
    case kindJob: ParseJobDefinition(Statement, Options); break;
    case kindModule: ParseModuleDefinition(Statement); break;
    case kindWordGenerator: ParseWordGeneratorDefinition(Statement); break;
    case kindMigrator: ParseMigratorDefinition(Statement); break;
    case kindTextFilter: ParseTextFilterDefinition(Statement); break;
    case kindView: ParseViewDefinition(Statement, Options); break;
    case kindIndex: ParseIndexDefinition(Statement, Options); break;
    case kindTextIndex: ParseTextIndexDefinition(Statement, Options); break;
    case kindTrigger: ParseTriggerDefinition(Statement, Options); break;
    case kindFunction: ParseFunctionDefinition(Statement, Options); break;
    case kindProcedure: ParseProcedureDefinition(Statement, Options); break;
    case kindStore: ParseStoreDefinition(Statement); break;
    case kindTable: {
      // The table's name is read with the schema qualifier option taken out of Options, while the
      // definition or alteration rules below receive Options unchanged.
      TWYVExprToken* name = ParseTableObjectName(WithoutParseOption(Options, poAllowSchemaQualifier), u"");
      AddOwnedArgument(Statement, name);
      // The raw pointer is still good here, as the statement now owns the name and keeps it alive.
      // A TokenID of 1 on the name, not on the statement, is the mark of a temporary table.
      if (Temporary) name->SetTokenID(1);
      if (IsCreate(Statement)) {
        ParseTableDefinition(Statement, Options);
      } else {
        ParseTableAlterations(Statement, Options);
      }
      ParseTableOptions(Statement);
      break;
    }
    default: break;
  }
}

// ---- CREATE and ALTER bodies ---------------------------------------------------------------------------

void TWYVExprParser::ParseDatabaseDefinition(TWYVExprToken* Statement) {
  // CREATE names PATH or IN MEMORY. ALTER may name neither (the database
  // stays where it is); its IN MEMORY is then told apart by a marker in
  // place [5].
  AddOwnedArgument(Statement, ParseDatabaseName());
  // Holds the IN MEMORY token until the end of the rule. For ALTER it becomes the sixth argument;
  // for CREATE it is freed on return, because there an empty place [1] already means in memory.
  TWYVTokenTreeOwner inMemory;
  if (AcceptKeyword(u"PATH")) {
    AddOwnedArgument(Statement, ParseOptionValue());
  } else {
    // CREATE without PATH comes in here whatever the next word is, so IN MEMORY is its only other
    // form. ALTER comes in just when it sees IN, and otherwise leaves the words to the clauses
    // below.
    if (IsCreate(Statement) || IsKeyword(u"IN")) {
      inMemory.reset(NewToken(ttCLAUSE, toNONE));
      SkipKeyword(u"IN");
      SkipKeyword(u"MEMORY");
    }
    // Keeps the place of the path, so that encryption stays at [2], the description at [3] and the
    // attributes at [4] with or without PATH.
    Statement->AddArgument(nullptr);
  }
  TWYVExprToken* encrypted = ParseSwitch(u"ENCRYPTED", u"UNENCRYPTED");
  AddOwnedArgument(Statement, encrypted);
  // CATALOG belongs to ENCRYPTED or UNENCRYPTED and is read only after one of them was found. A
  // nil switch means that the statement said neither.
  if (encrypted != nullptr) SkipKeyword(u"CATALOG");
  AddOwnedArgument(Statement, ParseOptionValueAfter(u"DESCRIPTION"));
  AddOwnedArgument(Statement, ParseOptionValueAfter(u"ATTRIBUTES"));
  if (!IsCreate(Statement) && inMemory != nullptr) AddOwnedArgument(Statement, inMemory.release());
}

void TWYVExprParser::ParseUserDefinition(TWYVExprToken* Statement) {
  AddOwnedArgument(Statement, ParseUserName());
  SkipKeyword(u"PASSWORD");
  AddOwnedArgument(Statement, ParseOptionValue());
  AddOwnedArgument(Statement, ParseOptionValueAfter(u"DESCRIPTION"));
  AddOwnedArgument(Statement, ParseOptionValueAfter(u"ATTRIBUTES"));
}

void TWYVExprParser::ParseRoleDefinition(TWYVExprToken* Statement) {
  AddOwnedArgument(Statement, ParseRoleName());
  AddOwnedArgument(Statement, ParseOptionValueAfter(u"DESCRIPTION"));
  AddOwnedArgument(Statement, ParseOptionValueAfter(u"ATTRIBUTES"));
}

void TWYVExprParser::ParseModuleDefinition(TWYVExprToken* Statement) {
  AddOwnedArgument(Statement, ParseModuleName());
  SkipKeyword(u"PATH");
  AddOwnedArgument(Statement, ParseOptionValue());
  AddOwnedArgument(Statement, ParseOptionValueAfter(u"DESCRIPTION"));
}

void TWYVExprParser::ParseWordGeneratorDefinition(TWYVExprToken* Statement) {
  AddOwnedArgument(Statement, ParseWordGeneratorName());
  if (IsCreate(Statement)) {
    SkipKeyword(u"MODULE");
    AddOwnedArgument(Statement, ParseModuleName());
  } else {
    // ALTER has no MODULE clause. The nil holds place [1], which keeps the description at [2] for
    // both verbs.
    Statement->AddArgument(nullptr);
  }
  AddOwnedArgument(Statement, ParseOptionValueAfter(u"DESCRIPTION"));
}

void TWYVExprParser::ParseMigratorDefinition(TWYVExprToken* Statement) {
  AddOwnedArgument(Statement, ParseMigratorName());
  if (IsCreate(Statement)) {
    SkipKeyword(u"MODULE");
    AddOwnedArgument(Statement, ParseModuleName());
  } else {
    // As for word generators, ALTER leaves the module's place empty instead of moving the
    // description forward.
    Statement->AddArgument(nullptr);
  }
  AddOwnedArgument(Statement, ParseOptionValueAfter(u"DESCRIPTION"));
}

void TWYVExprParser::ParseTextFilterDefinition(TWYVExprToken* Statement) {
  AddOwnedArgument(Statement, ParseTextFilterName());
  if (IsCreate(Statement)) {
    SkipKeyword(u"TYPE");
    AddOwnedArgument(Statement, ParseOptionValue());
    SkipKeyword(u"MODULE");
    AddOwnedArgument(Statement, ParseModuleName());
  } else {
    // Two nils stand for the type and the module, which only CREATE names, so the description is
    // at [3] either way.
    Statement->AddArgument(nullptr);
    Statement->AddArgument(nullptr);
  }
  AddOwnedArgument(Statement, ParseOptionValueAfter(u"DESCRIPTION"));
}

void TWYVExprParser::ParseViewDefinition(TWYVExprToken* Statement, TWYVParseOptions Options) {
  AddOwnedArgument(Statement, ParseViewName());
  SkipKeyword(u"AS");
  // The view is stored as the text of its query.
  BeginLiteral();
  // Parameters and database qualifiers are switched off for the query even where the enclosing
  // statement may use them. BeginLiteral and EndLiteral must enclose exactly this call: starting
  // earlier would take AS into the stored text, and ending later would take in the WITH CHECK
  // OPTION clause.
  AddOwnedArgument(Statement, ParseQuery(Options & ~MakeParseOptions({poAllowParameters, poAllowDatabaseQualifier})));
  std::u16string text;
  EndLiteral(text);
  // The statement keeps the query twice, as a tree in place [1] and as text in its own constant.
  Statement->SetTokenConstant(text);
  TWYVExprToken* check = ParseSwitch(u"WITH", u"WITHOUT");
  AddOwnedArgument(Statement, check);
  if (check != nullptr) {
    SkipKeyword(u"CHECK");
    SkipKeyword(u"OPTION");
  }
  AddOwnedArgument(Statement, ParseOptionValueAfter(u"DESCRIPTION"));
  AddOwnedArgument(Statement, ParseOptionValueAfter(u"VERSION"));
  AddOwnedArgument(Statement, ParseOptionValueAfter(u"ATTRIBUTES"));
}

TWYVExprToken* TWYVExprParser::ParseNoBackupFiles() {
  if (!IsKeyword(u"NO")) return nullptr;
  // The constant is made before NextToken so that it stands at the word NO. The absence of the
  // clause is a nil, not a FALSE constant, which callers can add directly as an empty place.
  TWYVTokenTreeOwner value(NewConstant(tcBoolean, u"TRUE"));
  NextToken();
  SkipKeyword(u"BACKUP");
  SkipKeyword(u"FILES");
  return value.release();
}

void TWYVExprParser::ParseIndexDefinition(TWYVExprToken* Statement, TWYVParseOptions Options) {
  AddOwnedArgument(Statement, ParseIndexName());
  SkipKeyword(u"ON");
  AddOwnedArgument(Statement, ParseTableObjectName(WithoutParseOption(Options, poAllowSchemaQualifier), u""));
  // The list is handed to the statement while still empty and filled afterwards through the raw
  // pointer, so a column that fails to parse leaves nothing unowned.
  TWYVExprToken* columns = NewToken(ttCLAUSE, toNONE);
  AddOwnedArgument(Statement, columns);
  SkipChar(u'(');
  do {
    TWYVExprToken* column = ParseColumnName();
    AddOwnedArgument(columns, column);
    // A column reference keeps an element index in place [0], its collation in [1] and its
    // direction in [2], as WriteColumnClauses of the builder reads them. The nil fills the index
    // place before the collation clause is added.
    column->AddArgument(nullptr);
    ParseCollationClause(column, ParseOptionBit(poAllowDirection));
  } while (AcceptChar(u','));
  SkipChar(u')');
  AddOwnedArgument(Statement, ParseOptionValueAfter(u"DESCRIPTION"));
  // Places [4] to [6] hold the word length, filter column and word generator of a text index.
  // Leaving them empty here keeps the NO BACKUP FILES value at [7] for both kinds of index.
  for (int32_t place = 4; place <= 6; ++place) Statement->AddArgument(nullptr);
  AddOwnedArgument(Statement, ParseNoBackupFiles());
}

void TWYVExprParser::ParseTextIndexDefinition(TWYVExprToken* Statement, TWYVParseOptions Options) {
  AddOwnedArgument(Statement, ParseIndexName());
  SkipKeyword(u"ON");
  AddOwnedArgument(Statement, ParseTableObjectName(WithoutParseOption(Options, poAllowSchemaQualifier), u""));
  TWYVExprToken* columns = NewToken(ttCLAUSE, toNONE);
  AddOwnedArgument(Statement, columns);
  SkipChar(u'(');
  // A text index covers exactly one column, so there is no loop, and the 0 passed to
  // ParseCollationClause leaves out the direction option that an ordinary index column has.
  TWYVExprToken* column = ParseColumnName();
  AddOwnedArgument(columns, column);
  column->AddArgument(nullptr);
  ParseCollationClause(column, 0);
  SkipChar(u')');
  AddOwnedArgument(Statement, ParseOptionValueAfter(u"DESCRIPTION"));
  // Each of the three optional clauses adds either its value or a nil, and they are tried in this
  // one order: INDEXED WORD LENGTH for [4], FILTER TYPE COLUMN for [5], WORD GENERATOR for [6].
  if (AcceptKeyword(u"INDEXED")) {
    SkipKeyword(u"WORD");
    SkipKeyword(u"LENGTH");
    AddOwnedArgument(Statement, ParseOptionValue());
  } else {
    Statement->AddArgument(nullptr);
  }
  if (AcceptKeyword(u"FILTER")) {
    SkipKeyword(u"TYPE");
    SkipKeyword(u"COLUMN");
    AddOwnedArgument(Statement, ParseColumnName());
  } else {
    Statement->AddArgument(nullptr);
  }
  if (AcceptKeyword(u"WORD")) {
    SkipKeyword(u"GENERATOR");
    AddOwnedArgument(Statement, ParseWordGeneratorName());
  } else {
    Statement->AddArgument(nullptr);
  }
  AddOwnedArgument(Statement, ParseNoBackupFiles());
}

// ---- DROP and RENAME -------------------------------------------------------------------------------------

TWYVExprToken* TWYVExprParser::ParseKindName(int32_t Kind, TWYVParseOptions Options) {
  // Reads one name by the rule of its kind. ParseRenameBody calls it for the old and the new name
  // alike, so both follow the same syntax. A kind without a case of its own is read as a file
  // name.
  switch (Kind) {
    case kindDatabase: return ParseDatabaseName();
    case kindFunction: return ParseFunctionName();
    case kindIndex:
    case kindTextIndex: return ParseIndexName();
    case kindJob: return ParseJobName();
    case kindStore: return ParseStoreName();
    case kindMigrator: return ParseMigratorName();
    case kindProcedure: return ParseProcedureName();
    case kindRole: return ParseRoleName();
    case kindTable: return ParseTableObjectName(Options, u"");
    case kindTextFilter: return ParseTextFilterName();
    case kindTrigger: return ParseTriggerName();
    case kindUser: return ParseUserName();
    case kindView: return ParseViewName();
    case kindWordGenerator: return ParseWordGeneratorName();
    case kindModule: return ParseModuleName();
    default: return ParseFileName();
  }
}

void TWYVExprParser::ParseDropBody(TWYVExprToken* Statement, TWYVParseOptions Options) {
  const int32_t kind = Statement->TokenID();
  AddOwnedArgument(Statement, ParseKindName(kind, Options));
  const TWYVParseOptions tableOptions = WithoutParseOption(Options, poAllowSchemaQualifier);
  // Databases and stores may be dropped with KEEP CONTENTS. Place [1] is filled in either case,
  // with nil when KEEP is absent.
  if (kind == kindDatabase || kind == kindStore) {
    TWYVExprToken* keep = ParseMarker(u"KEEP");
    AddOwnedArgument(Statement, keep);
    if (keep != nullptr) SkipKeyword(u"CONTENTS");
  } else if (kind == kindIndex) {
    SkipKeyword(u"FROM");
    AddOwnedArgument(Statement, ParseTableObjectName(tableOptions, u""));
    // DROP INDEX pads with five nils so that its places match those of CREATE INDEX: the name at
    // [0], the table at [1] and NO BACKUP FILES at [7].
    for (int32_t place = 2; place <= 6; ++place) Statement->AddArgument(nullptr);
    AddOwnedArgument(Statement, ParseNoBackupFiles());
  } else if (kind == kindTrigger) {
    SkipKeyword(u"FROM");
    // For a trigger the table stands at [2], with [1] left empty. ParseRenameBody keeps the same
    // gap.
    Statement->AddArgument(nullptr);
    AddOwnedArgument(Statement, ParseTableObjectName(tableOptions, u""));
  }
}

void TWYVExprParser::ParseRenameBody(TWYVExprToken* Statement, TWYVParseOptions Options) {
  const int32_t kind = Statement->TokenID();
  AddOwnedArgument(Statement, ParseKindName(kind, Options));
  const TWYVParseOptions tableOptions = WithoutParseOption(Options, poAllowSchemaQualifier);
  if (kind == kindIndex || kind == kindTrigger) {
    SkipKeyword(u"ON");
    // The place of the new name therefore depends on the kind: [1] for most objects, [2] for an
    // index after its table, and [3] for a trigger after the empty place and its table.
    if (kind == kindTrigger) Statement->AddArgument(nullptr);
    AddOwnedArgument(Statement, ParseTableObjectName(tableOptions, u""));
  }
  SkipKeyword(u"TO");
  AddOwnedArgument(Statement, ParseKindName(kind, Options));
}

}  // namespace wyv
