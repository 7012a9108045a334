// TWYVExprValidater: the checks of definition and administration statements
// that the grammar cannot make. Their option clauses are written as
// primaries (DESCRIPTION 'x', VERSION 2, PAGE SIZE 4096, ...) and must be
// constants of the option's kind; a CREATE or ALTER of a routine validates
// the routine; a table's columns are typed from their data types and an
// ERROR CODE of a NOT NULL or constraint clause must lie at or above 10000,
// below which the engine's own error codes stand.
#include <string>

#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/values/wyvvaluetext.h"
#include "engine/sql/wyvcompiledexpr.h"
#include "engine/sql/wyvexprvalidater.h"
#include "engine/sql/wyvqueryplaces.h"
#include "engine/sql/wyvstatementkinds.h"

namespace wyv {

namespace {

// The least error code a NOT NULL or constraint ERROR clause may give.
constexpr int64_t MinUserErrorCode = 10000;
// RESET SERVER SESSION STATISTICS in RESET's TokenID.
constexpr int32_t ResetSessionStatistics = 17;
// Job schedule kinds with an interval ([5]) and with a day of the month ([7]).
constexpr int32_t ScheduleMonthly = 3;

using TRule = void (TWYVExprValidater::*)(TWYVExprToken*);
// Each rule is a pointer to one of this class's checks, so CheckConstant can take the wanted kind
// as a parameter and call it on the current validater.
constexpr TRule Char = &TWYVExprValidater::CheckCharacterArgument;
constexpr TRule Int = &TWYVExprValidater::CheckIntegerArgument;
constexpr TRule Num = &TWYVExprValidater::CheckNumericArgument;
constexpr TRule DateRule = &TWYVExprValidater::CheckDateArgument;
constexpr TRule TimeRule = &TWYVExprValidater::CheckTimeArgument;

}  // namespace

// ---- Shared checks ----------------------------------------------------------------------------------

void TWYVExprValidater::CheckConstant(TWYVExprToken* Token, TRule Rule) {
  // A nil token is a clause the statement left out and passes, so callers hand over optional
  // places untested. The token type is checked first: a signed number arriving as ttUNARY is
  // refused here, whatever the rule.
  if (Token == nullptr) return;
  CheckTokenType(Token, {ttCONST});
  ValidateExpression(Token);
  (this->*Rule)(Token);
}

// The clause holds the code at [0] and the message text at [1]. Without a clause or a code nothing
// is checked, the message included.
void TWYVExprValidater::CheckErrorClause(TWYVExprToken* Clause) {
  TWYVExprToken* code = Clause != nullptr ? Clause->OptionalArgument(0) : nullptr;
  if (code == nullptr) return;
  CheckConstant(code, Int);
  int64_t value = 0;
  // Text that does not parse as an integer raises the same error as a value that is too low: 9999
  // is refused, 10000 passes.
  if (!ParseIntegerText(code->TokenConstant(), value) || value < MinUserErrorCode) {
    RaiseInvalidError(code, FormatPlaceholders(u"an invalid error code was specified, the error code must be "
                                               u"greater than or equal to %s",
                                               {IntegerToString(MinUserErrorCode)}));
  }
  CheckConstant(Clause->OptionalArgument(1), Char);
}

// ---- CREATE and ALTER ------------------------------------------------------------------------------------

void TWYVExprValidater::ValidateDefinition(TWYVExprToken* Statement) {
  // The meaning of a place depends on the statement's TokenID: [1] is a character constant for a
  // role but the query for a view. A place that moves in the grammar must move in the matching
  // case here too.
  const auto at = [Statement](int32_t Place) { return Statement->OptionalArgument(Place); };
  switch (Statement->TokenID()) {
    case kindDatabase:
      CheckConstant(at(1), Char);
      CheckConstant(at(3), Char);
      CheckConstant(at(4), Char);
      break;
    case kindFunction:
    case kindProcedure:
      // An ALTER may come without a routine, so [0] is tested before the routine is validated; the
      // constants beside it are checked either way.
      if (at(0) != nullptr) ValidateRoutine(at(0));
      CheckConstant(at(1), Char);
      CheckConstant(at(2), Num);
      CheckConstant(at(3), Char);
      break;
    case kindIndex:
      CheckConstant(at(3), Char);
      break;
    case kindJob: {
      if (at(0) != nullptr) ValidateRoutine(at(0));
      CheckConstant(at(2), DateRule);
      CheckConstant(at(3), DateRule);
      const TWYVExprToken* schedule = at(4);
      // Without a schedule the kind becomes -1, which matches none of the tests below, so neither
      // [5] nor [7] is looked at.
      const int32_t kind = schedule != nullptr ? schedule->TokenID() : -1;
      // The schedule kind decides which number is checked: kind 4 checks the interval at [5] and
      // leaves [7] alone, kind 3 does the reverse, and kind 6 checks neither.
      if (kind == 4 || kind == 5 || kind == 7 || kind == 8) CheckConstant(at(5), Int);
      if (kind == ScheduleMonthly) CheckConstant(at(7), Int);
      CheckConstant(at(10), TimeRule);
      CheckConstant(at(11), TimeRule);
      CheckConstant(at(12), Char);
      CheckConstant(at(13), Char);
      CheckConstant(at(14), Num);
      CheckConstant(at(15), Char);
      break;
    }
    case kindStore:
      for (int32_t place : {1, 2, 3, 5, 7, 9, 11, 15, 16}) CheckConstant(at(place), Char);
      break;
    case kindMigrator:
    case kindWordGenerator:
      CheckConstant(at(2), Char);
      break;
    case kindRole:
      CheckConstant(at(1), Char);
      CheckConstant(at(2), Char);
      break;
    case kindTable: {
      // AS: [1] holds the query and the WITH DATA marker.
      TWYVExprToken* query = at(1) != nullptr ? at(1)->OptionalArgument(0) : nullptr;
      // A table takes one of two paths. With a query at [1] the query is validated and the columns
      // are only counted against it; otherwise the elements and options are checked one by one.
      if (query != nullptr && query->TokenType() == ttQUERY) {
        ValidateQuery(query);
        const TWYVExprToken* elements = at(3);
        // An absent or empty column list sets no count to match. Otherwise the counts must be
        // equal: three defined columns over a query of two values raise the error. The query is
        // validated before its values are counted.
        if (elements != nullptr && elements->NumArguments() > 0 &&
            elements->NumArguments() != GetRowValueCount(query)) {
          // Finds the token the error points at: the expression of the first select column,
          // failing that the column itself, and failing that the whole query.
          TWYVExprToken* select = query->OptionalArgument(QueryArgSelectList);
          TWYVExprToken* first = select != nullptr ? select->OptionalArgument(0) : nullptr;
          if (first != nullptr && first->OptionalArgument(SelectColumnArgExpr) != nullptr)
            first = first->Argument(SelectColumnArgExpr);
          RaiseInvalidError(first != nullptr ? first : query,
                            u"the number of query columns does not match the number of defined columns for the table");
        }
        break;
      }
      ValidateTableElements(Statement);
      ValidateTableOptions(Statement);
      break;
    }
    case kindTextFilter:
      // Place [1] is held to a character constant only in CREATE; an ALTER skips this check and
      // goes straight to [3].
      if (Statement->TokenOperator() == toCREATE) CheckConstant(at(1), Char);
      CheckConstant(at(3), Char);
      break;
    case kindTextIndex:
      CheckConstant(at(3), Char);
      CheckConstant(at(4), Int);
      break;
    case kindTrigger:
      // Place [4] wraps the condition, which sits at its [0]. The condition is validated as an
      // expression before it is tested for being a condition, and both happen before the routine
      // is validated.
      if (TWYVExprToken* when = at(4)) {
        if (TWYVExprToken* condition = when->OptionalArgument(0)) {
          ValidateExpression(condition);
          CheckConditionArgument(condition);
        }
      }
      if (at(0) != nullptr) ValidateRoutine(at(0));
      CheckConstant(at(5), Char);
      break;
    case kindUser:
      CheckConstant(at(1), Char);
      CheckConstant(at(2), Char);
      CheckConstant(at(3), Char);
      break;
    case kindView:
      // Only a ttQUERY at [1] is validated, so an ALTER that changes just the view's other clauses
      // passes through to the constants.
      if (at(1) != nullptr && at(1)->TokenType() == ttQUERY) ValidateQuery(at(1));
      CheckConstant(at(3), Char);
      CheckConstant(at(4), Num);
      CheckConstant(at(5), Char);
      break;
    case kindModule:
      CheckConstant(at(1), Char);
      CheckConstant(at(2), Char);
      break;
    default:
      break;
  }
}

void TWYVExprValidater::ValidateTableOptions(TWYVExprToken* Statement) {
  CheckConstant(Statement->OptionalArgument(4), Char);
  CheckConstant(Statement->OptionalArgument(5), Num);
  // Both ends count: the eight places 8 to 15 all take integer constants.
  for (int32_t place = 8; place <= 15; ++place) CheckConstant(Statement->OptionalArgument(place), Int);
  CheckConstant(Statement->OptionalArgument(16), Char);
}

// Each item of [3] tells by its operator what is done (toADD, toALTER) and holds the column or
// constraint concerned at its [0]. Items of other operators, and those without an element, pass
// unchecked.
void TWYVExprValidater::ValidateTableElements(TWYVExprToken* Statement) {
  TWYVExprToken* items = Statement->OptionalArgument(3);
  if (items == nullptr) return;
  for (TWYVExprToken* item : items->ArgumentTokens()) {
    TWYVExprToken* element = item != nullptr ? item->OptionalArgument(0) : nullptr;
    if (element == nullptr) continue;
    // True when the element is written out in full: an ADD of something other than a ttTABLE, or
    // an ALTER whose element has no operator of its own. An ALTER with toSETDESC, for instance, is
    // not a definition and falls to the branches that check a single place.
    const bool definition = (item->TokenOperator() == toADD && element->TokenType() != ttTABLE) ||
                            (item->TokenOperator() == toALTER && element->TokenOperator() == toNONE);
    if (definition && element->TokenType() == ttCOLUMN) {
      // The declared type is validated before the column takes it over, so a column is not typed
      // from a declaration that was refused.
      if (TWYVExprToken* type = element->OptionalArgument(0)) {
        ValidateDataTypeDeclaration(type);
        element->AssignType(*type);
      }
      if (TWYVExprToken* compression = element->OptionalArgument(1))
        CheckConstant(compression->OptionalArgument(0), Int);
      TWYVExprToken* source = element->OptionalArgument(2);
      // An identity source needs an integer column type, and its two arguments must be integer
      // constants. Sources with other operators are not checked in this method.
      if (source != nullptr &&
          (source->TokenOperator() == toIDENTITY || source->TokenOperator() == toDEFAULTIDENTITY)) {
        if (TWYVExprToken* type = element->OptionalArgument(0)) CheckIntegerArgument(type);
        CheckConstant(source->OptionalArgument(0), Int);
        CheckConstant(source->OptionalArgument(1), Int);
      }
      CheckErrorClause(element->OptionalArgument(3));
      CheckConstant(element->OptionalArgument(5), Char);
      CheckConstant(element->OptionalArgument(6), Int);
    } else if (definition && element->TokenType() == ttCONSTRAINT) {
      CheckErrorClause(element->OptionalArgument(5));
      CheckConstant(element->OptionalArgument(6), Char);
    } else if (item->TokenOperator() == toALTER && element->TokenType() == ttCOLUMN) {
      // The operator of the changed column picks the one place that matters: [6] for a move, [7]
      // for an identity restart, [5] for a description. These are the places the full definition
      // uses for [5] and [6] too.
      if (element->TokenOperator() == toMOVECOLUMN) CheckConstant(element->OptionalArgument(6), Int);
      if (element->TokenOperator() == toRESTARTIDENTITY) CheckConstant(element->OptionalArgument(7), Int);
      if (element->TokenOperator() == toSETDESC) CheckConstant(element->OptionalArgument(5), Char);
    } else if (item->TokenOperator() == toALTER && element->TokenType() == ttCONSTRAINT &&
               element->TokenOperator() == toSETDESC) {
      CheckConstant(element->OptionalArgument(6), Char);
    }
  }
}

// ---- Administration statements --------------------------------------------------------------------------

namespace {

// Whether a character constant is empty (the quotes with nothing between).
bool EmptyText(const TWYVExprToken* Token) { return Token != nullptr && Token->TokenConstant().empty(); }

}  // namespace

void TWYVExprValidater::ValidateBackupOrSave(TWYVExprToken* Statement) {
  CheckConstant(Statement->OptionalArgument(4), Char);
  CheckConstant(Statement->OptionalArgument(5), Int);
}

// The terminator may be left out: CheckConstant passes nil and EmptyText answers false for it.
// When given, it must be a character constant before its text is tested for being empty.
void TWYVExprValidater::ValidateCompare(TWYVExprToken* Statement) {
  TWYVExprToken* terminator = Statement->OptionalArgument(2);
  CheckConstant(terminator, Char);
  if (EmptyText(terminator)) RaiseInvalidError(terminator, u"the statement termination character cannot be empty");
}

void TWYVExprValidater::ValidateMigrate(TWYVExprToken* Statement) {
  TWYVExprToken* assignments = Statement->OptionalArgument(1);
  if (assignments == nullptr) return;
  for (TWYVExprToken* assignment : assignments->ArgumentTokens()) {
    // Only the right side of an assignment is looked at, and only for being a constant; its kind
    // is not tested here. An assignment without a right side is skipped.
    if (assignment != nullptr && assignment->RightToken() != nullptr)
      CheckTokenType(assignment->RightToken(), {ttCONST});
  }
}

void TWYVExprValidater::ValidateImportOrExport(TWYVExprToken* Statement) {
  // Joins the kind check and the test for empty text, with the reason supplied by the caller. A
  // nil token passes both, so an omitted delimiter, quote or decimal character raises nothing.
  const auto notEmpty = [this](TWYVExprToken* Token, std::u16string_view Reason) {
    CheckConstant(Token, Char);
    if (EmptyText(Token)) RaiseInvalidError(Token, Reason);
  };
  notEmpty(Statement->OptionalArgument(5), u"the delimiter character cannot be empty");
  notEmpty(Statement->OptionalArgument(6), u"the quote character cannot be empty");
  CheckConstant(Statement->OptionalArgument(7), Char);
  // The constant at [8] carries two further character constants as its own arguments, so all three
  // are checked. The token at [10] below is merely a holder, and only its arguments are.
  if (TWYVExprToken* time = Statement->OptionalArgument(8)) {
    CheckConstant(time, Char);
    CheckConstant(time->OptionalArgument(0), Char);
    CheckConstant(time->OptionalArgument(1), Char);
  }
  notEmpty(Statement->OptionalArgument(9), u"the decimal character cannot be empty");
  if (TWYVExprToken* texts = Statement->OptionalArgument(10)) {
    CheckConstant(texts->OptionalArgument(0), Char);
    CheckConstant(texts->OptionalArgument(1), Char);
  }
  if (TWYVExprToken* rows = Statement->OptionalArgument(12)) {
    // CheckConstant would refuse a ttUNARY, so the steps are written out here to let a signed
    // number through as well as a plain constant. The integer check comes after validation, as it
    // does there.
    CheckTokenType(rows, {ttCONST, ttUNARY});
    ValidateExpression(rows);
    CheckIntegerArgument(rows);
  }
}

void TWYVExprValidater::ValidateReset(TWYVExprToken* Statement) {
  // Only this kind of RESET has its argument checked; the others pass as they are.
  if (Statement->TokenID() == ResetSessionStatistics) CheckConstant(Statement->OptionalArgument(0), Int);
}

void TWYVExprValidater::ValidateSessionNumber(TWYVExprToken* Statement) {
  CheckConstant(Statement->OptionalArgument(0), Int);
}

void TWYVExprValidater::InitStatementsTable() {
  const auto set = [this](TWYVTokenOperator Operator, TValidatorMethod Method) {
    // The table is indexed by the operator's distance from StatementsTableFirst, which has index
    // 0. An operator registered below must lie within the table's range: one before the first
    // would turn into a huge index when cast to size_t and write outside the table.
    FStatementsTable[size_t(Operator - StatementsTableFirst)] = Method;
  };
  set(toINSERT, &TWYVExprValidater::ValidateInsert);
  set(toUPDATE, &TWYVExprValidater::ValidateUpdate);
  set(toDELETE, &TWYVExprValidater::ValidateDelete);
  set(toCREATE, &TWYVExprValidater::ValidateDefinition);
  set(toALTER, &TWYVExprValidater::ValidateDefinition);
  set(toBACKUPDB, &TWYVExprValidater::ValidateBackupOrSave);
  set(toSAVEDBUPDATES, &TWYVExprValidater::ValidateBackupOrSave);
  set(toCOMPAREDB, &TWYVExprValidater::ValidateCompare);
  set(toMIGRATEDB, &TWYVExprValidater::ValidateMigrate);
  set(toIMPORTTABLE, &TWYVExprValidater::ValidateImportOrExport);
  set(toEXPORTTABLE, &TWYVExprValidater::ValidateImportOrExport);
  set(toRESET, &TWYVExprValidater::ValidateReset);
  set(toDISCONNECTSESSION, &TWYVExprValidater::ValidateSessionNumber);
  set(toREMOVESESSION, &TWYVExprValidater::ValidateSessionNumber);
}

}  // namespace wyv
