// Type rules of the validater: which data types and subtypes a token may
// have where an operator, a function argument or a target expects a value.
// A rule is two 256-bit sets, one of data-type codes and one of subtype
// codes; a token meets it when both its DataType and its SubType are
// members. Bit n lives in byte n div 8, bit n mod 8; a code outside 0..255
// is never a member. The rules are constants, so a check is two bit tests.
//
// The names of a rule, as a compile error shows them ("Expected Date or
// Timestamp expression but instead found ..."), come from
// GetTypeSetNames, in one fixed order whatever the rule's members.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "engine/foundation/values/wyvtype.h"
#include "engine/sql/wyvtokentypes.h"

namespace wyv {

class TWYVExprToken;

struct TWYVTypeSet {
  std::array<uint8_t, 32> Bits{};

  constexpr bool Contains(int32_t Code) const noexcept {
    return Code >= 0 && Code < 256 && ((Bits[size_t(Code) >> 3] >> (Code & 7)) & 1) != 0;
  }
  constexpr TWYVTypeSet& Add(int32_t Code) noexcept {
    if (Code >= 0 && Code < 256) Bits[size_t(Code) >> 3] = uint8_t(Bits[size_t(Code) >> 3] | (1u << (Code & 7)));
    return *this;
  }
  constexpr bool Empty() const noexcept {
    for (uint8_t b : Bits)
      if (b != 0) return false;
    return true;
  }
  friend constexpr TWYVTypeSet operator|(TWYVTypeSet A, const TWYVTypeSet& B) noexcept {
    for (size_t i = 0; i < A.Bits.size(); ++i) A.Bits[i] = uint8_t(A.Bits[i] | B.Bits[i]);
    return A;
  }
  friend constexpr bool operator==(const TWYVTypeSet&, const TWYVTypeSet&) = default;
};

constexpr TWYVTypeSet MakeTypeSet(std::initializer_list<int32_t> Codes) noexcept {
  TWYVTypeSet set;
  for (int32_t code : Codes) set.Add(code);
  return set;
}

// Every code 0..255.
constexpr TWYVTypeSet AllCodes() noexcept {
  TWYVTypeSet set;
  for (auto& b : set.Bits) b = 0xFF;
  return set;
}

struct TWYVTypeRule {
  TWYVTypeSet TypeSet;
  TWYVTypeSet SubTypeSet;

  constexpr bool Admits(int32_t DataType, int32_t SubType) const noexcept {
    return TypeSet.Contains(DataType) && SubTypeSet.Contains(SubType);
  }
  bool Admits(const TWYVExprToken& Token) const noexcept;
  friend constexpr bool operator==(const TWYVTypeRule&, const TWYVTypeRule&) = default;
};

// The sets the operator, argument and compatibility rules are made of.
namespace typesets {
inline constexpr TWYVTypeSet Integer = MakeTypeSet({tcSmallInt, tcInteger, tcBigInt});
inline constexpr TWYVTypeSet Numeric = MakeTypeSet({tcSmallInt, tcInteger, tcBigInt, tcFloat, tcDecimal});
inline constexpr TWYVTypeSet Intervals = MakeTypeSet({tcYearMonthInterval, tcDayTimeInterval});
inline constexpr TWYVTypeSet Character = MakeTypeSet({tcCharacter});
inline constexpr TWYVTypeSet Bytes = MakeTypeSet({tcBytes});
inline constexpr TWYVTypeSet Lob = MakeTypeSet({tcLob});
inline constexpr TWYVTypeSet Boolean = MakeTypeSet({tcBoolean});
// Subtypes.
inline constexpr TWYVTypeSet SubNone = MakeTypeSet({subNone});
inline constexpr TWYVTypeSet SubText = MakeTypeSet({subNone, subFixed, subGuid});  // VarChar, Char, GUID
inline constexpr TWYVTypeSet SubClob = MakeTypeSet({subClob});
inline constexpr TWYVTypeSet SubYearMonth = MakeTypeSet({2, 4, 6});
inline constexpr TWYVTypeSet SubSingleDayTime = MakeTypeSet({8, 16, 32, 64, 128});
inline constexpr TWYVTypeSet SubMultiDayTime = MakeTypeSet({24, 48, 56, 96, 112, 120, 192, 224, 240, 248});
inline constexpr TWYVTypeSet SubDayTime = SubSingleDayTime | SubMultiDayTime;
// Day-time qualifiers without a day field.
inline constexpr TWYVTypeSet SubDayTimeNoDay = MakeTypeSet({8, 16, 24, 32, 48, 56, 64, 96, 112, 120});
inline constexpr TWYVTypeSet SubIntervals = SubYearMonth | SubDayTime;
}  // namespace typesets

// The fixed argument rules of the function validators.
namespace argumentrules {
inline constexpr TWYVTypeRule Length{MakeTypeSet({tcCharacter, tcLob}), MakeTypeSet({0, 130, 140, 150})};
inline constexpr TWYVTypeRule Condition{MakeTypeSet({tcBoolean, tcSmallInt, tcInteger, tcBigInt}), typesets::SubNone};
inline constexpr TWYVTypeRule Numeric{typesets::Numeric, typesets::SubNone};
inline constexpr TWYVTypeRule NumericOrInterval{typesets::Numeric | typesets::Intervals,
                                                typesets::SubNone | typesets::SubIntervals};
inline constexpr TWYVTypeRule Average{typesets::Numeric | typesets::Intervals | MakeTypeSet({tcDate, tcTime, tcTimestamp}),
                                      typesets::SubNone | typesets::SubIntervals};
inline constexpr TWYVTypeRule Integer{typesets::Integer, typesets::SubNone};
inline constexpr TWYVTypeRule Date{MakeTypeSet({tcDate}), typesets::SubNone};
inline constexpr TWYVTypeRule Time{MakeTypeSet({tcTime}), typesets::SubNone};
}  // namespace argumentrules

// The data types, their qualifier words joined as an error shows them:
// "Boolean expression", "Date or Timestamp expression", "SmallInt, Integer,
// or BigInt expression"; " expression" when the rule names nothing.
std::u16string GetTypeSetNames(const TWYVTypeSet& TypeSet, const TWYVTypeSet& SubTypeSet);
// The names of the token types in the order given, joined the same way
// ("column name expression"); types without a name add none.
std::u16string GetTokenTypeNames(std::span<const TWYVTokenType> TokenTypes);
// Names joined with ", ", the last two by " or " (", or " from three on),
// then " expression".
std::u16string JoinExpectedNames(const std::vector<std::u16string>& Names);

}  // namespace wyv
