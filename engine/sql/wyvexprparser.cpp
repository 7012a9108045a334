/*
 * Turns the text of an expression into tokens, one per NextToken call, and gives the grammar rules
 * their shared tools. Positions are 1-based: FTokenPos is where the current token starts and FPos
 * is the first character after it, so the token's text is the span between them. A rule tests the
 * current token, accepts or skips it, builds nodes with NewToken and reaches other rules through
 * tables indexed by operator. InitializeAt must run first, since it binds the expression and reads
 * the first token. Errors leave as exceptions, and nesting, tree depth and memory are checked
 * along the way.
 */
#include "engine/sql/wyvexprparser.h"

#include <algorithm>
#include <memory>

#include "engine/foundation/text/wyvchartables.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/text/wyvstring.h"
#include "engine/sql/wyvcompiledexpr.h"
#include "engine/sql/wyvkeywords.h"

namespace wyv {

namespace {

constexpr char16_t Quote = u'\'';
constexpr char16_t DoubleQuote = u'"';

// The literal stack grows in steps of this many entries and never shrinks.
constexpr int32_t LiteralStackStep = 16;

// Restores the parser's saved lexer state on every way out of a peek.
class TRestoreStateGuard {
 public:
  // The parser holds a single saved state, so guards must not nest: a second one would overwrite
  // the first one's state, and both would then restore the inner position.
  explicit TRestoreStateGuard(TWYVExprParser& Parser) : FParser(Parser) { FParser.SaveState(); }
  ~TRestoreStateGuard() { FParser.RestoreState(); }
  TRestoreStateGuard(const TRestoreStateGuard&) = delete;
  TRestoreStateGuard& operator=(const TRestoreStateGuard&) = delete;

 private:
  TWYVExprParser& FParser;
};

}  // namespace

// ---- Binding ------------------------------------------------------------------

void TWYVExprParser::Initialize(TWYVCompiledExpr* ExprToParse) { InitializeAt(ExprToParse, 1); }

// Lines and columns are counted from Pos, not from the start of the text, because FLine starts at
// 1 and FLinePos at the clamped Pos.
void TWYVExprParser::InitializeAt(TWYVCompiledExpr* ExprToParse, int32_t Pos) {
  // Set before the clamp below, because Text() reads FExpr.
  FExpr = ExprToParse;
  FToken = tkEND;
  FTokenLine = FLine = 1;
  // One past the last character is a legal position and means the end of input. With 10
  // characters, a Pos of 99 becomes 11 and the first token is tkEND; a Pos of 0 becomes 1.
  FPos = FTokenPos = FTokenLinePos = FLinePos = std::clamp(Pos, 1, int32_t(Text().size()) + 1);
  FLiteralTokenPos = FPos;
  FControlLine = 1;
  if (int32_t(FLiteralStack.size()) < LiteralStackStep) FLiteralStack.resize(LiteralStackStep, 0);
  FLiteralStackIndex = 0;
  FNestingDepth = 0;
  // A parse that starts further into the text does not call BeginCompileMemory.
  if (FExpr != nullptr && Pos <= 1) FExpr->BeginCompileMemory();
  // Rules test the current token before they advance, so the first one has to be read here.
  NextToken();
}

// Returns a view into the expression's own string, so it must not be kept past a change to that
// string. With no expression bound the text is empty and the lexer yields tkEND.
std::u16string_view TWYVExprParser::Text() const noexcept {
  if (FExpr == nullptr) return {};
  const std::u16string& text = FExpr->Expression();
  // ExpressionLength is the end of input; it never exceeds the text.
  const int32_t length = std::clamp(FExpr->ExpressionLength(), 0, int32_t(text.size()));
  return std::u16string_view(text).substr(0, size_t(length));
}

// ---- Lexer ------------------------------------------------------------------------

void TWYVExprParser::StartLine() noexcept {
  ++FLine;
  FLinePos = FPos;
}

// Copies the line data along with the position, because the lexer may cross line breaks inside the
// token while errors still need the line on which it began.
void TWYVExprParser::MarkTokenStart() noexcept {
  FTokenPos = FPos;
  FTokenLinePos = FLinePos;
  FTokenLine = FLine;
}

// Steps over one character and keeps the line count right; FPos must be within Source. In "a", CR,
// LF, "b" the CR is at 2, FPos goes to 3 and then 4, and one new line starts at 4.
void TWYVExprParser::AdvanceChar(std::u16string_view Source) {
  const char16_t c = Source[size_t(FPos - 1)];
  ++FPos;
  if (c == u'\n') {
    StartLine();
  } else if (c == u'\r') {
    // CR LF is one line end, and so is a lone CR.
    if (WithinText(Source, FPos) && Source[size_t(FPos - 1)] == u'\n') ++FPos;
    StartLine();
  }
}

void TWYVExprParser::SkipBlanks(std::u16string_view Source) {
  while (WithinText(Source, FPos) && IsBlankChar(Source[size_t(FPos - 1)])) AdvanceChar(Source);
}

// Loops because blanks and comments may follow one another in any mix. On return FPos is at the
// first character of a token or past the end.
void TWYVExprParser::SkipBlanksAndComments(std::u16string_view Source) {
  const auto at = [&](int32_t Pos, char16_t C) { return WithinText(Source, Pos) && Source[size_t(Pos - 1)] == C; };
  for (;;) {
    SkipBlanks(Source);
    // The line break that ends a "--" comment is left in place, so that the next SkipBlanks passes
    // it through AdvanceChar and counts the line.
    if (at(FPos, u'-') && at(FPos + 1, u'-')) {
      FPos += 2;
      while (WithinText(Source, FPos) && !IsLineBreakChar(Source[size_t(FPos - 1)])) ++FPos;
    } else if (at(FPos, u'/') && at(FPos + 1, u'*')) {
      FPos += 2;
      while (WithinText(Source, FPos) && !(at(FPos, u'*') && at(FPos + 1, u'/'))) AdvanceChar(Source);
      if (!WithinText(Source, FPos)) {
        // Moves the token to the end of the text, so the error reports a missing item there
        // instead of quoting the previous token.
        MarkTokenStart();
        RaiseMissing(u'/');
      }
      FPos += 2;
    } else {
      return;
    }
  }
}

// Reads the rest of a number and returns its kind. Leading digits alone give tkINTEGER; the second
// loop turns the kind to tkDECIMAL as soon as it consumes something. So 12 is an integer and
// 1.5e-3 one decimal, while 1-2 stops before the minus, since the character before it is a digit.
// With AfterPoint the caller has already passed the point, and a second point ends the number.
char16_t TWYVExprParser::ReadNumber(std::u16string_view Source, bool AfterPoint) {
  char16_t kind = AfterPoint ? tkDECIMAL : tkINTEGER;
  if (!AfterPoint) {
    while (WithinText(Source, FPos) && IsDigitChar(Source[size_t(FPos - 1)])) ++FPos;
  }
  while (WithinText(Source, FPos)) {
    const char16_t d = Source[size_t(FPos - 1)];
    if (!(IsDigitChar(d) || d == u'.' || IsExponentChar(d) || IsSignChar(d))) break;
    if (AfterPoint && d == u'.') break;
    if (IsSignChar(d)) {
      // A sign belongs to the number only right after the exponent letter,
      // and a "-" that begins a "--" comment never does (1e--x is 1e, then a
      // comment), so the lexer and the SQL scanner see the same comment.
      if (!IsExponentChar(Source[size_t(FPos - 2)])) break;
      if (d == u'-' && WithinText(Source, FPos + 1) && Source[size_t(FPos)] == u'-') break;
    }
    kind = tkDECIMAL;
    ++FPos;
  }
  return kind;
}

// Reads the next token from FPos, stores its kind in FToken and returns it. At the end of input it
// can be called again and keeps yielding tkEND.
char16_t TWYVExprParser::NextToken() {
  const std::u16string_view s = Text();
  if (!WithinText(s, FPos)) {
    MarkTokenStart();
    FToken = tkEND;
    return FToken;
  }
  SkipBlanksAndComments(s);
  if (!WithinText(s, FPos)) {
    MarkTokenStart();
    FToken = tkEND;
    return FToken;
  }
  MarkTokenStart();
  const char16_t c = s[size_t(FPos - 1)];
  char16_t kind;
  if (IsIdentifierStartChar(c)) {
    // The quote must follow the X directly; otherwise the X begins an ordinary identifier.
    if ((c == u'X' || c == u'x') && WithinText(s, FPos + 1) && s[size_t(FPos)] == Quote) {
      // A bytes constant. The token starts at the X, so that a literal
      // capture beginning here keeps it; TokenText drops X and quotes.
      FPos += 2;
      for (;;) {
        if (!WithinText(s, FPos)) {
          MarkTokenStart();
          RaiseMissing(Quote);
        }
        // The first quote closes the constant, with no doubling as in strings. The characters
        // between the quotes are not checked here.
        if (s[size_t(FPos - 1)] == Quote) {
          ++FPos;
          break;
        }
        AdvanceChar(s);
      }
      kind = tkBYTES;
    } else {
      ++FPos;
      while (WithinText(s, FPos) && IsIdentifierChar(s[size_t(FPos - 1)])) ++FPos;
      kind = tkIDENTIFIER;
    }
  } else if (c == u'#') {
    // Digits are optional to the lexer, so a lone # also becomes a tkCHARCODE.
    ++FPos;
    while (WithinText(s, FPos) && IsDigitChar(s[size_t(FPos - 1)])) ++FPos;
    kind = tkCHARCODE;
  } else if (c == Quote) {
    ++FPos;
    for (;;) {
      if (!WithinText(s, FPos)) {
        MarkTokenStart();
        RaiseMissing(Quote);
      }
      if (s[size_t(FPos - 1)] == Quote) {
        ++FPos;
        // Two quotes in a row stand for one inside the string, so the scan goes on: 'it''s' is one
        // token of seven characters. The doubling stays in the raw text until TokenText removes
        // it.
        if (WithinText(s, FPos) && s[size_t(FPos - 1)] == Quote) {
          ++FPos;
          continue;
        }
        break;
      }
      // A string may span lines, so its characters go through AdvanceChar to keep FLine and
      // FLinePos right for the tokens after it.
      AdvanceChar(s);
    }
    kind = tkSTRING;
  } else if (c == DoubleQuote) {
    ++FPos;
    for (;;) {
      // Unlike a string, a quoted identifier may not cross a line break, which is why a plain
      // ++FPos is enough below.
      if (!WithinText(s, FPos) || IsLineBreakChar(s[size_t(FPos - 1)])) {
        MarkTokenStart();
        RaiseMissing(DoubleQuote);
      }
      if (s[size_t(FPos - 1)] == DoubleQuote) {
        ++FPos;
        if (WithinText(s, FPos) && s[size_t(FPos - 1)] == DoubleQuote) {
          ++FPos;
          continue;
        }
        break;
      }
      ++FPos;
    }
    kind = tkQUOTEDIDENTIFIER;
  } else if (IsDigitChar(c)) {
    kind = ReadNumber(s, false);
  } else if (c == u'.' && WithinText(s, FPos + 1) && IsDigitChar(s[size_t(FPos)])) {
    // Passes the point only after a digit is known to follow; a point without one falls to the
    // last branch and becomes a token of its own.
    ++FPos;
    kind = ReadNumber(s, true);
  } else {
    // Any other character (also every code unit above 255) is a token of
    // its own; it cannot be a line break, which is a blank.
    ++FPos;
    // The character itself serves as the token kind.
    kind = c;
  }
  FToken = kind;
  return FToken;
}

// At the end of input the column is that of the last character on the last line: for "abc" it is 3
// - 1 + 1 = 3. If the text is empty or ends with a line break, that line has no characters and the
// column is 1.
int32_t TWYVExprParser::GetColumn() const noexcept {
  const int32_t length = int32_t(Text().size());
  if (FTokenPos >= 1 && FTokenPos <= length) return FTokenPos - FTokenLinePos + 1;
  if (FTokenLinePos > length) return 1;
  return length - FTokenLinePos + 1;
}

// Covers the fields that NextToken changes, so a field newly changed by the lexer must be added
// here and in RestoreState, or a peek will leak it. Literal capture is left out because reading a
// token does not touch it.
void TWYVExprParser::SaveState() noexcept {
  FSaveToken = FToken;
  FSavePos = FPos;
  FSaveTokenPos = FTokenPos;
  FSaveTokenLinePos = FTokenLinePos;
  FSaveTokenLine = FTokenLine;
  FSaveLine = FLine;
  FSaveLinePos = FLinePos;
}

void TWYVExprParser::RestoreState() noexcept {
  FToken = FSaveToken;
  FPos = FSavePos;
  FTokenPos = FSaveTokenPos;
  FTokenLinePos = FSaveTokenLinePos;
  FTokenLine = FSaveTokenLine;
  FLine = FSaveLine;
  FLinePos = FSaveLinePos;
}

// The result is worked out on the peeked token before the guard's destructor puts the old one
// back. Reading ahead can still raise an error, for instance on an unclosed string; the state is
// restored then too.
bool TWYVExprParser::PeekChar(char16_t Char) {
  TRestoreStateGuard guard(*this);
  NextToken();
  return IsChar(Char);
}

bool TWYVExprParser::PeekKeyword(std::u16string_view Word) {
  TRestoreStateGuard guard(*this);
  NextToken();
  return IsKeyword(Word);
}

// ---- Token text ---------------------------------------------------------------------

std::u16string_view TWYVExprParser::RawTokenView() const noexcept {
  const std::u16string_view s = Text();
  const int32_t first = std::clamp(FTokenPos, 1, int32_t(s.size()) + 1);
  const int32_t last = std::clamp(FPos, first, int32_t(s.size()) + 1);
  return s.substr(size_t(first - 1), size_t(last - first));
}

std::u16string TWYVExprParser::RawTokenText() const { return std::u16string(RawTokenView()); }

std::u16string TWYVExprParser::TokenText() const {
  const std::u16string_view raw = RawTokenView();
  switch (FToken) {
    case tkSTRING:
      // Drops the outer quotes, then undoes the doubling: 'it''s' has 7 characters, the middle 5
      // are it''s, and the result is it's. The lexer yields tkSTRING only with both quotes
      // present, so the size is at least 2.
      return UndoubleChar(Quote, std::u16string_view(raw).substr(1, raw.size() - 2));
    case tkQUOTEDIDENTIFIER:
      return UndoubleChar(DoubleQuote,
                          UndoubleChar(Quote, std::u16string_view(raw).substr(1, raw.size() - 2)));
    case tkBYTES:
      // X, the opening quote, the digits, the closing quote.
      return UndoubleChar(DoubleQuote,
                          UndoubleChar(Quote, std::u16string_view(raw).substr(2, raw.size() - 3)));
    case tkIDENTIFIER:
      // Identifier characters hold no quotes: nothing to undo.
      return std::u16string(raw);
    default:
      return UndoubleChar(DoubleQuote, UndoubleChar(Quote, raw));
  }
}

// Compares the raw text, so a quoted word does not match: its quotes take part in the comparison.
bool TWYVExprParser::TokenMatches(std::u16string_view Word) const {
  return SameTextCaseInsensitive(RawTokenView(), Word);
}

// ---- Accept and expect -------------------------------------------------------------------

bool TWYVExprParser::AcceptChar(char16_t Char) {
  if (!IsChar(Char)) return false;
  NextToken();
  return true;
}

bool TWYVExprParser::AcceptKeyword(std::u16string_view Word) {
  if (!IsKeyword(Word)) return false;
  NextToken();
  return true;
}

// Checks without advancing; SkipChar is the variant that also reads on. The keyword pair below
// follows the same split.
void TWYVExprParser::ExpectChar(char16_t Char) {
  if (!IsChar(Char)) RaiseMissing(Char);
}

void TWYVExprParser::ExpectKeyword(std::u16string_view Word) {
  if (!IsKeyword(Word)) RaiseExpected(Word);
}

void TWYVExprParser::SkipChar(char16_t Char) {
  ExpectChar(Char);
  NextToken();
}

void TWYVExprParser::SkipKeyword(std::u16string_view Word) {
  ExpectKeyword(Word);
  NextToken();
}

// ---- Errors ----------------------------------------------------------------------------------
// The raisers report the line on which the current token starts: a string
// that spans lines is reported where it begins, at the column where it
// begins. For every other token that is also the line at which the lexer
// stands.

void TWYVExprParser::RaiseMissing(char16_t Char) {
  const std::u16string_view s = Text();
  const std::u16string expected(1, Char);
  // The found text is quoted only if the token starts on a real character. At the end of the text,
  // or at the line break that cuts off a quoted identifier, there is nothing to quote and the item
  // is reported as missing.
  if (WithinText(s, FTokenPos) && !IsLineBreakChar(s[size_t(FTokenPos - 1)])) {
    RaiseError(FormatPlaceholders(SExpectedButFound, {expected, RawTokenText()}), FTokenLine, GetColumn());
  }
  RaiseError(FormatPlaceholders(SMissingItem, {expected}), FTokenLine, GetColumn());
}

void TWYVExprParser::RaiseExpected(std::u16string_view Expected) {
  if (FTokenPos > int32_t(Text().size())) {
    RaiseError(FormatPlaceholders(SMissingItem, {Expected}), FTokenLine, GetColumn());
  }
  RaiseError(FormatPlaceholders(SExpectedButFound, {Expected, RawTokenText()}), FTokenLine, GetColumn());
}

void TWYVExprParser::RaiseInvalid(std::u16string_view Reason) {
  RaiseError(FormatPlaceholders(SInvalidExpressionFound, {RawTokenText(), Reason}), FTokenLine, GetColumn());
}

void TWYVExprParser::RaiseError(std::u16string_view ErrorText, int32_t Line, int32_t Column) {
  // The expression gets the first chance to raise the error. The throw below guarantees that
  // control does not come back, which the callers rely on: RaiseMissing has no return between its
  // two reports, and the lexer's loops would read past the text.
  if (FExpr != nullptr) FExpr->RaiseCompileError(ErrorText, Line, Column);
  throw EWYVException(WYV_ERR_COMPILE, std::u16string(ErrorText), Line, Column);
}

void TWYVExprParser::AddExpectedWord(std::u16string& List, std::u16string_view Word) {
  if (!List.empty()) List += u", ";
  List += Word;
}

// ---- Literal capture -------------------------------------------------------------------------

void TWYVExprParser::BeginLiteral() {
  const int32_t needed = FLiteralStackIndex + 1;
  if (int32_t(FLiteralStack.size()) < needed) {
    // The 17th nested capture needs 17 entries, which rounds up to 32.
    FLiteralStack.resize(size_t(RoundUpToMultiple(needed, LiteralStackStep)), 0);
  }
  FLiteralStack[size_t(FLiteralStackIndex)] = FLiteralTokenPos;
  ++FLiteralStackIndex;
  FLiteralTokenPos = FTokenPos;
}

// Returns the source from the token current at BeginLiteral up to, but not including, the present
// one. For "a + b )" begun at a and ended at the parenthesis, at position 7, that is "a + b " with
// its trailing blank. Case, quotes and comments stay as written.
void TWYVExprParser::EndLiteral(std::u16string& Literal) {
  if (FLiteralStackIndex <= 0) throw EWYVGeneralException(u"EndLiteral without BeginLiteral");
  const std::u16string_view s = Text();
  const int32_t first = std::clamp(FLiteralTokenPos, 1, int32_t(s.size()) + 1);
  const int32_t last = std::clamp(FTokenPos, first, int32_t(s.size()) + 1);
  Literal.assign(s.substr(size_t(first - 1), size_t(last - first)));
  --FLiteralStackIndex;
  FLiteralTokenPos = FLiteralStack[size_t(FLiteralStackIndex)];
}

// ---- Nodes and keywords -----------------------------------------------------------------------

TWYVExprToken* TWYVExprParser::NewToken(TWYVTokenType TokenType, TWYVTokenOperator TokenOperator) {
  // A node with one argument slot and one short text.
  static constexpr int64_t TypicalNodeBytes = int64_t(sizeof(TWYVExprToken)) + 128;
  // Checked before the allocation, so a parse over its limit stops without creating the node.
  ReserveMemory(TypicalNodeBytes);
  // Held by a unique_ptr while the fields are set, so an exception frees the node; after release
  // the caller owns it.
  auto token = std::make_unique<TWYVExprToken>();
  token->SetTokenType(TokenType);
  token->SetTokenOperator(TokenOperator);
  // Control nodes take their line from FControlLine, but their column and position still come from
  // the current token.
  token->SetLine(TokenType == ttCONTROL ? FControlLine : FTokenLine);
  token->SetCol(GetColumn());
  token->SetExprPos(FTokenPos);
  return token.release();
}

// ---- Limits of the parse ---------------------------------------------------------------------

int64_t TWYVExprParser::MemoryUsed() const noexcept { return FExpr != nullptr ? FExpr->CompileMemoryUsed() : 0; }

int64_t TWYVExprParser::MemoryLimit() const noexcept { return FExpr != nullptr ? FExpr->CompileMemoryLimit() : 0; }

// Without an expression there is no account to ask, and nothing is refused.
void TWYVExprParser::ReserveMemory(int64_t Bytes) {
  if (FExpr != nullptr && !FExpr->CompileMemoryFits(Bytes)) RaiseInvalid(SParseTooLarge);
}

TWYVExprParser::TNestingScope::TNestingScope(TWYVExprParser& Parser) : FParser(Parser) {
  // The test comes before the increment because a constructor that throws gets no destructor call;
  // the other order would leave the depth one too high.
  if (FParser.FNestingDepth >= MaxParseTreeDepth) FParser.RaiseInvalid(SParseTooDeep);
  ++FParser.FNestingDepth;
}

namespace {

// Child slots of a node in tree order: -2 left, -1 right, 0.. arguments.
constexpr int32_t DepthSlotLeft = -2;

const TWYVExprToken* DepthChildAt(const TWYVExprToken* Node, int32_t Slot) {
  if (Slot == DepthSlotLeft) return Node->LeftToken();
  if (Slot == DepthSlotLeft + 1) return Node->RightToken();
  return Node->OptionalArgument(Slot);
}

}  // namespace

// A ParseDepth of 0 means not measured yet. A null token has depth 0 and a leaf depth 1, so a + b
// * c, with the product as right child, has depth 3.
int32_t TWYVExprParser::TreeDepth(const TWYVExprToken* Token) {
  if (Token == nullptr) return 0;
  if (Token->ParseDepth() > 0) return Token->ParseDepth();
  return ComputeTreeDepth(Token);
}

int32_t TWYVExprParser::ComputeTreeDepth(const TWYVExprToken* Token) {
  // Post-order with an explicit stack: the tree may be deep. Nodes whose
  // depth is known are not entered again, so each node is computed once.
  std::vector<TDepthFrame>& stack = FDepthStack;
  // The stack is a member so that its storage is reused between calls; a walk must therefore not
  // start inside another.
  stack.clear();
  stack.push_back({Token, DepthSlotLeft, 0});
  int32_t depth = 0;
  while (!stack.empty()) {
    TDepthFrame& top = stack.back();
    if (top.Slot < top.Node->NumArguments()) {
      // The slot is advanced before the push below, which may move the frames and leave top
      // dangling. Nothing may use top after that push.
      const TWYVExprToken* child = DepthChildAt(top.Node, top.Slot++);
      if (child == nullptr) continue;
      if (child->ParseDepth() > 0) {
        top.Deepest = std::max(top.Deepest, child->ParseDepth());
      } else {
        stack.push_back({child, DepthSlotLeft, 0});
      }
      continue;
    }
    depth = top.Deepest + 1;
    const_cast<TWYVExprToken*>(top.Node)->SetParseDepth(depth);
    stack.pop_back();
    // Hands the finished depth to the parent frame. The root is popped last, so depth ends up
    // holding its value.
    if (!stack.empty()) stack.back().Deepest = std::max(stack.back().Deepest, depth);
  }
  return depth;
}

// Call this after a node has received its children. Depths already recorded on the children are
// used as they stand, so a child that has grown must be checked again before its parent.
void TWYVExprParser::CheckTreeDepth(const TWYVExprToken* Token) {
  if (Token == nullptr) return;
  // The node itself is measured afresh: it may have gained children since
  // its depth was last asked for.
  auto* node = const_cast<TWYVExprToken*>(Token);
  node->SetParseDepth(0);
  // Most nodes are checked as they are completed, over children that are
  // measured already or are leaves: one step, without the walk.
  int32_t deepest = 0;
  bool known = true;
  for (int32_t slot = DepthSlotLeft; known && slot < node->NumArguments(); ++slot) {
    const TWYVExprToken* child = DepthChildAt(node, slot);
    if (child == nullptr) continue;
    if (child->ParseDepth() > 0) {
      deepest = std::max(deepest, child->ParseDepth());
    } else if (child->LeftToken() == nullptr && child->RightToken() == nullptr && child->NumArguments() == 0) {
      // An unmeasured leaf counts as 1 without being recorded. The first unmeasured child that has
      // children of its own ends this loop and leads to the full walk.
      deepest = std::max(deepest, 1);
    } else {
      known = false;
    }
  }
  int32_t depth;
  if (known) {
    depth = deepest + 1;
    node->SetParseDepth(depth);
  } else {
    depth = ComputeTreeDepth(Token);
  }
  if (depth > MaxParseTreeDepth) RaiseInvalid(SParseTooDeep);
}

// A plain identifier is looked up straight from the source, which saves building a string. Other
// tokens go through TokenText, so a quoted word is looked up by its content, unlike in
// TokenMatches.
TWYVTokenOperator TWYVExprParser::LookupFunctionKeyword() const {
  return FToken == tkIDENTIFIER ? LookupKeyword(FunctionKeywords, RawTokenView()) : LookupKeyword(FunctionKeywords, TokenText());
}

TWYVTokenOperator TWYVExprParser::LookupStatementKeyword() const {
  return FToken == tkIDENTIFIER ? LookupKeyword(StatementKeywords, RawTokenView()) : LookupKeyword(StatementKeywords, TokenText());
}

TWYVTokenOperator TWYVExprParser::LookupControlKeyword() const {
  return FToken == tkIDENTIFIER ? LookupKeyword(ControlKeywords, RawTokenView()) : LookupKeyword(ControlKeywords, TokenText());
}

// ---- Rule dispatch ------------------------------------------------------------------------------

TWYVParseRule TWYVExprParser::FunctionRule(TWYVTokenOperator Operator) noexcept {
  if (Operator < toFunctionsFirst || Operator > toFunctionsLast) return nullptr;
  return FFunctionsTable[size_t(Operator - toFunctionsFirst)];
}

TWYVParseRule TWYVExprParser::StatementRule(TWYVTokenOperator Operator) noexcept {
  if (Operator < toStatementsFirst || Operator > toStatementsLast) return nullptr;
  return FStatementsTable[size_t(Operator - toStatementsFirst)];
}

TWYVControlRule TWYVExprParser::ControlRule(TWYVTokenOperator Operator) noexcept {
  if (Operator < toControlsFirst || Operator > toControlsLast) return nullptr;
  return FControlsTable[size_t(Operator - toControlsFirst)];
}

namespace {
[[noreturn]] void RaiseNoRule(TWYVTokenOperator Operator) {
  // Thrown directly and not through RaiseError, so it carries no line or column: it reports an
  // operator without a table entry, not a mistake in the parsed text.
  throw EWYVGeneralException(u"No parse rule for operator " + IntegerToString(Operator));
}
}  // namespace

TWYVExprToken* TWYVExprParser::CallFunctionRule(TWYVTokenOperator Operator, TWYVParseOptions Options) {
  const TWYVParseRule rule = FunctionRule(Operator);
  if (rule == nullptr) RaiseNoRule(Operator);
  // The rule is a pointer to a member function, so it runs on this same parser and goes on from
  // the current token.
  return (this->*rule)(Options);
}

TWYVExprToken* TWYVExprParser::CallStatementRule(TWYVTokenOperator Operator, TWYVParseOptions Options) {
  const TWYVParseRule rule = StatementRule(Operator);
  if (rule == nullptr) RaiseNoRule(Operator);
  return (this->*rule)(Options);
}

TWYVExprToken* TWYVExprParser::CallControlRule(TWYVTokenOperator Operator, TWYVParseOptions Options,
                                               const std::u16string& LabelName) {
  const TWYVControlRule rule = ControlRule(Operator);
  if (rule == nullptr) RaiseNoRule(Operator);
  // Control rules have their own signature because they also receive the label name.
  return (this->*rule)(Options, LabelName);
}

}  // namespace wyv
