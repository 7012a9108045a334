#include "engine/sql/wyvcompiledexpr.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "engine/foundation/text/wyvchartables.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/text/wyvstring.h"
#include "engine/sql/wyvqueryplaces.h"
#include "engine/sql/wyvtokentree.h"

namespace wyv {

namespace {


// Sets a flag for the lifetime of the guard and clears it however the scope ends.
class TFlagGuard {
 public:
  explicit TFlagGuard(bool& Flag) : FFlag(Flag) { FFlag = true; }
  ~TFlagGuard() { FFlag = false; }
  TFlagGuard(const TFlagGuard&) = delete;
  TFlagGuard& operator=(const TFlagGuard&) = delete;

 private:
  bool& FFlag;
};

// Characters that change the lexical state of SQL text; they must match
// exactly, not merely ignoring case.
bool IsLexicalMark(char16_t C) noexcept {
  return C == u'\'' || C == u'"' || C == u'-' || C == u'/' || C == u'*' || C == u'\r' || C == u'\n';
}

// Whether two SQL texts are the same definition: trailing blanks and then
// trailing CR LF pairs are ignored, and letter case is ignored in names,
// keywords, quoted identifiers and comments, but not inside string literals
// (and bytes constants), whose letters are values. The lexical state is the
// lexer's: '...' with doubled quotes, "...", "--" to the line end, "/* */".
bool SameExpressionText(std::u16string_view A, std::u16string_view B) {
  const std::u16string a = TrimTrailingText(TrimTrailingChar(A, u' '), u"\r\n");
  const std::u16string b = TrimTrailingText(TrimTrailingChar(B, u' '), u"\r\n");
  // Like SameTextCaseInsensitive, blanks that are still trailing are ignored.
  const int32_t n = GetTrimmedTextLength(a);
  if (n != GetTrimmedTextLength(b)) return false;

  enum { Plain, Literal, QuotedName, LineComment, BlockComment } state = Plain;
  // Compares position i of both texts under the current state.
  const auto same = [&](int32_t i) {
    const char16_t ca = a[size_t(i)];
    const char16_t cb = b[size_t(i)];
    if (ca == cb) return true;
    if (state == Literal || IsLexicalMark(ca) || IsLexicalMark(cb)) return false;
    return UpperCaseMap[ca] == UpperCaseMap[cb];
  };
  const auto next_is = [&](int32_t i, char16_t C) { return i + 1 < n && a[size_t(i + 1)] == C; };

  for (int32_t i = 0; i < n; ++i) {
    if (!same(i)) return false;
    const char16_t c = a[size_t(i)];
    switch (state) {
      case Plain:
        if (c == u'\'') {
          state = Literal;
        } else if (c == u'"') {
          state = QuotedName;
        } else if (c == u'-' && next_is(i, u'-')) {
          state = LineComment;
        } else if (c == u'/' && next_is(i, u'*')) {
          // The "*" belongs to the opening mark, so "/*/" stays open.
          state = BlockComment;
          if (!same(++i)) return false;
        }
        break;
      case Literal:
      case QuotedName: {
        const char16_t quote = state == Literal ? u'\'' : u'"';
        if (c == quote) {
          if (next_is(i, quote)) {
            if (!same(++i)) return false;
          } else {
            state = Plain;
          }
        }
        break;
      }
      case LineComment:
        if (c == u'\r' || c == u'\n') state = Plain;
        break;
      case BlockComment:
        if (c == u'*' && next_is(i, u'/')) {
          if (!same(++i)) return false;
          state = Plain;
        }
        break;
    }
  }
  return true;
}

}  // namespace

TWYVCompiledExpr::~TWYVCompiledExpr() {
  try {
    TWYVCompiledExpr::Clear();
  } catch (...) {
    // A destructor never throws; the tree is freed by Clear in any case.
  }
}

// ---- Overrides of TWYVExpr ---------------------------------------------------------

void TWYVCompiledExpr::RaiseCompileError(std::u16string_view ErrorText, int32_t Line, int32_t Column) {
  const int32_t line = FStartLine != 0 ? FStartLine : Line;
  const int32_t column = FStartColumn != 0 ? FStartColumn : Column;
  throw EWYVException(WYV_ERR_COMPILE,
                      FormatPlaceholders(SCompileError, {TypeName(), IntegerToString(line), IntegerToString(column),
                                                         std::u16string(ErrorText)}),
                      line, column);
}

void TWYVCompiledExpr::SetTokens(TWYVExprToken* Value) {
  // The text comes from Value's parent, which the inherited copy keeps.
  // Read first: Value may be part of the tree that the copy replaces.
  const bool present = Value != nullptr;
  std::u16string text;
  if (present && Value->UpperToken() != nullptr) text = Value->UpperToken()->TokenConstant();
  TWYVExpr::SetTokens(Value);
  StoreExpression(text);
  FCompiled = present;
}

int64_t TWYVCompiledExpr::GetMemorySize() const {
  return TWYVExpr::GetMemorySize() + GetTextByteLength(FExpression);
}

void TWYVCompiledExpr::Clear() {
  const bool releasePass = FReleasePassNeeded;
  FReleasePassNeeded = true;
  if (releasePass && OwnsTokens() && FTokens != nullptr) {
    // Post-order with an explicit stack: a long AND chain is a deep tree.
    // Child k of a token: 0 left operand, 1 right operand, 2.. arguments.
    struct TFrame {
      TWYVExprToken* Token;
      int32_t NextChild;
    };
    try {
      // One path from the root: room for the depth of most trees at once.
      std::vector<TFrame> stack;
      stack.reserve(32);
      stack.push_back({FTokens, 0});
      while (!stack.empty()) {
        TFrame& top = stack.back();
        TWYVExprToken* const token = top.Token;
        const int32_t children = 2 + token->NumArguments();
        TWYVExprToken* child = nullptr;
        while (child == nullptr && top.NextChild < children) {
          const int32_t k = top.NextChild++;
          child = k == 0 ? token->LeftToken() : k == 1 ? token->RightToken() : token->OptionalArgument(k - 2);
        }
        if (child != nullptr) {
          stack.push_back({child, 0});
        } else {
          stack.pop_back();
          ReleaseDerivedTable(token);
        }
      }
    } catch (...) {
      TWYVExpr::Clear();
      throw;
    }
  }
  TWYVExpr::Clear();
}

void TWYVCompiledExpr::Assign(TWYVExpr& FromExpr, bool CopyReferences) {
  TWYVExpr::Assign(FromExpr, CopyReferences);
  if (auto* from = dynamic_cast<TWYVCompiledExpr*>(&FromExpr)) {
    FCompiled = CopyReferences ? from->FCompiled : false;
    // Copied before the assignment, in case FromExpr is this expression.
    const std::u16string text = from->FExpression;
    StoreExpression(text);
  }
}

bool TWYVCompiledExpr::Compare(const TWYVExpr& ExprToCompare) const {
  if (const auto* other = dynamic_cast<const TWYVCompiledExpr*>(&ExprToCompare)) {
    return SameExpressionText(FExpression, other->FExpression);
  }
  return TWYVExpr::Compare(ExprToCompare);
}

void TWYVCompiledExpr::Save(TWYVStream& Stream) {
  auto* stream = dynamic_cast<TWYVMemoryStream*>(&Stream);
  if (stream == nullptr) throw EWYVGeneralException(u"A compiled expression is saved to a memory stream");
  stream->WriteString(FExpression);
}

void TWYVCompiledExpr::Load(TWYVStream& Stream) {
  auto* stream = dynamic_cast<TWYVMemoryStream*>(&Stream);
  if (stream == nullptr) throw EWYVGeneralException(u"A compiled expression is loaded from a memory stream");
  const std::u16string text = stream->ReadString();
  if (text != FExpression) {
    StoreExpression(text);
    SetCompiled(false);
  }
}

// ---- Hooks ------------------------------------------------------------------------------

TWYVExprToken* TWYVCompiledExpr::ParseExpression() { return nullptr; }

void TWYVCompiledExpr::ValidateExpression() {}

namespace {
// The first table reference of the FROM clause of Token's nearest enclosing
// query, or nil.
TWYVExprToken* FirstFromTable(TWYVExprToken* Token) {
  if (Token == nullptr) return nullptr;
  TWYVExprToken* query = FindEnclosingQuery(Token);
  if (query == nullptr) return nullptr;
  TWYVExprToken* from = query->OptionalArgument(QueryArgFrom);
  return from == nullptr ? nullptr : from->OptionalArgument(0);
}
}  // namespace

std::u16string TWYVCompiledExpr::GetFirstTableDatabaseName(TWYVExprToken* Token) {
  if (Token == nullptr || Token->TokenType() != ttCOLUMNREF) return {};
  const TWYVExprToken* table = FirstFromTable(Token);
  return table == nullptr ? std::u16string() : table->DatabaseName();
}

std::u16string TWYVCompiledExpr::GetFirstTableSchemaName(TWYVExprToken* Token) {
  const TWYVExprToken* table = FirstFromTable(Token);
  return table == nullptr ? std::u16string() : table->SourceName();
}

std::u16string TWYVCompiledExpr::GetFirstTableName(TWYVExprToken* Token) {
  const TWYVExprToken* table = FirstFromTable(Token);
  return table == nullptr ? std::u16string() : table->Name();
}

void TWYVCompiledExpr::EnterDatabase(TWYVExprToken*) {}
void TWYVCompiledExpr::LeaveDatabase(TWYVExprToken*) {}
void TWYVCompiledExpr::ReservedHook1() {}
void TWYVCompiledExpr::ReservedHook2() {}
void TWYVCompiledExpr::ExpandSelectAll(TWYVExprToken*, TWYVExprToken*, int32_t&, TWYVExprToken*) {}
void TWYVCompiledExpr::ExpandTableColumns(TWYVExprToken*, TWYVExprToken*) {}
void TWYVCompiledExpr::BeginReadDatabase(TWYVExprToken*) {}
void TWYVCompiledExpr::EndReadDatabase(TWYVExprToken*) {}

std::unique_ptr<TWYVExprToken> TWYVCompiledExpr::GetFunctionParam(std::u16string_view, int32_t) { return nullptr; }

std::unique_ptr<TWYVExprToken> TWYVCompiledExpr::GetProcedureParam(std::u16string_view, int32_t) {
  return nullptr;
}

bool TWYVCompiledExpr::ColumnExists(TWYVExprToken*, TWYVExprToken*) { return false; }
void TWYVCompiledExpr::ResolveReference(TWYVExprToken*, TWYVTokenType) {}
void TWYVCompiledExpr::ReleaseDerivedTable(TWYVExprToken*) {}
bool TWYVCompiledExpr::HasTextIndex(TWYVExprToken*) { return false; }

void TWYVCompiledExpr::ResolveRowColumnReference(TWYVExprToken* Token) {
  if (Token != nullptr) Token->SetTokenOperator(toNONE);
}

void TWYVCompiledExpr::TableReferenced(TWYVExprToken*) {}
void TWYVCompiledExpr::ColumnReferenced(TWYVExprToken*) {}
void TWYVCompiledExpr::FunctionReferenced(TWYVExprToken*) {}
void TWYVCompiledExpr::ProcedureReferenced(TWYVExprToken*) {}
int32_t TWYVCompiledExpr::GetCostRowSize() { return 0; }
int32_t TWYVCompiledExpr::GetCostRowCount() { return 0; }
std::u16string TWYVCompiledExpr::GetRowScanName() { return {}; }

void TWYVCompiledExpr::OptimizeCondition(TWYVExprToken* Token) {
  if (Token == nullptr) return;
  Token->SetOptimizeType(0);
  Token->SetOptimizeCount(0);
  Token->SetOptimizeCost(0);
  Token->SetOptimizeName(u"");
  Token->SetOptimizeHintName(u"");
}

void TWYVCompiledExpr::ExpressionChanged() { SetCompiled(false); }
void TWYVCompiledExpr::AfterCompile() {}
void TWYVCompiledExpr::AfterDecompile() {}
bool TWYVCompiledExpr::TableQualifierAllowed() { return false; }

std::unique_ptr<TWYVCompiledExpr> TWYVCompiledExpr::Create() const { return std::make_unique<TWYVCompiledExpr>(); }

std::u16string TWYVCompiledExpr::Build(TWYVExprToken*, bool, bool, bool) { return {}; }

void TWYVCompiledExpr::Unlock() {}

// ---- Text and state ---------------------------------------------------------------------

void TWYVCompiledExpr::StoreExpression(std::u16string_view Value) {
  FExpression.assign(Value);
  FExpressionLength = int32_t(std::min<size_t>(FExpression.size(), size_t(INT32_MAX)));
}

void TWYVCompiledExpr::SetExpression(std::u16string_view Value) {
  if (Value == FExpression) return;
  StoreExpression(Value);
  ExpressionChanged();
}

void TWYVCompiledExpr::SetCompiled(bool Value) {
  if (FCompiling) return;
  TFlagGuard compiling(FCompiling);
  if (Value == FCompiled) return;
  Clear();
  if (Value) {
    BeginCompileMemory();
    // A parse error propagates as it is: there is no tree to free.
    FTokens = ParseExpression();
    if (FTokens != nullptr) {
      try {
        ValidateExpression();
        AfterCompile();
      } catch (...) {
        Clear();
        throw;
      }
    }
  } else {
    AfterDecompile();
  }
  FCompiled = Value;
}

}  // namespace wyv
