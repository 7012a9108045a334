// TWYVExprToken: a fresh token, the type setters and collation flags, NULL
// constants, memory size, Assign, Compare, AssignType and the argument array.
#include <gtest/gtest.h>

#include <memory>

#include "engine/foundation/text/wyvcollation.h"
#include "engine/foundation/values/wyvcontainedvalue.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/sql/wyvexprtoken.h"
#include "sql/treetestsupport.h"

namespace wyv {
namespace {

using namespace treetest;

TEST(ExprToken, EnumerationNumbersAreFixed) {
  // Later tables index by these numbers; a shifted value would misroute them.
  static_assert(sizeof(TWYVTokenType) == 1 && sizeof(TWYVTokenOperator) == 1);
  EXPECT_EQ(ttARRAY, 1);
  EXPECT_EQ(ttCONST, 14);
  EXPECT_EQ(ttDYNPARAM, 21);
  EXPECT_EQ(ttJOIN, 30);
  EXPECT_EQ(ttQUERY, 39);
  EXPECT_EQ(ttTABLEREF, 51);
  EXPECT_EQ(ttWORDGEN, 60);
  // The count is one more than the highest number, here ttWORDGEN with 60, so an array of this
  // size has a slot for each type.
  EXPECT_EQ(TokenTypeCount, 61);
  // First and Last are the markers of a group of operators, Start and End the numbers they must
  // have.
  struct Group {
    TWYVTokenOperator First, Last;
    int Start, End;
  };
  // The groups adjoin without gaps: each Start is the End before it plus one, as with 16 and 17.
  // An operator inserted in one group would therefore shift those of the later groups.
  const Group Groups[] = {{toOperatorsFirst, toOperatorsLast, 1, 16},     {toFunctionsFirst, toFunctionsLast, 17, 109},
                          {toPredicatesFirst, toPredicatesLast, 110, 121}, {toClausesFirst, toClausesLast, 122, 143},
                          {toOptionsFirst, toOptionsLast, 144, 172},       {toControlsFirst, toControlsLast, 173, 205},
                          {toStatementsFirst, toStatementsLast, 206, 247}};
  for (const Group& G : Groups) {
    EXPECT_EQ(int(G.First), G.Start);
    EXPECT_EQ(int(G.Last), G.End);
  }
  // The markers alone would not notice two operators swapped inside a group, so some members are
  // pinned as well.
  EXPECT_EQ(toSUBINTERVAL, 16);
  EXPECT_EQ(toUDF, 108);
  EXPECT_EQ(toNOTLIKE, 121);
  EXPECT_EQ(toJOININDEXTHRESHHOLD, 135);
  EXPECT_EQ(toRIGHTOUTERJOIN, 140);
  EXPECT_EQ(toUNIQUE, 172);
  EXPECT_EQ(toWHILE, 205);
  EXPECT_EQ(toSELECT, 241);
  EXPECT_EQ(toVERIFYTABLE, 247);
  EXPECT_EQ(TokenOperatorCount, 248);
}

TEST(ExprToken, ParseOptionsAreBitsOfAThirtyTwoBitMask) {
  static_assert(sizeof(TWYVParseOptions) == 4);
  // An option's place in the enumeration is its bit number: the first gives bit 0, and
  // poConvertDynamic takes the top bit, 31, which is why the mask is compared with unsigned
  // values.
  EXPECT_EQ(ParseOptionBit(poAllowAggregates), 1u);
  EXPECT_EQ(ParseOptionBit(poAllowQueries), 1u << 6);
  EXPECT_EQ(ParseOptionBit(poConvertDynamic), 0x80000000u);
  TWYVParseOptions Options = MakeParseOptions({poAllowParameters, poAllowQueries});
  // poAllowParameters is bit 2 and poAllowQueries bit 6, so the mask is 0x04 + 0x40 = 0x44.
  EXPECT_EQ(Options, 0x44u);
  EXPECT_TRUE(HasParseOption(Options, poAllowQueries));
  EXPECT_FALSE(HasParseOption(Options, poAllowInto));
  // Adding poNoRange to 0x44 gives 0x10000044, and taking out the parameters bit 0x04 leaves
  // 0x10000040. The other bits must come through unchanged.
  EXPECT_EQ(WithoutParseOption(WithParseOption(Options, poNoRange), poAllowParameters), 0x10000040u);
}

TEST(ExprToken, NewTokenHasPositionMinusOneAndEverythingElseEmpty) {
  TWYVExprToken Token;
  // Position is the one number that does not start at 0.
  EXPECT_EQ(Token.Position(), -1);
  EXPECT_EQ(Token.TokenType(), ttNONE);
  EXPECT_EQ(Token.TokenOperator(), toNONE);
  // The capacity is in this list too: a token has no argument slots until the first one is added.
  for (int32_t Number : {Token.TokenID(), Token.DataType(), Token.SubType(), Token.Length(), Token.Scale(),
                         Token.Collation(), Token.PartialLength(), Token.OptimizeType(), Token.LastOptimizeType(),
                         Token.OptimizeCount(), Token.OptimizeNumber(), Token.Level(), Token.Line(), Token.Col(),
                         Token.ExprPos(), Token.ID(), Token.NumArguments(), Token.ArgumentCapacity()})
    EXPECT_EQ(Number, 0);
  EXPECT_EQ(Token.OptimizeCost(), 0);
  EXPECT_TRUE(Token.Name().empty() && Token.TokenConstant().empty() && Token.CorrelationName().empty());
  EXPECT_EQ(Token.UpperToken(), nullptr);
  EXPECT_EQ(Token.LeftToken(), nullptr);
  EXPECT_EQ(Token.SourceToken(), nullptr);
  EXPECT_EQ(Token.AssignedToken(), nullptr);
  EXPECT_EQ(Token.Value(), nullptr);
  EXPECT_FALSE(Token.Parentheses() || Token.Hidden() || Token.OptimizeWhere() || Token.Breakpoint());
}

// The setters check a value against the current data type, so the type has to be set before scale,
// length or subtype. Changing the type drops what the new type cannot have.
TEST(ExprToken, TypeSettersKeepTheAttributesConsistent) {
  TWYVExprToken Token;
  Token.SetDataType(tcDecimal);
  Token.SetScale(2);
  EXPECT_EQ(Token.Scale(), 2);
  // Setting the type it already has changes nothing.
  Token.SetDataType(tcDecimal);
  EXPECT_EQ(Token.Scale(), 2);
  // Text has no scale.
  Token.SetDataType(tcCharacter);
  EXPECT_EQ(Token.Scale(), 0);
  Token.SetLength(40);
  EXPECT_EQ(Token.Length(), 40);
  // Setting the GUID subtype also sets the length, replacing the 40 given above.
  Token.SetSubType(subGuid);
  EXPECT_EQ(Token.SubType(), subGuid);
  EXPECT_EQ(Token.Length(), GuidTextLength);
  // A scale outside 0..4 is refused by the decimal rule.
  Token.SetDataType(tcDecimal);
  // The scale then reads 0. It is not cut down to the highest permitted value, 4.
  Token.SetScale(7);
  EXPECT_EQ(Token.Scale(), 0);
  // A Boolean has no length.
  Token.SetDataType(tcBoolean);
  Token.SetLength(10);
  EXPECT_EQ(Token.Length(), 0);
}

TEST(ExprToken, IgnoreFlagsAreCollationBitsTwentyToTwentyThree) {
  struct Case {
    // The member pointers let one loop check four pairs of methods. Their types include noexcept,
    // so a setter or getter that lost it would no longer compile here.
    void (TWYVExprToken::*Set)(bool) noexcept;
    bool (TWYVExprToken::*Get)() const noexcept;
    int32_t Bit;
  };
  const Case Cases[] = {{&TWYVExprToken::SetIgnoreCase, &TWYVExprToken::IgnoreCase, 1 << 20},
                        {&TWYVExprToken::SetIgnoreAccent, &TWYVExprToken::IgnoreAccent, 1 << 21},
                        {&TWYVExprToken::SetIgnoreKana, &TWYVExprToken::IgnoreKana, 1 << 22},
                        {&TWYVExprToken::SetIgnoreWidth, &TWYVExprToken::IgnoreWidth, 1 << 23}};
  for (const Case& C : Cases) {
    TWYVExprToken Token;
    // 0x407 lies wholly below bit 20, so it shows whether a flag setter disturbs the rest of the
    // collation number.
    Token.SetCollation(0x407);
    (Token.*C.Set)(true);
    // For IgnoreCase this is 0x407 | 0x100000 = 0x100407. Clearing the flag must give back exactly
    // 0x407.
    EXPECT_EQ(Token.Collation(), 0x407 | C.Bit);
    EXPECT_TRUE((Token.*C.Get)());
    (Token.*C.Set)(false);
    EXPECT_EQ(Token.Collation(), 0x407);
    EXPECT_FALSE((Token.*C.Get)());
  }
}

// Three things must hold together: the token is a constant, its text is NULL in either case, and
// it has no data type. The rows after the first two each break one of them.
TEST(ExprToken, NullConstantIsTheUntypedNullOnly) {
  struct Case {
    TWYVTokenType Type;
    const char16_t* Text;
    int32_t DataType;
    bool Expected;
  };
  const Case Cases[] = {{ttCONST, u"NULL", tcNone, true},        {ttCONST, u"null", tcNone, true},
                        {ttCONST, u"NULL", tcCharacter, false},  // the string 'NULL'
                        {ttCONST, u"NUL", tcNone, false},        {ttCOLUMNREF, u"NULL", tcNone, false}};
  for (const Case& C : Cases) {
    TWYVExprToken Token;
    Token.SetTokenType(C.Type);
    Token.SetTokenConstant(C.Text);
    Token.SetDataType(C.DataType);
    EXPECT_EQ(Token.NullConstant(), C.Expected) << ToUtf8(C.Text) << " " << C.DataType;
  }
}

TEST(ExprToken, MemorySizeCountsStringsSlotsOperandsAndContainedValue) {
  // Each token counts at least its own object size, so the expected sums below are built from this
  // value.
  const int64_t Own = int64_t(sizeof(TWYVExprToken));
  TWYVExprToken Token;
  EXPECT_EQ(Token.MemorySize(), Own);
  // Strings count two bytes for each character: 3, 2 and 1 characters make the 12 bytes expected
  // below.
  Token.SetName(u"abc");                     // 6 bytes
  Token.SetCorrelationDescription(u"xy");    // 4 bytes
  Token.SetOptimizeHintName(u"h");           // 2 bytes
  EXPECT_EQ(Token.MemorySize(), Own + 12);
  // Nine arguments allocate 16 slots at 4 bytes; each argument adds its own.
  for (int i = 0; i < 9; ++i) Token.AddArgument(i == 3 ? new TWYVExprToken() : nullptr);
  // The slots count as 16 * 4 = 64 bytes whether filled or not. The last Own is the one real
  // argument, at index 3; the eight null ones add nothing more.
  EXPECT_EQ(Token.MemorySize(), Own + 12 + 16 * 4 + Own);
  Token.SetLeftToken(new TWYVExprToken());
  EXPECT_EQ(Token.MemorySize(), Own + 12 + 16 * 4 + 2 * Own);
  auto Value = std::make_unique<TWYVContainedValue>(csUnicode);
  // The size is read first because the pointer is empty once the value has been moved into the
  // token.
  int64_t ValueSize = Value->MemorySize();
  Token.SetValue(std::move(Value));
  EXPECT_EQ(Token.MemorySize(), Own + 12 + 16 * 4 + 2 * Own + ValueSize);
  // A token does not free its operands or arguments when it is destroyed, so the test deletes the
  // two it created.
  delete Token.Argument(3);
  delete Token.LeftToken();
}

TEST(ExprToken, AssignWithoutReferencesCopiesFieldsButNoOperandsOrArguments) {
  OwnedTree Source(Bin(toEQ, Const(u"1"), Const(u"2")));
  Source->SetName(u"n");
  Source->SetTokenID(7);
  Source->SetLine(3);
  Source->SetPosition(5);
  // The value needs more than 32 bits, so a copy through a narrower type would lose it.
  Source->SetOptimizeCost(int64_t(1) << 40);
  Source->AddArgument(Const(u"3"));
  Source->AddArgument(nullptr);
  Source->SetValue(std::make_unique<TWYVContainedValue>(csUnicode));
  // Just the address of this token matters, to show that the source reference is copied as it is.
  TWYVExprToken Sentinel;
  Source->SetSourceToken(&Sentinel);

  TWYVExprToken Copy;
  Copy.Assign(*Source.Root, false);
  EXPECT_EQ(Copy.TokenType(), ttBINARY);
  EXPECT_EQ(Copy.TokenOperator(), toEQ);
  EXPECT_EQ(Copy.Name(), u"n");
  EXPECT_EQ(Copy.TokenID(), 7);
  EXPECT_EQ(Copy.Line(), 3);
  EXPECT_EQ(Copy.Position(), 5);
  EXPECT_EQ(Copy.OptimizeCost(), int64_t(1) << 40);
  EXPECT_EQ(Copy.DataType(), tcBoolean);
  EXPECT_EQ(Copy.SourceToken(), &Sentinel);
  // SourceToken is taken over from the source, while AssignedToken names the source itself.
  EXPECT_EQ(Copy.AssignedToken(), Source.Root);
  EXPECT_EQ(Copy.LeftToken(), nullptr);
  EXPECT_EQ(Copy.RightToken(), nullptr);
  // The count is copied, the null argument included, but the slots stay null. Code that goes
  // through the arguments of such a copy has to expect null until they are filled.
  EXPECT_EQ(Copy.NumArguments(), 2);
  EXPECT_EQ(Copy.Argument(0), nullptr);
  EXPECT_EQ(Copy.Value(), nullptr);  // a value is never copied
  // The source's operands still name the source as their parent.
  EXPECT_EQ(Source->LeftToken()->UpperToken(), Source.Root);
}

TEST(ExprToken, AssignWithReferencesTakesOverOperandsAndArguments) {
  OwnedTree Source(Bin(toAND, Const(u"1"), Const(u"2")));
  Source->AddArgument(Const(u"3"));
  // The pointers are kept from before Assign, so the checks below prove that the very same nodes
  // were handed over and not equal copies.
  TWYVExprToken* Left = Source->LeftToken();
  TWYVExprToken* Argument = Source->Argument(0);
  auto Copy = std::make_unique<TWYVExprToken>();
  // With true the nodes are shared, but each has one parent link, and that now leads to the copy.
  // Walking up from a node no longer reaches the source.
  Copy->Assign(*Source.Root, true);
  EXPECT_EQ(Copy->LeftToken(), Left);
  EXPECT_EQ(Copy->Argument(0), Argument);
  // Shared nodes now name the copy as their parent.
  EXPECT_EQ(Left->UpperToken(), Copy.get());
  EXPECT_EQ(Argument->UpperToken(), Copy.get());
  // The copy shares them: it is released without freeing them.
}

// The cache has two halves that are dropped separately. Handler and Leaf depend on the token's
// type and operator; Kind, Null and Stream depend on its value.
TEST(ExprToken, EvaluationCacheIsForgottenWithWhatItDescribes) {
  TWYVExprToken token;
  // Fills both halves. It is called again before each step, because the step before has cleared
  // one of them.
  auto fill = [&token] {
    TWYVTokenEvalCache& cache = token.EvalCache();
    cache.Handler = [] {};
    cache.Leaf = true;
    cache.Kind = 3;
    // Static, so that its address stays valid after the lambda returns.
    static bool flag = false;
    cache.Null = &flag;
    // This address is no real stream. It serves as a pointer that is not null and must not be
    // followed.
    cache.Stream = reinterpret_cast<TWYVMemoryStream*>(&flag);
  };
  auto valueAccessKept = [&token] {
    const TWYVTokenEvalCache& cache = token.EvalCache();
    // One surviving field is enough for true, so a false answer proves that all three were
    // cleared.
    return cache.Kind != 0 || cache.Null != nullptr || cache.Stream != nullptr;
  };
  auto handlerKept = [&token] { return token.EvalCache().Handler != nullptr || token.EvalCache().Leaf; };

  // The value: set or released.
  fill();
  // A new value makes the cached access to the old one stale, but the way the token is evaluated
  // stays the same, so the handler is kept.
  token.SetValue(std::make_unique<TWYVContainedValue>(csUnicode));
  EXPECT_FALSE(valueAccessKept());
  EXPECT_TRUE(handlerKept());
  fill();
  // The result is held until the end of the test, so the value outlives its release from the
  // token.
  auto released = token.ReleaseValue();
  EXPECT_FALSE(valueAccessKept());
  EXPECT_TRUE(handlerKept());
  // The type and the operator: set or assigned.
  fill();
  // A new type calls for another handler, while the value and the cached access to it are
  // untouched.
  token.SetTokenType(ttBINARY);
  EXPECT_FALSE(handlerKept());
  EXPECT_TRUE(valueAccessKept());
  fill();
  token.SetTokenOperator(toEQ);
  EXPECT_FALSE(handlerKept());
  fill();
  TWYVExprToken source;
  // Here the token is the target: Assign brings in the type and operator of the source, so the old
  // handler no longer fits.
  token.Assign(source, false);
  EXPECT_FALSE(handlerKept());
  // Assign never copies the cache.
  TWYVExprToken copy;
  fill();
  // Here the token is the source, with a filled cache, and the copy must begin with an empty one.
  copy.Assign(token, false);
  EXPECT_EQ(copy.EvalCache().Handler, nullptr);
  EXPECT_EQ(copy.EvalCache().Kind, 0);
}

TEST(ExprToken, CompareTable) {
  // Both tokens get the same data type, so a row can differ in nothing but its name and constant.
  auto Make = [](TWYVTokenType Type, const char16_t* Name, const char16_t* Constant) {
    auto Token = std::make_unique<TWYVExprToken>();
    Token->SetTokenType(Type);
    Token->SetName(Name);
    Token->SetTokenConstant(Constant);
    Token->SetDataType(tcCharacter);
    return Token;
  };
  struct Case {
    TWYVTokenType Type;
    const char16_t *NameA, *ConstA, *NameB, *ConstB;
    bool IncludeConstant, Expected;
  };
  // Names and constants are compared without regard to case. With IncludeConstant false two
  // constants match whatever their text, as "abc" and "abd" do.
  const Case Cases[] = {
      {ttCONST, u"", u"abc", u"", u"ABC", true, true},
      {ttCONST, u"", u"abc", u"", u"abd", true, false},
      {ttCONST, u"", u"abc", u"", u"abd", false, true},
      {ttCOLUMNREF, u"Name", u"", u"NAME", u"", true, true},
      {ttCOLUMNREF, u"Name", u"x", u"Name", u"y", true, true},  // only constants compare their text
      {ttCOLUMNREF, u"Name", u"", u"Other", u"", true, false},
  };
  for (const Case& C : Cases) {
    auto A = Make(C.Type, C.NameA, C.ConstA);
    auto B = Make(C.Type, C.NameB, C.ConstB);
    EXPECT_EQ(A->Compare(*B, C.IncludeConstant), C.Expected) << ToUtf8(C.NameA) << ToUtf8(C.ConstA);
  }
  auto A = Make(ttCOLUMNREF, u"a", u"");
  auto B = Make(ttCOLUMNREF, u"a", u"");
  B->SetPartialLength(3);
  EXPECT_FALSE(A->Compare(*B, true));
  // Set back to 0 so that the next check depends on the source name alone.
  B->SetPartialLength(0);
  B->SetSourceName(u"T");
  EXPECT_FALSE(A->Compare(*B, true));
}

TEST(ExprToken, AssignTypeGivesVariableLengthDynamicParametersLengthZero) {
  struct Case {
    TWYVTokenType Target;
    int32_t DataType, SubType, ExpectedLength;
  };
  // Length 20 becomes 0 just when the target is a dynamic parameter and the subtype is subNone. A
  // fixed-length parameter and a column reference keep the 20.
  const Case Cases[] = {{ttDYNPARAM, tcCharacter, subNone, 0}, {ttDYNPARAM, tcBytes, subNone, 0},
                        {ttDYNPARAM, tcCharacter, subFixed, 20}, {ttCOLUMNREF, tcCharacter, subNone, 20}};
  for (const Case& C : Cases) {
    TWYVExprToken Source;
    Source.SetDataType(C.DataType);
    Source.SetSubType(C.SubType);
    // The length comes after the subtype, since setting a subtype can change the length.
    Source.SetLength(20);
    Source.SetCollation(0x407);
    TWYVExprToken Target;
    // AssignType looks at the target's own token type, so that has to be set first.
    Target.SetTokenType(C.Target);
    Target.AssignType(Source);
    EXPECT_EQ(Target.DataType(), C.DataType);
    EXPECT_EQ(Target.SubType(), C.SubType);
    EXPECT_EQ(Target.Length(), C.ExpectedLength) << int(C.Target) << " " << C.DataType << " " << C.SubType;
    EXPECT_EQ(Target.Collation(), 0x407);
  }
}

TEST(ExprToken, AdjustCharTypeMakesCharAndGuidVarChar) {
  for (int32_t SubType : {subFixed, subGuid}) {
    TWYVExprToken Token;
    Token.SetDataType(tcCharacter);
    Token.SetSubType(SubType);
    Token.AdjustCharType();
    EXPECT_EQ(Token.SubType(), subNone);
  }
  // Bytes with a fixed length keep their subtype, because the adjustment applies to character
  // data.
  TWYVExprToken Bytes;
  Bytes.SetDataType(tcBytes);
  Bytes.SetSubType(subFixed);
  Bytes.AdjustCharType();
  EXPECT_EQ(Bytes.SubType(), subFixed);
}

TEST(ExprToken, ArgumentCapacityIsTheCountRoundedUpToEightAndNeverShrinks) {
  // Indexed by the argument count; the loop starts at 1, so entry 0 is not read. The steps come
  // after 8 and 16: a ninth argument needs 16 slots, a seventeenth 24.
  const int32_t Expected[] = {0, 8, 8, 8, 8, 8, 8, 8, 8, 16, 16, 16, 16, 16, 16, 16, 16, 24};
  TWYVExprToken Token;
  for (int32_t Count = 1; Count < int32_t(std::size(Expected)); ++Count) {
    Token.AddArgument(nullptr);  // a nil argument still counts
    EXPECT_EQ(Token.NumArguments(), Count);
    EXPECT_EQ(Token.ArgumentCapacity(), Expected[Count]);
  }
  while (Token.NumArguments() > 0) Token.DeleteArgument(0);
  // All 17 arguments are gone, but the slots stay allocated.
  EXPECT_EQ(Token.ArgumentCapacity(), 24);
}

TEST(ExprToken, DeleteAndInsertMoveTheArguments) {
  OwnedTree Token(Args(Tok(ttFUNCREF), {Const(u"a"), Const(u"b"), Const(u"c")}));
  // DeleteArgument unhooks the node without freeing it, so this pointer stays valid and can be
  // inserted again below.
  TWYVExprToken* A = Token->Argument(0);
  Token->DeleteArgument(0);
  EXPECT_EQ(Token->NumArguments(), 2);
  EXPECT_EQ(Text(Token->Argument(0)), "b");
  EXPECT_EQ(Text(Token->Argument(1)), "c");
  // Index 2 is past the count but within the 8 slots, so it answers null instead of raising. The
  // shift must have cleared it, or "c" would show twice.
  EXPECT_EQ(Token->Argument(2), nullptr);
  // The removed node is the caller's.
  Token->InsertArgument(1, A);
  EXPECT_EQ(Token->NumArguments(), 3);
  EXPECT_EQ(Text(Token->Argument(0)) + Text(Token->Argument(1)) + Text(Token->Argument(2)), "bac");
  EXPECT_EQ(A->UpperToken(), Token.Root);
  // An index equal to the count appends.
  Token->InsertArgument(3, Const(u"d"));
  EXPECT_EQ(Text(Token->Argument(3)), "d");
  // Beyond the end: the slots between stay nil.
  Token->InsertArgument(6, Const(u"g"));
  // With four arguments, inserting at 6 raises the count to 6 + 1 = 7, so the two empty slots
  // count as arguments too.
  EXPECT_EQ(Token->NumArguments(), 7);
  EXPECT_EQ(Token->Argument(4), nullptr);
  EXPECT_EQ(Token->Argument(5), nullptr);
  EXPECT_EQ(Text(Token->Argument(6)), "g");
}

TEST(ExprToken, MoveArgumentShiftsTheArgumentsBetween) {
  struct Case {
    int32_t From, To;
    const char* Expected;
  };
  // To is the index the argument has afterwards. For 0 to 3, "a" is taken out, "b", "c" and "d"
  // each move down one, and "a" lands last: "bcda".
  const Case Cases[] = {{0, 3, "bcda"}, {3, 0, "dabc"}, {1, 2, "acbd"}, {2, 2, "abcd"}};
  for (const Case& C : Cases) {
    OwnedTree Token(Args(Tok(ttFUNCREF), {Const(u"a"), Const(u"b"), Const(u"c"), Const(u"d")}));
    Token->MoveArgument(C.From, C.To);
    std::string Order;
    for (const TWYVExprToken* Argument : Token->ArgumentTokens()) Order += Text(Argument);
    EXPECT_EQ(Order, C.Expected) << C.From << "->" << C.To;
  }
  OwnedTree Token(Args(Tok(ttFUNCREF), {Const(u"a")}));
  // The target must lie below the count of 1, even though the array already has 8 slots.
  EXPECT_THROW(Token->MoveArgument(0, 1), EWYVGeneralException);
}

TEST(ExprToken, IndexOutsideTheArrayIsAProgrammingError) {
  OwnedTree Token(Args(Tok(ttFUNCREF), {Const(u"a")}));
  // One argument allocates 8 slots, so 8 is the first index outside the array.
  EXPECT_THROW(Token->Argument(8), EWYVGeneralException);
  EXPECT_THROW(Token->Argument(-1), EWYVGeneralException);
  // The calls below fail before they take the node over, so it still belongs to the test, which
  // frees it at the end.
  TWYVExprToken* Loose = Const(u"x");
  EXPECT_THROW(Token->SetArgument(8, Loose), EWYVGeneralException);
  EXPECT_THROW(Token->InsertArgument(-1, Loose), EWYVGeneralException);
  // Deleting is bounded by the count, not by the slots: index 1 would be inside the array but
  // holds no argument.
  EXPECT_THROW(Token->DeleteArgument(1), EWYVGeneralException);
  EXPECT_EQ(Token->NumArguments(), 1);
  // Inside the array but past the count: nil.
  EXPECT_EQ(Token->Argument(5), nullptr);
  EXPECT_EQ(Token->OptionalArgument(5), nullptr);
  // OptionalArgument answers null even for a negative index, where Argument raises.
  EXPECT_EQ(Token->OptionalArgument(-3), nullptr);
  FreeTokenTree(Loose);
}

TEST(ExprToken, LongArgumentListKeepsEveryMember) {
  // An IN list of 100,000 members: the count and the capacity rule hold.
  OwnedTree In(Ext(toIN, {Col(nullptr, u"a")}));
  // Every thousandth argument is a real node and the rest are null, which keeps the list cheap.
  // The last one, i = 99999, is real, so its parent can be checked below.
  for (int i = 0; i < 100000; ++i) In->AddArgument(i % 1000 == 999 ? Const(u"1") : nullptr);
  EXPECT_EQ(In->NumArguments(), 100001);
  // The left side of IN is an argument too, which makes 100001; rounded up to a multiple of 8 that
  // is 12501 * 8 = 100008.
  EXPECT_EQ(In->ArgumentCapacity(), 100008);
  EXPECT_EQ(In->Argument(100000)->UpperToken(), In.Root);
}

TEST(ExprToken, ReducingTheCountClearsTheSlotsGivenUp) {
  TWYVExprToken Token;
  TWYVExprToken* A = Const(u"a");
  Token.AddArgument(A);
  // Lowering the count clears the slot but does not free the node, which the test frees itself at
  // the end.
  Token.SetNumArguments(0);
  EXPECT_EQ(Token.Argument(0), nullptr);
  // Raising the count again brings the slot back into use. It must be null now, or the token would
  // show an argument it had given up.
  Token.SetNumArguments(1);
  EXPECT_EQ(Token.Argument(0), nullptr);
  FreeTokenTree(A);
}

}  // namespace
}  // namespace wyv
