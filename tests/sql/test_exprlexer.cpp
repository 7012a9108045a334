// The lexer of TWYVExprParser: token kinds, token texts and positions, line
// ends, the number rule, lexical errors and their positions, peeking, the
// error raisers of the grammar, literal capture and node positions.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/wyverror.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/text/wyvsqlscan.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/sql/wyvcompiledexpr.h"
#include "engine/sql/wyvexprparser.h"
#include "engine/sql/wyvtokentree.h"
#include "tests/support/errors.h"

namespace wyv {
namespace {

// One token as the parser reports it, so that a whole run of tokens can be compared in one step.
// Kind is a character type because a single-character token has the character itself as its kind,
// such as u'.' for ".".
struct TLexed {
  char16_t Kind;
  std::u16string Text;  // TokenText
  // Line and Column count from 1 and name the token's first character, except for the end token,
  // which stands at the last character of the text.
  int32_t Line;
  int32_t Column;
};

// The comparison of two token vectors in EXPECT_EQ needs this operator for their elements.
bool operator==(const TLexed& A, const TLexed& B) {
  return A.Kind == B.Kind && A.Text == B.Text && A.Line == B.Line && A.Column == B.Column;
}

// googletest finds this overload by its argument type and uses it to show a token when a
// comparison fails. The kind is printed as a number because a char16_t has no stream output of its
// own.
void PrintTo(const TLexed& T, std::ostream* Os) {
  *Os << "{kind " << int(T.Kind) << ", \"" << ToUtf8(T.Text) << "\", " << T.Line << ":" << T.Column << "}";
}

// A parser bound to its own expression.
struct TLexer {
  // The parser is bound to the address of Expr, so a TLexer has to stay where it is after Start.
  explicit TLexer(std::u16string_view Text) { Expr.SetExpression(Text); }
  // Initialize already reads the first token. Callers can look at Token() at once, and a text
  // whose first token is broken raises from here.
  TWYVExprParser& Start() {
    Parser.Initialize(&Expr);
    return Parser;
  }
  TWYVCompiledExpr Expr;
  TWYVExprParser Parser;
};

// Every token up to and including the end of the text.
std::vector<TLexed> Lex(std::u16string_view Text) {
  TLexer lexer(Text);
  TWYVExprParser& p = lexer.Start();
  std::vector<TLexed> tokens;
  // The bound turns a lexer that stops advancing into a failed comparison instead of an endless
  // loop.
  for (int guard = 0; guard < 1000; ++guard) {
    // The current token is recorded before moving on, and the end token is recorded too before the
    // loop is left. Its text is set to empty here instead of being asked of the parser.
    tokens.push_back({p.Token(), p.Token() == tkEND ? u"" : p.TokenText(), p.TokenLine(), p.GetColumn()});
    if (p.Token() == tkEND) break;
    p.NextToken();
  }
  return tokens;
}

// Short names for the token kinds keep the table rows readable and give them the same type as the
// single-character kinds.
constexpr char16_t kEnd = tkEND;
constexpr char16_t kId = tkIDENTIFIER;
constexpr char16_t kStr = tkSTRING;
constexpr char16_t kQId = tkQUOTEDIDENTIFIER;
constexpr char16_t kChr = tkCHARCODE;
constexpr char16_t kInt = tkINTEGER;
constexpr char16_t kDec = tkDECIMAL;
constexpr char16_t kByt = tkBYTES;

// Tokens lists the full result with the closing kEnd, so an extra or a lost token fails the row as
// well.
struct TLexCase {
  std::u16string Text;
  std::vector<TLexed> Tokens;
};

TEST(ExprLexer, TokenKindsTextsAndPositions) {
  // The end token takes the column of the last character, so three blanks give 1:3, while an empty
  // text gives 1:1 and a final line end gives column 1 of the next line. A sign belongs to a
  // number just after its exponent letter: "1e-2-3" is "1e-2", "-" and "3". A number that starts
  // with a point stops at the next point, so ".5.3" is two tokens but "1.2.3" is one.
  const std::vector<TLexCase> cases = {
      {u"", {{kEnd, u"", 1, 1}}},
      {u"   ", {{kEnd, u"", 1, 3}}},
      {u"abc\n", {{kId, u"abc", 1, 1}, {kEnd, u"", 2, 1}}},
      {u"-- only a comment", {{kEnd, u"", 1, 17}}},
      {u"a--comment\nb", {{kId, u"a", 1, 1}, {kId, u"b", 2, 1}, {kEnd, u"", 2, 1}}},
      // CR LF, a lone CR and a lone LF are one line end each.
      {u"a\r\nb\rc\nd\r\n\r\ne",
       {{kId, u"a", 1, 1},
        {kId, u"b", 2, 1},
        {kId, u"c", 3, 1},
        {kId, u"d", 4, 1},
        {kId, u"e", 6, 1},
        {kEnd, u"", 6, 1}}},
      {u"\x01\tab_9\x1f", {{kId, u"ab_9", 1, 3}, {kEnd, u"", 1, 7}}},
      {u"'It''s'", {{kStr, u"It's", 1, 1}, {kEnd, u"", 1, 7}}},
      {u"''''", {{kStr, u"'", 1, 1}, {kEnd, u"", 1, 4}}},
      {u"\"a\"\"b\" \"\"", {{kQId, u"a\"b", 1, 1}, {kQId, u"", 1, 8}, {kEnd, u"", 1, 9}}},
      {u"X'0A1B' x'ff'", {{kByt, u"0A1B", 1, 1}, {kByt, u"ff", 1, 9}, {kEnd, u"", 1, 13}}},
      {u"X '0A'", {{kId, u"X", 1, 1}, {kStr, u"0A", 1, 3}, {kEnd, u"", 1, 6}}},
      {u"Xa'0A'", {{kId, u"Xa", 1, 1}, {kStr, u"0A", 1, 3}, {kEnd, u"", 1, 6}}},
      {u"# #65", {{kChr, u"#", 1, 1}, {kChr, u"#65", 1, 3}, {kEnd, u"", 1, 5}}},
      {u".5 .a", {{kDec, u".5", 1, 1}, {u'.', u".", 1, 4}, {kId, u"a", 1, 5}, {kEnd, u"", 1, 5}}},
      {u".5.3", {{kDec, u".5", 1, 1}, {kDec, u".3", 1, 3}, {kEnd, u"", 1, 4}}},
      {u"1e+ 12abc", {{kDec, u"1e+", 1, 1}, {kInt, u"12", 1, 5}, {kId, u"abc", 1, 7}, {kEnd, u"", 1, 9}}},
      {u"1.5 2E10 3e-4", {{kDec, u"1.5", 1, 1}, {kDec, u"2E10", 1, 5}, {kDec, u"3e-4", 1, 10}, {kEnd, u"", 1, 13}}},
      {u"1-2", {{kInt, u"1", 1, 1}, {u'-', u"-", 1, 2}, {kInt, u"2", 1, 3}, {kEnd, u"", 1, 3}}},
      {u"1.2.3 4E5E6", {{kDec, u"1.2.3", 1, 1}, {kDec, u"4E5E6", 1, 7}, {kEnd, u"", 1, 11}}},
      {u"007", {{kInt, u"007", 1, 1}, {kEnd, u"", 1, 3}}},
      // A "-" that begins a "--" comment ends the number, even after an exponent.
      {u"1e--x\ny", {{kDec, u"1e", 1, 1}, {kId, u"y", 2, 1}, {kEnd, u"", 2, 1}}},
      {u"1--x", {{kInt, u"1", 1, 1}, {kEnd, u"", 1, 4}}},
      {u"1e-2-3", {{kDec, u"1e-2", 1, 1}, {u'-', u"-", 1, 5}, {kInt, u"3", 1, 6}, {kEnd, u"", 1, 6}}},
      // Code units above 255 belong to no class: one token each.
      {u"a\u0416b", {{kId, u"a", 1, 1}, {u'\u0416', u"\u0416", 1, 2}, {kId, u"b", 1, 3}, {kEnd, u"", 1, 3}}},
      {u"\u00C0b\u00FF", {{kId, u"\u00C0b\u00FF", 1, 1}, {kEnd, u"", 1, 3}}},
      {u"a<>b||c;?",
       {{kId, u"a", 1, 1},
        {u'<', u"<", 1, 2},
        {u'>', u">", 1, 3},
        {kId, u"b", 1, 4},
        {u'|', u"|", 1, 5},
        {u'|', u"|", 1, 6},
        {kId, u"c", 1, 7},
        {u';', u";", 1, 8},
        {u'?', u"?", 1, 9},
        {kEnd, u"", 1, 9}}},
      {u"/* c */ a /* x\ny */ b/**/c",
       {{kId, u"a", 1, 9}, {kId, u"b", 2, 6}, {kId, u"c", 2, 11}, {kEnd, u"", 2, 11}}},
      // A string may span lines; the token is at its first line.
      {u"x 'a\r\nb' c", {{kId, u"x", 1, 1}, {kStr, u"a\r\nb", 1, 3}, {kId, u"c", 2, 4}, {kEnd, u"", 2, 4}}},
  };
  for (const TLexCase& c : cases) {
    EXPECT_EQ(Lex(c.Text), c.Tokens) << "text: " << ToUtf8(c.Text);
  }
}

// TokenText removes the outer quotes and halves doubled ones, while RawTokenText gives the piece
// of source as written. Blanks around the token belong to neither, as "  #12 " shows.
TEST(ExprLexer, RawTokenTextKeepsQuotesAndDoubling) {
  const std::vector<std::pair<std::u16string, std::u16string>> cases = {
      {u"'It''s' x", u"'It''s'"}, {u"\"a\"\"b\"", u"\"a\"\"b\""}, {u"X'0A'", u"X'0A'"},
      {u"1e+5", u"1e+5"},         {u"  #12 ", u"#12"},
  };
  for (const auto& [text, raw] : cases) {
    TLexer lexer(text);
    EXPECT_EQ(lexer.Start().RawTokenText(), raw) << ToUtf8(text);
  }
}

// Inner is the part of the message in parentheses. Line and Column are expected both inside the
// message and in the fields of the error.
struct TErrorCase {
  std::u16string Text;
  std::u16string Inner;
  int32_t Line;
  int32_t Column;
};

// Reads tokens until the lexer raises; answers the error.
TRaised LexError(std::u16string_view Text) {
  TLexer lexer(Text);
  // Start is called inside the lambda because reading the first token can already raise, as it
  // does for "'abc".
  TRaised raised = RaisedBy([&] {
    TWYVExprParser& p = lexer.Start();
    for (int guard = 0; guard < 1000 && p.Token() != tkEND; ++guard) p.NextToken();
  });
  // Code 0 stands for "nothing was raised". The failure is recorded here and the empty result
  // still goes back to the caller.
  if (raised.Code == 0) ADD_FAILURE() << "no error for " << ToUtf8(Text);
  return raised;
}

std::u16string CompileMessage(int32_t Line, int32_t Column, std::u16string_view Inner) {
  return u"An error was found in the expression at line " + IntegerToString(Line) + u" and column " +
         IntegerToString(Column) + u" (" + std::u16string(Inner) + u")";
}

TEST(ExprLexer, LexicalErrorsAndTheirPositions) {
  const std::vector<TErrorCase> cases = {
      // Unterminated string or bytes constant: where the text ends, at the
      // column of its last character (1 after a final line end).
      {u"'abc", u"Missing '", 1, 4},
      {u"a 'abc\n", u"Missing '", 2, 1},
      {u"'a\n\nbc", u"Missing '", 3, 2},
      {u"X'0A", u"Missing '", 1, 4},
      {u"a X'0A\nB", u"Missing '", 2, 1},
      // Unterminated quoted identifier, or a line break inside one: there.
      {u"\"abc", u"Missing \"", 1, 4},
      {u"x \"ab\ncd\"", u"Missing \"", 1, 6},
      {u"\"ab\r\n\"", u"Missing \"", 1, 4},
      // Unterminated block comment.
      {u"a /* b", u"Missing /", 1, 6},
      {u"a\n/* b\n", u"Missing /", 3, 1},
      {u"/*/", u"Missing /", 1, 3},
  };
  for (const TErrorCase& c : cases) {
    const TRaised e = LexError(c.Text);
    EXPECT_EQ(e.Code, 700) << ToUtf8(c.Text);
    // The position is checked in the message and again in the separate fields, since the two could
    // drift apart.
    EXPECT_EQ(e.Message, CompileMessage(c.Line, c.Column, c.Inner)) << ToUtf8(c.Text);
    EXPECT_EQ(e.Line, c.Line) << ToUtf8(c.Text);
    EXPECT_EQ(e.Column, c.Column) << ToUtf8(c.Text);
  }
}

// The observable lexer state, for checks that something left it alone.
struct TLexState {
  char16_t Token;
  int32_t TokenPos, TokenLine, Line, Column;
  std::u16string Raw;
  // The defaulted operator compares member by member, so a field added to this struct joins the
  // check without further work.
  bool operator==(const TLexState&) const = default;
};

// TokenPos fixes where the current token begins and the raw text fixes how far it reaches, so a
// peek that left the parser on another token shows up.
TLexState StateOf(const TWYVExprParser& P) {
  return {P.Token(), P.TokenPos(), P.TokenLine(), P.Line(), P.GetColumn(), P.RawTokenText()};
}

TEST(ExprLexer, PeekLeavesTheStateAlone) {
  // The line end between "a" and "(" matters: the peek has to read across it and then put the line
  // and column back.
  TLexer lexer(u"a\n( b");
  TWYVExprParser& p = lexer.Start();
  const TLexState before = StateOf(p);
  EXPECT_TRUE(p.PeekChar(u'('));
  EXPECT_FALSE(p.PeekChar(u')'));
  // A peek looks one token ahead. The next token is "(", and "b" comes after it, so the answer is
  // false.
  EXPECT_FALSE(p.PeekKeyword(u"b"));
  EXPECT_EQ(StateOf(p), before);
  p.NextToken();
  // The keyword is compared without regard to case, so "B" matches the "b" in the text.
  EXPECT_TRUE(p.PeekKeyword(u"B"));
  EXPECT_EQ(p.Token(), u'(');
  EXPECT_EQ(p.TokenLine(), 2);

  TLexer quoted(u"a \"b\"");
  TWYVExprParser& q = quoted.Start();
  EXPECT_FALSE(q.PeekKeyword(u"b"));  // a quoted identifier is never a keyword
}

TEST(ExprLexer, PeekRestoresTheStateWhenTheNextTokenRaises) {
  // In each text the "a" is read without trouble and the token after it raises: an open string
  // past a line end, an open comment, and a quoted identifier broken by a line end. The peek has
  // thus already moved forward when the error comes.
  for (const std::u16string text : {u"a\n'open", u"a /* open", u"a \"x\ny\""}) {
    TLexer lexer(text);
    TWYVExprParser& p = lexer.Start();
    const TLexState before = StateOf(p);
    EXPECT_THROW(p.PeekKeyword(u"x"), EWYVException) << ToUtf8(text);
    EXPECT_EQ(StateOf(p), before) << ToUtf8(text);
    EXPECT_THROW(p.PeekChar(u'x'), EWYVException) << ToUtf8(text);
    EXPECT_EQ(StateOf(p), before) << ToUtf8(text);
    // The lexer goes on from the same place and meets the same error.
    EXPECT_THROW(p.NextToken(), EWYVException) << ToUtf8(text);
  }
}

// A quoted "SELECT" is an identifier but not a keyword, which lets a reserved word serve as a
// name. The whole word has to match, so "selects" and "sel" are plain identifiers.
TEST(ExprLexer, KeywordTestsTakePlainIdentifiersOnly) {
  struct TCase {
    std::u16string Text;
    bool IsSelect;
    bool IsIdentifier;
  };
  const std::vector<TCase> cases = {
      {u"select", true, true}, {u"SeLeCt", true, true},    {u"\"SELECT\"", false, true},
      {u"'select'", false, false}, {u"selects", false, true}, {u"sel", false, true},
  };
  for (const TCase& c : cases) {
    TLexer lexer(c.Text);
    TWYVExprParser& p = lexer.Start();
    EXPECT_EQ(p.IsKeyword(u"SELECT"), c.IsSelect) << ToUtf8(c.Text);
    EXPECT_EQ(p.IsIdentifier(), c.IsIdentifier) << ToUtf8(c.Text);
  }
}

// The Accept methods answer whether the token matched and move past it if so. The Skip methods
// raise on a mismatch instead of answering false.
TEST(ExprLexer, AcceptAndSkipMoveOnlyOnAMatch) {
  TLexer lexer(u"SELECT ( x");
  TWYVExprParser& p = lexer.Start();
  EXPECT_FALSE(p.AcceptKeyword(u"FROM"));
  EXPECT_FALSE(p.AcceptChar(u'('));
  // The current token is still SELECT, which proves that the two failed Accept calls did not move.
  EXPECT_TRUE(p.IsKeyword(u"select"));
  EXPECT_TRUE(p.AcceptKeyword(u"select"));
  EXPECT_TRUE(p.AcceptChar(u'('));
  EXPECT_TRUE(p.IsIdentifier());
  EXPECT_THROW(p.SkipChar(u')'), EWYVException);
  EXPECT_EQ(p.TokenText(), u"x");  // expecting does not move
  p.SkipKeyword(u"X");
  EXPECT_EQ(p.Token(), tkEND);
}

TEST(ExprLexer, GrammarErrorsChooseMissingOrExpected) {
  struct TCase {
    std::u16string Text;
    int32_t Skip;  // tokens to move past first
    // Each row brings its own call, so that different raisers share one loop and one set of
    // checks.
    std::function<void(TWYVExprParser&)> Action;
    std::u16string Inner;
    int32_t Line, Column;
  };
  // With a token present the message names it in its raw form, quotes included. At the end of the
  // text there is nothing to name, so it becomes "Missing" at the last character: "a " gives
  // column 2.
  const std::vector<TCase> cases = {
      {u"a b", 1, [](TWYVExprParser& p) { p.ExpectChar(u'('); }, u"Expected ( but instead found b", 1, 3},
      {u"a ", 1, [](TWYVExprParser& p) { p.ExpectChar(u')'); }, u"Missing )", 1, 2},
      {u"a\n", 1, [](TWYVExprParser& p) { p.ExpectChar(u')'); }, u"Missing )", 2, 1},
      {u"a 'x''y'", 1, [](TWYVExprParser& p) { p.ExpectKeyword(u"FROM"); },
       u"Expected FROM but instead found 'x''y'", 1, 3},
      {u"a", 1, [](TWYVExprParser& p) { p.RaiseExpected(u"FROM or ,"); }, u"Missing FROM or ,", 1, 1},
      {u"a 12abc", 1, [](TWYVExprParser& p) { p.RaiseInvalid(u"not a number"); },
       u"Invalid expression 12 found, not a number", 1, 3},
      // A string over two lines is reported at its first line and column.
      {u"x 'a\nb'", 1, [](TWYVExprParser& p) { p.ExpectChar(u','); }, u"Expected , but instead found 'a\nb'", 1,
       3},
      {u"x 'a\nb' y", 2, [](TWYVExprParser& p) { p.ExpectChar(u','); }, u"Expected , but instead found y", 2, 4},
  };
  for (const TCase& c : cases) {
    TLexer lexer(c.Text);
    TWYVExprParser& p = lexer.Start();
    // Start has read token one, so a Skip of 1 makes the second token the current one.
    for (int32_t i = 0; i < c.Skip; ++i) p.NextToken();
    const TRaised e = RaisedBy([&] { c.Action(p); });
    EXPECT_NE(e.Code, 0) << "nothing raised for " << ToUtf8(c.Text);
    EXPECT_EQ(e.Message, CompileMessage(c.Line, c.Column, c.Inner)) << ToUtf8(c.Text);
    EXPECT_EQ(e.Line, c.Line) << ToUtf8(c.Text);
    EXPECT_EQ(e.Column, c.Column) << ToUtf8(c.Text);
  }
}

// A start line and column set on the expression replace the lexer's own position and are not added
// to it. The open string here ends at 2:5, yet the error reports 7:3.
TEST(ExprLexer, ErrorsReplaceLineAndColumnByTheExpressionsStart) {
  TLexer lexer(u"a\n'open");
  lexer.Expr.SetStartLine(7);
  lexer.Expr.SetStartColumn(3);
  const TRaised e = RaisedBy([&] {
    lexer.Parser.Initialize(&lexer.Expr);
    lexer.Parser.NextToken();
  });
  EXPECT_NE(e.Code, 0) << "nothing raised";
  EXPECT_EQ(e.Message, CompileMessage(7, 3, u"Missing '"));
  EXPECT_EQ(e.Line, 7);
  EXPECT_EQ(e.Column, 3);
}

TEST(ExprLexer, AddExpectedWordBuildsAList) {
  std::u16string list;
  TWYVExprParser::AddExpectedWord(list, u"HOUR");
  // The separator is put before a word just when the list already holds something, so the first
  // word stands alone.
  EXPECT_EQ(list, u"HOUR");
  TWYVExprParser::AddExpectedWord(list, u"MINUTE");
  TWYVExprParser::AddExpectedWord(list, u"SECOND");
  EXPECT_EQ(list, u"HOUR, MINUTE, SECOND");
}

// BeginLiteral notes the start of the current token, and EndLiteral returns the text from the most
// recent open start up to the current token. The inner capture must therefore end before the outer
// one.
TEST(ExprLexer, LiteralCapturesNest) {
  TLexer lexer(u"a + (b * c) d");
  TWYVExprParser& p = lexer.Start();
  p.BeginLiteral();  // at a
  p.NextToken();     // +
  p.NextToken();     // (
  p.NextToken();     // b
  p.BeginLiteral();
  while (!p.IsChar(u')')) p.NextToken();
  std::u16string inner;
  p.EndLiteral(inner);
  // The current token is now ")", so the capture stops right before it.
  EXPECT_EQ(inner, u"b * c");
  p.NextToken();  // d
  std::u16string outer;
  p.EndLiteral(outer);
  EXPECT_EQ(outer, u"a + (b * c) ");  // up to the first character of d
}

TEST(ExprLexer, LiteralCapturesNestBeyondTheFirstStackStep) {
  // Fifty nested captures, each starting one token later.
  std::u16string text;
  for (int i = 0; i < 50; ++i) text += u"a" + IntegerToString(i) + u" ";
  TLexer lexer(text);
  TWYVExprParser& p = lexer.Start();
  std::vector<int32_t> starts;
  for (int i = 0; i < 50; ++i) {
    // Each start is kept beside its BeginLiteral call, as the expected text is later cut from the
    // source at that place.
    starts.push_back(p.TokenPos());
    p.BeginLiteral();
    p.NextToken();
  }
  // Captures end in the reverse order of their beginning. The parser stands at the end of the text
  // by now, so each one runs to the last character: for i = 49 that is "a49 " with its blank.
  for (int i = 49; i >= 0; --i) {
    std::u16string captured;
    p.EndLiteral(captured);
    // TokenPos counts from 1 and substr from 0, hence the minus one.
    EXPECT_EQ(captured, text.substr(size_t(starts[size_t(i)] - 1))) << i;
  }
  std::u16string extra;
  // All fifty captures are closed, so one more EndLiteral has no start to go back to and raises.
  EXPECT_THROW(p.EndLiteral(extra), EWYVGeneralException);
}

TEST(ExprLexer, CaptureStartingAtABytesConstantKeepsItsX) {
  TLexer lexer(u"GENERATED ALWAYS AS X'01' || c");
  TWYVExprParser& p = lexer.Start();
  while (p.Token() != tkBYTES) p.NextToken();
  EXPECT_EQ(p.TokenText(), u"01");
  EXPECT_EQ(p.RawTokenText(), u"X'01'");
  // "GENERATED ALWAYS AS " fills 20 columns, so the token is placed at its X and not at the quote
  // after it. A capture begun at the quote would read as a string constant.
  EXPECT_EQ(p.GetColumn(), 21);
  p.BeginLiteral();
  while (p.Token() != tkEND) p.NextToken();
  std::u16string captured;
  p.EndLiteral(captured);
  EXPECT_EQ(captured, u"X'01' || c");
}

TEST(ExprLexer, NewTokenTakesTheCurrentTokensPosition) {
  // Counted from 1, "b" is character 7 of the text and the opening quote is character 9, which are
  // the ExprPos values expected below.
  TLexer lexer(u"  a\n  b 'x\ny'");
  TWYVExprParser& p = lexer.Start();
  p.MarkControlLine();  // line 1
  p.NextToken();        // b
  // NewToken hands the node over to the caller, so the test holds it in a unique_ptr.
  std::unique_ptr<TWYVExprToken> column(p.NewToken(ttCOLUMNREF, toNONE));
  EXPECT_EQ(column->TokenType(), ttCOLUMNREF);
  EXPECT_EQ(column->Line(), 2);
  EXPECT_EQ(column->Col(), 3);
  EXPECT_EQ(column->ExprPos(), 7);
  // A control token takes the line noted by MarkControlLine, here 1, but the column still comes
  // from the current token "b".
  std::unique_ptr<TWYVExprToken> control(p.NewToken(ttCONTROL, toIF));
  EXPECT_EQ(control->TokenOperator(), toIF);
  EXPECT_EQ(control->Line(), 1);
  EXPECT_EQ(control->Col(), 3);
  p.NextToken();  // the string over two lines
  std::unique_ptr<TWYVExprToken> constant(p.NewToken(ttCONST, toNONE));
  EXPECT_EQ(constant->Line(), 2);
  EXPECT_EQ(constant->Col(), 5);
  EXPECT_EQ(constant->ExprPos(), 9);
}

TEST(ExprLexer, InitializeBindsTheNextText) {
  TLexer first(u"a\nb");
  TWYVExprParser& p = first.Start();
  p.NextToken();
  // This capture is left open so that the end of the test can show that Initialize drops it.
  p.BeginLiteral();
  TWYVCompiledExpr second;
  second.SetExpression(u"  c");
  p.Initialize(&second);
  EXPECT_EQ(p.Expr(), &second);
  EXPECT_EQ(p.TokenText(), u"c");
  // Line counting starts again with the new text. A counter carried over from the first text would
  // say 2.
  EXPECT_EQ(p.Line(), 1);
  EXPECT_EQ(p.GetColumn(), 3);
  std::u16string none;
  EXPECT_THROW(p.EndLiteral(none), EWYVGeneralException);  // the captures were reset
}

// The ";" tokens of a text stand where the foundation's scanner splits it.
TEST(ExprLexer, SemicolonsAgreeWithTheScannersStatementSplit) {
  // Most rows hide semicolons in strings, comments, quoted names or a bytes constant. In "1e--;"
  // the comment starts right after "1e", so just the semicolon on the next line counts.
  const std::vector<std::u16string> scripts = {
      u"a; b;",
      u"select 'x;y' from t; -- c;\nselect \"q;\" from u /* ; */;x",
      u"a = 'it''s;'; b = \"x\"\";\"; c",
      u"x = 1e--;\n;y",
      u"x'3B;' ; :p; :\"q;\" ;",
  };
  for (const std::u16string& script : scripts) {
    std::vector<int32_t> lexed;
    TLexer lexer(script);
    TWYVExprParser& p = lexer.Start();
    while (p.Token() != tkEND) {
      if (p.IsChar(u';')) lexed.push_back(p.TokenPos());
      p.NextToken();
    }
    std::vector<int32_t> split;
    // The added line end keeps pos inside the text after a final ";". For "a; b;" pos is 6 after
    // the second statement, which would lie beyond the 5 characters of the script, and that
    // semicolon would be lost.
    const std::u16string padded = script + u"\n";
    int32_t pos = 1;
    std::u16string statement;
    while (pos <= int32_t(padded.size())) {
      GetNextSQLStatement(padded, pos, u';', statement);
      // After a split pos stands one past the ";", hence the minus one. A last statement without
      // ";" moves pos beyond the padded text and adds nothing.
      if (pos <= int32_t(padded.size())) split.push_back(pos - 1);
    }
    EXPECT_EQ(lexed, split) << ToUtf8(script);
  }
}

}  // namespace
}  // namespace wyv
