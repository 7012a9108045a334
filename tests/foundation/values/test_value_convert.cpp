// The conversion matrix of typed values: every source type read through every
// getter, and every target type written through every setter, with the exact
// texts of error 1011.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "engine/foundation/values/wyvdatetime.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/values/wyvvaluetext.h"
#include "tests/foundation/value_test_util.h"
#include "tests/support/errors.h"

using namespace wyv;
using namespace wyvtest;

namespace {

using ValuePtr = std::unique_ptr<TWYVContainedValue>;

// One row of the getter matrix: a label and a factory for a value that already holds data.
// GetterMatrix joins the label to the Row text of kGetterCells, so a new source needs a full set
// of rows there, one for each entry of Getters().
struct Source {
  // Must match Cell::Row character for character, including case and spaces. VarChar occurs with
  // two different contents, so the label carries the content as well as the type to keep the rows
  // apart.
  const char* Name;
  // A factory rather than a finished value, because the test asks for a new value for each getter.
  // The caller owns the result. The lambdas in Sources() return whatever pointer MakeValue gives
  // them, and std::function converts it to ValuePtr.
  std::function<ValuePtr()> Make;
};

// Builds a character value from a zero-terminated UTF-16 literal. Both VarChar sources use it, so
// they differ in nothing but their text: 40000 can be read as a number and TrUe as a boolean, and
// neither as the other.
ValuePtr Text(const char16_t* T) {
  auto v = MakeValue(tcCharacter);
  // AsString with an argument is the setter; without one it is the getter that the matrix reads
  // back. The other As... names are overloaded in the same way, so the argument alone decides the
  // direction.
  v->AsString(T);
  return v;
}

// Builds the rows of the getter matrix, 15 in all. The contents are picked to hit limits: 40000
// and 70000 exceed the SmallInt maximum of 32767 but fit an Integer, 5000000000 exceeds the
// Integer maximum of 2147483647 but fits a BigInt, and -3.99 tells truncation from rounding, since
// it reads as -3 and not -4. Changing a content changes the expected results and, through the own
// text quoted in the messages, the expected errors too.
std::vector<Source> Sources() {
  // The date and time contents are plain counts. Date 1 is 0001-01-01, and Time 3600000 is one
  // hour in milliseconds. Timestamp 176400000 is 2 * 86400000 + 3600000, so it splits into date 2
  // and time 3600000 and prints as 0001-01-02 01:00. Interval Hour holds 5400000, one and a half
  // hours: AsDayTimeInterval gives back all of it, while AsInteger and AsString show the whole
  // hours, 1. Byte(4) is given as hex text and read as a little-endian integer, so 07000000 gives
  // 7.
  return {
      {"VarChar 40000", [] { return Text(u"40000"); }},
      {"VarChar TrUe", [] { return Text(u"TrUe"); }},
      {"Boolean", [] { auto v = MakeValue(tcBoolean); v->AsBoolean(true); return v; }},
      {"SmallInt", [] { auto v = MakeValue(tcSmallInt); v->AsSmallInt(-3); return v; }},
      {"Integer", [] { auto v = MakeValue(tcInteger); v->AsInteger(70000); return v; }},
      {"BigInt", [] { auto v = MakeValue(tcBigInt); v->AsLargeInt(5000000000LL); return v; }},
      {"Float", [] { auto v = MakeValue(tcFloat); v->AsDouble(-3.99); return v; }},
      {"Decimal", [] { auto v = MakeValue(tcDecimal, 0, 0, 4); v->AsCurrency(Currency::FromRaw(15000)); return v; }},
      {"Date", [] { auto v = MakeValue(tcDate); v->AsDate(1); return v; }},
      {"Time", [] { auto v = MakeValue(tcTime); v->AsTime(3600000); return v; }},
      {"Timestamp", [] { auto v = MakeValue(tcTimestamp); v->AsTimeStamp(176400000); return v; }},
      {"Interval Month", [] { auto v = MakeValue(tcYearMonthInterval, subMonth); v->AsYearMonthInterval(14); return v; }},
      {"Interval Hour", [] { auto v = MakeValue(tcDayTimeInterval, subHour); v->AsDayTimeInterval(5400000); return v; }},
      {"Byte(4)", [] { auto v = MakeValue(tcBytes, subFixed, 4); v->AsString(u"07000000"); return v; }},
      {"None", [] { return MakeValue(tcNone); }},
  };
}

// Turns an integer result into text so that it can be compared with Cell::Expected. The parameter
// is 64 bits wide, so the results of the narrower getters are widened without loss and one helper
// serves them all, the raw currency number included.
std::string N(int64_t V) { return std::to_string(V); }

using Getter = std::function<std::string(TWYVValue&)>;
// The columns of the getter matrix: a name and a function that reads the value and renders the
// result as text. Rendering every result as a string lets twelve getters with different return
// types share one table and one comparison. An error raised by a getter is not handled here; it
// passes through to OutcomeOf in the test.
const std::vector<std::pair<const char*, Getter>>& Getters() {
  // Built once, on the first call, although GetterMatrix asks for it again for each source.
  // AsCurrency is rendered through its Raw number, which counts ten-thousandths: 40000 appears as
  // 400000000 and 1.5 as 15000. AsDouble goes through FloatToCanonicalString, so -3.99 is compared
  // as that short text and not as a binary fraction with many digits.
  static const std::vector<std::pair<const char*, Getter>> g = {
      {"AsBoolean", [](TWYVValue& v) { return std::string(v.AsBoolean() ? "true" : "false"); }},
      {"AsSmallInt", [](TWYVValue& v) { return N(v.AsSmallInt()); }},
      {"AsInteger", [](TWYVValue& v) { return N(v.AsInteger()); }},
      {"AsLargeInt", [](TWYVValue& v) { return N(v.AsLargeInt()); }},
      {"AsCurrency", [](TWYVValue& v) { return N(v.AsCurrency().Raw); }},
      {"AsDouble", [](TWYVValue& v) { return U8(FloatToCanonicalString(v.AsDouble())); }},
      {"AsDate", [](TWYVValue& v) { return N(v.AsDate()); }},
      {"AsTime", [](TWYVValue& v) { return N(v.AsTime()); }},
      {"AsTimeStamp", [](TWYVValue& v) { return N(v.AsTimeStamp()); }},
      {"AsYearMonthInterval", [](TWYVValue& v) { return N(v.AsYearMonthInterval()); }},
      {"AsDayTimeInterval", [](TWYVValue& v) { return N(v.AsDayTimeInterval()); }},
      {"AsString", [](TWYVValue& v) { return U8(v.AsString()); }},
  };
  // The reference stays valid until the program ends because the vector is static. The loop in
  // GetterMatrix binds its names straight to these entries, without a copy.
  return g;
}

// One row of the setter matrix. It has the same shape as Source, but its factory makes a value
// without content, since here the content comes from the setter under test.
struct Target {
  // Joined to Cell::Row in kSetterCells. Several labels also occur in Sources(), but the two
  // tables are searched separately, so the same label can stand for a filled value there and an
  // empty one here.
  const char* Name;
  // Gives a new value that has not been set. SetOutcome relies on this: it reports whether the
  // value is still NULL after a failed setter, which would tell nothing about a value that had
  // been filled before.
  std::function<ValuePtr()> Make;
};

std::vector<Target> Targets() {
  // The two year-month targets differ in what they accept and print. Interval Month takes the
  // integer 5 and the text 12, and shows 14 months as 14. Interval Year To Month refuses both and
  // shows 14 months as 1-02, one year and two months. Byte(4) shows the little-endian bytes of a
  // number: -5 becomes FBFFFFFF, and 3600000, hex 36EE80, becomes 80EE3600. The text 12 is taken
  // as hex and filled up with zero bytes to 12000000.
  return {
      {"VarChar", [] { return MakeValue(tcCharacter); }},
      {"Boolean", [] { return MakeValue(tcBoolean); }},
      {"SmallInt", [] { return MakeValue(tcSmallInt); }},
      {"Integer", [] { return MakeValue(tcInteger); }},
      {"BigInt", [] { return MakeValue(tcBigInt); }},
      {"Float", [] { return MakeValue(tcFloat); }},
      {"Decimal(2)", [] { return MakeValue(tcDecimal, 0, 0, 2); }},
      {"Date", [] { return MakeValue(tcDate); }},
      {"Time", [] { return MakeValue(tcTime); }},
      {"Timestamp", [] { return MakeValue(tcTimestamp); }},
      {"Interval Month", [] { return MakeValue(tcYearMonthInterval, subMonth); }},
      {"Interval Year To Month", [] { return MakeValue(tcYearMonthInterval, subYearToMonth); }},
      {"Interval Hour", [] { return MakeValue(tcDayTimeInterval, subHour); }},
      {"Byte(4)", [] { return MakeValue(tcBytes, subFixed, 4); }},
      {"BLOB", [] { return MakeValue(tcLob); }},
      {"None", [] { return MakeValue(tcNone); }},
  };
}

using Setter = std::function<void(TWYVValue&)>;
// The columns of the setter matrix: a name that includes the incoming value, and a function that
// stores that value. The VarChar rows of kSetterCells show how each incoming value is written as
// text, such as 1-02 for 14 months or 0 1:30:00.000 for 5400000 milliseconds. The error messages
// of the other targets quote the incoming value in that same form, so a change of format touches
// many rows at once.
const std::vector<std::pair<const char*, Setter>>& Setters() {
  // Built once and shared by all targets, so the functions keep no state and work only on the
  // value passed in. 5000000000 tests the range: SmallInt, Integer and both year-month intervals
  // refuse it, while Timestamp takes it as milliseconds. That is 57 days and 75200000 ms left
  // over, hence 0001-02-26 20:53:20. The value -5 tests the sign: Boolean becomes FALSE from it
  // but TRUE from 5, whereas the getter matrix reads a SmallInt of -3 as true.
  static const std::vector<std::pair<const char*, Setter>> s = {
      {"AsBoolean true", [](TWYVValue& v) { v.AsBoolean(true); }},
      {"AsSmallInt 5", [](TWYVValue& v) { v.AsSmallInt(5); }},
      {"AsInteger -5", [](TWYVValue& v) { v.AsInteger(-5); }},
      {"AsLargeInt 5000000000", [](TWYVValue& v) { v.AsLargeInt(5000000000LL); }},
      {"AsCurrency 1.2345", [](TWYVValue& v) { v.AsCurrency(Currency::FromRaw(12345)); }},
      {"AsDouble 2.5", [](TWYVValue& v) { v.AsDouble(2.5); }},
      {"AsDate 1", [](TWYVValue& v) { v.AsDate(1); }},
      {"AsTime 01:00", [](TWYVValue& v) { v.AsTime(3600000); }},
      {"AsTimeStamp", [](TWYVValue& v) { v.AsTimeStamp(176400000); }},
      {"AsYearMonthInterval 14", [](TWYVValue& v) { v.AsYearMonthInterval(14); }},
      {"AsDayTimeInterval 1.5h", [](TWYVValue& v) { v.AsDayTimeInterval(5400000); }},
      {"AsString 12", [](TWYVValue& v) { v.AsString(u"12"); }},
  };
  // Static storage keeps this reference valid while SetterMatrix walks the entries, and also
  // between two targets.
  return s;
}

// Runs the setter on a NULL target: its text afterwards, or the error and
// whether the target is still NULL.
std::string SetOutcome(TWYVValue& V, const Setter& Set) {
  // Declared outside the lambda because RaisedBy hands back only the error, so the text has to
  // leave the lambda through the capture. It stays empty when something is raised, and the error
  // branch below does not use it.
  std::string text;
  // Catches the error of the setter and also one raised while the text is read back. The second
  // kind matters for a type that cannot be read as a string: None raises 1011 from AsString too,
  // so a setter that wrongly succeeded there would still end in an error text.
  const TRaised raised = RaisedBy([&] {
    Set(V);
    // The NULL mark exposes a setter that raises nothing but leaves the value unset. Without it,
    // an Integer that ignored the call could show the 0 that a NULL Integer also has as its text.
    // No row of kSetterCells expects the mark, so such a result fails the comparison.
    text = (V.Null() ? "NULL " : "") + U8(V.AsString());
  });
  // Code 0 means that nothing was raised, so the text read back is the outcome.
  if (raised.Code == 0) return text;
  // The exclamation mark separates an error from a normal text, and the same mark is passed to
  // OutcomeOf in the getter test. The suffix is added when the failed setter left the value not
  // NULL. No expected text contains it, so each expected error also proves that the target was
  // left unset.
  return "!" + ErrorText(raised) + (V.Null() ? "" : " [not NULL]");
}


// One expected result, found by its pair of row and column. The pair must be unique within a
// table. All three fields have the same type, so swapped fields would still compile; the lookup
// would then find no cell and stop the test at its assertion.
struct Cell {
  // The Name of a Source in kGetterCells, and the Name of a Target in kSetterCells.
  const char* Row;
  // The name of an entry of Getters() or Setters(). In the setter table it includes the value
  // being stored, for example AsDouble 2.5.
  const char* Column;
  // Compared as a whole, so spacing counts: None and BLOB have an empty text, which leaves two
  // spaces before the bracket in their messages. A range error names the target type in the setter
  // table and the source type in the getter table. Interval Year To Month refuses 5 and -5 with a
  // message that does not quote the incoming value, unlike its other conversion errors. A leading
  // TODAY is a placeholder that SetterMatrix replaces.
  const char* Expected;  // the result, or "!" and the error code and message
};

// Each source type read through each getter. A getter does not include the
// offending value: the message names the value's own text and, for a range
// error, the source's own type.
const Cell kGetterCells[] = {
{"VarChar 40000", "AsBoolean", "!1011 An error occurred with the value 40000 (A conversion error occurred with the value)"},
{"VarChar 40000", "AsSmallInt", "!1011 An error occurred with the value 40000 (The value is out of the range of permissible values for the VarChar type)"},
{"VarChar 40000", "AsInteger", "40000"},
{"VarChar 40000", "AsLargeInt", "40000"},
{"VarChar 40000", "AsCurrency", "400000000"},
{"VarChar 40000", "AsDouble", "40000"},
{"VarChar 40000", "AsDate", "!1011 An error occurred with the value 40000 (A conversion error occurred with the value)"},
{"VarChar 40000", "AsTime", "!1011 An error occurred with the value 40000 (A conversion error occurred with the value)"},
{"VarChar 40000", "AsTimeStamp", "!1011 An error occurred with the value 40000 (A conversion error occurred with the value)"},
{"VarChar 40000", "AsYearMonthInterval", "!1011 An error occurred with the value 40000 (A conversion error occurred with the value)"},
{"VarChar 40000", "AsDayTimeInterval", "!1011 An error occurred with the value 40000 (A conversion error occurred with the value)"},
{"VarChar 40000", "AsString", "40000"},
{"VarChar TrUe", "AsBoolean", "true"},
{"VarChar TrUe", "AsSmallInt", "!1011 An error occurred with the value TrUe (A conversion error occurred with the value)"},
{"VarChar TrUe", "AsInteger", "!1011 An error occurred with the value TrUe (A conversion error occurred with the value)"},
{"VarChar TrUe", "AsLargeInt", "!1011 An error occurred with the value TrUe (A conversion error occurred with the value)"},
{"VarChar TrUe", "AsCurrency", "!1011 An error occurred with the value TrUe (A conversion error occurred with the value)"},
{"VarChar TrUe", "AsDouble", "!1011 An error occurred with the value TrUe (A conversion error occurred with the value)"},
{"VarChar TrUe", "AsDate", "!1011 An error occurred with the value TrUe (A conversion error occurred with the value)"},
{"VarChar TrUe", "AsTime", "!1011 An error occurred with the value TrUe (A conversion error occurred with the value)"},
{"VarChar TrUe", "AsTimeStamp", "!1011 An error occurred with the value TrUe (A conversion error occurred with the value)"},
{"VarChar TrUe", "AsYearMonthInterval", "!1011 An error occurred with the value TrUe (A conversion error occurred with the value)"},
{"VarChar TrUe", "AsDayTimeInterval", "!1011 An error occurred with the value TrUe (A conversion error occurred with the value)"},
{"VarChar TrUe", "AsString", "TrUe"},
{"Boolean", "AsBoolean", "true"},
{"Boolean", "AsSmallInt", "1"},
{"Boolean", "AsInteger", "1"},
{"Boolean", "AsLargeInt", "1"},
{"Boolean", "AsCurrency", "10000"},
{"Boolean", "AsDouble", "1"},
{"Boolean", "AsDate", "!1011 An error occurred with the value TRUE (A conversion error occurred with the value)"},
{"Boolean", "AsTime", "!1011 An error occurred with the value TRUE (A conversion error occurred with the value)"},
{"Boolean", "AsTimeStamp", "!1011 An error occurred with the value TRUE (A conversion error occurred with the value)"},
{"Boolean", "AsYearMonthInterval", "!1011 An error occurred with the value TRUE (A conversion error occurred with the value)"},
{"Boolean", "AsDayTimeInterval", "!1011 An error occurred with the value TRUE (A conversion error occurred with the value)"},
{"Boolean", "AsString", "TRUE"},
{"SmallInt", "AsBoolean", "true"},
{"SmallInt", "AsSmallInt", "-3"},
{"SmallInt", "AsInteger", "-3"},
{"SmallInt", "AsLargeInt", "-3"},
{"SmallInt", "AsCurrency", "-30000"},
{"SmallInt", "AsDouble", "-3"},
{"SmallInt", "AsDate", "!1011 An error occurred with the value -3 (A conversion error occurred with the value)"},
{"SmallInt", "AsTime", "!1011 An error occurred with the value -3 (A conversion error occurred with the value)"},
{"SmallInt", "AsTimeStamp", "!1011 An error occurred with the value -3 (A conversion error occurred with the value)"},
{"SmallInt", "AsYearMonthInterval", "-3"},
{"SmallInt", "AsDayTimeInterval", "-259200000"},
{"SmallInt", "AsString", "-3"},
{"Integer", "AsBoolean", "true"},
{"Integer", "AsSmallInt", "!1011 An error occurred with the value 70000 (The value is out of the range of permissible values for the Integer type)"},
{"Integer", "AsInteger", "70000"},
{"Integer", "AsLargeInt", "70000"},
{"Integer", "AsCurrency", "700000000"},
{"Integer", "AsDouble", "70000"},
{"Integer", "AsDate", "!1011 An error occurred with the value 70000 (A conversion error occurred with the value)"},
{"Integer", "AsTime", "!1011 An error occurred with the value 70000 (A conversion error occurred with the value)"},
{"Integer", "AsTimeStamp", "!1011 An error occurred with the value 70000 (A conversion error occurred with the value)"},
{"Integer", "AsYearMonthInterval", "70000"},
{"Integer", "AsDayTimeInterval", "6048000000000"},
{"Integer", "AsString", "70000"},
{"BigInt", "AsBoolean", "true"},
{"BigInt", "AsSmallInt", "!1011 An error occurred with the value 5000000000 (The value is out of the range of permissible values for the BigInt type)"},
{"BigInt", "AsInteger", "!1011 An error occurred with the value 5000000000 (The value is out of the range of permissible values for the BigInt type)"},
{"BigInt", "AsLargeInt", "5000000000"},
{"BigInt", "AsCurrency", "50000000000000"},
{"BigInt", "AsDouble", "5000000000"},
{"BigInt", "AsDate", "!1011 An error occurred with the value 5000000000 (A conversion error occurred with the value)"},
{"BigInt", "AsTime", "!1011 An error occurred with the value 5000000000 (A conversion error occurred with the value)"},
{"BigInt", "AsTimeStamp", "!1011 An error occurred with the value 5000000000 (A conversion error occurred with the value)"},
{"BigInt", "AsYearMonthInterval", "!1011 An error occurred with the value 5000000000 (The value is out of the range of permissible values for the BigInt type)"},
{"BigInt", "AsDayTimeInterval", "!1011 An error occurred with the value 5000000000 (The value is out of the range of permissible values for the BigInt type)"},
{"BigInt", "AsString", "5000000000"},
{"Float", "AsBoolean", "true"},
{"Float", "AsSmallInt", "-3"},
{"Float", "AsInteger", "-3"},
{"Float", "AsLargeInt", "-3"},
{"Float", "AsCurrency", "-39900"},
{"Float", "AsDouble", "-3.99"},
{"Float", "AsDate", "!1011 An error occurred with the value -3.99 (A conversion error occurred with the value)"},
{"Float", "AsTime", "!1011 An error occurred with the value -3.99 (A conversion error occurred with the value)"},
{"Float", "AsTimeStamp", "!1011 An error occurred with the value -3.99 (A conversion error occurred with the value)"},
{"Float", "AsYearMonthInterval", "-3"},
{"Float", "AsDayTimeInterval", "-259200000"},
{"Float", "AsString", "-3.99"},
{"Decimal", "AsBoolean", "true"},
{"Decimal", "AsSmallInt", "1"},
{"Decimal", "AsInteger", "1"},
{"Decimal", "AsLargeInt", "1"},
{"Decimal", "AsCurrency", "15000"},
{"Decimal", "AsDouble", "1.5"},
{"Decimal", "AsDate", "!1011 An error occurred with the value 1.5 (A conversion error occurred with the value)"},
{"Decimal", "AsTime", "!1011 An error occurred with the value 1.5 (A conversion error occurred with the value)"},
{"Decimal", "AsTimeStamp", "!1011 An error occurred with the value 1.5 (A conversion error occurred with the value)"},
{"Decimal", "AsYearMonthInterval", "1"},
{"Decimal", "AsDayTimeInterval", "86400000"},
{"Decimal", "AsString", "1.5"},
{"Date", "AsBoolean", "!1011 An error occurred with the value 0001-01-01 (A conversion error occurred with the value)"},
{"Date", "AsSmallInt", "!1011 An error occurred with the value 0001-01-01 (A conversion error occurred with the value)"},
{"Date", "AsInteger", "1"},
{"Date", "AsLargeInt", "!1011 An error occurred with the value 0001-01-01 (A conversion error occurred with the value)"},
{"Date", "AsCurrency", "!1011 An error occurred with the value 0001-01-01 (A conversion error occurred with the value)"},
{"Date", "AsDouble", "!1011 An error occurred with the value 0001-01-01 (A conversion error occurred with the value)"},
{"Date", "AsDate", "1"},
{"Date", "AsTime", "!1011 An error occurred with the value 0001-01-01 (A conversion error occurred with the value)"},
{"Date", "AsTimeStamp", "86400000"},
{"Date", "AsYearMonthInterval", "!1011 An error occurred with the value 0001-01-01 (A conversion error occurred with the value)"},
{"Date", "AsDayTimeInterval", "!1011 An error occurred with the value 0001-01-01 (A conversion error occurred with the value)"},
{"Date", "AsString", "0001-01-01"},
{"Time", "AsBoolean", "!1011 An error occurred with the value 01:00 (A conversion error occurred with the value)"},
{"Time", "AsSmallInt", "!1011 An error occurred with the value 01:00 (A conversion error occurred with the value)"},
{"Time", "AsInteger", "3600000"},
{"Time", "AsLargeInt", "!1011 An error occurred with the value 01:00 (A conversion error occurred with the value)"},
{"Time", "AsCurrency", "!1011 An error occurred with the value 01:00 (A conversion error occurred with the value)"},
{"Time", "AsDouble", "!1011 An error occurred with the value 01:00 (A conversion error occurred with the value)"},
{"Time", "AsDate", "!1011 An error occurred with the value 01:00 (A conversion error occurred with the value)"},
{"Time", "AsTime", "3600000"},
{"Time", "AsTimeStamp", "3600000"},
{"Time", "AsYearMonthInterval", "!1011 An error occurred with the value 01:00 (A conversion error occurred with the value)"},
{"Time", "AsDayTimeInterval", "!1011 An error occurred with the value 01:00 (A conversion error occurred with the value)"},
{"Time", "AsString", "01:00"},
{"Timestamp", "AsBoolean", "!1011 An error occurred with the value 0001-01-02 01:00 (A conversion error occurred with the value)"},
{"Timestamp", "AsSmallInt", "!1011 An error occurred with the value 0001-01-02 01:00 (A conversion error occurred with the value)"},
{"Timestamp", "AsInteger", "!1011 An error occurred with the value 0001-01-02 01:00 (A conversion error occurred with the value)"},
{"Timestamp", "AsLargeInt", "176400000"},
{"Timestamp", "AsCurrency", "!1011 An error occurred with the value 0001-01-02 01:00 (A conversion error occurred with the value)"},
{"Timestamp", "AsDouble", "!1011 An error occurred with the value 0001-01-02 01:00 (A conversion error occurred with the value)"},
{"Timestamp", "AsDate", "2"},
{"Timestamp", "AsTime", "3600000"},
{"Timestamp", "AsTimeStamp", "176400000"},
{"Timestamp", "AsYearMonthInterval", "!1011 An error occurred with the value 0001-01-02 01:00 (A conversion error occurred with the value)"},
{"Timestamp", "AsDayTimeInterval", "!1011 An error occurred with the value 0001-01-02 01:00 (A conversion error occurred with the value)"},
{"Timestamp", "AsString", "0001-01-02 01:00"},
{"Interval Month", "AsBoolean", "!1011 An error occurred with the value 14 (A conversion error occurred with the value)"},
{"Interval Month", "AsSmallInt", "14"},
{"Interval Month", "AsInteger", "14"},
{"Interval Month", "AsLargeInt", "14"},
{"Interval Month", "AsCurrency", "!1011 An error occurred with the value 14 (A conversion error occurred with the value)"},
{"Interval Month", "AsDouble", "!1011 An error occurred with the value 14 (A conversion error occurred with the value)"},
{"Interval Month", "AsDate", "!1011 An error occurred with the value 14 (A conversion error occurred with the value)"},
{"Interval Month", "AsTime", "!1011 An error occurred with the value 14 (A conversion error occurred with the value)"},
{"Interval Month", "AsTimeStamp", "!1011 An error occurred with the value 14 (A conversion error occurred with the value)"},
{"Interval Month", "AsYearMonthInterval", "14"},
{"Interval Month", "AsDayTimeInterval", "!1011 An error occurred with the value 14 (A conversion error occurred with the value)"},
{"Interval Month", "AsString", "14"},
{"Interval Hour", "AsBoolean", "!1011 An error occurred with the value 1 (A conversion error occurred with the value)"},
{"Interval Hour", "AsSmallInt", "1"},
{"Interval Hour", "AsInteger", "1"},
{"Interval Hour", "AsLargeInt", "1"},
{"Interval Hour", "AsCurrency", "!1011 An error occurred with the value 1 (A conversion error occurred with the value)"},
{"Interval Hour", "AsDouble", "!1011 An error occurred with the value 1 (A conversion error occurred with the value)"},
{"Interval Hour", "AsDate", "!1011 An error occurred with the value 1 (A conversion error occurred with the value)"},
{"Interval Hour", "AsTime", "!1011 An error occurred with the value 1 (A conversion error occurred with the value)"},
{"Interval Hour", "AsTimeStamp", "!1011 An error occurred with the value 1 (A conversion error occurred with the value)"},
{"Interval Hour", "AsYearMonthInterval", "!1011 An error occurred with the value 1 (A conversion error occurred with the value)"},
{"Interval Hour", "AsDayTimeInterval", "5400000"},
{"Interval Hour", "AsString", "1"},
{"Byte(4)", "AsBoolean", "!1011 An error occurred with the value 07000000 (A conversion error occurred with the value)"},
{"Byte(4)", "AsSmallInt", "!1011 An error occurred with the value 07000000 (A conversion error occurred with the value)"},
{"Byte(4)", "AsInteger", "7"},
{"Byte(4)", "AsLargeInt", "!1011 An error occurred with the value 07000000 (A conversion error occurred with the value)"},
{"Byte(4)", "AsCurrency", "!1011 An error occurred with the value 07000000 (A conversion error occurred with the value)"},
{"Byte(4)", "AsDouble", "!1011 An error occurred with the value 07000000 (A conversion error occurred with the value)"},
{"Byte(4)", "AsDate", "7"},
{"Byte(4)", "AsTime", "7"},
{"Byte(4)", "AsTimeStamp", "!1011 An error occurred with the value 07000000 (A conversion error occurred with the value)"},
{"Byte(4)", "AsYearMonthInterval", "7"},
{"Byte(4)", "AsDayTimeInterval", "!1011 An error occurred with the value 07000000 (A conversion error occurred with the value)"},
{"Byte(4)", "AsString", "07000000"},
{"None", "AsBoolean", "!1011 An error occurred with the value  (A conversion error occurred with the value)"},
{"None", "AsSmallInt", "!1011 An error occurred with the value  (A conversion error occurred with the value)"},
{"None", "AsInteger", "!1011 An error occurred with the value  (A conversion error occurred with the value)"},
{"None", "AsLargeInt", "!1011 An error occurred with the value  (A conversion error occurred with the value)"},
{"None", "AsCurrency", "!1011 An error occurred with the value  (A conversion error occurred with the value)"},
{"None", "AsDouble", "!1011 An error occurred with the value  (A conversion error occurred with the value)"},
{"None", "AsDate", "!1011 An error occurred with the value  (A conversion error occurred with the value)"},
{"None", "AsTime", "!1011 An error occurred with the value  (A conversion error occurred with the value)"},
{"None", "AsTimeStamp", "!1011 An error occurred with the value  (A conversion error occurred with the value)"},
{"None", "AsYearMonthInterval", "!1011 An error occurred with the value  (A conversion error occurred with the value)"},
{"None", "AsDayTimeInterval", "!1011 An error occurred with the value  (A conversion error occurred with the value)"},
{"None", "AsString", "!1011 An error occurred with the value  (A conversion error occurred with the value)"},
};

// Each setter on a NULL value of each target type. A failed setter names the
// target's current text and includes the incoming text; the value stays NULL.
const Cell kSetterCells[] = {
{"VarChar", "AsBoolean true", "TRUE"},
{"VarChar", "AsSmallInt 5", "5"},
{"VarChar", "AsInteger -5", "-5"},
{"VarChar", "AsLargeInt 5000000000", "5000000000"},
{"VarChar", "AsCurrency 1.2345", "1.2345"},
{"VarChar", "AsDouble 2.5", "2.5"},
{"VarChar", "AsDate 1", "0001-01-01"},
{"VarChar", "AsTime 01:00", "01:00"},
{"VarChar", "AsTimeStamp", "0001-01-02 01:00"},
{"VarChar", "AsYearMonthInterval 14", "1-02"},
{"VarChar", "AsDayTimeInterval 1.5h", "0 1:30:00.000"},
{"VarChar", "AsString 12", "12"},
{"Boolean", "AsBoolean true", "TRUE"},
{"Boolean", "AsSmallInt 5", "TRUE"},
{"Boolean", "AsInteger -5", "FALSE"},
{"Boolean", "AsLargeInt 5000000000", "TRUE"},
{"Boolean", "AsCurrency 1.2345", "TRUE"},
{"Boolean", "AsDouble 2.5", "TRUE"},
{"Boolean", "AsDate 1", "!1011 An error occurred with the value FALSE (A conversion error occurred with the value 0001-01-01)"},
{"Boolean", "AsTime 01:00", "!1011 An error occurred with the value FALSE (A conversion error occurred with the value 01:00)"},
{"Boolean", "AsTimeStamp", "!1011 An error occurred with the value FALSE (A conversion error occurred with the value 0001-01-02 01:00)"},
{"Boolean", "AsYearMonthInterval 14", "!1011 An error occurred with the value FALSE (A conversion error occurred with the value 1-02)"},
{"Boolean", "AsDayTimeInterval 1.5h", "!1011 An error occurred with the value FALSE (A conversion error occurred with the value 0 1:30:00.000)"},
{"Boolean", "AsString 12", "!1011 An error occurred with the value FALSE (A conversion error occurred with the value 12)"},
{"SmallInt", "AsBoolean true", "1"},
{"SmallInt", "AsSmallInt 5", "5"},
{"SmallInt", "AsInteger -5", "-5"},
{"SmallInt", "AsLargeInt 5000000000", "!1011 An error occurred with the value 0 (The value 5000000000 is out of the range of permissible values for the SmallInt type)"},
{"SmallInt", "AsCurrency 1.2345", "1"},
{"SmallInt", "AsDouble 2.5", "2"},
{"SmallInt", "AsDate 1", "!1011 An error occurred with the value 0 (A conversion error occurred with the value 0001-01-01)"},
{"SmallInt", "AsTime 01:00", "!1011 An error occurred with the value 0 (A conversion error occurred with the value 01:00)"},
{"SmallInt", "AsTimeStamp", "!1011 An error occurred with the value 0 (A conversion error occurred with the value 0001-01-02 01:00)"},
{"SmallInt", "AsYearMonthInterval 14", "!1011 An error occurred with the value 0 (A conversion error occurred with the value 1-02)"},
{"SmallInt", "AsDayTimeInterval 1.5h", "!1011 An error occurred with the value 0 (A conversion error occurred with the value 0 1:30:00.000)"},
{"SmallInt", "AsString 12", "12"},
{"Integer", "AsBoolean true", "1"},
{"Integer", "AsSmallInt 5", "5"},
{"Integer", "AsInteger -5", "-5"},
{"Integer", "AsLargeInt 5000000000", "!1011 An error occurred with the value 0 (The value 5000000000 is out of the range of permissible values for the Integer type)"},
{"Integer", "AsCurrency 1.2345", "1"},
{"Integer", "AsDouble 2.5", "2"},
{"Integer", "AsDate 1", "!1011 An error occurred with the value 0 (A conversion error occurred with the value 0001-01-01)"},
{"Integer", "AsTime 01:00", "!1011 An error occurred with the value 0 (A conversion error occurred with the value 01:00)"},
{"Integer", "AsTimeStamp", "!1011 An error occurred with the value 0 (A conversion error occurred with the value 0001-01-02 01:00)"},
{"Integer", "AsYearMonthInterval 14", "!1011 An error occurred with the value 0 (A conversion error occurred with the value 1-02)"},
{"Integer", "AsDayTimeInterval 1.5h", "!1011 An error occurred with the value 0 (A conversion error occurred with the value 0 1:30:00.000)"},
{"Integer", "AsString 12", "12"},
{"BigInt", "AsBoolean true", "1"},
{"BigInt", "AsSmallInt 5", "5"},
{"BigInt", "AsInteger -5", "-5"},
{"BigInt", "AsLargeInt 5000000000", "5000000000"},
{"BigInt", "AsCurrency 1.2345", "1"},
{"BigInt", "AsDouble 2.5", "2"},
{"BigInt", "AsDate 1", "!1011 An error occurred with the value 0 (A conversion error occurred with the value 0001-01-01)"},
{"BigInt", "AsTime 01:00", "!1011 An error occurred with the value 0 (A conversion error occurred with the value 01:00)"},
{"BigInt", "AsTimeStamp", "!1011 An error occurred with the value 0 (A conversion error occurred with the value 0001-01-02 01:00)"},
{"BigInt", "AsYearMonthInterval 14", "!1011 An error occurred with the value 0 (A conversion error occurred with the value 1-02)"},
{"BigInt", "AsDayTimeInterval 1.5h", "!1011 An error occurred with the value 0 (A conversion error occurred with the value 0 1:30:00.000)"},
{"BigInt", "AsString 12", "12"},
{"Float", "AsBoolean true", "1"},
{"Float", "AsSmallInt 5", "5"},
{"Float", "AsInteger -5", "-5"},
{"Float", "AsLargeInt 5000000000", "5000000000"},
{"Float", "AsCurrency 1.2345", "1.2345"},
{"Float", "AsDouble 2.5", "2.5"},
{"Float", "AsDate 1", "!1011 An error occurred with the value 0 (A conversion error occurred with the value 0001-01-01)"},
{"Float", "AsTime 01:00", "!1011 An error occurred with the value 0 (A conversion error occurred with the value 01:00)"},
{"Float", "AsTimeStamp", "!1011 An error occurred with the value 0 (A conversion error occurred with the value 0001-01-02 01:00)"},
{"Float", "AsYearMonthInterval 14", "!1011 An error occurred with the value 0 (A conversion error occurred with the value 1-02)"},
{"Float", "AsDayTimeInterval 1.5h", "!1011 An error occurred with the value 0 (A conversion error occurred with the value 0 1:30:00.000)"},
{"Float", "AsString 12", "12"},
{"Decimal(2)", "AsBoolean true", "1"},
{"Decimal(2)", "AsSmallInt 5", "5"},
{"Decimal(2)", "AsInteger -5", "-5"},
{"Decimal(2)", "AsLargeInt 5000000000", "5000000000"},
{"Decimal(2)", "AsCurrency 1.2345", "1.23"},
{"Decimal(2)", "AsDouble 2.5", "2.5"},
{"Decimal(2)", "AsDate 1", "!1011 An error occurred with the value 0 (A conversion error occurred with the value 0001-01-01)"},
{"Decimal(2)", "AsTime 01:00", "!1011 An error occurred with the value 0 (A conversion error occurred with the value 01:00)"},
{"Decimal(2)", "AsTimeStamp", "!1011 An error occurred with the value 0 (A conversion error occurred with the value 0001-01-02 01:00)"},
{"Decimal(2)", "AsYearMonthInterval 14", "!1011 An error occurred with the value 0 (A conversion error occurred with the value 1-02)"},
{"Decimal(2)", "AsDayTimeInterval 1.5h", "!1011 An error occurred with the value 0 (A conversion error occurred with the value 0 1:30:00.000)"},
{"Decimal(2)", "AsString 12", "12"},
{"Date", "AsBoolean true", "!1011 An error occurred with the value 0000-00-00 (A conversion error occurred with the value TRUE)"},
{"Date", "AsSmallInt 5", "!1011 An error occurred with the value 0000-00-00 (A conversion error occurred with the value 5)"},
{"Date", "AsInteger -5", "!1011 An error occurred with the value 0000-00-00 (A conversion error occurred with the value -5)"},
{"Date", "AsLargeInt 5000000000", "!1011 An error occurred with the value 0000-00-00 (A conversion error occurred with the value 5000000000)"},
{"Date", "AsCurrency 1.2345", "!1011 An error occurred with the value 0000-00-00 (A conversion error occurred with the value 1.2345)"},
{"Date", "AsDouble 2.5", "!1011 An error occurred with the value 0000-00-00 (A conversion error occurred with the value 2.5)"},
{"Date", "AsDate 1", "0001-01-01"},
{"Date", "AsTime 01:00", "!1011 An error occurred with the value 0000-00-00 (A conversion error occurred with the value 01:00)"},
{"Date", "AsTimeStamp", "0001-01-02"},
{"Date", "AsYearMonthInterval 14", "!1011 An error occurred with the value 0000-00-00 (A conversion error occurred with the value 1-02)"},
{"Date", "AsDayTimeInterval 1.5h", "!1011 An error occurred with the value 0000-00-00 (A conversion error occurred with the value 0 1:30:00.000)"},
{"Date", "AsString 12", "!1011 An error occurred with the value 0000-00-00 (A conversion error occurred with the value 12)"},
{"Time", "AsBoolean true", "!1011 An error occurred with the value 00:00 (A conversion error occurred with the value TRUE)"},
{"Time", "AsSmallInt 5", "!1011 An error occurred with the value 00:00 (A conversion error occurred with the value 5)"},
{"Time", "AsInteger -5", "!1011 An error occurred with the value 00:00 (A conversion error occurred with the value -5)"},
{"Time", "AsLargeInt 5000000000", "!1011 An error occurred with the value 00:00 (A conversion error occurred with the value 5000000000)"},
{"Time", "AsCurrency 1.2345", "!1011 An error occurred with the value 00:00 (A conversion error occurred with the value 1.2345)"},
{"Time", "AsDouble 2.5", "!1011 An error occurred with the value 00:00 (A conversion error occurred with the value 2.5)"},
{"Time", "AsDate 1", "!1011 An error occurred with the value 00:00 (A conversion error occurred with the value 0001-01-01)"},
{"Time", "AsTime 01:00", "01:00"},
{"Time", "AsTimeStamp", "01:00"},
{"Time", "AsYearMonthInterval 14", "!1011 An error occurred with the value 00:00 (A conversion error occurred with the value 1-02)"},
{"Time", "AsDayTimeInterval 1.5h", "!1011 An error occurred with the value 00:00 (A conversion error occurred with the value 0 1:30:00.000)"},
{"Time", "AsString 12", "12:00"},
{"Timestamp", "AsBoolean true", "!1011 An error occurred with the value 0000-00-00 00:00 (A conversion error occurred with the value TRUE)"},
{"Timestamp", "AsSmallInt 5", "!1011 An error occurred with the value 0000-00-00 00:00 (A conversion error occurred with the value 5)"},
{"Timestamp", "AsInteger -5", "!1011 An error occurred with the value 0000-00-00 00:00 (A conversion error occurred with the value -5)"},
{"Timestamp", "AsLargeInt 5000000000", "0001-02-26 20:53:20"},
{"Timestamp", "AsCurrency 1.2345", "!1011 An error occurred with the value 0000-00-00 00:00 (A conversion error occurred with the value 1.2345)"},
{"Timestamp", "AsDouble 2.5", "!1011 An error occurred with the value 0000-00-00 00:00 (A conversion error occurred with the value 2.5)"},
{"Timestamp", "AsDate 1", "0001-01-01 00:00"},
{"Timestamp", "AsTime 01:00", "TODAY 01:00"},
{"Timestamp", "AsTimeStamp", "0001-01-02 01:00"},
{"Timestamp", "AsYearMonthInterval 14", "!1011 An error occurred with the value 0000-00-00 00:00 (A conversion error occurred with the value 1-02)"},
{"Timestamp", "AsDayTimeInterval 1.5h", "!1011 An error occurred with the value 0000-00-00 00:00 (A conversion error occurred with the value 0 1:30:00.000)"},
{"Timestamp", "AsString 12", "!1011 An error occurred with the value 0000-00-00 00:00 (A conversion error occurred with the value 12)"},
{"Interval Month", "AsBoolean true", "!1011 An error occurred with the value 0 (A conversion error occurred with the value TRUE)"},
{"Interval Month", "AsSmallInt 5", "5"},
{"Interval Month", "AsInteger -5", "-5"},
{"Interval Month", "AsLargeInt 5000000000", "!1011 An error occurred with the value 0 (The value 5000000000 is out of the range of permissible values for the Interval Month type)"},
{"Interval Month", "AsCurrency 1.2345", "!1011 An error occurred with the value 0 (A conversion error occurred with the value 1.2345)"},
{"Interval Month", "AsDouble 2.5", "!1011 An error occurred with the value 0 (A conversion error occurred with the value 2.5)"},
{"Interval Month", "AsDate 1", "!1011 An error occurred with the value 0 (A conversion error occurred with the value 0001-01-01)"},
{"Interval Month", "AsTime 01:00", "!1011 An error occurred with the value 0 (A conversion error occurred with the value 01:00)"},
{"Interval Month", "AsTimeStamp", "!1011 An error occurred with the value 0 (A conversion error occurred with the value 0001-01-02 01:00)"},
{"Interval Month", "AsYearMonthInterval 14", "14"},
{"Interval Month", "AsDayTimeInterval 1.5h", "!1011 An error occurred with the value 0 (A conversion error occurred with the value 0 1:30:00.000)"},
{"Interval Month", "AsString 12", "12"},
{"Interval Year To Month", "AsBoolean true", "!1011 An error occurred with the value 0-00 (A conversion error occurred with the value TRUE)"},
{"Interval Year To Month", "AsSmallInt 5", "!1011 An error occurred with the value 0-00 (A conversion error occurred with the value)"},
{"Interval Year To Month", "AsInteger -5", "!1011 An error occurred with the value 0-00 (A conversion error occurred with the value)"},
{"Interval Year To Month", "AsLargeInt 5000000000", "!1011 An error occurred with the value 0-00 (The value 5000000000 is out of the range of permissible values for the Interval Year To Month type)"},
{"Interval Year To Month", "AsCurrency 1.2345", "!1011 An error occurred with the value 0-00 (A conversion error occurred with the value 1.2345)"},
{"Interval Year To Month", "AsDouble 2.5", "!1011 An error occurred with the value 0-00 (A conversion error occurred with the value 2.5)"},
{"Interval Year To Month", "AsDate 1", "!1011 An error occurred with the value 0-00 (A conversion error occurred with the value 0001-01-01)"},
{"Interval Year To Month", "AsTime 01:00", "!1011 An error occurred with the value 0-00 (A conversion error occurred with the value 01:00)"},
{"Interval Year To Month", "AsTimeStamp", "!1011 An error occurred with the value 0-00 (A conversion error occurred with the value 0001-01-02 01:00)"},
{"Interval Year To Month", "AsYearMonthInterval 14", "1-02"},
{"Interval Year To Month", "AsDayTimeInterval 1.5h", "!1011 An error occurred with the value 0-00 (A conversion error occurred with the value 0 1:30:00.000)"},
{"Interval Year To Month", "AsString 12", "!1011 An error occurred with the value 0-00 (A conversion error occurred with the value 12)"},
{"Interval Hour", "AsBoolean true", "!1011 An error occurred with the value 0 (A conversion error occurred with the value TRUE)"},
{"Interval Hour", "AsSmallInt 5", "5"},
{"Interval Hour", "AsInteger -5", "-5"},
{"Interval Hour", "AsLargeInt 5000000000", "5000000000"},
{"Interval Hour", "AsCurrency 1.2345", "!1011 An error occurred with the value 0 (A conversion error occurred with the value 1.2345)"},
{"Interval Hour", "AsDouble 2.5", "!1011 An error occurred with the value 0 (A conversion error occurred with the value 2.5)"},
{"Interval Hour", "AsDate 1", "!1011 An error occurred with the value 0 (A conversion error occurred with the value 0001-01-01)"},
{"Interval Hour", "AsTime 01:00", "!1011 An error occurred with the value 0 (A conversion error occurred with the value 01:00)"},
{"Interval Hour", "AsTimeStamp", "!1011 An error occurred with the value 0 (A conversion error occurred with the value 0001-01-02 01:00)"},
{"Interval Hour", "AsYearMonthInterval 14", "!1011 An error occurred with the value 0 (A conversion error occurred with the value 1-02)"},
{"Interval Hour", "AsDayTimeInterval 1.5h", "1"},
{"Interval Hour", "AsString 12", "12"},
{"Byte(4)", "AsBoolean true", "!1011 An error occurred with the value 00000000 (A conversion error occurred with the value TRUE)"},
{"Byte(4)", "AsSmallInt 5", "!1011 An error occurred with the value 00000000 (A conversion error occurred with the value 5)"},
{"Byte(4)", "AsInteger -5", "FBFFFFFF"},
{"Byte(4)", "AsLargeInt 5000000000", "!1011 An error occurred with the value 00000000 (A conversion error occurred with the value 5000000000)"},
{"Byte(4)", "AsCurrency 1.2345", "!1011 An error occurred with the value 00000000 (A conversion error occurred with the value 1.2345)"},
{"Byte(4)", "AsDouble 2.5", "!1011 An error occurred with the value 00000000 (A conversion error occurred with the value 2.5)"},
{"Byte(4)", "AsDate 1", "01000000"},
{"Byte(4)", "AsTime 01:00", "80EE3600"},
{"Byte(4)", "AsTimeStamp", "!1011 An error occurred with the value 00000000 (A conversion error occurred with the value 0001-01-02 01:00)"},
{"Byte(4)", "AsYearMonthInterval 14", "0E000000"},
{"Byte(4)", "AsDayTimeInterval 1.5h", "!1011 An error occurred with the value 00000000 (A conversion error occurred with the value 0 1:30:00.000)"},
{"Byte(4)", "AsString 12", "12000000"},
{"BLOB", "AsBoolean true", "!1011 An error occurred with the value  (A conversion error occurred with the value TRUE)"},
{"BLOB", "AsSmallInt 5", "!1011 An error occurred with the value  (A conversion error occurred with the value 5)"},
{"BLOB", "AsInteger -5", "!1011 An error occurred with the value  (A conversion error occurred with the value -5)"},
{"BLOB", "AsLargeInt 5000000000", "!1011 An error occurred with the value  (A conversion error occurred with the value 5000000000)"},
{"BLOB", "AsCurrency 1.2345", "!1011 An error occurred with the value  (A conversion error occurred with the value 1.2345)"},
{"BLOB", "AsDouble 2.5", "!1011 An error occurred with the value  (A conversion error occurred with the value 2.5)"},
{"BLOB", "AsDate 1", "!1011 An error occurred with the value  (A conversion error occurred with the value 0001-01-01)"},
{"BLOB", "AsTime 01:00", "!1011 An error occurred with the value  (A conversion error occurred with the value 01:00)"},
{"BLOB", "AsTimeStamp", "!1011 An error occurred with the value  (A conversion error occurred with the value 0001-01-02 01:00)"},
{"BLOB", "AsYearMonthInterval 14", "!1011 An error occurred with the value  (A conversion error occurred with the value 1-02)"},
{"BLOB", "AsDayTimeInterval 1.5h", "!1011 An error occurred with the value  (A conversion error occurred with the value 0 1:30:00.000)"},
{"BLOB", "AsString 12", "12"},
{"None", "AsBoolean true", "!1011 An error occurred with the value  (A conversion error occurred with the value TRUE)"},
{"None", "AsSmallInt 5", "!1011 An error occurred with the value  (A conversion error occurred with the value 5)"},
{"None", "AsInteger -5", "!1011 An error occurred with the value  (A conversion error occurred with the value -5)"},
{"None", "AsLargeInt 5000000000", "!1011 An error occurred with the value  (A conversion error occurred with the value 5000000000)"},
{"None", "AsCurrency 1.2345", "!1011 An error occurred with the value  (A conversion error occurred with the value 1.2345)"},
{"None", "AsDouble 2.5", "!1011 An error occurred with the value  (A conversion error occurred with the value 2.5)"},
{"None", "AsDate 1", "!1011 An error occurred with the value  (A conversion error occurred with the value 0001-01-01)"},
{"None", "AsTime 01:00", "!1011 An error occurred with the value  (A conversion error occurred with the value 01:00)"},
{"None", "AsTimeStamp", "!1011 An error occurred with the value  (A conversion error occurred with the value 0001-01-02 01:00)"},
{"None", "AsYearMonthInterval 14", "!1011 An error occurred with the value  (A conversion error occurred with the value 1-02)"},
{"None", "AsDayTimeInterval 1.5h", "!1011 An error occurred with the value  (A conversion error occurred with the value 0 1:30:00.000)"},
{"None", "AsString 12", "!1011 An error occurred with the value  (A conversion error occurred with the value 12)"},
};

}  // namespace

// Walks the full product of sources and getters, 15 * 12 = 180 pairs, and looks up each pair in
// kGetterCells. Driving the loops from the two lists and not from the table means that a new
// source or getter without expected results is noticed. The final count covers the opposite case,
// a table row that belongs to no pair. Some results worth knowing: a plain number read as a
// day-time interval counts as days, so -3 gives -3 * 86400000 = -259200000, and a Date can be read
// by AsInteger but not by AsSmallInt or AsLargeInt.
TEST(ValueConvert, GetterMatrix) {
  // Counts the pairs that were compared, whether they matched or not. It measures coverage, not
  // success.
  int checked = 0;
  // The vector returned by Sources() is a temporary, but the range-based for keeps it alive until
  // the loop ends, so the reference s stays valid in the inner loops.
  for (const Source& s : Sources()) {
    for (const auto& [name, get] : Getters()) {
      // Reset for each pair. If it were declared further out, a pair without a row would silently
      // reuse the cell of the previous pair instead of failing.
      const Cell* cell = nullptr;
      // A linear search over the whole table without an early exit, so the last matching row would
      // win. One side is turned into std::string because comparing two const char pointers would
      // compare addresses and not characters.
      for (const Cell& c : kGetterCells)
        if (std::string(c.Row) == s.Name && std::string(c.Column) == name) cell = &c;
      // Must be an ASSERT, because the pointer is dereferenced below. It leaves the test at once,
      // so the first pair without a row is reported by name and the remaining pairs are not run.
      ASSERT_NE(cell, nullptr) << s.Name << " " << name;
      // Created anew for each getter, so a getter that changed the value could not affect the next
      // column. It also stands outside OutcomeOf, so an error while the source is being filled is
      // not mistaken for the outcome of the getter.
      ValuePtr v = s.Make();
      // The init-capture gives the lambda a reference to get, since C++17 does not let a lambda
      // capture a structured binding directly. The mark passed as the second argument is the one
      // that begins the expected errors. EXPECT lets the loop go on after a mismatch, so one run
      // lists all differing cells with their row and column.
      EXPECT_EQ(OutcomeOf([&, &get = get] { return get(*v); }, "!"), cell->Expected) << s.Name << " " << name;
      ++checked;
    }
  }
  // Each pair used one row, so the numbers agree only if the table has no row left over. A
  // misspelt extra row or a duplicate would make it 181 against 180 and fail here, although every
  // lookup succeeded.
  EXPECT_EQ(checked, int(std::size(kGetterCells)));
}

// The same scheme as GetterMatrix for 16 targets and 12 setters, 192 pairs. The difference lies in
// what is observed: a setter returns nothing, so SetOutcome reads the value back as text, and the
// result shows what the target kept. For example, storing 5400000 in Interval Hour gives 1, and
// storing a timestamp in Time gives 01:00.
TEST(ValueConvert, SetterMatrix) {
  // A Timestamp that is given only a time takes the current date for its day part, so this one
  // expected text cannot be written as a constant. The date is formatted with the same
  // DateToString family of texts that the cell compares against, in the form year-month-day.
  const std::string today = U8(DateToString(CurrentDate(false)));
  int checked = 0;
  // As in the getter test, the temporary vector lives as long as the loop, so t can be a
  // reference.
  for (const Target& t : Targets()) {
    for (const auto& [name, set] : Setters()) {
      // Starts at null for each pair so that a missing row is detected and not covered by an
      // earlier match.
      const Cell* cell = nullptr;
      for (const Cell& c : kSetterCells)
        if (std::string(c.Row) == t.Name && std::string(c.Column) == name) cell = &c;
      // Guards the read of cell->Expected that follows, and names the missing pair. A target added
      // to Targets() therefore needs twelve rows in kSetterCells before the test can get past it.
      ASSERT_NE(cell, nullptr) << t.Name << " " << name;
      // A copy, because the placeholder may have to be replaced and the table itself is const.
      std::string expected = cell->Expected;
      // Calling rfind with position 0 tests only the start of the string, so it works as a
      // starts-with check. The number 5 is the length of TODAY: from TODAY 01:00 the rest is a
      // space and 01:00, which is put behind the current date. The Timestamp row for AsTime 01:00
      // is the only one that uses this.
      if (expected.rfind("TODAY", 0) == 0) expected = today + expected.substr(5);
      // A new value per setter is essential here. A value reused from the previous column would no
      // longer be NULL, so the messages would quote its old content instead of the empty text,
      // such as 0000-00-00 for a Date, and failed setters would get the suffix for a value that is
      // not NULL.
      ValuePtr v = t.Make();
      // One comparison covers three things: the stored text or the exact error message, whether an
      // error came at all, and the NULL state afterwards, since SetOutcome puts all of them into a
      // single string.
      EXPECT_EQ(SetOutcome(*v, set), expected) << t.Name << " " << name;
      ++checked;
    }
  }
  // Fails if kSetterCells holds a duplicate or a row whose names match no target and setter.
  // Together with the assertion in the loop it ties the table to the two lists in both directions.
  EXPECT_EQ(checked, int(std::size(kSetterCells)));
}
