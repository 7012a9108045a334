// TWYVExprValidater: the passes, the central tree walk, the errors and the
// type rules shared by every validator (compatibility, parameters, common
// result types, the Boolean rewrite, data type clauses).
#include "engine/sql/wyvexprparser.h"
#include "engine/sql/wyvexprvalidater.h"

#include <algorithm>
#include <climits>
#include <functional>

#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/values/wyvvaluetext.h"
#include "engine/sql/wyvcompiledexpr.h"
#include "engine/sql/wyvtokenowner.h"
#include "engine/sql/wyvtokentree.h"

namespace wyv {

namespace {

// Gives the interrupted pass back however the pass ends.
class TPassEnd {
 public:
  // Whatever way the enclosing function is left, by an early return, the end of the body or an
  // exception, the destructor of this local runs the callback.
  explicit TPassEnd(std::function<void()> Restore) : FRestore(std::move(Restore)) {}
  // A destructor is noexcept by default, so the callback must not throw; the one passed in this
  // file calls RestoreInterruptedPass, which is noexcept itself.
  ~TPassEnd() { FRestore(); }
  // Copying is forbidden because each copy would run the callback again, and a second run would
  // pop a further state from FInterrupted.
  TPassEnd(const TPassEnd&) = delete;
  TPassEnd& operator=(const TPassEnd&) = delete;

 private:
  std::function<void()> FRestore;
};

}  // namespace

TWYVExprValidater::TWYVExprValidater(bool UseStandardNullBehavior) : FStandardNullBehavior(UseStandardNullBehavior) {
  InitFunctionsTable();
  InitStatementsTable();
  InitControlsTable();
}

// Each table is filled where its validators are written: functions in
// wyvfunctionvalidators.cpp, statements in wyvdefinitionvalidation.cpp,
// procedural statements in wyvstatementvalidation.cpp. An operator without
// an entry keeps the type the parser gave it.

TWYVExprValidater::TValidatorMethod TWYVExprValidater::FunctionValidator(TWYVTokenOperator Operator) const noexcept {
  // The table starts at FunctionsTableFirst, so the operator is shifted down to a zero-based
  // index. An operator below the start gives a negative index, which has to be rejected before the
  // cast to size_t would turn it into a huge one. Operators outside the table and empty slots both
  // come back as nullptr, so callers test just the result.
  const int32_t index = int32_t(Operator) - FunctionsTableFirst;
  return index >= 0 && index < FunctionsTableSize ? FFunctionsTable[size_t(index)] : nullptr;
}

TWYVExprValidater::TValidatorMethod TWYVExprValidater::StatementValidator(TWYVTokenOperator Operator) const noexcept {
  const int32_t index = int32_t(Operator) - StatementsTableFirst;
  return index >= 0 && index < StatementsTableSize ? FStatementsTable[size_t(index)] : nullptr;
}

TWYVExprValidater::TValidatorMethod TWYVExprValidater::ControlValidator(TWYVTokenOperator Operator) const noexcept {
  const int32_t index = int32_t(Operator) - ControlsTableFirst;
  return index >= 0 && index < ControlsTableSize ? FControlsTable[size_t(index)] : nullptr;
}

bool TWYVExprValidater::HasTextIndex(TWYVExprToken* Token) { return FExpr != nullptr && FExpr->HasTextIndex(Token); }

// ---- Passes -------------------------------------------------------------------------------------

TWYVCompiledExpr* TWYVExprValidater::LastExpr() const noexcept {
  // The top entry was pushed by Initialize and holds the expression that was current before this
  // pass. The result can therefore be nullptr even with an entry on the stack, if no expression
  // was current then.
  return FInterrupted.empty() ? nullptr : FInterrupted.back().Expr;
}

// Starts a pass, possibly in the middle of another one. Validate or Unlock must follow exactly
// once, since each of them pops one state when it ends. The required type is saved but, unlike the
// fields below, not reset, so a value set before this call still holds for the new pass.
void TWYVExprValidater::Initialize(TWYVCompiledExpr* ExprToValidate) {
  // The push comes first: it records the old values before they are overwritten, and if it throws,
  // the current pass is left untouched.
  FInterrupted.push_back(
      {FExpr, FParamOperator, FParamNum, FTransformBooleans, FRequiredDataType, FRequiredSubType});
  FExpr = ExprToValidate;
  FFromNames.clear();
  FParamOperator = toINPUT;
  FParamNum = 1;
  FTransformBooleans = false;
}

// Undoes one Initialize. With nothing on the stack it just drops the expression, so an unmatched
// call does no harm to the vector.
void TWYVExprValidater::RestoreInterruptedPass() noexcept {
  FFromNames.clear();
  if (FInterrupted.empty()) {
    FExpr = nullptr;
    return;
  }
  // The state is copied, not referenced, because pop_back destroys the entry that back() refers
  // to.
  const TPassState state = FInterrupted.back();
  FInterrupted.pop_back();
  FExpr = state.Expr;
  FParamOperator = state.ParamOperator;
  FParamNum = state.ParamNum;
  FTransformBooleans = state.TransformBooleans;
  FRequiredDataType = state.RequiredDataType;
  FRequiredSubType = state.RequiredSubType;
}

void TWYVExprValidater::Validate() {
  // This stands before the null checks so that a pass with no expression or no tokens also pops
  // the state its Initialize pushed.
  TPassEnd end([this] { RestoreInterruptedPass(); });
  if (FExpr == nullptr) return;
  TWYVExprToken* root = FExpr->Tokens();
  if (root == nullptr) return;
  switch (root->TokenType()) {
    // The root alone decides the kind of pass: a statement, a routine, or in the default case a
    // bare expression, the one kind that is checked against a required result type.
    case ttDYNSTATEMENT:
      ValidateStatement(root);
      break;
    case ttFUNCTION:
    case ttJOB:
    case ttPROCEDURE:
    case ttSCRIPT:
    case ttTRIGGER:
      ValidateRoutine(root);
      break;
    default:
      ValidateExpression(root);
      // The rewrite may have put a new root in place of the old one.
      root = FExpr->Tokens();
      // 0 means that no result type is required. Otherwise the required type plays the part of the
      // reference: a required tcTimestamp, for instance, accepts a root of type tcTimestamp,
      // tcDate or tcNone.
      if (FRequiredDataType != 0)
        CheckTypeSet(root, GetCompatibleTypeSets(*root, FRequiredDataType, FRequiredSubType));
      break;
  }
}

void TWYVExprValidater::Unlock() {
  // Like Validate, this ends the pass on each way out, so it too needs its own Initialize
  // beforehand.
  TPassEnd end([this] { RestoreInterruptedPass(); });
  if (FExpr == nullptr) return;
  TWYVExprToken* root = FExpr->Tokens();
  if (root == nullptr) return;
  switch (root->TokenType()) {
    case ttDYNSTATEMENT:
      UnlockStatement(root);
      break;
    case ttFUNCTION:
    case ttJOB:
    case ttPROCEDURE:
    case ttSCRIPT:
    case ttTRIGGER:
      UnlockRoutine(root);
      break;
    default:
      UnlockExpression(root);
      break;
  }
}

// Follows the operands and arguments of the tree to find queries and toUDF calls, the nodes that
// have something to give back. Token types not listed are leaves for this purpose. A new token
// type with child expressions needs a case here, or what lies under it stays locked.
void TWYVExprValidater::UnlockExpression(TWYVExprToken* Token) {
  if (Token == nullptr) return;
  switch (Token->TokenType()) {
    case ttQUERY:
      UnlockQuery(Token);
      break;
    // Calls that TransformBoolean turned into "call = TRUE" are reached here, as the left operand
    // of the comparison.
    case ttBINARY:
      UnlockExpression(Token->LeftToken());
      UnlockExpression(Token->RightToken());
      break;
    case ttEXTBINARY:
    case ttROWVALUE:
      for (TWYVExprToken* argument : Token->ArgumentTokens()) UnlockExpression(argument);
      break;
    case ttFUNCREF:
      // The arguments are released before the call itself, as they may contain further calls or
      // queries.
      for (TWYVExprToken* argument : Token->ArgumentTokens()) UnlockExpression(argument);
      if (Token->TokenOperator() == toUDF) FExpr->EndReadDatabase(Token);
      break;
    case ttUNARY:
      UnlockExpression(Token->LeftToken());
      break;
    default:
      break;
  }
}

// ---- The tree walk --------------------------------------------------------------------------------

void TWYVExprValidater::ValidateExpression(TWYVExprToken* Token) {
  // Absent operands are accepted, so callers can pass optional children without testing them.
  if (Token == nullptr) return;
  // Dispatches on the token type; binaries, predicates, functions, queries and unaries go to their
  // own validators. Types not listed are left as the parser built them.
  switch (Token->TokenType()) {
    case ttARRAYELEMENTREF:
    case ttARRAYREF:
    case ttVARIABLEREF:
    case ttPARAMREF:
      BindVariableReference(Token);
      break;
    case ttCURSORREF:
      FindCursor(Token);
      break;
    case ttSTATEMENTREF:
      FindStatement(Token);
      break;
    case ttBINARY:
      ValidateBinary(Token);
      break;
    case ttCOLUMNREF:
      BindColumnReference(Token);
      break;
    case ttCONST:
      ValidateConstant(Token);
      break;
    case ttDYNPARAMREF:
      RegisterDynamicParameter(Token);
      break;
    case ttEXTBINARY:
      ValidatePredicate(Token);
      break;
    case ttFUNCREF:
      // The validator may change Token in place, including its type, which is why the next
      // statement looks at TokenType again.
      if (TValidatorMethod validator = FunctionValidator(Token->TokenOperator())) (this->*validator)(Token);
      // A call rewritten as "call = TRUE" is now the comparison's left operand.
      FExpr->FunctionReferenced(Token->TokenType() == ttFUNCREF ? Token : Token->LeftToken());
      break;
    case ttQUERY: {
      // The flag applies to this position and not to the inside of the query. It is off while
      // ValidateQuery runs, so that expressions in there start without the rewrite asked for by
      // the surrounding expression.
      const bool transform = FTransformBooleans;
      FTransformBooleans = false;
      try {
        ValidateQuery(Token);
      } catch (...) {
        // The flag is a member, so it has to be put back before the exception leaves, or a caller
        // that catches it would go on with the rewrite switched off.
        FTransformBooleans = transform;
        throw;
      }
      FTransformBooleans = transform;
      // The query as a whole is a candidate for the rewrite once its own type is known, hence
      // after ValidateQuery, and then just when it yields a single value.
      if (FTransformBooleans && IsScalarSubquery(Token)) TransformBoolean(Token);
      break;
    }
    case ttROWVALUE:
      for (TWYVExprToken* member : Token->ArgumentTokens()) {
        // The member is validated before the array check because validation binds references and
        // may change the token.
        ValidateExpression(member);
        CheckNoArrayReference(member);
      }
      break;
    case ttUNARY:
      ValidateUnary(Token);
      break;
    default:
      break;
  }
}

// ---- Errors -----------------------------------------------------------------------------------------

void TWYVExprValidater::RaiseAt(TWYVExprToken* Token, std::u16string_view Template, std::u16string_view First,
                                std::u16string_view Second) {
  // The reported line and column come from the token that FirstTokenInText picks, not from Token
  // itself, and both ways of raising below use that same position.
  TWYVExprToken* first = FirstTokenInText(Token);
  // The order of the two texts matters to the helpers below: SExpectedButFound takes the expected
  // words and then the text found, SInvalidExpressionFound the text found and then the reason.
  const std::u16string text = FormatPlaceholders(Template, {std::u16string(First), std::u16string(Second)});
  if (FExpr != nullptr) FExpr->RaiseCompileError(text, first->Line(), first->Col());
  // A subclass whose RaiseCompileError returns must not let the pass go on.
  throw EWYVException(WYV_ERR_COMPILE,
                      FormatPlaceholders(SCompileError, {std::u16string(u"expression"), IntegerToString(first->Line()),
                                                         IntegerToString(first->Col()), text}),
                      first->Line(), first->Col());
}

// Like the other Raise helpers, this does not return, because RaiseAt ends in a throw. Code after
// a failed check may therefore rely on the condition that was checked.
void TWYVExprValidater::RaiseTypeSetError(TWYVExprToken* Token, const TWYVTypeRule& Rule) {
  // The offending text is rebuilt from the token tree. Without an expression there is nothing to
  // build it with, and the message is raised with an empty text.
  const std::u16string found =
      FExpr != nullptr ? FExpr->Build(Token, /*Plan=*/false, /*PlanCosts=*/false, /*ShowParameterValues=*/false)
                       : std::u16string();
  RaiseAt(Token, SExpectedButFound, GetTypeSetNames(Rule.TypeSet, Rule.SubTypeSet), found);
}

void TWYVExprValidater::RaiseTokenTypeError(TWYVExprToken* Token, std::initializer_list<TWYVTokenType> TokenTypes) {
  const std::u16string found =
      FExpr != nullptr ? FExpr->Build(Token, /*Plan=*/false, /*PlanCosts=*/false, /*ShowParameterValues=*/false)
                       : std::u16string();
  RaiseAt(Token, SExpectedButFound, GetTokenTypeNames({TokenTypes.begin(), TokenTypes.size()}), found);
}

void TWYVExprValidater::RaiseExpectedError(TWYVExprToken* Token, std::u16string_view Words) {
  const std::u16string found =
      FExpr != nullptr ? FExpr->Build(Token, /*Plan=*/false, /*PlanCosts=*/false, /*ShowParameterValues=*/false)
                       : std::u16string();
  RaiseAt(Token, SExpectedButFound, Words, found);
}

void TWYVExprValidater::RaiseInvalidError(TWYVExprToken* Token, std::u16string_view Reason) {
  const std::u16string found =
      FExpr != nullptr ? FExpr->Build(Token, /*Plan=*/false, /*PlanCosts=*/false, /*ShowParameterValues=*/false)
                       : std::u16string();
  RaiseAt(Token, SInvalidExpressionFound, found, Reason);
}

// Cuts the name at its trimmed length and then converts it to upper case, so names that differ
// just in case or in trimmed-off trailing characters share one key. The start of the name is never
// cut.
std::u16string CaseInsensitiveNameKey(std::u16string_view Name) {
  return UpperCaseText(Name.substr(0, size_t(GetTrimmedTextLength(Name))));
}

void TWYVExprValidater::ReserveCompileMemory(TWYVExprToken* Token, int64_t Bytes) {
  // The size is checked only when there is an expression to ask; a request that does not fit is
  // reported at Token as a compile error.
  if (FExpr != nullptr && !FExpr->CompileMemoryFits(Bytes)) RaiseInvalidError(Token, SParseTooLarge);
}

// ---- Checks -------------------------------------------------------------------------------------------

void TWYVExprValidater::CheckTypeSet(TWYVExprToken* Token, const TWYVTypeRule& Rule) {
  if (!Rule.Admits(*Token)) RaiseTypeSetError(Token, Rule);
}

void TWYVExprValidater::CheckTokenType(TWYVExprToken* Token, std::initializer_list<TWYVTokenType> TokenTypes) {
  if (std::find(TokenTypes.begin(), TokenTypes.end(), Token->TokenType()) == TokenTypes.end())
    RaiseTokenTypeError(Token, TokenTypes);
}

void TWYVExprValidater::CheckArgumentTokenTypes(TWYVExprToken* Token,
                                                std::initializer_list<TWYVTokenType> TokenTypes) {
  // Arguments left out of the call are null and pass the check.
  for (TWYVExprToken* argument : Token->ArgumentTokens())
    if (argument != nullptr) CheckTokenType(argument, TokenTypes);
}

void TWYVExprValidater::CheckNoRowValue(TWYVExprToken* Token) {
  if (Token->TokenType() == ttROWVALUE) RaiseInvalidError(Token, u"row values not allowed");
}

void TWYVExprValidater::CheckNoArrayReference(TWYVExprToken* Token) {
  if (Token->TokenType() == ttARRAYREF) RaiseInvalidError(Token, u"array references not allowed");
}

void TWYVExprValidater::CheckNoBlob(TWYVExprToken* Token) {
  if (Token->DataType() == tcLob) RaiseInvalidError(Token, u"BLOB expressions not allowed");
}

void TWYVExprValidater::CheckNotNullConstant(TWYVExprToken* Token) {
  if (Token->NullConstant()) RaiseInvalidError(Token, u"a constant NULL value is not allowed as a SELECT expression");
}

// A row value constructor counts as a row whatever its number of members, a query just from two
// visible columns up. So (SELECT a, b ...) is a row and (SELECT a ...) a plain value.
bool TWYVExprValidater::IsRowValue(const TWYVExprToken* Token) {
  if (Token->TokenType() == ttROWVALUE) return true;
  return Token->TokenType() == ttQUERY && GetRowValueCount(Token) > 1;
}

// Gives the number CheckCompatible compares: members of a constructor, visible columns of a query,
// and 1 for any other token. A query without a select list gives 0 and is thus no row value.
int32_t TWYVExprValidater::GetRowValueCount(const TWYVExprToken* Token) {
  if (Token->TokenType() == ttROWVALUE) return Token->NumArguments();
  if (Token->TokenType() != ttQUERY) return 1;
  int32_t count = 0;
  if (const TWYVExprToken* select = Token->OptionalArgument(QueryArgSelectList))
    for (const TWYVExprToken* column : select->ArgumentTokens())
      if (column != nullptr && !column->Hidden()) ++count;
  return count;
}

// Index counts visible columns and must skip the same ones as GetRowValueCount, or the two would
// disagree about positions.
TWYVExprToken* TWYVExprValidater::GetRowValueMember(const TWYVExprToken* Token, int32_t Index) {
  if (Token->TokenType() == ttROWVALUE) return Token->OptionalArgument(Index);
  if (const TWYVExprToken* select = Token->OptionalArgument(QueryArgSelectList)) {
    for (TWYVExprToken* column : select->ArgumentTokens()) {
      if (column == nullptr || column->Hidden()) continue;
      // Index runs down over the visible columns. With Index 1 and a hidden second column, the
      // first column lowers it to 0, the second is skipped, and the third is returned.
      if (Index-- == 0) return column;
    }
  }
  return nullptr;
}

// Accepts character types and CLOBs. LOBs are tested separately because the subtype has to tell a
// CLOB from a binary LOB.
void TWYVExprValidater::CheckCharacterArgument(TWYVExprToken* Token) {
  if (Token->DataType() == tcLob) {
    CheckTypeSet(Token, typesets::Lob, typesets::SubClob);
  } else {
    CheckTypeSet(Token, typesets::Character, typesets::SubText);
  }
}

// ---- Compatibility --------------------------------------------------------------------------------------

TWYVTypeRule TWYVExprValidater::GetCompatibleTypeSets(const TWYVExprToken& Token, int32_t RefDataType,
                                                      int32_t RefSubType) {
  using namespace typesets;
  // Adding none to a rule lets through a token that has no data type yet. The rules are
  // directional: they say what Token may be when compared with the reference type, and swapping
  // the two can change the answer. A tcTimestamp reference accepts tcDate, but a tcDate reference
  // does not accept tcTimestamp.
  const TWYVTypeSet none = MakeTypeSet({tcNone});
  const int32_t type = Token.DataType();
  switch (RefDataType) {
    case tcCharacter:
      // For character, binary and LOB references the rule also depends on the token's own type,
      // since LOBs need a different subtype set from plain strings.
      if (type == tcLob) return {Lob, SubClob};
      return {none | Character, SubText};
    case tcBytes:
      if (type == tcLob) return {Lob, SubNone};
      return {none | Bytes, SubText};
    case tcLob:
      // A CLOB reference pairs with CLOBs and character values, any other LOB reference with LOBs
      // and binary values. For other token types the rule shrinks to tcNone.
      if (RefSubType == subClob) {
        if (type == tcLob) return {Lob, SubClob};
        if (type == tcCharacter) return {Character, SubText};
        return {none, SubNone};
      }
      if (type == tcLob) return {Lob, SubNone};
      if (type == tcBytes) return {Bytes, SubText};
      return {none, SubNone};
    case tcBoolean:
      return {none | Boolean | Integer, SubNone};
    case tcSmallInt:
    case tcInteger:
    case tcBigInt:
      // Next to the numeric types, intervals are accepted if their subtype is a single power of
      // two. A combined one such as 192, which is 128 + 64, is not in the set.
      return {none | Numeric | Intervals, MakeTypeSet({0, 2, 4, 8, 16, 32, 64, 128})};
    case tcFloat:
    case tcDecimal:
      return {none | Numeric, SubNone};
    case tcDate:
      return {MakeTypeSet({tcNone, tcDate}), SubNone};
    case tcTime:
      return {MakeTypeSet({tcNone, tcTime}), SubNone};
    case tcTimestamp:
      return {MakeTypeSet({tcNone, tcDate, tcTimestamp}), SubNone};
    case tcYearMonthInterval:
      if (RefSubType == subMonth || RefSubType == subYear)
        return {none | Integer | MakeTypeSet({tcYearMonthInterval}), MakeTypeSet({0, RefSubType})};
      if (RefSubType == subYearToMonth) return {MakeTypeSet({tcNone, tcYearMonthInterval}), MakeTypeSet({0, 2, 4, 6})};
      return {};
    case tcDayTimeInterval:
      switch (RefSubType) {
        case 128:
        case 64:
        case 32:
        case 16:
        case 8:
          // For a reference with a single-bit subtype, integers are accepted, and intervals only
          // with the same subtype.
          return {none | Integer | MakeTypeSet({tcDayTimeInterval}), MakeTypeSet({0, RefSubType})};
        case 192:
        case 224:
        case 240:
        case 248:
          // Combined subtypes accept those that share their highest bit, and no integers. A
          // reference of 112, which is 64 + 32 + 16, takes 64, 96, 112 and 120, but not 192, whose
          // highest bit is 128, nor 48, whose highest bit is 32. The groups below follow the same
          // pattern.
          return {MakeTypeSet({tcNone, tcDayTimeInterval}), MakeTypeSet({0, 128, 192, 224, 240, 248})};
        case 96:
        case 112:
        case 120:
          return {MakeTypeSet({tcNone, tcDayTimeInterval}), MakeTypeSet({0, 64, 96, 112, 120})};
        case 48:
        case 56:
          return {MakeTypeSet({tcNone, tcDayTimeInterval}), MakeTypeSet({0, 32, 48, 56})};
        case 24:
          return {MakeTypeSet({tcNone, tcDayTimeInterval}), MakeTypeSet({0, 16, 24})};
        default:
          return {};
      }
    default:
      return {};
  }
}

// Checks Token against Reference, so the order of the two matters. Rows are matched member by
// member through recursion, and a dynamic parameter in Token is given the type of its counterpart
// on the way.
void TWYVExprValidater::CheckCompatible(TWYVExprToken* Token, TWYVExprToken* Reference) {
  const bool tokenRow = IsRowValue(Token);
  const bool referenceRow = IsRowValue(Reference);
  if (referenceRow && !tokenRow) RaiseExpectedError(Token, u"row value");
  if (tokenRow && !referenceRow) RaiseExpectedError(Token, u"expression");
  if (tokenRow) {
    const int32_t count = GetRowValueCount(Token);
    // The counts must agree before the loop, because GetRowValueMember returns nullptr for a
    // position past the last member.
    if (count != GetRowValueCount(Reference))
      RaiseInvalidError(Token, u"invalid number of row value members specified");
    for (int32_t i = 0; i < count; ++i) CheckCompatible(GetRowValueMember(Token, i), GetRowValueMember(Reference, i));
    return;
  }
  // This comes before the type check so that a parameter is tested with the type it has just
  // received. A parameter on the Reference side is not typed here.
  InferParameterFrom(Token, Reference);
  CheckTypeSet(Token, GetCompatibleTypeSets(*Token, Reference->DataType(), Reference->SubType()));
}

// ---- Dynamic parameters -------------------------------------------------------------------------------------

void TWYVExprValidater::TypeFromSource(TWYVExprToken* Reference) {
  // Copies the type from the parameter token to the reference that stands for it in the
  // expression. A reference without a source keeps the type it has.
  if (Reference->SourceToken() != nullptr) Reference->AssignType(*Reference->SourceToken());
}

void TWYVExprValidater::TypeParameter(TWYVExprToken* Reference, int32_t DataType) {
  TWYVExprToken* parameter = Reference->SourceToken();
  if (parameter == nullptr) return;
  // AssignType takes a token, so a temporary one carries the data type. The parameter is typed
  // first, and the reference then picks the type up from it, which keeps the two in step.
  TWYVExprToken type;
  type.SetDataType(DataType);
  parameter->AssignType(type);
  TypeFromSource(Reference);
}

// Symmetric form of InferParameterFrom for two operands of which either may be the parameter. When
// neither is one, nothing happens.
void TWYVExprValidater::InferParameterType(TWYVExprToken* A, TWYVExprToken* B) {
  const bool a = A->TokenType() == ttDYNPARAMREF;
  const bool b = B->TokenType() == ttDYNPARAMREF;
  if (a && b) {
    // Two ? meet where one was already typed by its context (? IN (5, ?)):
    // the other follows it. Two untyped ones have nothing to go by.
    const bool aTyped = A->DataType() != tcNone;
    const bool bTyped = B->DataType() != tcNone;
    if (!aTyped && !bTyped) RaiseInvalidError(A, u"dynamic parameter type cannot be inferred");
    // At most one of these two calls runs, since the case of two untyped parameters has been
    // raised above. Two typed ones keep their types.
    if (!aTyped) InferParameterFrom(A, B);
    if (!bTyped) InferParameterFrom(B, A);
    return;
  }
  if (a) InferParameterFrom(A, B);
  if (b) InferParameterFrom(B, A);
}

void TWYVExprValidater::InferParameterFrom(TWYVExprToken* Param, TWYVExprToken* Reference) {
  // This test makes the function harmless for other tokens, so callers such as CheckCompatible
  // need not check first.
  if (Param->TokenType() != ttDYNPARAMREF || Param->SourceToken() == nullptr) return;
  Param->SourceToken()->AssignType(*Reference);
  TypeFromSource(Param);
}

// ---- Result expressions -------------------------------------------------------------------------------------

void TWYVExprValidater::ValidateResultExpressions(int32_t FirstIndex, TWYVExprToken* Token) {
  // Finds the common type of all result expressions from FirstIndex on and gives it to Token. The
  // first argument that is neither a NULL constant nor a parameter becomes the reference;
  // parameters take its type, the rest are checked against it, and the result is widened. With
  // SMALLINT, ? and DECIMAL, the reference is SMALLINT, the parameter becomes SMALLINT, and the
  // result ends as DECIMAL.
  const int32_t count = Token->NumArguments();
  TWYVExprToken* reference = nullptr;
  for (int32_t i = FirstIndex; i < count && reference == nullptr; ++i) {
    TWYVExprToken* argument = Token->Argument(i);
    if (argument != nullptr && !argument->NullConstant() && argument->TokenType() != ttDYNPARAMREF)
      reference = argument;
  }
  // Without a reference, a parameter among the arguments is reported in preference to the all-NULL
  // message, as it is the more exact cause.
  if (reference == nullptr) {
    for (int32_t i = FirstIndex; i < count; ++i) {
      TWYVExprToken* argument = Token->Argument(i);
      if (argument != nullptr && argument->TokenType() == ttDYNPARAMREF)
        RaiseInvalidError(argument, u"dynamic parameter type cannot be inferred");
    }
    // The optional access covers a token with no argument at FirstIndex; the error then points at
    // Token itself.
    TWYVExprToken* first = Token->OptionalArgument(FirstIndex);
    RaiseInvalidError(first != nullptr ? first : Token, u"at least one of the result expressions must be non-NULL");
  }
  for (int32_t i = FirstIndex; i < count; ++i) {
    TWYVExprToken* argument = Token->Argument(i);
    if (argument != nullptr && argument->TokenType() == ttDYNPARAMREF) InferParameterFrom(argument, reference);
  }
  for (int32_t i = FirstIndex; i < count; ++i)
    if (TWYVExprToken* argument = Token->Argument(i)) CheckCompatible(argument, reference);
  // The result starts with the reference type and can only grow in the loop below. Widening has to
  // follow the checks, because WidenType passes over types it cannot combine without an error.
  Token->AssignType(*reference);
  for (int32_t i = FirstIndex; i < count; ++i)
    if (TWYVExprToken* argument = Token->Argument(i)) WidenType(Token, argument);
}

void TWYVExprValidater::WidenType(TWYVExprToken* Result, const TWYVExprToken* Other) {
  const int32_t other = Other->DataType();
  // Each case names just the types that are wider than the current one, so narrower or equal types
  // leave the result alone. The numeric order is SMALLINT, INTEGER, BIGINT, DECIMAL, FLOAT; from
  // INTEGER, for example, a BIGINT and then a DECIMAL lead to DECIMAL, while a SMALLINT changes
  // nothing.
  switch (Result->DataType()) {
    case tcCharacter:
    case tcBytes:
      if (other == Result->DataType()) {
        // A fixed-length result stays fixed only as long as no plain variable-length value joins
        // it.
        if ((Result->SubType() == subFixed || Result->SubType() == subGuid) && Other->SubType() == subNone) {
          // Setting the subtype of a GUID keeps its length; the larger one follows.
          Result->SetSubType(subNone);
        }
        // Lengths of 10 and 25 give 25, so the longest value fits.
        Result->SetLength(std::max(Result->Length(), Other->Length()));
      } else if (other == tcLob && (Result->DataType() == tcBytes || Other->SubType() == subClob)) {
        // A character result becomes a LOB only for a CLOB, a binary one for any LOB.
        Result->AssignType(*Other);
      }
      break;
    case tcSmallInt:
      if (other == tcInteger || other == tcBigInt || other == tcFloat || other == tcDecimal) Result->AssignType(*Other);
      break;
    case tcInteger:
      if (other == tcBigInt || other == tcFloat || other == tcDecimal) Result->AssignType(*Other);
      break;
    case tcBigInt:
      if (other == tcFloat || other == tcDecimal) Result->AssignType(*Other);
      break;
    case tcDecimal:
      if (other == tcFloat) {
        Result->AssignType(*Other);
      } else {
        // The larger scale is kept so no decimals are lost: scales 2 and 4 give 4.
        Result->SetScale(std::max(Result->Scale(), Other->Scale()));
      }
      break;
    default:
      break;
  }
}

// ---- The Boolean rewrite ---------------------------------------------------------------------------------------

void TWYVExprValidater::TransformBoolean(TWYVExprToken* Token) {
  // Turns Token into the comparison "Token = TRUE". Token itself becomes the comparison and its
  // former content moves into a new left operand, so whoever points at Token, its parent included,
  // needs no change. Types other than Boolean and the integers are left as they are.
  const int32_t type = Token->DataType();
  if (type != tcBoolean && type != tcSmallInt && type != tcInteger && type != tcBigInt) return;
  if (TWYVExprToken* upper = Token->UpperToken()) {
    if (upper->TokenType() == ttROWVALUE) return;
    const TWYVTokenOperator op = upper->TokenOperator();
    // The rewrite is limited to places where a condition stands: at the root, under a token
    // without an operator, or under AND, OR and NOT. In f(x) = 3 the parent is a comparison, so
    // f(x) stays a plain operand.
    if (op != toNONE && op != toAND && op != toNOT && op != toOR) return;
  }
  // The copy takes the operands, the arguments and the value, so the token
  // in place can become the comparison.
  TWYVTokenTreeOwner copy(Token->Create().release());
  copy->Assign(*Token, true);
  // The value is moved rather than shared, so Token no longer holds it when it becomes the
  // comparison.
  copy->SetValue(Token->ReleaseValue());
  TWYVTokenTreeOwner constant(new TWYVExprToken);
  constant->SetTokenType(ttCONST);
  constant->SetDataType(tcBoolean);
  constant->SetTokenConstant(u"TRUE");
  // The constant is not in the source text, so it borrows the position of the token it was made
  // for.
  constant->AssignPos(*Token);
  // Token's own links now belong to the copy.
  Token->SetLeftToken(nullptr);
  Token->SetRightToken(nullptr);
  // The slots are emptied while NumArguments still gives the full range; the count is set to 0
  // afterwards.
  for (int32_t i = 0; i < Token->NumArguments(); ++i) Token->SetArgument(i, nullptr);
  Token->SetNumArguments(0);
  Token->SetTokenType(ttBINARY);
  Token->SetTokenOperator(toEQ);
  TWYVExprToken boolean;
  boolean.SetDataType(tcBoolean);
  Token->AssignType(boolean);
  // Name, source name, constant text and source token described the old content and now live in
  // the copy; left here, they would mark the comparison as something it is not.
  Token->SetName(u"");
  Token->SetSourceName(u"");
  Token->SetTokenConstant(u"");
  Token->SetSourceToken(nullptr);
  // Up to this point the two owners hold the new tokens; release hands them over to Token.
  Token->SetLeftToken(copy.release());
  Token->SetRightToken(constant.release());
}

// ---- Data type clauses -----------------------------------------------------------------------------------------

void TWYVExprValidater::ValidateDataTypeDeclaration(TWYVExprToken* TypeToken) {
  // The meaning of the arguments depends on the type: the first is the length for character and
  // binary types, the second the collation for character types and CLOBs or the scale for
  // decimals.
  TWYVExprToken* first = TypeToken->OptionalArgument(0);
  TWYVExprToken* second = TypeToken->OptionalArgument(1);
  const auto length = [&] {
    if (first == nullptr) return;
    CheckIntegerArgument(first);
    int64_t value = 0;
    // The range test makes the cast to int32_t below lossless: 0 and 2147483648 are both refused,
    // 2147483647 is still accepted. Without a length argument the type keeps its present length.
    if (!ParseIntegerText(first->TokenConstant(), value) || value <= 0 || value > INT32_MAX)
      RaiseInvalidError(first, u"an invalid length was specified");
    TypeToken->SetLength(int32_t(value));
  };
  const auto collation = [&] {
    if (second == nullptr) return;
    // The name has to be bound first, because the collation is read from the bound token.
    BindReference(second, ttCOLLATIONREF);
    TypeToken->SetCollation(second->Collation());
  };
  switch (TypeToken->DataType()) {
    case tcCharacter:
      // A GUID has a fixed length, so the declaration's arguments are not looked at.
      if (TypeToken->SubType() == subGuid) {
        TypeToken->SetLength(GuidTextLength);
        return;
      }
      length();
      collation();
      return;
    case tcBytes:
      if (TypeToken->SubType() == subGuid) {
        TypeToken->SetLength(GuidBytesLength);
        return;
      }
      length();
      return;
    case tcLob:
      // Only a CLOB holds text that can be collated; for other LOBs the arguments have no effect
      // here.
      if (TypeToken->SubType() == subClob) collation();
      return;
    case tcDecimal:
      // Without a second argument the scale stays as it is. The first argument is not read in this
      // case.
      if (second != nullptr) {
        CheckIntegerArgument(second);
        int64_t value = 0;
        if (ParseIntegerText(second->TokenConstant(), value) && value >= 0 && value <= INT32_MAX)
          TypeToken->SetScale(int32_t(value));
      }
      return;
    // These types need nothing from their arguments and are listed so that the default is left for
    // types that cannot be declared.
    case tcBoolean:
    case tcSmallInt:
    case tcInteger:
    case tcBigInt:
    case tcFloat:
    case tcDate:
    case tcTime:
    case tcTimestamp:
    case tcYearMonthInterval:
    case tcDayTimeInterval:
      return;
    default:
      RaiseInvalidError(TypeToken, u"an invalid or unknown data type was specified");
  }
}

}  // namespace wyv
