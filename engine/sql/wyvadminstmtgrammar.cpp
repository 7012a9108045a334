// The administration and maintenance statements of TWYVExprParser:
// privileges and roles, backups and restores, saved and loaded updates,
// publishing, comparing and migrating databases, the session's stores,
// import and export, table maintenance, switching triggers and jobs, server
// sessions and store files.
//
// Each gives one ttDYNSTATEMENT made at its leading keyword (DELETE FILE at
// FILE, RENAME FILE at the file name, as the statements they share a verb
// with), whose operator names the statement and whose places are fixed: an
// absent clause is nil, a keyword-only option an empty clause (a marker) or
// a TRUE constant where the statement takes presence flags. A TABLES list
// names tables without qualifiers, in the statement's database unless
// named. Whether objects exist and the session may act is decided when the
// statement runs. A rule that raises frees what it built.
#include <initializer_list>
#include <string>

#include "engine/foundation/values/wyvtype.h"
#include "engine/sql/wyvexprparser.h"
#include "engine/sql/wyvtokenowner.h"

namespace wyv {

namespace {

// Words that make GRANT or REVOKE a privilege statement when one of them directly follows the
// verb; other first words lead to the role form. ParseGrantOrRevoke tests only that first word, so
// a privilege that can start the list has to appear here too, or its statement would be read as a
// list of role names.
constexpr std::u16string_view PrivilegeStarts[] = {u"ALL",    u"SELECT",   u"INSERT", u"UPDATE",
                                                   u"DELETE", u"CREATE",   u"ALTER",  u"DROP",
                                                   u"MAINTAIN", u"BACKUP", u"RESTORE", u"EXECUTE"};
// Raised by both BACKUP and RESTORE when ONLY follows INCLUDE CATALOG in a statement that already
// has a TABLES list.
constexpr char16_t SOnlyWithTables[] =
    u"the ONLY clause can only be specified when the TABLES clause is not specified";

// A TRUE constant at Word when Word is current (and moves on), else nil.
TWYVExprToken* PresenceFlag(TWYVExprParser& Parser, std::u16string_view Word) {
  // Nothing is consumed when Word is absent, so the caller can go on to test the next optional
  // clause at the same token.
  if (!Parser.IsKeyword(Word)) return nullptr;
  // The constant is made before NextToken, while Word is still the current token, and the owner
  // holds it so that it is freed if moving on raises.
  TWYVTokenTreeOwner flag(Parser.NewConstant(tcBoolean, u"TRUE"));
  Parser.NextToken();
  return flag.release();
}

// A marker for Word followed by the words Rest, or nil when Word is absent.
TWYVExprToken* PhraseMarker(TWYVExprParser& Parser, std::u16string_view Word,
                            std::initializer_list<std::u16string_view> Rest) {
  // ParseMarker tests for Word and moves past it, so the words in Rest are looked for only once
  // the phrase has begun. For IF NOT EMPTY, Word is IF and Rest holds NOT and EMPTY; the single
  // marker stands for the whole phrase.
  TWYVTokenTreeOwner marker(Parser.ParseMarker(Word));
  if (marker != nullptr) {
    for (const std::u16string_view word : Rest) Parser.SkipKeyword(word);
  }
  return marker.release();
}

// A new statement at the leading keyword, which is then passed.
TWYVExprToken* NewStatement(TWYVExprParser& Parser, TWYVTokenOperator Operator) {
  // The token must be made before NextToken so that it belongs to the leading keyword. The caller
  // takes ownership of the result and should put it in an owner at once, before parsing anything
  // that may raise.
  TWYVTokenTreeOwner statement(Parser.NewToken(ttDYNSTATEMENT, Operator));
  Parser.NextToken();
  return statement.release();
}

}  // namespace

// ---- Shared parts ------------------------------------------------------------------------------------

TWYVExprToken* TWYVExprParser::ParseTablesList(TWYVParseOptions Options, std::u16string_view DefaultDatabase) {
  // Returns nil without moving when TABLES is absent, which callers store as an empty place. Once
  // TABLES is read, at least one name is parsed, so a list that is returned has one or more
  // arguments. DefaultDatabase is the database named by the statement itself.
  if (!IsKeyword(u"TABLES")) return nullptr;
  TWYVTokenTreeOwner list(NewToken(ttCLAUSE, toNONE));
  NextToken();
  do {
    AddOwnedArgument(list.get(), ParseTableObjectName(Options, DefaultDatabase));
  } while (AcceptChar(u','));
  return list.release();
}

// Parses the USING list of parameter values shared by MIGRATE DATABASE and SET MIGRATOR. Without
// USING the result is a clause with no arguments, not nil, so code that reads this place can loop
// over it without a nil test.
TWYVExprToken* TWYVExprParser::ParseAssignments() {
  // Each assignment: LeftToken the parameter, RightToken its value.
  TWYVTokenTreeOwner list(NewToken(ttCLAUSE, toNONE));
  if (!AcceptKeyword(u"USING")) return list.release();
  do {
    // The assignment is handed to the list before its two sides are parsed, so an error in the
    // parameter name or the value frees the half-built pair together with the list.
    TWYVExprToken* assignment = NewToken(ttCLAUSE, toNONE);
    AddOwnedArgument(list.get(), assignment);
    assignment->SetLeftToken(ParseParameterName());
    SkipChar(u'=');
    assignment->SetRightToken(ParseOptionValue());
  } while (AcceptChar(u','));
  return list.release();
}

// ---- Privileges and roles --------------------------------------------------------------------------------

TWYVExprToken* TWYVExprParser::ParseGrantOrRevoke(bool Grant, TWYVParseOptions Options) {
  // The operator given here is provisional: it is replaced by the roles or the privileges operator
  // as soon as the first word has shown which form this is.
  TWYVTokenTreeOwner statement(NewStatement(*this, Grant ? toGRANT : toREVOKE));
  // The one word that differs between the two verbs: GRANT names its receivers after TO, REVOKE
  // after FROM. Both forms below use it.
  const std::u16string_view direction = Grant ? u"TO" : u"FROM";
  bool privileges = false;
  for (const std::u16string_view word : PrivilegeStarts) privileges = privileges || IsKeyword(word);

  // Role form, with places [0] roles and [1] users. GRANT clerks TO ann comes here because clerks
  // is not in PrivilegeStarts, while GRANT SELECT ON TABLE t TO ann goes on to the privilege form
  // below.
  if (!privileges) {
    statement->SetTokenOperator(Grant ? toGRANTROLES : toREVOKEROLES);
    // A raw pointer is enough here and for the other lists in this method: each list is attached
    // to the statement before it is filled, and the statement's owner frees it if a name fails to
    // parse.
    TWYVExprToken* roles = NewToken(ttCLAUSE, toNONE);
    AddOwnedArgument(statement.get(), roles);
    do {
      AddOwnedArgument(roles, ParseRoleName());
    } while (AcceptChar(u','));
    SkipKeyword(direction);
    TWYVExprToken* users = NewToken(ttCLAUSE, toNONE);
    AddOwnedArgument(statement.get(), users);
    do {
      AddOwnedArgument(users, ParseUserName());
    } while (AcceptChar(u','));
    // The depth is checked while the owner still holds the tree, so a raise here frees it; release
    // comes last and passes ownership to the caller. The other rules end in the same order.
    CheckTreeDepth(statement.get());
  return statement.release();
  }

  // Privilege form, with places [0] privileges, [1] the object and [2] grantees. The grantees are
  // read with ParseAuthorizationName, where the role form uses ParseUserName.
  statement->SetTokenOperator(Grant ? toGRANTPRIVILEGES : toREVOKEPRIVILEGES);
  TWYVExprToken* list = NewToken(ttCLAUSE, toNONE);
  AddOwnedArgument(statement.get(), list);
  // ALL stands alone: it becomes a single ttPRIVILEGE token named ALL, and no comma list is read
  // after it. Other privileges go through ParsePrivilege one at a time.
  if (IsKeyword(u"ALL")) {
    TWYVExprToken* all = NewToken(ttPRIVILEGE, toNONE);
    AddOwnedArgument(list, all);
    all->SetName(u"ALL");
    NextToken();
    SkipKeyword(u"PRIVILEGES");
  } else {
    do {
      AddOwnedArgument(list, ParsePrivilege());
    } while (AcceptChar(u','));
  }
  SkipKeyword(u"ON");
  // The chosen object keyword is consumed and not recorded on the statement, so the kind of object
  // has to be told from the name token that its branch adds at place [1].
  if (AcceptKeyword(u"DATABASE")) {
    AddOwnedArgument(statement.get(), ParseDatabaseName());
  } else if (AcceptKeyword(u"STORE")) {
    AddOwnedArgument(statement.get(), ParseStoreName());
  } else if (AcceptKeyword(u"TABLE")) {
    // The schema qualifier option is taken out for this name, whatever the caller allowed. The
    // table maintenance statements do the same, while IMPORT, EXPORT and the trigger switches pass
    // their options on unchanged.
    AddOwnedArgument(statement.get(), ParseTableObjectName(WithoutParseOption(Options, poAllowSchemaQualifier), u""));
  } else if (AcceptKeyword(u"VIEW")) {
    AddOwnedArgument(statement.get(), ParseViewName());
  } else if (AcceptKeyword(u"PROCEDURE")) {
    AddOwnedArgument(statement.get(), ParseProcedureName());
  } else if (AcceptKeyword(u"FUNCTION")) {
    AddOwnedArgument(statement.get(), ParseFunctionName());
  } else {
    RaiseExpected(u"DATABASE, STORE, TABLE, VIEW, PROCEDURE, FUNCTION");
  }
  SkipKeyword(direction);
  TWYVExprToken* grantees = NewToken(ttCLAUSE, toNONE);
  AddOwnedArgument(statement.get(), grantees);
  do {
    AddOwnedArgument(grantees, ParseAuthorizationName());
  } while (AcceptChar(u','));
  CheckTreeDepth(statement.get());
  return statement.release();
}

TWYVExprToken* TWYVExprParser::ParseGrantStatement(TWYVParseOptions Options) {
  return ParseGrantOrRevoke(true, Options);
}

TWYVExprToken* TWYVExprParser::ParseRevokeStatement(TWYVParseOptions Options) {
  return ParseGrantOrRevoke(false, Options);
}

// ---- Backups and updates ------------------------------------------------------------------------------------

TWYVExprToken* TWYVExprParser::ParseBackupStatement(TWYVParseOptions) {
  TWYVTokenTreeOwner statement(NewStatement(*this, toBACKUPDB));
  SkipKeyword(u"DATABASE");
  // The pointer is kept after the statement has taken the token over, because the database's name
  // becomes the default for names in the TABLES list. It stays valid as long as the statement
  // does.
  TWYVExprToken* database = ParseDatabaseName();
  AddOwnedArgument(statement.get(), database);
  SkipKeyword(u"AS");
  AddOwnedArgument(statement.get(), ParseBackupName());
  SkipKeyword(u"TO");
  SkipKeyword(u"STORE");
  AddOwnedArgument(statement.get(), ParseStoreName());
  TWYVExprToken* tables = ParseTablesList(0, database->Name());
  AddOwnedArgument(statement.get(), tables);
  AddOwnedArgument(statement.get(), ParseOptionValueAfter(u"DESCRIPTION"));
  AddOwnedArgument(statement.get(), ParseOptionValueAfter(u"COMPRESSION"));
  TWYVExprToken* include = PresenceFlag(*this, u"INCLUDE");
  AddOwnedArgument(statement.get(), include);
  // ONLY is looked for only after INCLUDE CATALOG, so without INCLUDE its place is nil. The place
  // is still added below, which keeps EXCLUDE at [8] in both cases.
  TWYVExprToken* only = nullptr;
  if (include != nullptr) {
    SkipKeyword(u"CATALOG");
    // Tested while ONLY is still the current token. TABLES together with INCLUDE CATALOG is
    // accepted; it is the further ONLY that raises.
    if (tables != nullptr && IsKeyword(u"ONLY")) RaiseInvalid(SOnlyWithTables);
    only = PresenceFlag(*this, u"ONLY");
  }
  AddOwnedArgument(statement.get(), only);
  TWYVExprToken* exclude = PresenceFlag(*this, u"EXCLUDE");
  AddOwnedArgument(statement.get(), exclude);
  if (exclude != nullptr) {
    SkipKeyword(u"PUBLISHED");
    SkipKeyword(u"UPDATES");
  }
  CheckTreeDepth(statement.get());
  return statement.release();
}

// Places: [0] database, [1] backup name, [2] store, [3] tables, [4] INCLUDE CATALOG, [5] ONLY, [6]
// RESET PUBLISHED TABLES. In contrast to EXCLUDE in BACKUP, RESET belongs to the INCLUDE clause
// and is not looked for without it.
TWYVExprToken* TWYVExprParser::ParseRestoreStatement(TWYVParseOptions) {
  TWYVTokenTreeOwner statement(NewStatement(*this, toRESTOREDB));
  SkipKeyword(u"DATABASE");
  TWYVExprToken* database = ParseDatabaseName();
  AddOwnedArgument(statement.get(), database);
  SkipKeyword(u"FROM");
  AddOwnedArgument(statement.get(), ParseBackupName());
  SkipKeyword(u"IN");
  SkipKeyword(u"STORE");
  AddOwnedArgument(statement.get(), ParseStoreName());
  TWYVExprToken* tables = ParseTablesList(0, database->Name());
  AddOwnedArgument(statement.get(), tables);
  TWYVExprToken* include = PresenceFlag(*this, u"INCLUDE");
  AddOwnedArgument(statement.get(), include);
  TWYVExprToken* only = nullptr;
  TWYVExprToken* reset = nullptr;
  if (include != nullptr) {
    SkipKeyword(u"CATALOG");
    if (tables != nullptr && IsKeyword(u"ONLY")) RaiseInvalid(SOnlyWithTables);
    only = PresenceFlag(*this, u"ONLY");
    AddOwnedArgument(statement.get(), only);
    reset = PresenceFlag(*this, u"RESET");
    AddOwnedArgument(statement.get(), reset);
    if (reset != nullptr) {
      SkipKeyword(u"PUBLISHED");
      SkipKeyword(u"TABLES");
    }
  } else {
    // Nil places for ONLY and RESET, so the statement has seven places with or without INCLUDE.
    statement->AddArgument(nullptr);
    statement->AddArgument(nullptr);
  }
  CheckTreeDepth(statement.get());
  return statement.release();
}

// Places: [0] database, [1] updates name, [2] store, [3] tables, [4] description, [5] compression,
// [6] the IF NOT EMPTY marker. Here and in LOAD UPDATES the options are markers, not the TRUE
// constants that BACKUP and RESTORE use.
TWYVExprToken* TWYVExprParser::ParseSaveUpdatesStatement(TWYVParseOptions) {
  TWYVTokenTreeOwner statement(NewStatement(*this, toSAVEDBUPDATES));
  SkipKeyword(u"UPDATES");
  SkipKeyword(u"FOR");
  SkipKeyword(u"DATABASE");
  TWYVExprToken* database = ParseDatabaseName();
  AddOwnedArgument(statement.get(), database);
  SkipKeyword(u"AS");
  AddOwnedArgument(statement.get(), ParseUpdatesName());
  SkipKeyword(u"TO");
  SkipKeyword(u"STORE");
  AddOwnedArgument(statement.get(), ParseStoreName());
  AddOwnedArgument(statement.get(), ParseTablesList(0, database->Name()));
  AddOwnedArgument(statement.get(), ParseOptionValueAfter(u"DESCRIPTION"));
  AddOwnedArgument(statement.get(), ParseOptionValueAfter(u"COMPRESSION"));
  AddOwnedArgument(statement.get(), PhraseMarker(*this, u"IF", {u"NOT", u"EMPTY"}));
  CheckTreeDepth(statement.get());
  return statement.release();
}

// Places: [0] database, [1] updates name, [2] store, [3] tables, [4] IGNORE MISSING UPDATES, [5]
// DISABLE TRIGGERS. The two markers are tried in this order, so IGNORE must come before DISABLE
// when both are given.
TWYVExprToken* TWYVExprParser::ParseLoadUpdatesStatement(TWYVParseOptions) {
  TWYVTokenTreeOwner statement(NewStatement(*this, toLOADDBUPDATES));
  SkipKeyword(u"UPDATES");
  SkipKeyword(u"FOR");
  SkipKeyword(u"DATABASE");
  TWYVExprToken* database = ParseDatabaseName();
  AddOwnedArgument(statement.get(), database);
  SkipKeyword(u"FROM");
  AddOwnedArgument(statement.get(), ParseUpdatesName());
  SkipKeyword(u"IN");
  SkipKeyword(u"STORE");
  AddOwnedArgument(statement.get(), ParseStoreName());
  AddOwnedArgument(statement.get(), ParseTablesList(0, database->Name()));
  AddOwnedArgument(statement.get(), PhraseMarker(*this, u"IGNORE", {u"MISSING", u"UPDATES"}));
  AddOwnedArgument(statement.get(), PhraseMarker(*this, u"DISABLE", {u"TRIGGERS"}));
  CheckTreeDepth(statement.get());
  return statement.release();
}

// ---- Publishing, comparing, migrating ------------------------------------------------------------------------

TWYVExprToken* TWYVExprParser::ParsePublishStatement(TWYVParseOptions) {
  TWYVTokenTreeOwner statement(NewStatement(*this, toPUBLISH));
  SkipKeyword(u"DATABASE");
  TWYVExprToken* database = ParseDatabaseName();
  AddOwnedArgument(statement.get(), database);
  AddOwnedArgument(statement.get(), ParseTablesList(0, database->Name()));
  if (AcceptKeyword(u"BY")) {
    int32_t by = 0;
    // The word is only tested here and passed by NextToken below, so the clause token is made
    // while COLUMN or ROW is still current.
    if (IsKeyword(u"ROW")) {
      by = 1;
    } else if (!IsKeyword(u"COLUMN")) {
      RaiseExpected(u"COLUMN, ROW");
    }
    TWYVExprToken* clause = NewToken(ttCLAUSE, toNONE);
    AddOwnedArgument(statement.get(), clause);
    clause->SetTokenID(by);
    NextToken();
  } else {
    statement->AddArgument(nullptr);
  }
  CheckTreeDepth(statement.get());
  return statement.release();
}

// Has the same first two places as PUBLISH, database and tables, and takes no BY clause.
TWYVExprToken* TWYVExprParser::ParseUnpublishStatement(TWYVParseOptions) {
  TWYVTokenTreeOwner statement(NewStatement(*this, toUNPUBLISH));
  SkipKeyword(u"DATABASE");
  TWYVExprToken* database = ParseDatabaseName();
  AddOwnedArgument(statement.get(), database);
  AddOwnedArgument(statement.get(), ParseTablesList(0, database->Name()));
  CheckTreeDepth(statement.get());
  return statement.release();
}

// Places: [0] the database after COMPARE DATABASE, [1] the one after TO, [2] the value of
// STATEMENT TERM CHAR, or nil. Both databases are added by the same call, so only their position
// tells them apart.
TWYVExprToken* TWYVExprParser::ParseCompareStatement(TWYVParseOptions) {
  TWYVTokenTreeOwner statement(NewStatement(*this, toCOMPAREDB));
  SkipKeyword(u"DATABASE");
  AddOwnedArgument(statement.get(), ParseDatabaseName());
  SkipKeyword(u"TO");
  AddOwnedArgument(statement.get(), ParseDatabaseName());
  if (AcceptKeyword(u"STATEMENT")) {
    SkipKeyword(u"TERM");
    SkipKeyword(u"CHAR");
    AddOwnedArgument(statement.get(), ParseOptionValue());
  } else {
    statement->AddArgument(nullptr);
  }
  CheckTreeDepth(statement.get());
  return statement.release();
}

// Places: [0] migrator name, [1] parameter assignments, an empty clause without USING, [2] the
// DATA marker. WITH NO DATA and leaving out WITH give the same nil at [2]; only WITH DATA sets the
// marker.
TWYVExprToken* TWYVExprParser::ParseMigrateStatement(TWYVParseOptions) {
  TWYVTokenTreeOwner statement(NewStatement(*this, toMIGRATEDB));
  SkipKeyword(u"DATABASE");
  SkipKeyword(u"FROM");
  AddOwnedArgument(statement.get(), ParseMigratorName());
  AddOwnedArgument(statement.get(), ParseAssignments());
  if (AcceptKeyword(u"WITH")) {
    if (AcceptKeyword(u"NO")) {
      SkipKeyword(u"DATA");
      statement->AddArgument(nullptr);
    } else {
      // ParseMarker gives nil when its word is absent, which here would read as WITH NO DATA. The
      // check before it turns any other word after WITH into an error; it does not move on, as
      // ParseMarker still needs DATA to be current.
      ExpectKeyword(u"DATA");
      AddOwnedArgument(statement.get(), ParseMarker(u"DATA"));
    }
  } else {
    statement->AddArgument(nullptr);
  }
  CheckTreeDepth(statement.get());
  return statement.release();
}

// ---- SET ------------------------------------------------------------------------------------------------------

TWYVExprToken* TWYVExprParser::ParseSetStatement(TWYVParseOptions) {
  // toSETDYN is only a starting value: each branch that does not raise sets the operator of its
  // own statement.
  TWYVTokenTreeOwner statement(NewStatement(*this, toSETDYN));
  TWYVTokenOperator store = toNONE;
  if (IsKeyword(u"BACKUPS")) {
    store = toBACKUPSSTORE;
  } else if (IsKeyword(u"FILES")) {
    store = toFILESSTORE;
  } else if (IsKeyword(u"UPDATES")) {
    store = toUPDATESSTORE;
  }
  // The three store statements differ only in their operator, so they share this branch. The first
  // keyword was only tested above and is passed here, then STORE TO and the store name follow; the
  // name is the single place.
  if (store != toNONE) {
    statement->SetTokenOperator(store);
    NextToken();
    SkipKeyword(u"STORE");
    SkipKeyword(u"TO");
    AddOwnedArgument(statement.get(), ParseStoreName());
  } else if (AcceptKeyword(u"MIGRATOR")) {
    statement->SetTokenOperator(toSETMIGRATOR);
    SkipKeyword(u"TO");
    // Gives the same pair as MIGRATE DATABASE at the same places, [0] migrator and [1]
    // assignments.
    AddOwnedArgument(statement.get(), ParseMigratorName());
    AddOwnedArgument(statement.get(), ParseAssignments());
  } else if (AcceptKeyword(u"INFORMATION")) {
    statement->SetTokenOperator(toINFOCOLLATE);
    SkipKeyword(u"COLLATE");
    SkipKeyword(u"TO");
    // The collation name may be left out: when no identifier follows TO, the place is nil and no
    // error is raised here.
    AddOwnedArgument(statement.get(), IsIdentifier() ? ParseCollationName() : nullptr);
  } else {
    RaiseExpected(u"BACKUPS, FILES, UPDATES");
  }
  CheckTreeDepth(statement.get());
  return statement.release();
}

// ---- Import and export ------------------------------------------------------------------------------------------

TWYVExprToken* TWYVExprParser::ParseImportOrExport(bool Import, TWYVParseOptions Options) {
  // [0] table, [1] file, [2] store, [3] columns, [4] encoding (TokenID -1
  // AUTO or absent, 0 ANSI, 1 UNICODE), [5] DELIMITER CHAR, [6] QUOTE CHAR,
  // [7]..[10] the DATE, TIME, DECIMAL and BOOLEAN formats, [11] headers,
  // [12] MAX ROWS. TokenID: 0 delimited, 1 XML.
  TWYVTokenTreeOwner statement(NewStatement(*this, Import ? toIMPORTTABLE : toEXPORTTABLE));
  SkipKeyword(u"TABLE");
  AddOwnedArgument(statement.get(), ParseTableObjectName(Options, u""));
  SkipKeyword(Import ? u"FROM" : u"TO");
  AddOwnedArgument(statement.get(), ParseFileName());
  SkipKeyword(u"IN");
  SkipKeyword(u"STORE");
  AddOwnedArgument(statement.get(), ParseStoreName());
  AddOwnedArgument(statement.get(), ParseColumnList(0));
  if (AcceptKeyword(u"FORMAT")) {
    if (IsKeyword(u"XML")) {
      statement->SetTokenID(1);
    } else if (!IsKeyword(u"DELIMITED")) {
      RaiseExpected(u"DELIMITED, XML");
    }
    NextToken();
  }
  // Has to be read after the FORMAT clause, which sets TokenID to 1 for XML. DELIMITED and a
  // missing FORMAT both leave it at 0, so both allow a DELIMITER clause.
  const bool delimited = statement->TokenID() == 0;

  // Unlike the other optional clauses, this place is filled even when ENCODING is absent. TokenID
  // starts at -1, and only ANSI and UNICODE change it, so ENCODING AUTO and no clause look the
  // same.
  TWYVExprToken* encoding = NewToken(ttCLAUSE, toNONE);
  AddOwnedArgument(statement.get(), encoding);
  encoding->SetTokenID(-1);
  if (AcceptKeyword(u"ENCODING")) {
    if (IsKeyword(u"ANSI")) {
      encoding->SetTokenID(0);
    } else if (IsKeyword(u"UNICODE")) {
      encoding->SetTokenID(1);
    } else if (!IsKeyword(u"AUTO")) {
      RaiseExpected(u"AUTO, ANSI, UNICODE");
    }
    // Passes the encoding word, which the tests above only looked at; the FORMAT clause works the
    // same way.
    NextToken();
  }
  // The XML format has no delimiter: a DELIMITER clause is left unread.
  if (delimited && AcceptKeyword(u"DELIMITER")) {
    SkipKeyword(u"CHAR");
    AddOwnedArgument(statement.get(), ParseOptionValue());
  } else {
    statement->AddArgument(nullptr);
  }
  // Not tied to the delimited format: QUOTE CHAR is read for XML as well.
  if (AcceptKeyword(u"QUOTE")) {
    SkipKeyword(u"CHAR");
    AddOwnedArgument(statement.get(), ParseOptionValue());
  } else {
    statement->AddArgument(nullptr);
  }
  // Adds the four format places [7] to [10] itself. The headers marker and MAX ROWS rely on that
  // count to land at [11] and [12].
  ParseCastFormats(statement.get());
  // The wording depends on the direction: IMPORT takes USE HEADERS and EXPORT takes INCLUDE
  // HEADERS. The other word is not recognized as this clause.
  AddOwnedArgument(statement.get(), PhraseMarker(*this, Import ? u"USE" : u"INCLUDE", {u"HEADERS"}));
  if (AcceptKeyword(u"MAX")) {
    SkipKeyword(u"ROWS");
    // MAX ROWS takes a unary expression, where the delimiter and quote characters above take an
    // option value.
    AddOwnedArgument(statement.get(), ParseUnary(0));
  } else {
    statement->AddArgument(nullptr);
  }
  CheckTreeDepth(statement.get());
  return statement.release();
}

TWYVExprToken* TWYVExprParser::ParseImportStatement(TWYVParseOptions Options) {
  return ParseImportOrExport(true, Options);
}

TWYVExprToken* TWYVExprParser::ParseExportStatement(TWYVParseOptions Options) {
  return ParseImportOrExport(false, Options);
}

// ---- Table maintenance ------------------------------------------------------------------------------------------

TWYVExprToken* TWYVExprParser::ParseTableMaintenance(TWYVTokenOperator Verb, TWYVParseOptions Options) {
  TWYVTokenTreeOwner statement(NewStatement(*this, Verb));
  SkipKeyword(u"TABLE");
  AddOwnedArgument(statement.get(), ParseTableObjectName(WithoutParseOption(Options, poAllowSchemaQualifier), u""));
  switch (Verb) {
    case toREPAIRTABLE:
      AddOwnedArgument(statement.get(), PhraseMarker(*this, u"STRUCTURE", {u"ONLY"}));
      AddOwnedArgument(statement.get(), ParseMarker(u"STATISTICS"));
      break;
    case toVERIFYTABLE:
      AddOwnedArgument(statement.get(), PhraseMarker(*this, u"STRUCTURE", {u"ONLY"}));
      break;
    case toOPTIMIZETABLE:
      // USING names one index. Without it a nil holds place [1], so the result of
      // ParseNoBackupFiles stays at [2].
      if (AcceptKeyword(u"USING")) {
        AddOwnedArgument(statement.get(), ParseIndexName());
      } else {
        statement->AddArgument(nullptr);
      }
      AddOwnedArgument(statement.get(), ParseNoBackupFiles());
      break;
    // Reached for EMPTY TABLE, the only other verb passed by the methods here. A new verb without
    // its own case would also be given the IGNORE CONSTRAINTS option.
    default:
      AddOwnedArgument(statement.get(), PhraseMarker(*this, u"IGNORE", {u"CONSTRAINTS"}));
      break;
  }
  CheckTreeDepth(statement.get());
  return statement.release();
}

TWYVExprToken* TWYVExprParser::ParseRepairStatement(TWYVParseOptions Options) {
  return ParseTableMaintenance(toREPAIRTABLE, Options);
}

TWYVExprToken* TWYVExprParser::ParseVerifyStatement(TWYVParseOptions Options) {
  return ParseTableMaintenance(toVERIFYTABLE, Options);
}

TWYVExprToken* TWYVExprParser::ParseOptimizeStatement(TWYVParseOptions Options) {
  return ParseTableMaintenance(toOPTIMIZETABLE, Options);
}

TWYVExprToken* TWYVExprParser::ParseEmptyTableStatement(TWYVParseOptions Options) {
  return ParseTableMaintenance(toEMPTYTABLE, Options);
}

// ---- Triggers, jobs and server sessions ----------------------------------------------------------------------------

TWYVExprToken* TWYVExprParser::ParseSwitchStatement(TWYVTokenOperator Verb, TWYVParseOptions Options) {
  TWYVTokenTreeOwner statement(NewStatement(*this, Verb));
  if (IsKeyword(u"TRIGGER") || IsKeyword(u"TRIGGERS")) {
    // Singular or plural must be noted before NextToken, since the keyword is no longer current
    // afterwards. ENABLE TRIGGER reads a trigger name next, while ENABLE TRIGGERS goes straight on
    // to ON and the table.
    const bool one = IsKeyword(u"TRIGGER");
    statement->SetTokenID(12);
    NextToken();
    AddOwnedArgument(statement.get(), one ? ParseTriggerName() : nullptr);
    // Holds place [1] empty, so that the table is at [2].
    statement->AddArgument(nullptr);
    SkipKeyword(u"ON");
    AddOwnedArgument(statement.get(), ParseTableObjectName(Options, u""));
  } else if (IsKeyword(u"JOB") || IsKeyword(u"JOBS")) {
    const bool one = IsKeyword(u"JOB");
    statement->SetTokenID(4);
    NextToken();
    AddOwnedArgument(statement.get(), one ? ParseJobName() : nullptr);
  } else {
    RaiseExpected(u"TRIGGER, TRIGGERS, JOB, JOBS");
  }
  CheckTreeDepth(statement.get());
  return statement.release();
}

TWYVExprToken* TWYVExprParser::ParseEnableStatement(TWYVParseOptions Options) {
  return ParseSwitchStatement(toENABLE, Options);
}

TWYVExprToken* TWYVExprParser::ParseDisableStatement(TWYVParseOptions Options) {
  return ParseSwitchStatement(toDISABLE, Options);
}

// The session is parsed as an option value and becomes the single place. REMOVE SERVER SESSION has
// the same form and differs only in its operator.
TWYVExprToken* TWYVExprParser::ParseDisconnectStatement(TWYVParseOptions) {
  TWYVTokenTreeOwner statement(NewStatement(*this, toDISCONNECTSESSION));
  SkipKeyword(u"SERVER");
  SkipKeyword(u"SESSION");
  AddOwnedArgument(statement.get(), ParseOptionValue());
  CheckTreeDepth(statement.get());
  return statement.release();
}

TWYVExprToken* TWYVExprParser::ParseRemoveStatement(TWYVParseOptions) {
  TWYVTokenTreeOwner statement(NewStatement(*this, toREMOVESESSION));
  SkipKeyword(u"SERVER");
  SkipKeyword(u"SESSION");
  AddOwnedArgument(statement.get(), ParseOptionValue());
  CheckTreeDepth(statement.get());
  return statement.release();
}

// TokenID tells the two forms apart, because place [0] is used by both: 17 with the session value
// for SERVER SESSION STATISTICS, 4 with the job name for JOB. The 4 matches the one that ENABLE
// and DISABLE set for jobs.
TWYVExprToken* TWYVExprParser::ParseResetStatement(TWYVParseOptions) {
  TWYVTokenTreeOwner statement(NewStatement(*this, toRESET));
  if (AcceptKeyword(u"SERVER")) {
    SkipKeyword(u"SESSION");
    SkipKeyword(u"STATISTICS");
    statement->SetTokenID(17);
    AddOwnedArgument(statement.get(), ParseOptionValue());
  } else if (AcceptKeyword(u"JOB")) {
    statement->SetTokenID(4);
    AddOwnedArgument(statement.get(), ParseJobName());
  } else {
    RaiseExpected(u"SERVER SESSION STATISTICS, JOB");
  }
  CheckTreeDepth(statement.get());
  return statement.release();
}

// ---- Store files ----------------------------------------------------------------------------------------------------

TWYVExprToken* TWYVExprParser::ParseCopyFileStatement(TWYVParseOptions) {
  TWYVTokenTreeOwner statement(NewStatement(*this, toCOPYFILE));
  SkipKeyword(u"FILE");
  AddOwnedArgument(statement.get(), ParseFileName());
  SkipKeyword(u"IN");
  SkipKeyword(u"STORE");
  AddOwnedArgument(statement.get(), ParseStoreName());
  SkipKeyword(u"TO");
  AddOwnedArgument(statement.get(), ParseFileName());
  if (AcceptKeyword(u"IN")) {
    SkipKeyword(u"STORE");
    AddOwnedArgument(statement.get(), ParseStoreName());
  } else {
    statement->AddArgument(nullptr);
  }
  CheckTreeDepth(statement.get());
  return statement.release();
}

// Uses NewToken directly, because the current token on entry is already the file name and
// NewStatement would move past it. The caller must have consumed RENAME FILE. Places: [0] old
// name, [1] store, [2] new name; there is no second store.
TWYVExprToken* TWYVExprParser::ParseRenameFileBody() {
  TWYVTokenTreeOwner statement(NewToken(ttDYNSTATEMENT, toRENAMEFILE));
  AddOwnedArgument(statement.get(), ParseFileName());
  SkipKeyword(u"IN");
  SkipKeyword(u"STORE");
  AddOwnedArgument(statement.get(), ParseStoreName());
  SkipKeyword(u"TO");
  AddOwnedArgument(statement.get(), ParseFileName());
  CheckTreeDepth(statement.get());
  return statement.release();
}

// Must be entered with FILE as the current token, since NewStatement makes the statement there and
// moves past it. Places: [0] file, [1] store. The store follows FROM here, not IN as in the copy
// and rename statements.
TWYVExprToken* TWYVExprParser::ParseDeleteFileBody() {
  TWYVTokenTreeOwner statement(NewStatement(*this, toDELETEFILE));
  AddOwnedArgument(statement.get(), ParseFileName());
  SkipKeyword(u"FROM");
  SkipKeyword(u"STORE");
  AddOwnedArgument(statement.get(), ParseStoreName());
  CheckTreeDepth(statement.get());
  return statement.release();
}

}  // namespace wyv
