// Names of type rules and token-type lists for the validater's messages.
#include "engine/sql/wyvtyperules.h"

#include "engine/foundation/text/wyvstringbuilder.h"
#include "engine/sql/wyvexprtoken.h"

namespace wyv {

// Tests a token against a type rule and builds the wording that an error uses for what was
// expected instead. The two name builders collect their words in a vector, one by walking a fixed
// table and the other by following the caller's list. Both pass it to JoinExpectedNames, which
// alone decides the punctuation and the closing word.
bool TWYVTypeRule::Admits(const TWYVExprToken& Token) const noexcept {
  // Both codes go to the two-integer overload in the header. This overload is defined here because
  // the header only forward-declares TWYVExprToken and so cannot call its methods.
  return Admits(Token.DataType(), Token.SubType());
}

// The separator is written before each name except the first, chosen by the total and the
// position. With three names, i = 1 gets ", " and i = 2, the last, gets ", or "; with two, i = 1
// gets " or ".
std::u16string JoinExpectedNames(const std::vector<std::u16string>& Names) {
  TWYVStringBuilder text;
  for (size_t i = 0; i < Names.size(); ++i) {
    if (i > 0) {
      if (Names.size() == 2) {
        text.Append(u" or ");
      } else if (i + 1 == Names.size()) {
        text.Append(u", or ");
      } else {
        text.Append(u", ");
      }
    }
    text.Append(Names[i]);
  }
  text.Append(u" expression");
  return text.ToString();
}

// The output follows the table's row order, not the codes' order. For argumentrules::Length the
// matching rows give "Char, GUID, VarChar, CLOB, or BLOB expression".
std::u16string GetTypeSetNames(const TWYVTypeSet& TypeSet, const TWYVTypeSet& SubTypeSet) {
  struct TName {
    int32_t DataType;
    int32_t SubType;  // -1: no subtype condition
    const char16_t* Text;
  };
  // The day-time interval subtypes add up one value per field: 240 is 128 + 64 + 32 + 16, day to
  // second. They are still matched as whole codes, so a rule holding 128 and 64 names "Interval
  // Day" and "Interval Hour" but not "Interval Day To Hour", which needs 192.
  static constexpr TName Names[] = {
      {tcNone, -1, u"NULL"},
      {tcCharacter, 130, u"Char"},
      {tcCharacter, 140, u"GUID"},
      {tcCharacter, 0, u"VarChar"},
      {tcBytes, 130, u"Byte"},
      {tcBytes, 140, u"GUID"},
      {tcBytes, 0, u"VarByte"},
      {tcLob, 150, u"CLOB"},
      {tcLob, 0, u"BLOB"},
      {tcBoolean, -1, u"Boolean"},
      {tcSmallInt, -1, u"SmallInt"},
      {tcInteger, -1, u"Integer"},
      {tcBigInt, -1, u"BigInt"},
      {tcFloat, -1, u"Float"},
      {tcDecimal, -1, u"Decimal"},
      {tcDate, -1, u"Date"},
      {tcTime, -1, u"Time"},
      {tcTimestamp, -1, u"Timestamp"},
      {tcYearMonthInterval, 4, u"Interval Year"},
      {tcYearMonthInterval, 6, u"Interval Year To Month"},
      {tcYearMonthInterval, 2, u"Interval Month"},
      {tcDayTimeInterval, 128, u"Interval Day"},
      {tcDayTimeInterval, 192, u"Interval Day To Hour"},
      {tcDayTimeInterval, 224, u"Interval Day To Minute"},
      {tcDayTimeInterval, 240, u"Interval Day To Second"},
      {tcDayTimeInterval, 248, u"Interval Day To MSecond"},
      {tcDayTimeInterval, 64, u"Interval Hour"},
      {tcDayTimeInterval, 96, u"Interval Hour To Minute"},
      {tcDayTimeInterval, 112, u"Interval Hour To Second"},
      {tcDayTimeInterval, 120, u"Interval Hour To MSecond"},
      {tcDayTimeInterval, 32, u"Interval Minute"},
      {tcDayTimeInterval, 48, u"Interval Minute To Second"},
      {tcDayTimeInterval, 56, u"Interval Minute To MSecond"},
      {tcDayTimeInterval, 16, u"Interval Second"},
      {tcDayTimeInterval, 24, u"Interval Second To MSecond"},
      {tcDayTimeInterval, 8, u"Interval MSecond"},
  };
  std::vector<std::u16string> names;
  for (const TName& name : Names) {
    // The sign test must come first: Contains(-1) is false, so without it the rows that have no
    // subtype condition would never be named.
    if (TypeSet.Contains(name.DataType) && (name.SubType < 0 || SubTypeSet.Contains(name.SubType)))
      names.emplace_back(name.Text);
  }
  return JoinExpectedNames(names);
}

// Keeps the caller's order and does not merge equal names, so two kinds that share a text are both
// listed.
std::u16string GetTokenTypeNames(std::span<const TWYVTokenType> TokenTypes) {
  std::vector<std::u16string> names;
  for (TWYVTokenType type : TokenTypes) {
    const char16_t* name = nullptr;
    switch (type) {
      case ttARRAYREF: name = u"array variable name"; break;
      case ttARRAYELEMENTREF: name = u"array variable element name"; break;
      case ttBINARY: name = u"binary operator"; break;
      case ttCOLUMNREF: name = u"column name"; break;
      case ttCONST: name = u"constant value"; break;
      case ttCURSORREF: name = u"cursor name"; break;
      case ttEXTBINARY: name = u"extended binary operator"; break;
      case ttFUNCREF: name = u"function name"; break;
      case ttLINKEDCOLUMNREF: name = u"column name"; break;
      case ttPARAMREF: name = u"parameter name"; break;
      case ttQUERY: name = u"query"; break;
      case ttROWCOLUMNREF: name = u"column name"; break;
      case ttROWVALUE: name = u"row value"; break;
      case ttSTATEMENTREF: name = u"statement name"; break;
      case ttTABLEREF: name = u"table name"; break;
      case ttUNARY: name = u"unary operator"; break;
      case ttVARIABLEREF: name = u"variable name"; break;
      default: break;
    }
    // Kinds that fell to the default case leave name null and are skipped here; building a string
    // from a null pointer would be undefined behaviour.
    if (name != nullptr) names.emplace_back(name);
  }
  return JoinExpectedNames(names);
}

}  // namespace wyv
