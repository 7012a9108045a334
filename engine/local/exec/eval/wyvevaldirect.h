// TWYVDirectValue: the evaluator's direct access to a token's value. The
// access (the value's NULL flag and data stream, see
// TWYVValue::GetDirectAccess) is looked up once per value and kept in the
// token's evaluation cache, which the token clears when its value changes.
// Every read and write checks the value's type attributes and the stream's
// size again, so a value retyped or resized in between is simply reached
// through its raw readers and writers instead: the answers are those of the
// raw readers and writers in every case.
//
// Also the evaluator's inline operand and dispatch paths, which its hot
// handlers share.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/values/wyvvalue.h"
#include "engine/local/exec/eval/wyvexprevaluator.h"
#include "engine/sql/wyvexprtoken.h"

namespace wyv {

class TWYVDirectValue {
 public:
  // What the cache says about the value: not looked up yet, no direct access,
  // direct access to a Boolean, an Integer or a UTF-16 text, or to the NULL
  // flag only (any other type).
  enum TKind : int32_t { dkUnresolved = 0, dkNone = 1, dkBoolean = 2, dkInteger = 3, dkText16 = 4, dkOther = 5 };

  // Whether the token's cache gives access of that kind, looking the access
  // up first when it has not been yet.
  static bool Has(TWYVExprToken& Token, TKind Kind) {
    const TWYVTokenEvalCache& cache = Token.EvalCache();
    if (cache.Kind == Kind) [[likely]] return true;
    if (cache.Kind != dkUnresolved) return false;
    Resolve(Token);
    return cache.Kind == Kind;
  }

  // The NULL flag of the token's value (Value is that value).
  static bool IsNull(TWYVExprToken& Token, TWYVValue& Value) {
    const TWYVTokenEvalCache& cache = Token.EvalCache();
    if (cache.Kind == dkUnresolved) [[unlikely]] Resolve(Token);
    return cache.Kind > dkNone ? *cache.Null : Value.GetNull();
  }

  // The Integer and its NULL flag when the value is an Integer reached
  // directly; false otherwise (nothing read).
  static bool ReadInteger(TWYVExprToken& Token, TWYVValue& Value, bool& Null, int32_t& Out) {
    const TWYVTokenEvalCache& cache = Token.EvalCache();
    if (!Has(Token, dkInteger) || Value.DataType() != tcInteger) return false;
    const TWYVMemoryStream& stream = *cache.Stream;
    if (stream.Size() < 4) return false;
    std::memcpy(&Out, stream.Memory(), 4);
    Null = *cache.Null;
    return true;
  }

  // The truth of the value as three states: 0 False, 1 True, 2 NULL; only
  // for a Boolean reached directly (-1 otherwise, nothing read).
  static int32_t ReadBooleanState(TWYVExprToken& Token, TWYVValue& Value) {
    const TWYVTokenEvalCache& cache = Token.EvalCache();
    if (!Has(Token, dkBoolean) || Value.DataType() != tcBoolean) return -1;
    if (*cache.Null) return 2;
    const TWYVMemoryStream& stream = *cache.Stream;
    if (stream.Size() < 1) return -1;
    return stream.Memory()[0] != 0 ? 1 : 0;
  }

  // The characters of a VarChar of UTF-16 text reached directly, as the raw
  // reader gives them; false otherwise.
  static bool ReadText16(TWYVExprToken& Token, TWYVValue& Value, std::u16string_view& Out) {
    const TWYVTokenEvalCache& cache = Token.EvalCache();
    if (!Has(Token, dkText16) || Value.DataType() != tcCharacter || Value.SubType() != subNone) return false;
    const TWYVMemoryStream& stream = *cache.Stream;
    const int32_t size = stream.Size();
    int32_t count = 0;
    if (size >= 4) {
      std::memcpy(&count, stream.Memory(), 4);
      count = std::clamp(count, 0, (size - 4) / 2);
    }
    if (count == 0) {
      Out = {};
    } else {
      // The stream's buffer is 2-byte aligned past its 4-byte count.
      Out = std::u16string_view(reinterpret_cast<const char16_t*>(stream.Memory() + 4), size_t(count));
    }
    return true;
  }

  // Writers of the value's own type, as SetNullFlag(false) and the raw
  // writer do; false when the value is not reached directly so.
  static bool WriteBoolean(TWYVExprToken& Token, TWYVValue& Value, bool Result) {
    const TWYVTokenEvalCache& cache = Token.EvalCache();
    if (!Has(Token, dkBoolean) || Value.DataType() != tcBoolean) return false;
    TWYVMemoryStream& stream = *cache.Stream;
    if (stream.Size() < 1) return false;
    *cache.Null = false;
    stream.Memory()[0] = Result ? 1 : 0;
    return true;
  }
  static bool WriteInteger(TWYVExprToken& Token, TWYVValue& Value, int32_t Result) {
    const TWYVTokenEvalCache& cache = Token.EvalCache();
    if (!Has(Token, dkInteger) || Value.DataType() != tcInteger) return false;
    TWYVMemoryStream& stream = *cache.Stream;
    if (stream.Size() < 4) return false;
    *cache.Null = false;
    std::memcpy(stream.Memory(), &Result, 4);
    return true;
  }
  // SetNull(true) of a Boolean or Integer: the data becomes zero and the
  // flag is set, unless the value is NULL already.
  static bool WriteNull(TWYVExprToken& Token, TWYVValue& Value) {
    const TWYVTokenEvalCache& cache = Token.EvalCache();
    int32_t width;
    if (Has(Token, dkBoolean) && Value.DataType() == tcBoolean)
      width = 1;
    else if (Has(Token, dkInteger) && Value.DataType() == tcInteger)
      width = 4;
    else
      return false;
    TWYVMemoryStream& stream = *cache.Stream;
    if (stream.Size() < width) return false;
    if (!*cache.Null) {
      std::memset(stream.Memory(), 0, size_t(width));
      *cache.Null = true;
    }
    return true;
  }

 private:
  // Looks the access up for the token's value (none without a value).
  static void Resolve(TWYVExprToken& Token);
};

// ---- The evaluator's inline paths ------------------------------------------------------

inline void TWYVExprEvaluator::EvaluateTokenInline(TWYVExprToken& Token) {
  const TDispatch handler = reinterpret_cast<TDispatch>(Token.EvalCache().Handler);
  // Below MaxChainDepth neither a chain nor the depth limit applies.
  if (handler != nullptr && Token.Value() != nullptr && FDepth < MaxChainDepth) [[likely]] {
    ++FDepth;
    struct TLeave {
      int32_t& Depth;
      ~TLeave() { --Depth; }
    } leave{FDepth};
    handler(*this, Token);
    return;
  }
  EvaluateToken(Token);
}

inline TWYVValue& TWYVExprEvaluator::OperandInline(TWYVExprToken* Token) {
  // The operand a chain has made ready (Operand) is never a leaf, and exists
  // only from MaxChainDepth on.
  if (Token != nullptr) [[likely]] {
    TWYVValue* value = Token->Value();
    const TWYVTokenEvalCache& cache = Token->EvalCache();
    // A token that is not computed (a constant, a column, a parameter) is
    // its value (Operand marks it so in its cache).
    if (cache.Leaf && value != nullptr) return *value;
    const TDispatch handler = reinterpret_cast<TDispatch>(cache.Handler);
    if (handler != nullptr && value != nullptr && FDepth < MaxChainDepth) [[likely]] {
      ++FDepth;
      struct TLeave {
        int32_t& Depth;
        ~TLeave() { --Depth; }
      } leave{FDepth};
      handler(*this, *Token);
      return *Token->Value();
    }
  }
  return Operand(Token);
}

inline int32_t TWYVExprEvaluator::TruthStateInline(TWYVExprToken& Token, TWYVValue& Value) {
  const int32_t state = TWYVDirectValue::ReadBooleanState(Token, Value);
  if (state >= 0) [[likely]] return state;
  if (Value.GetNull()) return tsNull;
  return (Value.DataType() == tcBoolean ? Value.GetBooleanValue() : Value.AsBoolean()) ? tsTrue : tsFalse;
}

inline void TWYVExprEvaluator::SetNullResultInline(TWYVExprToken& Token) {
  TWYVValue& result = *Token.Value();
  if (!TWYVDirectValue::WriteNull(Token, result)) result.SetNull(true);
}

inline void TWYVExprEvaluator::SetBooleanResultInline(TWYVExprToken& Token, bool Value) {
  TWYVValue& result = *Token.Value();
  if (TWYVDirectValue::WriteBoolean(Token, result, Value)) [[likely]] return;
  if (result.DataType() == tcBoolean) {
    // The raw writer of the result's own type: no conversion to choose.
    result.SetNullFlag(false);
    result.SetBooleanValue(Value);
  } else {
    result.AsBoolean(Value);
  }
}

}  // namespace wyv
