// Value lists, key values and parameter values.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/foundation/values/wyvparam.h"
#include "engine/foundation/values/wyvvalues.h"
#include "tests/foundation/value_test_util.h"
#include "tests/support/errors.h"

using namespace wyv;
using namespace wyvtest;

namespace {

// Exercises lists of values, keys and parameters: who owns the entries, how they are ordered and
// searched, and what they look like in a stream. Values made here are released as raw pointers,
// which an owning list or a smart pointer then takes over. The test key list only borrows: its
// Assign takes the pointers of an owning list, so that list has to outlive it. Parameter tests
// mostly build a list or write its bytes by hand, load it and compare the content or the error
// text, which starts with the error code.
TWYVValue* Int(int32_t V) {
  auto v = MakeValue(tcInteger);
  v->AsInteger(V);
  return v.release();
}

// Meant for an owning list. A borrowing one such as TTestKeys would leave the new values without
// an owner.
void FillValues(TWYVValues& List, const std::vector<int32_t>& Numbers) {
  for (int32_t n : Numbers) List.Add(Int(n));
}

// Turns the list into text such as "1,3,3", so one comparison checks count, order and content. The
// entries must be readable as integers.
std::string Numbers(TWYVValues& List) {
  std::string r;
  for (int32_t i = 0; i < List.Count(); ++i) r += (i ? "," : "") + std::to_string(List.Items(i)->AsInteger());
  return r;
}

// A key list over values owned by the test, with fixed column attributes.
class TTestKeys : public TWYVKeyValues {
 public:
  explicit TTestKeys(std::vector<bool> Descending = {}) : TWYVKeyValues(csUnicode), FDescending(std::move(Descending)) {}
  int32_t GetColumnCollation(int32_t) override { return 0; }
  // Columns beyond the given flags count as ascending, so an empty vector means all ascending. The
  // cast turns a negative index into a huge one, which the same bounds check catches.
  bool GetColumnDescending(int32_t Index) override {
    return size_t(Index) < FDescending.size() && FDescending[size_t(Index)];
  }
  int32_t GetRowID() override { return FRowID; }
  void SetRowID(int32_t Value) override { FRowID = Value; }

 private:
  std::vector<bool> FDescending;
  // Goes along with the key: Save writes it after the values, and Assign copies it from another
  // key.
  int32_t FRowID = 0;
};

}  // namespace

TEST(Values, CapacityDeleteAndAssign) {
  TWYVValues list(csUnicode);
  FillValues(list, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  // Capacity does not follow the count one by one: nine values give 16, and a request for 3 gives
  // 8. Neither changes how many values the list holds.
  EXPECT_EQ(list.Capacity(), 16);
  TWYVValues two(csUnicode);
  FillValues(two, {1, 2});
  two.SetCapacity(3);
  EXPECT_EQ(two.Capacity(), 8);
  EXPECT_EQ(two.Count(), 2);

  // The caller owns what Delete returns, so it goes straight into a smart pointer. On an empty
  // list Delete returns null and raises nothing.
  std::unique_ptr<TWYVValue> removed(list.Delete(0));
  ASSERT_NE(removed, nullptr);
  EXPECT_EQ(removed->AsInteger(), 1) << "Delete hands the value back alive";
  EXPECT_EQ(Numbers(list), "2,3,4,5,6,7,8,9");
  EXPECT_EQ(TWYVValues(csUnicode).Delete(0), nullptr);

  TTestKeys refs;
  refs.Assign(two);
  EXPECT_EQ(refs.Count(), 2);
  EXPECT_EQ(refs.Items(1), two.Items(1)) << "a non-owning list takes the value objects";

  TWYVValues copy(csUnicode);
  // Three entries receive two values: the first two are overwritten and the third keeps its 0.
  FillValues(copy, {0, 0, 0});
  copy.Assign(two);
  EXPECT_EQ(Numbers(copy), "1,2,0") << "an owning list assigns value by value and keeps its count";
  // Clear on an owning list keeps the entries and makes them NULL.
  copy.Clear();
  EXPECT_TRUE(copy.Items(0)->Null());
  // Emptying the borrowing list drops only its pointers; the values in the owning list must stay
  // intact.
  refs.DeleteAll();
  EXPECT_EQ(refs.Count(), 0);
  EXPECT_FALSE(two.Items(0)->Null());
}

TEST(Values, ReplaceUnownedPointsOneEntryElsewhere) {
  TWYVValues owner(csUnicode);
  FillValues(owner, {1, 2, 3});
  TTestKeys refs;
  refs.Assign(owner);
  // Entries 1 and 2 of the borrowing list now point to the same value, hence "1,3,3".
  refs.ReplaceUnowned(1, owner.Items(2));
  EXPECT_EQ(Numbers(refs), "1,3,3");
  EXPECT_EQ(refs.Count(), 3);
  EXPECT_EQ(owner.Items(1)->AsInteger(), 2) << "the value the entry left is not touched";
  EXPECT_THROW(refs.ReplaceUnowned(3, owner.Items(0)), EWYVGeneralException) << "past the count";
  EXPECT_THROW(owner.ReplaceUnowned(0, owner.Items(1)), EWYVGeneralException) << "an owning list would leak";
  // The refused call must have changed nothing.
  EXPECT_EQ(Numbers(owner), "1,2,3");
}

TEST(Values, Compare) {
  TWYVValues a(csUnicode), b(csUnicode), e1(csUnicode), e2(csUnicode);
  FillValues(a, {1, 2});
  FillValues(b, {1, 2, 3});
  // Plain lists are compared over their common length only, so {1,2} equals {1,2,3}.
  EXPECT_EQ(a.Compare(b, 0, false), 0);
  EXPECT_EQ(e1.Compare(e2, 0, false), 0);

  TWYVValues k1(csUnicode), k2(csUnicode);
  FillValues(k1, {1, 5});
  FillValues(k2, {1, 7});
  // Column 0 ties at 1, so column 1 decides. There 5 is below 7, and the descending flag turns
  // that into 1.
  TTestKeys keys1({false, true}), keys2({false, true}), empty1, empty2;
  keys1.Assign(k1);
  keys2.Assign(k2);
  EXPECT_EQ(keys1.Compare(keys2, 0, false), 1) << "descending second column";
  // A key with values sorts before an empty one.
  EXPECT_EQ(keys1.Compare(empty1, 0, false), -1);
  EXPECT_EQ(empty1.Compare(empty2, 0, false), 0) << "two empty keys are equal";

  TWYVValues t1(csUnicode), t2(csUnicode);
  auto x = MakeValue(tcCharacter);
  x->AsString(u"abcdef");
  auto y = MakeValue(tcCharacter);
  y->AsString(u"abcxyz");
  t1.Add(x.release());
  t2.Add(y.release());
  // A partial length of 3 looks at "abc" on both sides and finds them equal. Length 0 compares the
  // whole text, where "d" comes before "x".
  EXPECT_EQ(t1.Compare(t2, 3, false), 0);
  EXPECT_EQ(t1.Compare(t2, 0, false), -1);
}

TEST(Values, FindValueTable) {
  TWYVValues list(csUnicode), empty(csUnicode);
  FillValues(list, {1, 3, 5});
  struct Case {
    int32_t Find, Result, Index;
  };
  // The index is where the number is or would be inserted; 9 gives 3, one past the end. A zero
  // result means found. Otherwise the sign fits the last entry a binary search looks at: 4 ends at
  // 5, which is greater, so 1, while 2 ends at 1, which is smaller, so -1. Callers can't read the
  // sign as the side of the insertion point.
  const Case cases[] = {{4, 1, 2}, {5, 0, 2}, {9, -1, 3}, {0, 1, 0}, {1, 0, 0}, {2, -1, 1}, {3, 0, 1}};
  for (const Case& c : cases) {
    std::unique_ptr<TWYVValue> v(Int(c.Find));
    // The odd start value exposes a search that returns without setting the index.
    int32_t index = -7;
    EXPECT_EQ(list.FindValue(*v, 0, index), c.Result) << c.Find;
    EXPECT_EQ(index, c.Index) << c.Find;
  }
  std::unique_ptr<TWYVValue> v(Int(4));
  int32_t index = -7;
  EXPECT_EQ(empty.FindValue(*v, 0, index), 1);
  EXPECT_EQ(index, 0);
}

TEST(Values, SortTable) {
  // The rows cover an empty list, a single entry, reversed input and duplicates, which must all
  // survive the sort.
  const std::pair<std::vector<int32_t>, const char*> cases[] = {
      {{}, ""}, {{1}, "1"}, {{2, 1}, "1,2"}, {{5, 3, 9, 1, 3, 7}, "1,3,3,5,7,9"},
      {{9, 8, 7, 6, 5, 4, 3, 2, 1, 0}, "0,1,2,3,4,5,6,7,8,9"}, {{4, 4, 4, 4}, "4,4,4,4"},
  };
  for (const auto& [input, expected] : cases) {
    TWYVValues list(csUnicode);
    FillValues(list, input);
    list.Sort(0);
    EXPECT_EQ(Numbers(list), expected);
  }
  TWYVValues words(csUnicode);
  for (const char16_t* w : {u"pear", u"Apple", u"apple", u"fig"}) {
    auto v = MakeValue(tcCharacter);
    v->AsString(w);
    words.Add(v.release());
  }
  words.Sort(0);
  // Numbers reads integers, so the words are joined here, each followed by a space.
  std::string order;
  for (int32_t i = 0; i < words.Count(); ++i) order += U8(words.Items(i)->AsString()) + " ";
  EXPECT_EQ(order, "Apple apple fig pear ");
}

TEST(Values, StreamForms) {
  TWYVValues empty(csUnicode);
  TWYVMemoryStream s(csUnicode);
  empty.Save(s);
  EXPECT_EQ(Hex(s), "00 00 00 00");
  TTestKeys keys;
  keys.SetRowID(7);
  TWYVMemoryStream k(csUnicode);
  keys.Save(k);
  // A key list adds its row id, 7, behind the count and the values.
  EXPECT_EQ(Hex(k), "00 00 00 00 07 00 00 00");

  TWYVValues list(csUnicode), target(csUnicode);
  FillValues(list, {4, 5});
  FillValues(target, {0, 0, 0});
  TWYVMemoryStream l(csUnicode);
  list.Save(l);
  // The count is followed by each value in its own stream form, a flag and four bytes of data.
  EXPECT_EQ(Hex(l), "02 00 00 00 00 04 00 00 00 00 05 00 00 00");
  l.Position(0);
  target.Load(l);
  // Load takes the count from the stream, so the third entry of the target disappears. Assign on
  // an owning list would have kept it.
  EXPECT_EQ(Numbers(target), "4,5");
}

TEST(Values, BadListStreams) {
  // A count beyond the bytes that remain, before anything is created.
  TWYVParamValues params(csUnicode);
  TWYVMemoryStream big(csUnicode);
  // The list announces 100,000,000 entries with a single byte behind the count, so it must fail
  // before the list grows.
  big.WriteInteger(100000000);
  big.WriteByte(0);
  big.Position(0);
  EXPECT_EQ(ErrorTextOf([&] { params.Load(big); }).substr(0, 3), "600");
  EXPECT_EQ(params.Count(), 0);

  // An empty entry of a list that does not own its values.
  TTestKeys keys;
  // The stream holds a count of one, a NULL flag and a row id. The bytes are well formed, but the
  // borrowing list has no value at position 0 and can't make one.
  TWYVMemoryStream one(csUnicode);
  one.WriteInteger(1);
  one.WriteByte(1);
  one.WriteInteger(0);
  one.Position(0);
  EXPECT_EQ(ErrorTextOf([&] { keys.Load(one); }),
            "600 File manager error (The value in the stream is not valid (There is no value at position 0 to load into))");

  // A list cut short inside its second parameter.
  TWYVParamValues full(csUnicode);
  TWYVParamValue& p = full.CreateNew();
  p.SetName(u"A");
  p.SetDataType(tcInteger);
  full.CreateNew().SetName(u"B");
  TWYVMemoryStream saved(csUnicode);
  full.Save(saved);
  // Cut 3 ends inside the list count, 10 inside the first parameter's name length and 30 before
  // its last type field; the last cut loses one byte only.
  for (int32_t cut : {3, 10, 30, saved.Size() - 1}) {
    TWYVMemoryStream part(csUnicode);
    part.Write(saved.Memory(), cut);
    part.Position(0);
    TWYVParamValues back(csUnicode);
    EXPECT_EQ(ErrorTextOf([&] { back.Load(part); }).substr(0, 3), "600") << cut;
  }
}

// ---- Parameters ------------------------------------------------------------------------

TEST(Params, FindByName) {
  TWYVParamValues params(csUnicode);
  params.CreateNew().SetName(u"CustomerID");
  // Upper and lower case make no difference to the search, and comparing addresses shows that the
  // result is the list's own object, not a copy.
  EXPECT_EQ(&params.FindByName(u"customerid"), params.Params(0));
  EXPECT_EQ(ErrorTextOf([&] { params.FindByName(u"OrderID"); }), "401 The parameter OrderID does not exist");
}

TEST(Params, ListStreamForm) {
  for (int32_t cs : {csUnicode, csAnsi}) {
    TWYVParamValues params(cs);
    TWYVParamValue& p = params.CreateNew();
    p.SetParamType(ptInput);
    p.SetName(u"P1");
    p.SetDataType(tcInteger);
    p.AsInteger(5);
    TWYVMemoryStream s(cs);
    params.Save(s);
    // The length in front of the name is 2 in both character sets, as it counts characters; only
    // the name's bytes differ.
    const std::string name = cs == csUnicode ? "50 00 31 00" : "50 31";
    // After the list count come the parameter type, the name, five integers starting with the data
    // type, the null flag and the value.
    EXPECT_EQ(Hex(s), "01 00 00 00 01 00 00 00 02 00 00 00 " + name +
                          " 06 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 05 00 00 00");
    s.Position(0);
    // Nothing in the stream tells the character set, so the reading list has to be created with
    // the same one.
    TWYVParamValues back(cs);
    back.Load(s);
    ASSERT_EQ(back.Count(), 1);
    EXPECT_EQ(back.Params(0)->Name(), u"P1");
    EXPECT_EQ(back.Params(0)->ParamType(), ptInput);
    EXPECT_EQ(back.Params(0)->AsInteger(), 5);
  }
}

TEST(Params, OutputParamsSkipInputs) {
  TWYVParamValues params(csUnicode);
  const int32_t types[] = {ptInput, ptOutput, ptResult};
  for (int32_t i = 0; i < 3; ++i) {
    TWYVParamValue& p = params.CreateNew();
    p.SetParamType(types[i]);
    p.SetDataType(tcInteger);
    p.AsInteger(10 + i);
  }
  TWYVMemoryStream s(csUnicode);
  params.SaveOutputParams(s);
  // Only the values 11 and 12 are written, with no count, names or types. The loading side must
  // therefore hold the same parameters in the same order.
  EXPECT_EQ(Hex(s), "00 0B 00 00 00 00 0C 00 00 00");
  s.Position(0);
  // Both outputs are spoiled first, so the values checked below can only come from the stream.
  params.Params(1)->AsInteger(0);
  params.Params(2)->SetNull(true);
  params.LoadOutputParams(s);
  EXPECT_EQ(params.Params(1)->AsInteger(), 11);
  EXPECT_EQ(params.Params(2)->AsInteger(), 12);

  TWYVParamValues inputs(csUnicode);
  inputs.CreateNew().SetParamType(ptInput);
  TWYVMemoryStream none(csUnicode);
  inputs.SaveOutputParams(none);
  // With inputs alone nothing is written, not even a count.
  EXPECT_EQ(none.Size(), 0);
}

TEST(Params, TypeInfoArrivesBeforeTheData) {
  TWYVMemoryStream s(csUnicode);
  s.WriteInteger(ptInput);
  s.WriteString(u"Name");
  // The third field is the defined length. It comes before the data, so the limit of 5 already
  // applies when the seven characters are read, and the name is known for the message.
  for (int32_t field : {tcCharacter, 0, 5, 0, 0}) s.WriteInteger(field);
  s.WriteBoolean(false);
  s.WriteString(u"abcdefg");
  s.Position(0);
  TWYVParamValue p(csUnicode);
  EXPECT_EQ(ErrorTextOf([&] { p.Load(s); }),
            "1011 An error occurred with the parameter Name (The value abcdefg would result in truncation)");
  // The attributes read before the failure stay set.
  EXPECT_EQ(p.DefinedLength(), 5);

  TWYVParamValue q(csUnicode);
  q.SetName(u"Q");
  q.SetDataType(tcCharacter);
  q.SetLength(3);
  EXPECT_EQ(ErrorTextOf([&] { q.AsString(u"long text"); }),
            "1011 An error occurred with the parameter Q (The value long text would result in truncation)");
  q.SetDataType(tcSmallInt);
  // The first assignment fits and passes; 99999 exceeds the SmallInt maximum of 32767 and raises
  // the error.
  EXPECT_EQ(ErrorTextOf([&] { q.AsSmallInt(1); q.AsString(u"99999"); }),
            "1011 An error occurred with the parameter Q (The value 99999 is out of the range of permissible values "
            "for the SmallInt type)");
}

TEST(Params, ImpossibleDefinedLengthIsCorrupt) {
  TWYVMemoryStream s(csUnicode);
  s.WriteInteger(ptInput);
  s.WriteString(u"X");
  for (int32_t field : {tcCharacter, 0, 0x7FFFFFFF, 0, 0}) s.WriteInteger(field);
  // The value is NULL, so no data can be at fault: the length alone must cause the refusal.
  s.WriteBoolean(true);
  s.Position(0);
  TWYVParamValue p(csUnicode);
  EXPECT_EQ(ErrorTextOf([&] { p.Load(s); }).substr(0, 3), "600");
}

// A parameter's defined length reaches a list from the wire: loading may
// cost only a small constant times the bytes that arrive, whatever lengths
// the list declares. Memory is what the values hold (their raw streams'
// real allocations included).
TEST(Params, HostileDefinedLengthsCostOnlyTheBytesThatArrive) {
  struct Case {
    int32_t Type, Sub;
    bool Null;
  };
  // The fixed types appear only as NULL, because fixed data shorter than its width is refused and
  // would never load here.
  for (Case c : {Case{tcCharacter, subNone, true}, Case{tcBytes, subNone, true}, Case{tcCharacter, subFixed, true},
                 Case{tcBytes, subFixed, true}, Case{tcCharacter, subNone, false}, Case{tcBytes, subNone, false}}) {
    for (int32_t cs : {csUnicode, csAnsi}) {
      SCOPED_TRACE(testing::Message() << "type " << c.Type << " sub " << c.Sub << " null " << c.Null << " cs " << cs);
      constexpr int32_t kParams = 200;
      TWYVMemoryStream s(cs);
      s.WriteInteger(kParams);
      for (int32_t i = 0; i < kParams; ++i) {
        s.WriteInteger(ptInput);
        s.WriteString(u"P");
        for (int32_t field : {c.Type, c.Sub, WYV_MAX_PARAM_DEFINED_LENGTH, 0, 0}) s.WriteInteger(field);
        s.WriteBoolean(c.Null);
        if (!c.Null) {
          // The count is in units, so one Unicode character needs a second, zero byte, while ANSI
          // text and bytes need only one.
          s.WriteInteger(1);  // one unit of data
          s.WriteByte('x');
          if (c.Type == tcCharacter && cs == csUnicode) s.WriteByte(0);
        }
      }
      s.Position(0);
      TWYVParamValues params(cs);
      params.Load(s);
      ASSERT_EQ(params.Count(), kParams);
      int64_t held = 0;
      for (int32_t i = 0; i < kParams; ++i) held += params.Params(i)->MemorySize();
      // The limit grows with the stream, not with the declared lengths. Reserving the full length
      // for each of the 200 parameters would break it.
      EXPECT_LE(held, 16 * int64_t(s.Size()));
      EXPECT_EQ(params.Params(7)->DefinedLength(), WYV_MAX_PARAM_DEFINED_LENGTH);
      EXPECT_EQ(params.Params(7)->GetNull(), c.Null);
      if (!c.Null) {
        EXPECT_EQ(params.Params(7)->GetBytesValue().size(), c.Type == tcCharacter && cs == csUnicode ? 2u : 1u);
      }
      // What loaded saves to the same bytes.
      TWYVMemoryStream again(cs);
      params.Save(again);
      // The sizes must match before the bytes are compared, or the comparison could read past the
      // shorter stream.
      ASSERT_EQ(again.Size(), s.Size());
      EXPECT_EQ(std::memcmp(again.Memory(), s.Memory(), size_t(s.Size())), 0);
    }
  }
}

// Char, GUID and Byte data is padded to its width: data that does not fill
// the width would let a few bytes cost the whole width, so it is refused;
// data that fills it loads.
TEST(Params, FixedWidthDataMustFillItsWidth) {
  struct Case {
    int32_t Type, Units;
    bool Loads;
  };
  // The defined width is 4 units, so 3 characters or 2 bytes are refused and exactly 4 load.
  for (Case c : {Case{tcCharacter, 0, false}, Case{tcCharacter, 3, false}, Case{tcCharacter, 4, true},
                 Case{tcBytes, 2, false}, Case{tcBytes, 4, true}}) {
    TWYVMemoryStream s(csUnicode);
    s.WriteInteger(ptInput);
    s.WriteString(u"F");
    for (int32_t field : {c.Type, subFixed, 4, 0, 0}) s.WriteInteger(field);
    s.WriteBoolean(false);
    s.WriteInteger(c.Units);
    // Units become bytes here, two per character. Alternating 'a' and 0 spells the letter "a" in
    // each Unicode character, low byte first.
    for (int32_t i = 0; i < c.Units * (c.Type == tcCharacter ? 2 : 1); ++i) s.WriteByte(i % 2 == 0 ? 'a' : 0);
    s.Position(0);
    TWYVParamValue p(csUnicode);
    const std::string error = ErrorTextOf([&] { p.Load(s); });
    if (c.Loads)
      EXPECT_EQ(error, "no error") << c.Type << " " << c.Units;
    else
      EXPECT_EQ(error.substr(0, 3), "600") << c.Type << " " << c.Units;
  }
}

TEST(Params, RemoveAll) {
  TWYVParamValues owned(csUnicode);
  owned.CreateNew();
  owned.CreateNew();
  TWYVReferencedParamValues refs(csUnicode);
  refs.Assign(owned);
  // RemoveAll leaves a borrowing list as it is and empties an owning one. The borrowing list is
  // checked first, while the owner still has entries to compare with.
  refs.RemoveAll();
  EXPECT_EQ(refs.Count(), 2);
  EXPECT_EQ(refs.Items(0), owned.Items(0));
  owned.RemoveAll();
  EXPECT_EQ(owned.Count(), 0);
}

TEST(Params, DamagedListStreamsRaiseCodedErrorsOnly) {
  // A list with every kind of data, saved, then damaged at random (fixed
  // seed): loading may succeed or raise the engine's coded error, nothing else.
  TWYVParamValues params(csUnicode);
  const struct {
    int32_t Type, Sub, Length;
    const char16_t* Text;
  } kinds[] = {{tcCharacter, 0, 10, u"hello"}, {tcCharacter, subFixed, 4, u"ab"}, {tcBytes, 0, 8, u"0102"},
               {tcBytes, subFixed, 3, u"0A0B0C"}, {tcLob, 0, 0, u"DEADBEEF"}, {tcLob, subClob, 0, u"text"},
               {tcDecimal, 0, 0, u"1.25"}, {tcDayTimeInterval, 248, 0, u"1 02:03:04.005"}, {tcFloat, 0, 0, u"2.5"}};
  for (const auto& k : kinds) {
    TWYVParamValue& p = params.CreateNew();
    p.SetName(u"P");
    p.SetParamType(ptInputOutput);
    // Type, subtype and length are set before the text, because they decide how the text is
    // converted and limited.
    p.SetDataType(k.Type);
    p.SetSubType(k.Sub);
    p.SetLength(k.Length);
    p.AsString(k.Text);
  }
  TWYVMemoryStream saved(csUnicode);
  params.Save(saved);
  uint32_t seed = 12345;
  // Unsigned arithmetic wraps around without undefined behaviour, and the fixed seed gives the
  // same damage in every run, so a failure can be repeated.
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  int coded = 0;
  for (int round = 0; round < 3000; ++round) {
    TWYVMemoryStream damaged(csUnicode);
    // The length runs from 0 to the full size, so both an empty and an uncut stream can occur.
    const int32_t length = int32_t(next() % uint32_t(saved.Size() + 1));
    damaged.Write(saved.Memory(), length);
    // Up to three bytes are overwritten. The check for a length above 0 prevents a division by
    // zero in the remainder below.
    for (int flips = int(next() % 4); flips > 0 && length > 0; --flips)
      damaged.Memory()[next() % uint32_t(length)] = uint8_t(next() >> 24);
    damaged.Position(0);
    TWYVParamValues back(csUnicode);
    try {
      back.Load(damaged);
      // A list that loaded in spite of the damage is saved again, to show that it is still usable.
      // Exceptions of other types are not caught and fail the test.
      TWYVMemoryStream again(csUnicode);
      back.Save(again);
    } catch (const EWYVException& e) {
      EXPECT_TRUE(e.ErrorCode() == 600 || e.ErrorCode() == 1011) << e.ErrorCode();
      ++coded;
    }
  }
  // Guards against a test that proves nothing: more than a third of the rounds must really have
  // hit an error.
  EXPECT_GT(coded, 1000);
}

TEST(Values, KeyPartialLengthAtTheLastColumn) {
  TWYVValues owned1(csUnicode), owned2(csUnicode);
  FillValues(owned1, {1});
  FillValues(owned2, {1});
  auto t1 = MakeValue(tcCharacter);
  t1->AsString(u"Smithson");
  auto t2 = MakeValue(tcCharacter);
  t2->AsString(u"Smi");
  owned1.Add(t1.release());
  owned2.Add(t2.release());
  TTestKeys row, search;
  row.Assign(owned1);
  search.Assign(owned2);
  // The first column ties, and a partial length of 3 reduces "Smithson" to "Smi", so the keys
  // match. With length 0 the longer text is greater.
  EXPECT_EQ(row.Compare(search, 3, false), 0);
  EXPECT_EQ(row.Compare(search, 0, false), 1);
  TTestKeys copy;
  // The row id is set before Assign, so finding 42 in the copy shows that it is carried over with
  // the values.
  search.SetRowID(42);
  copy.Assign(search);
  EXPECT_EQ(copy.RowID(), 42);
}
