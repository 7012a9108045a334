// Subqueries, table references, IN with a subquery and EXISTS: each runs
// through the value that the query and statement layer bound to the token
// (wyvevaluatorsources.h); the failures of those runs pass on unchanged.
#include <algorithm>
#include <cstdint>
#include <typeinfo>

#include "engine/foundation/values/wyvvalue.h"
#include "engine/foundation/values/wyvvalues.h"
#include "engine/local/exec/eval/wyvevaluatorsources.h"
#include "engine/local/exec/eval/wyvlocalexprevaluator.h"
#include "engine/local/storage/cursor/wyvcursor.h"
#include "engine/sql/wyvexprtoken.h"

namespace wyv {

namespace {
thread_local int64_t SourceCastsMade = 0;

// The token's value as the source T, nil when it is none. The cross cast
// walks the value's bases comparing their type names, once per evaluation:
// a subquery in a select list is evaluated for every row, with the same
// value. The answers for the last few values are kept per thread, each for
// the value at the same address of the same type, for which the cast gives
// the same pointer.
template <typename T>
T* SourceOf(TWYVExprToken& Token) {
  TWYVValue* value = Token.Value();
  if (value == nullptr) return nullptr;
  struct TKeptCast {
    const TWYVValue* Value = nullptr;
    const std::type_info* Type = nullptr;
    T* Source = nullptr;
  };
  // A select list's few subqueries each find their own.
  constexpr size_t kKept = 4;
  thread_local TKeptCast kept[kKept];
  thread_local size_t next = 0;
  const std::type_info* type = &typeid(*value);
  for (const TKeptCast& k : kept)
    if (k.Value == value && k.Type == type) return k.Source;
  T* source = dynamic_cast<T*>(value);
  ++SourceCastsMade;
  kept[next] = {value, type, source};
  next = (next + 1) % kKept;
  return source;
}
}  // namespace

int64_t EvaluatorSourceCastsMade() noexcept { return SourceCastsMade; }

void TWYVLocalExprEvaluator::EvaluateQuery(TWYVExprToken& Token) {
  auto* query = SourceOf<TWYVSubqueryValueSource>(Token);
  if (query == nullptr) RaiseNoHandler(Token);
  query->ExecuteSubquery();
}

void TWYVLocalExprEvaluator::EvaluateTableReference(TWYVExprToken& Token) {
  auto* reference = SourceOf<TWYVTableReferenceSource>(Token);
  if (reference == nullptr) RaiseNoHandler(Token);
  reference->OpenTableReference();
}

void TWYVLocalExprEvaluator::EvaluateExists(TWYVExprToken& Token) {
  TWYVExprToken* argument = OptionalArgument(Token, 0);
  auto* query = argument != nullptr ? SourceOf<TWYVSubqueryValueSource>(*argument) : nullptr;
  TWYVCursor* cursor = query != nullptr ? query->SubqueryResultCursor() : nullptr;
  Token.Value()->AsBoolean(cursor != nullptr && cursor->RowCount() > 0);
}

void TWYVLocalExprEvaluator::EvaluateInQuery(TWYVValue& Value, int32_t PartialLength, TWYVExprToken& Token,
                                             TWYVExprToken& QueryToken) {
  auto* query = SourceOf<TWYVSubqueryValueSource>(QueryToken);
  if (query == nullptr) RaiseNoHandler(QueryToken);
  TWYVExprToken* left = OptionalArgument(Token, 0);
  TWYVCursor* cursor = query->SubqueryResultCursor();
  if (cursor == nullptr || cursor->RowCount() == 0) return Token.Value()->AsBoolean(false);
  if (Std() && left != nullptr && TokenAnyNull(*left)) return SetNullResult(Token);
  TWYVValues& mapped = query->MapSubQueryColumns();
  if (left != nullptr && left->TokenType() == ttROWVALUE) {
    const int32_t count = std::min(left->NumArguments(), mapped.Count());
    for (int32_t i = 0; i < count; ++i) {
      TWYVExprToken* member = left->Argument(i);
      if (member != nullptr && member->Value() != nullptr && mapped.Items(i) != nullptr)
        mapped.Items(i)->Assign(*member->Value());
    }
  } else if (mapped.Count() > 0 && mapped.Items(0) != nullptr) {
    mapped.Items(0)->Assign(Value);
  }
  const bool ignoreCase = left != nullptr && left->IgnoreCase();
  // The answer is the look-up's: a row holding a NULL equals no value, so
  // it never leaves the answer unknown.
  Token.Value()->AsBoolean(query->LocateSubqueryValues(ignoreCase, PartialLength));
}

}  // namespace wyv
