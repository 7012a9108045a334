/*
 * Converts integers, bytes, floats, decimals, booleans, dates, times, intervals and byte sizes to
 * UTF-16 text and back. StringToInteger, StringToLargeInt, StringToDouble and StringToCurrency
 * raise a conversion error on bad text, while the other parsers report it by returning false.
 * Display conversions of floats and decimals refresh the process's separators and swap them for
 * "." around a canonical core; the canonical forms work with "." directly. Compound values are cut
 * up from the left with NextPart, and the numeric parts pass IsIntegerString before
 * TryStringToLargeInt reads them, so a later cast to int32_t loses nothing. The calendar and
 * interval arithmetic is left to the Encode and Decode functions.
 */
#include "engine/foundation/values/wyvvaluetext.h"
#include "engine/foundation/wyvcommon.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>

#include "engine/foundation/values/wyvdatetime.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/values/wyvmath.h"
#include "engine/foundation/text/wyvstring.h"
#include "engine/foundation/text/wyvchartables.h"
#include "engine/foundation/values/wyvtype.h"

namespace wyv {

namespace {

// Messages of the conversions that raise. They are conversion failures rather
// than engine errors, so they carry the code of a foreign failure.
constexpr char16_t SInvalidInteger[] = u"%s is not a valid integer value";
constexpr char16_t SInvalidFloat[] = u"%s is not a valid floating-point value";
constexpr char16_t SInvalidCurrency[] = u"%s is not a valid decimal value";

[[noreturn]] void RaiseConversion(const char16_t* Template, std::u16string_view Text) {
  std::u16string quoted = u"'" + std::u16string(Text) + u"'";
  throw EWYVException(WYV_ERR_FOREIGN, FormatPlaceholders(Template, {quoted}));
}

constexpr char16_t kBlank = u' ';

// The text before the first Separator; Text keeps the rest.
std::u16string NextPart(std::u16string& Text, char16_t Separator) {
  std::u16string part;
  ExtractLeadingPart(Text, std::u16string_view(&Separator, 1), part);
  return part;
}

// Returns -1 for a character that is no hex digit, so callers must test for a negative result
// before shifting or adding it.
int HexDigitValue(char16_t C) {
  if (IsDigitChar(C)) return C - u'0';
  if (C >= u'A' && C <= u'F') return C - u'A' + 10;
  if (C >= u'a' && C <= u'f') return C - u'a' + 10;
  return -1;
}

// Widens char by char without decoding, which is correct only for ASCII; the callers pass digits,
// signs, "." and "E".
std::u16string AsciiToText(const char* First, const char* Last) { return std::u16string(First, Last); }

// Narrows text that must be ASCII; false when a character is not.
bool TextToAscii(std::u16string_view Text, std::string& Out) {
  Out.clear();
  Out.reserve(Text.size());
  for (char16_t c : Text) {
    if (c > 0x7F) return false;
    Out.push_back(char(c));
  }
  return true;
}

// Decimal digits (with an optional leading "-") to Int64; false on anything
// else or a value beyond Int64.
bool ParseDecimal(std::u16string_view Text, int64_t& Value) {
  Value = 0;
  bool negative = !Text.empty() && Text.front() == u'-';
  if (negative) Text.remove_prefix(1);
  if (Text.empty()) return false;
  uint64_t mag = 0;
  // The magnitude may reach 2^63 for a negative number but only 2^63 - 1 for a positive one.
  const uint64_t limit = negative ? uint64_t(1) << 63 : (uint64_t(1) << 63) - 1;
  for (char16_t c : Text) {
    if (!IsDigitChar(c)) return false;
    uint64_t d = uint64_t(c - u'0');
    // Tests before multiplying, so mag never passes the limit. With the positive limit
    // 9223372036854775807 and mag 922337203685477580, the digit 7 gives a bound equal to mag and
    // is taken, while 8 gives a bound one lower and fails.
    if (mag > (limit - d) / 10) return false;
    mag = mag * 10 + d;
  }
  // Negating as unsigned lets 2^63 become the Int64 minimum without signed overflow.
  Value = negative ? int64_t(uint64_t(0) - mag) : int64_t(mag);
  return true;
}

// Hexadecimal digits to at most Bits bits.
bool ParseHex(std::u16string_view Text, int Bits, uint64_t& Value) {
  Value = 0;
  // The limit is on the digit count, not the value, so leading zeros count too: nine digits fail
  // for 32 bits even if the first is 0. After a bad digit Value holds the digits read so far, so
  // callers must drop it on false.
  if (Text.empty() || Text.size() > size_t(Bits / 4)) return false;
  for (char16_t c : Text) {
    int d = HexDigitValue(c);
    if (d < 0) return false;
    Value = (Value << 4) | uint64_t(d);
  }
  return true;
}

// The general integer conversion, for a type of Bits bits.
bool ParseGeneralInteger(std::u16string_view Text, int Bits, int64_t& Value) {
  Value = 0;
  size_t hexPrefix = Text.starts_with(u"$") ? 1 : (Text.starts_with(u"0x") || Text.starts_with(u"0X")) ? 2 : 0;
  if (hexPrefix != 0) {
    uint64_t bits;
    if (!ParseHex(Text.substr(hexPrefix), Bits, bits)) return false;
    // Hex text gives the bit pattern of the type, so a 32-bit value is sign-extended: "$FFFFFFFF"
    // is -1 for 32 bits but 4294967295 for 64.
    Value = Bits == 32 ? int64_t(int32_t(uint32_t(bits))) : int64_t(bits);
    return true;
  }
  if (Text.starts_with(u"+")) {
    Text.remove_prefix(1);
    // ParseDecimal takes a "-" of its own, so without this test "+-5" would read as -5.
    if (Text.starts_with(u"-")) return false;
  }
  int64_t v;
  if (!ParseDecimal(Text, v)) return false;
  if (Bits == 32 && (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()))
    return false;
  Value = v;
  return true;
}

std::u16string UnsignedText(uint64_t Value) {
  // The largest uint64_t has 20 digits, so to_chars cannot run out of room. It writes no
  // terminator; r.ptr marks the end.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, Value);
  return AsciiToText(buf, r.ptr);
}

}  // namespace

// ---- Integers and bytes -----------------------------------------------------

namespace {
void AppendByteHex(std::u16string& Text, uint8_t Value) {
  Text.push_back(char16_t(HexDigitChars[Value >> 4]));
  Text.push_back(char16_t(HexDigitChars[Value & 15]));
}
}  // namespace

std::u16string ByteToHex(uint8_t Value) {
  std::u16string text;
  AppendByteHex(text, Value);
  return text;
}

std::u16string IntegerToHex(int32_t Value) {
  uint32_t v = uint32_t(Value);
  std::u16string text;
  text.reserve(8);
  // Goes from the most significant byte down and gives eight digits for any value: 258 becomes
  // "00000102", and a negative number shows its two's complement bits.
  for (int shift = 24; shift >= 0; shift -= 8) AppendByteHex(text, uint8_t(v >> shift));
  return text;
}

std::u16string BytesToHex(const TBytes& Bytes) {
  std::u16string text;
  text.reserve(Bytes.size() * 2);
  for (uint8_t b : Bytes) AppendByteHex(text, b);
  return text;
}

// Decodes into a local buffer and moves it out at the end, so Bytes is empty after a failure.
// Empty text succeeds with no bytes; an odd number of digits fails, as two digits make one byte
// ("1F" is 1 * 16 + 15 = 31).
bool HexToBytes(std::u16string_view Text, TBytes& Bytes) {
  Bytes.clear();
  if (Text.size() % 2 != 0) return false;
  for (char16_t c : Text)
    if (!CharInClass(c, ccAlphanumericChars)) return false;
  TBytes result(Text.size() / 2);
  for (size_t i = 0; i < result.size(); ++i) {
    int hi = HexDigitValue(Text[2 * i]);
    int lo = HexDigitValue(Text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;  // letters beyond F
    result[i] = uint8_t(hi * 16 + lo);
  }
  Bytes = std::move(result);
  return true;
}

int32_t StringToInteger(std::u16string_view Text) {
  int64_t v;
  if (!ParseGeneralInteger(Text, 32, v)) RaiseConversion(SInvalidInteger, Text);
  return int32_t(v);
}

int64_t StringToLargeInt(std::u16string_view Text) {
  int64_t v;
  if (!ParseGeneralInteger(Text, 64, v)) RaiseConversion(SInvalidInteger, Text);
  return v;
}

// Takes the same forms as StringToLargeInt, hex prefixes and a leading "+" included, but returns
// false instead of raising. TryStringToLargeInt below is stricter: decimal digits with an optional
// "-".
bool ParseIntegerText(std::u16string_view Text, int64_t& Value) { return ParseGeneralInteger(Text, 64, Value); }

bool TryStringToLargeInt(std::u16string_view Text, int64_t& Value) { return ParseDecimal(Text, Value); }

// Tests for the 32-bit range although it parses 64 bits; the date, time and interval parsers rely
// on this when they cast to int32_t. "-0" passes even without AllowNegative, because the test is
// on the value and not on the sign character.
bool IsIntegerString(std::u16string_view Text, bool AllowNegative) {
  int64_t v;
  if (!TryStringToLargeInt(Text, v)) return false;
  if (v < 0 && !AllowNegative) return false;
  return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
}

bool IsLargeIntString(std::u16string_view Text) {
  int64_t v;
  return TryStringToLargeInt(Text, v);
}

// ---- Floats -------------------------------------------------------------------

namespace {

// Replaces the "." of canonical number text by the process's separator.
std::u16string WithSeparator(std::u16string Text, char16_t Separator) {
  if (Separator != u'.')
    for (char16_t& c : Text)
      if (c == u'.') c = Separator;
  return Text;
}

}  // namespace

std::u16string FloatToString(double Value) {
  // The refresh must come before the separator is read, or the text could use an outdated one.
  RefreshDecimalSeparators();
  return WithSeparator(FloatToCanonicalString(Value), FloatSeparatorCopy());
}

std::u16string FloatToCanonicalString(double Value) {
  if (std::isnan(Value)) return u"NAN";
  if (std::isinf(Value)) return Value > 0 ? u"INF" : u"-INF";
  // Negative zero also compares equal to 0, so it is written without its sign.
  if (Value == 0) return u"0";
  // The shortest digits that read back to the same double, with their exponent.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, Value, std::chars_format::scientific);
  std::string_view sci(buf, size_t(r.ptr - buf));
  bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  size_t e = sci.find('e');
  int exponent = 0;
  // to_chars writes a "+" before a non-negative exponent, which from_chars does not accept, so it
  // is skipped.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits.push_back(c);

  std::string out = negative ? "-" : "";
  // Exponents from -5 to 14 are written without an "E": 0.00001 has exponent -5 and gets four
  // zeros after "0.", while 1e15 becomes "1E15".
  if (exponent >= -5 && exponent < 15) {
    if (exponent < 0) {
      out += "0.";
      out.append(size_t(-exponent - 1), '0');
      out += digits;
    } else {
      // An exponent of 3 means four integer digits: digits "12345" give "1234.5", and the shorter
      // "12" is filled up to "1200".
      size_t intDigits = size_t(exponent) + 1;
      if (digits.size() <= intDigits) {
        out += digits;
        out.append(intDigits - digits.size(), '0');
      } else {
        out += digits.substr(0, intDigits);
        out += '.';
        out += digits.substr(intDigits);
      }
    }
  } else {
    // One digit stands before the point, and the exponent carries no "+" and no padding, as in
    // "1.5E-7".
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'E';
    out += std::to_string(exponent);
  }
  return AsciiToText(out.data(), out.data() + out.size());
}

namespace {

// Checks the plain number syntax: an optional "-", digits, at most one ".",
// at most one "E"/"e" and after it at most one "+"/"-". At least one digit
// must stand before any exponent.
bool IsPlainFloatSyntax(std::u16string_view Text) {
  if (Text.starts_with(u"-")) Text.remove_prefix(1);
  if (Text.empty()) return false;
  bool point = false, exponent = false, exponentSign = false;
  for (char16_t c : Text) {
    if (IsDigitChar(c)) continue;
    if (c == u'.' && !point && !exponent) {
      point = true;
    } else if ((c == u'E' || c == u'e') && !exponent) {
      exponent = true;
    } else if ((c == u'+' || c == u'-') && exponent && !exponentSign) {
      exponentSign = true;
    } else {
      return false;
    }
  }
  return true;
}

// The power of ten of the leading non-zero digit of a number that from_chars
// found out of range: above 0 means overflow, otherwise underflow.
bool IsOverflowMagnitude(std::string_view Text) {
  // from_chars reports overflow and underflow with the same error, so the text itself has to tell
  // them apart.
  if (!Text.empty() && (Text.front() == '-' || Text.front() == '+')) Text.remove_prefix(1);
  size_t e = Text.find_first_of("eE");
  std::string_view mantissa = Text.substr(0, e);
  int64_t exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view ex = Text.substr(e + 1);
    bool neg = !ex.empty() && ex.front() == '-';
    if (!ex.empty() && (ex.front() == '-' || ex.front() == '+')) ex.remove_prefix(1);
    for (char c : ex) {
      exponent = exponent * 10 + (c - '0');
      // Stops a long run of exponent digits before it can overflow the Int64.
      if (exponent > 100000000) break;  // far beyond any double
    }
    if (neg) exponent = -exponent;
  }
  size_t point = mantissa.find('.');
  std::string_view intPart = mantissa.substr(0, point);
  while (!intPart.empty() && intPart.front() == '0') intPart.remove_prefix(1);
  int64_t lead;
  if (!intPart.empty()) {
    lead = int64_t(intPart.size()) - 1;
  } else {
    std::string_view frac = point == std::string_view::npos ? std::string_view() : mantissa.substr(point + 1);
    size_t zeros = frac.find_first_not_of('0');
    // Counts the zeros after the point: ".00012" has three, so its leading digit stands at 10^-4.
    lead = -int64_t(zeros == std::string_view::npos ? frac.size() : zeros) - 1;
  }
  // The sign of the sum is enough, since a number out of range lies hundreds of powers away from
  // 0. "0.001E400" gives -3 + 400 = 397, an overflow; "1E-400" gives -400, an underflow.
  return lead + exponent > 0;
}

// Converts plain number text; false when it is not a number or overflows.
bool ConvertDouble(std::u16string_view Text, double& Value) {
  Value = 0;
  // Keeps out the words "inf" and "nan", which from_chars would accept; StringToFloat handles its
  // own spellings of them before it gets here.
  if (!IsPlainFloatSyntax(Text)) return false;
  std::string ascii;
  if (!TextToAscii(Text, ascii)) return false;
  double v = 0;
  auto r = std::from_chars(ascii.data(), ascii.data() + ascii.size(), v, std::chars_format::general);
  // The whole text must be consumed. This turns away what the character check lets through, such
  // as ".", "E5" or "1E", where from_chars stops before the end.
  if (r.ptr != ascii.data() + ascii.size()) return false;
  if (r.ec == std::errc::result_out_of_range) {
    if (IsOverflowMagnitude(ascii)) return false;
    v = ascii.front() == '-' ? -0.0 : 0.0;  // underflow reads as zero
  } else if (r.ec != std::errc()) {
    return false;
  }
  Value = v;
  return true;
}

}  // namespace

namespace {

// Display-form number text with the process's separator to canonical text;
// false when it holds a "." that is not the separator.
bool FromSeparator(std::u16string_view Text, char16_t Separator, std::u16string& Canonical) {
  Canonical.assign(Text);
  if (Separator == u'.') return true;
  for (char16_t& c : Canonical) {
    // A "." is refused rather than taken as a second spelling of the point: with "," as separator
    // "1,5" becomes "1.5", but "1.5" fails. Canonical may be partly converted when this returns
    // false.
    if (c == u'.') return false;
    if (c == Separator) c = u'.';
  }
  return true;
}

}  // namespace

double StringToDouble(std::u16string_view Text) {
  RefreshDecimalSeparators();
  std::u16string number;
  double v;
  // The leading "+" is dropped here because the plain syntax has none. Blanks and the words for
  // infinity and NaN are not accepted, unlike in StringToFloat, and the error quotes the text as
  // it was passed in.
  if (!FromSeparator(Text.starts_with(u"+") ? Text.substr(1) : Text, FloatSeparatorCopy(), number) ||
      !ConvertDouble(number, v))
    RaiseConversion(SInvalidFloat, Text);
  return v;
}

bool StringToFloat(std::u16string_view Input, double& Value) {
  Value = 0;
  // Reads the canonical form, so the point is "." whatever separator the process uses. Outer
  // blanks are trimmed and the special words match in any case; "+INF" is accepted, but a "+"
  // before digits is not.
  std::u16string Text = TrimBlanks(Input);
  if (SameTextCaseInsensitive(Text, u"NAN")) {
    // A fixed quiet NaN pattern with the sign bit set, so the result does not depend on the
    // platform's default NaN.
    Value = std::bit_cast<double>(uint64_t(0xFFF8000000000000ull));
    return true;
  }
  if (SameTextCaseInsensitive(Text, u"INF") || SameTextCaseInsensitive(Text, u"+INF")) {
    Value = std::numeric_limits<double>::infinity();
    return true;
  }
  if (SameTextCaseInsensitive(Text, u"-INF")) {
    Value = -std::numeric_limits<double>::infinity();
    return true;
  }
  return ConvertDouble(Text, Value);
}

bool IsFloatString(std::u16string_view Text) {
  double v;
  return StringToFloat(Text, v);
}

// ---- Decimals -------------------------------------------------------------------

namespace {

std::u16string CanonicalCurrencyText(Currency Value) {
  // Raw counts ten-thousandths. The unsigned negation also covers the Int64 minimum, which has no
  // positive counterpart.
  uint64_t mag = Value.Raw < 0 ? uint64_t(0) - uint64_t(Value.Raw) : uint64_t(Value.Raw);
  std::u16string text = Value.Raw < 0 ? u"-" : u"";
  text += UnsignedText(mag / 10000);
  uint64_t frac = mag % 10000;
  if (frac != 0) {
    // The zeros must be padded in front before those at the end are cut: Raw 10050 leaves 50,
    // which becomes "0050", then "005", giving "1.005". The loop below ends because frac is not 0.
    std::u16string digits = ZeroPad(UnsignedText(frac), 4);
    while (digits.back() == u'0') digits.pop_back();
    text += u".";
    text += digits;
  }
  return text;
}

}  // namespace

std::u16string CurrencyToString(Currency Value) {
  // Currency text uses the decimal separator, which is read separately from the one for floats.
  RefreshDecimalSeparators();
  return WithSeparator(CanonicalCurrencyText(Value), DecimalSeparatorCopy());
}

namespace {

// An optional sign, digits and one "."; at least one digit. More than four
// decimals round half to even. False on other text or a value beyond the
// Currency range.
bool ConvertCurrency(std::u16string_view Text, bool AllowPlus, Currency& Value) {
  Value = Currency{};
  bool negative = false;
  if (Text.starts_with(u"-")) {
    negative = true;
    Text.remove_prefix(1);
  } else if (AllowPlus && Text.starts_with(u"+")) {
    Text.remove_prefix(1);
  }
  // The magnitude in ten-thousandths, with the first dropped digit and
  // whether any later dropped digit is non-zero.
  uint64_t mag = 0;
  int decimals = -1;  // -1 before the point
  int firstDropped = -1;
  bool restNonZero = false;
  bool anyDigit = false;
  constexpr uint64_t kLimit = uint64_t(1) << 63;  // the magnitude of the minimum
  for (char16_t c : Text) {
    if (c == u'.') {
      if (decimals >= 0) return false;
      decimals = 0;
      continue;
    }
    if (!IsDigitChar(c)) return false;
    anyDigit = true;
    int d = c - u'0';
    // From the fifth decimal on, digits no longer enter mag; the first of them and whether a
    // non-zero one follows are all that rounding needs.
    if (decimals >= 4) {
      if (firstDropped < 0)
        firstDropped = d;
      else if (d != 0)
        restNonZero = true;
      continue;
    }
    // Checks against 2^63 for both signs; the tighter bound for positive values is applied after
    // rounding.
    if (mag > (kLimit - uint64_t(d)) / 10) return false;
    mag = mag * 10 + uint64_t(d);
    if (decimals >= 0) ++decimals;
  }
  if (!anyDigit) return false;
  // Scales shorter input up to ten-thousandths: "1.5" has mag 15 and one decimal, so three rounds
  // make it 15000.
  for (int i = decimals < 0 ? 0 : decimals; i < 4; ++i) {
    if (mag > kLimit / 10) return false;
    mag *= 10;
  }
  // An exact half goes to the even neighbour: "0.00005" stays 0 and "0.00015" goes from 1 to 2,
  // while "0.000051" lies above the half and goes up to 1.
  if (firstDropped > 5 || (firstDropped == 5 && (restNonZero || (mag & 1) != 0))) ++mag;
  // Must follow the rounding, which can push a magnitude past the limit.
  if (mag > (negative ? kLimit : kLimit - 1)) return false;
  Value = Currency::FromRaw(negative ? int64_t(uint64_t(0) - mag) : int64_t(mag));
  return true;
}

}  // namespace

Currency StringToCurrency(std::u16string_view Text) {
  RefreshDecimalSeparators();
  std::u16string number;
  Currency v;
  if (!FromSeparator(Text, DecimalSeparatorCopy(), number) || !ConvertCurrency(number, true, v))
    RaiseConversion(SInvalidCurrency, Text);
  return v;
}

std::u16string DecimalToString(int32_t Scale, Currency Value) {
  std::u16string text = CanonicalCurrencyText(Value);
  // The point is "." here whatever the process uses, which is the form StringToDecimal reads. A
  // Scale of 0 or less leaves the shortest text.
  return Scale > 0 ? PadDecimalPlaces(text, Scale, u'.') : text;
}

bool StringToDecimal(std::u16string_view Text, Currency& Value) { return ConvertCurrency(Text, false, Value); }

// ---- Booleans and character codes --------------------------------------------------

std::u16string BooleanToString(bool Value) { return Value ? u"TRUE" : u"FALSE"; }

// Value is false both for "FALSE" and for text that is no boolean, so the return value has to be
// checked. Blanks are not trimmed.
bool StringToBoolean(std::u16string_view Text, bool& Value) {
  Value = false;
  if (SameTextCaseInsensitive(Text, u"TRUE")) {
    Value = true;
    return true;
  }
  return SameTextCaseInsensitive(Text, u"FALSE");
}

bool ParseCharCodeLiteral(std::u16string_view Text, char16_t& Char) {
  Char = 0;
  if (!Text.starts_with(u"#")) return false;
  int64_t v;
  if (!TryStringToLargeInt(Text.substr(1), v)) return false;
  // Keeps the low 16 bits instead of failing on larger codes: "#65601" gives 65.
  Char = char16_t(uint64_t(v) & 0xFFFF);
  return true;
}

// Differs from ParseCharCodeLiteral in two ways: the "#" may be absent, and the code must lie
// within 0 to 65535.
bool IsCharCodeLiteral(std::u16string_view Text) {
  if (Text.starts_with(u"#")) Text.remove_prefix(1);
  int64_t v;
  return TryStringToLargeInt(Text, v) && v >= 0 && v <= 0xFFFF;
}

// ---- Dates, times and timestamps ------------------------------------------------------

std::u16string DateToString(int32_t Date) {
  int32_t year, month, day;
  DecodeDate(Date, year, month, day);
  return ZeroPad(IntegerToString(year), 4) + u"-" + ZeroPad(IntegerToString(month), 2) + u"-" +
         ZeroPad(IntegerToString(day), 2);
}

bool StringToDate(std::u16string_view Text, int32_t& Date) {
  Date = 0;
  std::u16string rest = TrimBlanks(Text);
  std::u16string year = TrimLeadingZeros(NextPart(rest, u'-'));
  std::u16string month = TrimLeadingZeros(NextPart(rest, u'-'));
  std::u16string day = TrimLeadingZeros(rest);
  int64_t y, m, d;
  // These checks guarantee that the three reads below succeed and fit 32 bits. Whether the numbers
  // form a real date is left to EncodeDate.
  if (!IsIntegerString(year, true) || !IsIntegerString(month, true) || !IsIntegerString(day, true)) return false;
  TryStringToLargeInt(year, y);
  TryStringToLargeInt(month, m);
  TryStringToLargeInt(day, d);
  return EncodeDate(int32_t(y), int32_t(m), int32_t(d), false, Date);
}

std::u16string TimeToString(int32_t Time, bool Use24Hour) {
  int32_t hour, minute, second, msecond;
  DecodeTime(Time, hour, minute, second, msecond);
  bool pm = false;
  if (!Use24Hour) {
    if (hour >= 12) {
      hour -= 12;
      pm = true;
    }
    // Hour 0 is shown as 12, both for midnight (AM) and for noon, which the subtraction above has
    // just turned into 0 with pm set.
    if (hour == 0) hour = 12;
  }
  std::u16string text = ZeroPad(IntegerToString(hour), 2) + u":" + ZeroPad(IntegerToString(minute), 2);
  // Seconds are also written when they are 0 but milliseconds follow, since StringToTime looks for
  // a "." only after a second colon.
  if (second != 0 || msecond != 0) text += u":" + ZeroPad(IntegerToString(second), 2);
  if (msecond != 0) text += u"." + ZeroPad(IntegerToString(msecond), 3);
  if (!Use24Hour) text += pm ? u" PM" : u" AM";
  return text;
}

bool StringToTime(std::u16string_view Input, int32_t& Time) {
  Time = 0;
  std::u16string Text = TrimBlanks(Input);
  std::u16string hours = NextPart(Text, u':');
  std::u16string minutes, seconds, mseconds;
  // With the hours cut off, a further colon means that seconds are present. "1:05:09.250 PM"
  // splits into "1", "05", "09" and "250", and "PM" stays in Text.
  if (Text.find(u':') == std::u16string::npos) {
    minutes = NextPart(Text, kBlank);
  } else {
    minutes = NextPart(Text, u':');
    if (Text.find(u'.') != std::u16string::npos) {
      seconds = NextPart(Text, u'.');
      mseconds = NextPart(Text, kBlank);
    } else {
      seconds = NextPart(Text, kBlank);
    }
  }
  const std::u16string& ampm = Text;
  bool am = false, pm = false;
  if (!ampm.empty()) {
    am = SameTextCaseInsensitive(ampm, u"AM");
    pm = SameTextCaseInsensitive(ampm, u"PM");
    // Whatever follows the numbers must be AM or PM, so trailing text makes the time invalid.
    if (!am && !pm) return false;
  }
  int64_t parts[4] = {0, 0, 0, 0};
  const std::u16string* texts[4] = {&hours, &minutes, &seconds, &mseconds};
  for (int i = 0; i < 4; ++i) {
    std::u16string t = TrimLeadingZeros(*texts[i]);
    // A missing or empty part keeps its 0. The digits after "." are a count of milliseconds, not a
    // fraction: ".5" is 5 and ".050" is 50.
    if (t.empty()) continue;
    if (!IsIntegerString(t, true)) return false;
    TryStringToLargeInt(t, parts[i]);
  }
  // 12 AM is midnight, so it becomes hour 0; 12 PM is already right as 12.
  if (am && parts[0] == 12) parts[0] = 0;
  // PM adds 12 to every hour but 12 itself, so 13 PM becomes 25 and fails.
  if (pm && parts[0] != 12) parts[0] += 12;
  return EncodeTime(int32_t(parts[0]), int32_t(parts[1]), int32_t(parts[2]), int32_t(parts[3]), Time);
}

std::u16string TimestampToString(int64_t Timestamp, bool Use24Hour) {
  return DateToString(TimestampToDate(Timestamp)) + u" " + TimeToString(TimestampToTime(Timestamp), Use24Hour);
}

bool StringToTimestamp(std::u16string_view Input, int64_t& Timestamp) {
  Timestamp = 0;
  std::u16string Text = TrimBlanks(Input);
  std::u16string datePart = NextPart(Text, kBlank);
  // The time part is optional, and a date on its own means midnight because time stays 0.
  int32_t date, time = 0;
  if (datePart.empty() || !StringToDate(datePart, date)) return false;
  if (!Text.empty() && !StringToTime(Text, time)) return false;
  Timestamp = DateToTimestamp(date) + time;
  return true;
}

bool IsDateString(std::u16string_view Text) {
  int32_t v;
  return StringToDate(Text, v);
}

bool IsTimeString(std::u16string_view Text) {
  int32_t v;
  return StringToTime(Text, v);
}

bool IsTimestampString(std::u16string_view Text) {
  int64_t v;
  return StringToTimestamp(Text, v);
}

// ---- Intervals ---------------------------------------------------------------------------

namespace {

// The leading part of an interval's text, with a "-" also when the value is
// negative but its leading part is 0.
std::u16string LeadingPartText(int64_t Leading, bool Negative) {
  // Integer division drops the sign of a small negative value: -5 months give 0 years, and the
  // added "-" makes the text "-0-05" instead of "0-05".
  std::u16string text = LargeIntToString(Leading);
  if (Negative && Leading == 0) text.insert(0, u"-");
  return text;
}

// Value must be above the Int64 minimum, whose negation does not fit.
int64_t Magnitude(int64_t Value) { return Value < 0 ? -Value : Value; }

}  // namespace

std::u16string YearMonthIntervalToString(int32_t Interval, int32_t SubType) {
  switch (SubType) {
    case subMonth: return IntegerToString(Interval);
    case subYear: return IntegerToString(Interval / 12);
    case subYearToMonth:
      // Division and remainder both truncate toward zero, so -29 months give -2 and -5 and are
      // written "-2-05"; the sign appears once, in front.
      return LeadingPartText(Interval / 12, Interval < 0) + u"-" +
             ZeroPad(IntegerToString(int32_t(Magnitude(Interval % 12))), 2);
    default: return std::u16string();
  }
}

bool StringToYearMonthInterval(std::u16string_view Input, int32_t SubType, int32_t& Interval) {
  Interval = 0;
  std::u16string Text = TrimBlanks(Input);
  int64_t v;
  switch (SubType) {
    case subMonth:
    case subYear:
      if (!IsIntegerString(Text, true)) return false;
      TryStringToLargeInt(Text, v);
      Interval = SubType == subMonth ? int32_t(v) : EncodeYearMonthInterval(int32_t(v), 0);
      return true;
    case subYearToMonth: {
      bool negative = Text.starts_with(u"-");
      // The sign has to go before the split, because "-" is also the separator; it is then put
      // back on the year part.
      if (negative) Text.erase(0, 1);
      std::u16string yearText(negative ? u"-" : u"");
      yearText += NextPart(Text, u'-');
      std::u16string monthText = TrimLeadingZeros(Text);
      if (!IsIntegerString(yearText, true) || !IsIntegerString(monthText, false)) return false;
      int64_t years, months;
      TryStringToLargeInt(yearText, years);
      TryStringToLargeInt(monthText, months);
      // The sign in front covers both parts. For "-0-05" the year reads as plain 0, so the months
      // carry the sign alone.
      if (negative) months = -months;
      Interval = EncodeYearMonthInterval(int32_t(years), int32_t(months));
      return true;
    }
    default:
      return false;
  }
}

namespace {

// Describes one field of a day-time interval, so that writing and reading follow the same table.
// Bit is tested against the SubType mask.
struct DayTimeField {
  int32_t Bit;
  int64_t TDayTimeParts::*Part;
  size_t Width;          // digits of a later part (0: no padding)
  char16_t Separator;    // written before this part when it is not the first
};

// The order from largest to smallest matters, as both conversions take the first named field as
// the leading one. The separator of subDay is unused, because days lead whenever they are named.
constexpr DayTimeField kDayTimeFields[] = {
    {subDay, &TDayTimeParts::Days, 0, 0},
    {subHour, &TDayTimeParts::Hours, 0, u' '},
    {subMinute, &TDayTimeParts::Minutes, 2, u':'},
    {subSecond, &TDayTimeParts::Seconds, 2, u':'},
    {subMSecond, &TDayTimeParts::MSeconds, 3, u'.'},
};

}  // namespace

std::u16string DayTimeIntervalToString(int32_t SubType, int64_t Interval) {
  if (!IsValidDayTimeSubType(SubType)) return std::u16string();
  TDayTimeParts parts = DecodeDayTimeInterval(SubType, Interval);
  // The sign is taken after truncation to the qualifier, so an interval that truncates to 0 is not
  // written as "-0".
  bool negative = TruncateDayTimeInterval(SubType, Interval) < 0;
  std::u16string text;
  bool first = true;
  for (const DayTimeField& f : kDayTimeFields) {
    if (!(SubType & f.Bit)) continue;
    int64_t v = parts.*f.Part;
    if (first) {
      text = LeadingPartText(v, negative);
      first = false;
    } else {
      text += f.Separator;
      // Later parts lose their sign here, as it already stands in front: parts 0, -4 and -5 for
      // day to minute give "-0 4:05".
      text += ZeroPad(LargeIntToString(Magnitude(v)), int32_t(f.Width));
    }
  }
  return text;
}

bool StringToDayTimeInterval(std::u16string_view Input, int32_t SubType, int64_t& Interval) {
  Interval = 0;
  if (!IsValidDayTimeSubType(SubType)) return false;
  std::u16string Text = TrimBlanks(Input);
  // The fields the qualifier names, largest first; each but the last ends at
  // the separator that the next field is written after.
  const DayTimeField* named[5];
  int count = 0;
  for (const DayTimeField& f : kDayTimeFields)
    if (SubType & f.Bit) named[count++] = &f;
  TDayTimeParts parts;
  bool negative = false;
  for (int i = 0; i < count; ++i) {
    // The last field takes all the text that is left, so surplus characters make its integer check
    // fail.
    std::u16string partText = i + 1 < count ? NextPart(Text, named[i + 1]->Separator) : Text;
    int64_t v;
    if (i == 0) {
      negative = partText.starts_with(u"-");
      if (!IsIntegerString(partText, true)) return false;
    } else {
      partText = TrimLeadingZeros(partText);
      // Later parts may not be negative themselves. They take the sign of the first part, which is
      // remembered in negative because "-0" reads as 0.
      if (!IsIntegerString(partText, false)) return false;
    }
    TryStringToLargeInt(partText, v);
    parts.*(named[i]->Part) = i > 0 && negative ? -v : v;
  }
  Interval = EncodeDayTimeInterval(parts);
  return true;
}

bool IsYearMonthIntervalString(std::u16string_view Text, int32_t SubType) {
  int32_t v;
  return StringToYearMonthInterval(Text, SubType, v);
}

bool IsDayTimeIntervalString(std::u16string_view Text, int32_t SubType) {
  int64_t v;
  return StringToDayTimeInterval(Text, SubType, v);
}

// ---- Byte sizes ----------------------------------------------------------------------------

std::u16string ByteSizeToString(int64_t Size) {
  // Sizes below 1024, negative ones included, are written as whole bytes.
  if (Size < 1024) return LargeIntToString(Size) + u"B";
  const char16_t* unit;
  double divisor;
  // The unit is chosen before rounding, so 1048575 bytes become 1023.999 and are shown as
  // "1024KB".
  if (Size < 1048576) {
    unit = u"KB";
    divisor = 1024.0;
  } else if (Size < 1073741824) {
    unit = u"MB";
    divisor = 1048576.0;
  } else if (Size >= (int64_t(1) << 40)) {
    unit = u"TB";
    divisor = double(int64_t(1) << 40);
  } else {
    unit = u"GB";
    divisor = 1073741824.0;
  }
  // To four decimals as a Currency assignment does (half to even), then to two
  // decimals half away from zero.
  double quotient = double(Size) / divisor;
  // The two roundings can differ from a single one: 1053777 bytes are about 1.00496 MB, which
  // becomes 1.005 and then 1.01, where rounding once would give 1.00. Trailing zeros are dropped
  // by the Currency text, so 1536 bytes give 1.5 and not 1.50.
  Currency c = Currency::FromRaw(int64_t(std::nearbyint(quotient * 10000.0)));
  return CurrencyToString(RoundDecimal(2, c)) + unit;
}

}  // namespace wyv
