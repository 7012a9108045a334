/*
 * Splits SQL text into words, tokens or statements and rewrites its parameters in a single forward
 * pass; nothing is remembered between calls except the position the caller holds. ScanSQLStatement
 * turns that 1-based position into a 0-based index, lets a TSQLScanner run once and reads back the
 * text and the new position; the three GetNext functions only fix its flags. Run looks at the
 * first character after blanks and comments and picks the step for it, while Consume decides from
 * the mode what reaches the output. GetSQLStatementType pulls words one after another through
 * GetNextSQLWord and maps them to a kind.
 */
#include "engine/foundation/text/wyvsqlscan.h"

#include <climits>
#include <initializer_list>

#include "engine/foundation/text/wyvchartables.h"
#include "engine/foundation/text/wyvstring.h"
#include "engine/foundation/text/wyvstringbuilder.h"

namespace wyv {

namespace {

constexpr char16_t CR = 13;
constexpr char16_t LF = 10;

// What becomes of a character the scanner consumes.
struct TSQLScanConsume {
  bool Copy = false;   // copy mode writes it to the result
  bool Force = false;  // it belongs to the returned word or token
};

// One run of the scanner over one text. Every step consumes at least one
// code unit, so a run ends after at most Length(SQL) steps.
class TSQLScanner {
 public:
  // Just one of TokenMode, WordMode and CopyMode ends up true, and FirstTokenOnly wins when both
  // flags are set. SQL and ParamCallback are not copied, so both must outlive the scanner.
  TSQLScanner(std::u16string_view SQL, size_t Pos, bool FirstTokenOnly, bool FirstWordOnly, bool ODBCEscapes,
              char16_t Terminator, bool StatementMode, const TWYVSQLParamCallback& ParamCallback)
      : S(SQL),
        P(Pos),
        TokenMode(FirstTokenOnly),
        WordMode(FirstWordOnly && !FirstTokenOnly),
        CopyMode(!FirstTokenOnly && !FirstWordOnly),
        Escapes(ODBCEscapes),
        Term(Terminator),
        Statements(StatementMode),
        Callback(ParamCallback) {
    // A query's copy is about as long as its text; the word and token modes
    // copy little, and scripts are split into many statements, so only the
    // plain copy presets the capacity.
    if (CopyMode && !Statements && S.size() <= size_t(INT32_MAX)) Out.SetCapacity(int32_t(S.size()));
  }

  void Run();
  size_t Position() const { return P; }
  std::u16string Result() const { return Out.ToString(); }

 private:
  bool AtEnd() const { return P >= S.size(); }
  // Looks ahead without the caller checking the length: past the end the answer is false.
  bool At(size_t Offset, char16_t C) const { return P + Offset < S.size() && S[P + Offset] == C; }

  // Consumes one character (a CR LF pair as one).
  void Consume(TSQLScanConsume What) {
    const char16_t c = S[P];
    // Copy mode heeds Copy and the other two modes heed Force, so callers state both and need no
    // test of the mode.
    const bool write = CopyMode ? What.Copy : What.Force;
    if (c == CR && At(1, LF)) {
      if (write && CopyMode) {
        Out.Append(CR);
        Out.Append(LF);
      }
      P += 2;
      return;
    }
    // Word and token mode drop line breaks even when forced, so a quoted token that spans two
    // lines comes back as one line.
    if (write && (CopyMode || (c != CR && c != LF))) Out.Append(c);
    ++P;
  }

  // Loops because blanks and comments may alternate; it stops at the first character that starts
  // neither, or at the end of the text.
  void SkipBlanksAndComments() {
    for (;;) {
      if (!AtEnd() && IsBlankChar(S[P])) {
        Consume({.Copy = true});
      } else if (At(0, u'-') && At(1, u'-')) {
        Consume({.Copy = true});
        Consume({.Copy = true});
        while (!AtEnd() && S[P] != CR && S[P] != LF) Consume({.Copy = true});
      } else if (At(0, u'/') && At(1, u'*')) {
        Consume({.Copy = true});
        Consume({.Copy = true});
        while (!AtEnd() && !(S[P] == u'*' && At(1, u'/'))) Consume({.Copy = true});
        // A comment that is never closed has run to the end of the text, which leaves no closing
        // pair to take.
        if (!AtEnd()) {
          Consume({.Copy = true});
          Consume({.Copy = true});
        }
      } else {
        return;
      }
    }
  }

  // Whether the text at P starts with Keyword (lower case), ignoring case.
  bool StartsWithKeyword(std::u16string_view Keyword) const {
    // The subtraction is unsigned, so P must not be past S.size(). Only a prefix is compared,
    // without a check that the word ends there, which makes the order of the caller's tests
    // matter.
    if (S.size() - P < Keyword.size()) return false;
    for (size_t i = 0; i < Keyword.size(); ++i) {
      if (LowerCaseMap[S[P + i]] != Keyword[i]) return false;
    }
    return true;
  }

  void QuotedText();
  void Parameter();
  void ODBCEscape();

  std::u16string_view S;
  // 0-based index of the next code unit to read; equal to S.size() at the end.
  size_t P;
  bool TokenMode;
  bool WordMode;
  bool CopyMode;
  bool Escapes;
  char16_t Term;
  bool Statements;
  const TWYVSQLParamCallback& Callback;
  TWYVStringBuilder Out;
};

void TSQLScanner::QuotedText() {
  // The opening quote decides which character closes the text, so the other kind may stand inside.
  // Token mode forces every character, the quotes included; word mode forces none, which is how
  // words inside quotes are passed over.
  const char16_t quote = S[P];
  Consume({.Copy = true, .Force = TokenMode});
  while (!AtEnd()) {
    if (S[P] == quote) {
      // A doubled quote belongs to the text, and both halves are taken here so that the second
      // cannot close it: 'it''s' is a single token. Without a closing quote the text runs to the
      // end of SQL.
      if (At(1, quote)) {
        Consume({.Copy = true, .Force = TokenMode});
        Consume({.Copy = true, .Force = TokenMode});
        continue;
      }
      Consume({.Copy = true, .Force = TokenMode});
      return;
    }
    Consume({.Copy = true, .Force = TokenMode});
  }
}

void TSQLScanner::Parameter() {
  ++P;  // the ":"
  std::u16string name;
  if (At(0, u'"')) {
    // A quoted name runs to the next double quote (no doubling inside), or
    // to the end of the text when none follows.
    ++P;
    const size_t close = S.find(u'"', P);
    const size_t end = close == std::u16string_view::npos ? S.size() : close;
    name.assign(S.substr(P, end - P));
    // The closing quote is stepped over only when there is one, so P never passes S.size().
    P = close == std::u16string_view::npos ? end : end + 1;
  } else {
    const size_t start = P;
    while (!AtEnd() && IsIdentifierChar(S[P])) ++P;
    name.assign(S.substr(start, P - start));
  }
  // A colon without a name stays a colon and is not reported. In a plain copy "a = :x" becomes "a
  // = ?" and x is reported; a name used twice is reported twice, in text order, which keeps the
  // calls in step with the question marks.
  if (Statements || name.empty()) {
    Out.Append(u':');
    Out.Append(name);
  } else {
    if (Callback) Callback(name, 1);
    Out.Append(u'?');
  }
}

void TSQLScanner::ODBCEscape() {
  ++P;  // the "{", never copied
  SkipBlanksAndComments();
  // "ts" must be tested before "t", or the s would be left behind. For {d '2020-01-01'} the brace
  // and the d are skipped here, Run copies the blank and the quoted text, and then drops the
  // closing brace.
  if (StartsWithKeyword(u"escape")) {
    P += 6;
  } else if (StartsWithKeyword(u"call")) {
    while (!AtEnd() && S[P] != u'(' && S[P] != u'}') Consume({.Copy = true});
    // The word "call" and the name behind it are already copied, so {call p(1)} comes out as "call
    // p". Parameters inside the list are not reported, because Parameter never sees them.
    if (At(0, u'(')) {
      // The argument list is removed with its parentheses.
      while (!AtEnd() && S[P] != u')') Consume({});
      if (!AtEnd()) Consume({});
    }
  } else if (StartsWithKeyword(u"ts") || StartsWithKeyword(u"oj") || StartsWithKeyword(u"fn")) {
    P += 2;
  } else if (StartsWithKeyword(u"d") || StartsWithKeyword(u"t")) {
    P += 1;
  }
  // Anything else (also "interval") is left in place and scanned normally.
}

void TSQLScanner::Run() {
  while (!AtEnd()) {
    SkipBlanksAndComments();
    if (AtEnd()) return;
    const char16_t c = S[P];
    // The order of these tests matters: quotes are recognized before the terminator, so a
    // semicolon inside quoted text does not split a statement.
    if (c == u'\'' || c == u'"') {
      QuotedText();
      if (TokenMode) return;
    } else if (c == u':') {
      Parameter();
    } else if (c == u'{' && Escapes) {
      ODBCEscape();
    } else if (c == u'}' && Escapes) {
      // A closing brace met here is dropped without being matched to an opening one.
      ++P;
    } else if (c == Term) {
      if (Statements) {
        // Stepping over the terminator lets the next call start behind it: for "a;b" the first
        // call returns "a" and leaves position 3.
        ++P;
        return;
      }
      // Outside statement mode a terminator is copied like other text, but in token mode it is
      // neither returned nor ends the run.
      Consume({.Copy = true});
    } else if (!IsIdentifierChar(c)) {
      Consume({.Copy = true, .Force = TokenMode});
      if (TokenMode) return;
    } else {
      while (!AtEnd() && IsIdentifierChar(S[P])) Consume({.Copy = true, .Force = true});
      if (WordMode || TokenMode) return;
    }
  }
}

}  // namespace

void ScanSQLStatement(std::u16string_view SQL, int32_t& Position, std::u16string& Result, bool FirstTokenOnly,
                      bool FirstWordOnly, bool ODBCEscapes, char16_t Terminator, bool StatementMode,
                      const TWYVSQLParamCallback& ParamCallback) {
  // SQL must not be a view of Result, which is emptied before SQL is read.
  Result.clear();
  if (Position < 1) Position = 1;
  // Past the end Position stays as it is. A loop over a script should test Position and not
  // Result, since "a;;b" has an empty statement in the middle.
  if (size_t(Position) > SQL.size()) return;
  TSQLScanner scanner(SQL, size_t(Position - 1), FirstTokenOnly, FirstWordOnly, ODBCEscapes, Terminator,
                      StatementMode, ParamCallback);
  scanner.Run();
  Result = scanner.Result();
  // Positions are Int32; a text beyond that range ends the scan there.
  const size_t next = scanner.Position() + 1;
  Position = next > size_t(INT32_MAX) ? INT32_MAX : int32_t(next);
}

void GetNextSQLWord(std::u16string_view SQL, int32_t& Position, std::u16string& Word) {
  // With StatementMode off the semicolon does not stop the scan, so the search for a word goes on
  // into the next statement.
  ScanSQLStatement(SQL, Position, Word, /*FirstTokenOnly=*/false, /*FirstWordOnly=*/true, /*ODBCEscapes=*/false, u';',
                   /*StatementMode=*/false, nullptr);
}

void GetNextSQLToken(std::u16string_view SQL, int32_t& Position, std::u16string& Token) {
  ScanSQLStatement(SQL, Position, Token, /*FirstTokenOnly=*/true, /*FirstWordOnly=*/false, /*ODBCEscapes=*/false, u';',
                   /*StatementMode=*/false, nullptr);
}

void GetNextSQLStatement(std::u16string_view SQL, int32_t& Position, char16_t Terminator, std::u16string& Statement) {
  ScanSQLStatement(SQL, Position, Statement, /*FirstTokenOnly=*/false, /*FirstWordOnly=*/false, /*ODBCEscapes=*/false,
                   Terminator, /*StatementMode=*/true, nullptr);
}

namespace {

struct TKindWord {
  std::u16string_view Word;
  int32_t Kind;
};

// The fifteen object words after DROP, ALTER and RENAME, in the order of
// their kinds (DROP DATABASE is stDropDatabase, DROP TEXT stDropTextFilter).
constexpr std::u16string_view ObjectWords[15] = {u"DATABASE", u"USER",     u"ROLE",  u"JOB",   u"STORE",
                                                 u"MODULE",   u"TEXT",     u"WORD",  u"MIGRATOR",
                                                 u"TABLE",    u"VIEW",     u"INDEX", u"TRIGGER",
                                                 u"FUNCTION", u"PROCEDURE"};

int32_t KindOfObjectWord(std::u16string_view Word, int32_t FirstKind) {
  // Relies on the kinds of each verb being numbered in a row in the order of ObjectWords: VIEW has
  // index 10, so DROP VIEW gives stDropDatabase + 10. A change to the array has to go along with
  // all three series of kinds.
  for (int32_t i = 0; i < 15; ++i) {
    if (SameTextCaseInsensitive(Word, ObjectWords[i])) return FirstKind + i;
  }
  return stUnknown;
}

int32_t KindOfWord(std::u16string_view Word, std::initializer_list<TKindWord> Table) {
  // Here each word carries its own kind, so two words can share one, as TABLE and TEMPORARY do
  // after CREATE.
  for (const TKindWord& entry : Table) {
    if (SameTextCaseInsensitive(Word, entry.Word)) return entry.Kind;
  }
  return stUnknown;
}

}  // namespace

int32_t GetSQLStatementType(std::u16string_view SQL) {
  int32_t position = 1;
  std::u16string first;
  GetNextSQLWord(SQL, position, first);
  if (first.empty()) return stUnknown;
  // Overwritten by each call of next(), so a reference obtained earlier then shows the newer word.
  std::u16string word;
  auto next = [&]() -> const std::u16string& {
    GetNextSQLWord(SQL, position, word);
    return word;
  };
  // Tests the first word, which next() leaves alone, so it can be asked again after further words
  // are read.
  auto is = [&](std::u16string_view Keyword) { return SameTextCaseInsensitive(first, Keyword); };

  if (is(u"SELECT")) return stSelect;
  if (is(u"INSERT")) return stInsert;
  if (is(u"UPDATE")) return stUpdate;
  if (is(u"DELETE")) return SameTextCaseInsensitive(next(), u"FILE") ? stDeleteFile : stDelete;
  if (is(u"CREATE")) {
    const std::u16string& w = next();
    // TEXT needs a third word to tell an index from a filter. The other CREATE kinds are settled
    // by the second word alone.
    if (SameTextCaseInsensitive(w, u"TEXT")) {
      const std::u16string& w2 = next();
      if (SameTextCaseInsensitive(w2, u"INDEX")) return stCreateTextIndex;
      if (SameTextCaseInsensitive(w2, u"FILTER")) return stCreateTextFilter;
      return stUnknown;
    }
    return KindOfWord(w, {{u"DATABASE", stCreateDatabase},
                          {u"USER", stCreateUser},
                          {u"ROLE", stCreateRole},
                          {u"JOB", stCreateJob},
                          {u"STORE", stCreateStore},
                          {u"MODULE", stCreateModule},
                          {u"WORD", stCreateWordGenerator},
                          {u"MIGRATOR", stCreateMigrator},
                          {u"TABLE", stCreateTable},
                          {u"TEMPORARY", stCreateTable},
                          {u"VIEW", stCreateView},
                          {u"INDEX", stCreateIndex},
                          {u"TRIGGER", stCreateTrigger},
                          {u"FUNCTION", stCreateFunction},
                          {u"PROCEDURE", stCreateProcedure}});
  }
  if (is(u"DROP")) return KindOfObjectWord(next(), stDropDatabase);
  if (is(u"ALTER")) return KindOfObjectWord(next(), stAlterDatabase);
  if (is(u"RENAME")) {
    const std::u16string& w = next();
    if (SameTextCaseInsensitive(w, u"FILE")) return stRenameFile;
    return KindOfObjectWord(w, stRenameDatabase);
  }
  if (is(u"GRANT")) return stGrant;
  if (is(u"REVOKE")) return stRevoke;
  {
    const int32_t tableKind = KindOfWord(first, {{u"REPAIR", stRepairTable},
                                                 {u"VERIFY", stVerifyTable},
                                                 {u"OPTIMIZE", stOptimizeTable},
                                                 {u"EMPTY", stEmptyTable},
                                                 {u"EXPORT", stExportTable},
                                                 {u"IMPORT", stImportTable}});
    if (tableKind != stUnknown) return SameTextCaseInsensitive(next(), u"TABLE") ? tableKind : int32_t(stUnknown);
  }
  if (is(u"SET")) {
    return KindOfWord(next(), {{u"BACKUPS", stSetBackupsStore},
                               {u"UPDATES", stSetUpdatesStore},
                               {u"FILES", stSetFilesStore},
                               {u"INFORMATION", stSetInformationCollate}});
  }
  {
    const int32_t databaseKind = KindOfWord(first, {{u"BACKUP", stBackupDatabase},
                                                    {u"RESTORE", stRestoreDatabase},
                                                    {u"MIGRATE", stMigrateDatabase},
                                                    {u"COMPARE", stCompareDatabase}});
    if (databaseKind != stUnknown)
      return SameTextCaseInsensitive(next(), u"DATABASE") ? databaseKind : int32_t(stUnknown);
  }
  if (is(u"SAVE") || is(u"LOAD"))
    return SameTextCaseInsensitive(next(), u"UPDATES") ? (is(u"SAVE") ? stSaveDatabaseUpdates : stLoadDatabaseUpdates)
                                                        : int32_t(stUnknown);
  if (is(u"PUBLISH")) return stPublishDatabase;
  if (is(u"UNPUBLISH")) return stUnpublishDatabase;
  if (is(u"DISCONNECT") || is(u"REMOVE")) {
    // SESSION is read only after SERVER has matched, so the two words must come in this order.
    if (!SameTextCaseInsensitive(next(), u"SERVER") || !SameTextCaseInsensitive(next(), u"SESSION"))
      return stUnknown;
    return is(u"DISCONNECT") ? stDisconnectServerSession : stRemoveServerSession;
  }
  if (is(u"COPY")) return SameTextCaseInsensitive(next(), u"FILE") ? stCopyFile : int32_t(stUnknown);
  if (is(u"SCRIPT")) return SQLStatementTypeScript;
  if (is(u"CALL")) return SQLStatementTypeCall;
  return stUnknown;
}

}  // namespace wyv
