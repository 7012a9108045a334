// Builds random validated-looking expression trees from the input bytes
// (operators, predicates and functions over edge constants: 0, -1, the
// extremes of every type, NaN, infinities, empty texts, NULL) and evaluates
// each twice under both NULL rule sets. Every failure must be the engine's
// coded error: no crash, no undefined behaviour, no other exception.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/wyverror.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/local/exec/eval/wyvexprevaluator.h"
#include "engine/sql/wyvexprtoken.h"
#include "fuzz/fuzztarget.h"

namespace {

using namespace wyv;

// Length and Scale are 0 where the type takes none or where none is set. An all-zero choice is
// used for nodes that carry no type of their own: row values, the CASE lists and the NULL
// constant.
struct TTypeChoice {
  int32_t DataType, SubType, Length, Scale;
};

// Order matters. Leaf uses one index for this table and for Constants, so a row added here needs
// its texts at the same index there. Build also picks rows by position: Types[0] is the Boolean
// result of predicates and Types[2] the Integer count of a repetition.
const TTypeChoice Types[] = {
    {tcBoolean, 0, 0, 0},
    {tcSmallInt, 0, 0, 0},
    {tcInteger, 0, 0, 0},
    {tcBigInt, 0, 0, 0},
    {tcFloat, 0, 0, 0},
    {tcDecimal, 0, 0, 4},
    {tcDecimal, 0, 0, 0},
    {tcDate, 0, 0, 0},
    {tcTime, 0, 0, 0},
    {tcTimestamp, 0, 0, 0},
    {tcYearMonthInterval, subMonth, 0, 0},
    {tcYearMonthInterval, subYearToMonth, 0, 0},
    {tcDayTimeInterval, subDay, 0, 0},
    {tcDayTimeInterval, subMSecond, 0, 0},
    {tcDayTimeInterval, subDay | subHour | subMinute | subSecond | subMSecond, 0, 0},
    {tcCharacter, 0, 40, 0},
    {tcCharacter, subFixed, 3, 0},
    {tcLob, subClob, 0, 0},
    {tcBytes, 0, 16, 0},
    {tcLob, 0, 0, 0},
};
constexpr size_t TypeCount = sizeof(Types) / sizeof(Types[0]);

// Constants by type index (texts as a constant is written).
const std::vector<std::vector<const char16_t*>> Constants = {
    {u"TRUE", u"FALSE"},
    {u"0", u"-1", u"32767", u"-32768"},
    {u"0", u"-1", u"1", u"2147483647", u"-2147483648", u"7"},
    {u"0", u"-1", u"9223372036854775807", u"-9223372036854775808", u"3"},
    {u"0", u"-0", u"-1", u"1e308", u"-1e308", u"NAN", u"INF", u"-INF", u"5e-324", u"0.1"},
    {u"0", u"-1", u"922337203685477.5807", u"-922337203685477.5808", u"0.0001", u"1.5"},
    {u"0", u"-1", u"922337203685477", u"2"},
    {u"0001-01-01", u"99999-12-31", u"2024-02-29", u"2020-03-31"},
    {u"00:00", u"23:59:59.999", u"12:00"},
    {u"0001-01-01 00:00", u"99999-12-31 23:59:59.999", u"2024-02-29 12:30"},
    {u"0", u"-1", u"2147483647", u"-2147483648", u"13"},
    {u"0-00", u"-0-01", u"178956970-07", u"1-06"},
    {u"0", u"-1", u"106751991167", u"-106751991167", u"1"},
    {u"0", u"-1", u"9223372036854775807", u"-9223372036854775808", u"86400000"},
    {u"0 00:00:00.000", u"-1 00:00:00.000", u"106751991167 07:12:55.807", u"1 01:01:01.001"},
    {u"", u"a", u"%", u"ab%_", u"-1", u"NAN", u"2024-02-29", u"yyyy-mm-dd", u"hh:mm", u"a!%", u"  x  "},
    {u"", u"abc", u"%"},
    {u"", u"xy", u"%_"},
    {u"", u"00", u"FF00", u"00FF00FF"},
    {u"", u"7F", u"00FF"},
};

// Turns the input into an expression tree, one decision per byte, so the same bytes give the same
// tree. It owns the tokens it hands out and must outlive any evaluation of them.
class TFuzzTree {
 public:
  TFuzzTree(const uint8_t* Data, size_t Size) : FData(Data), FSize(Size) {}

  TWYVExprToken* Build(int32_t Depth) {
    // Past 300 nodes only leaves are made. The total can still go somewhat over, because parents
    // already begun go on to collect their remaining children.
    if (FNodes.size() > 300) Depth = 0;
    const uint8_t kind = Byte();
    // The kind byte is consumed even when the depth forces a leaf.
    if (Depth <= 0 || kind % 8 < 2) return Leaf();
    switch (kind % 8) {
      case 2:
      case 3: {  // binary operator
        TWYVExprToken* t = Node(ttBINARY, TWYVTokenOperator(1 + Byte() % 16), Type());
        t->SetLeftToken(Build(Depth - 1));
        t->SetRightToken(Build(Depth - 1));
        if (Byte() % 8 == 0) t->SetPartialLength(1 + Byte() % 3);
        return t;
      }
      case 4: {  // unary operator
        TWYVExprToken* t = Node(ttUNARY, Byte() % 2 ? toNOT : toNEGATE, Type());
        t->SetLeftToken(Build(Depth - 1));
        return t;
      }
      case 5: {  // predicate
        // The argument count is drawn independently of the predicate, so the evaluator also meets
        // too few or too many operands, and operands of unrelated types.
        TWYVExprToken* t = Node(ttEXTBINARY, TWYVTokenOperator(toPredicatesFirst + Byte() % 12), Types[0]);
        const int32_t count = 1 + Byte() % 5;
        for (int32_t i = 0; i < count; ++i) t->AddArgument(Build(Depth - 1));
        return t;
      }
      case 6: {  // row value
        TWYVExprToken* t = Node(ttROWVALUE, toNONE, TTypeChoice{0, 0, 0, 0});
        const int32_t count = 1 + Byte() % 3;
        for (int32_t i = 0; i < count; ++i) t->AddArgument(Build(Depth - 1));
        return t;
      }
      default: {  // function
        const auto op = TWYVTokenOperator(toFunctionsFirst + Byte() % (toFunctionsLast - toFunctionsFirst + 1));
        TWYVExprToken* t = Node(ttFUNCREF, op, Type());
        // CASE takes two parallel lists: option i belongs to result i. Both may be empty.
        if (op == toICASE) {
          // Options and results, the ELSE marked by toDEFAULT.
          TWYVExprToken* options = Node(ttFUNCREF, toCASEOPTION, TTypeChoice{0, 0, 0, 0});
          TWYVExprToken* results = Node(ttFUNCREF, toCASERESULT, TTypeChoice{0, 0, 0, 0});
          const int32_t count = Byte() % 4;
          for (int32_t i = 0; i < count; ++i) {
            TWYVExprToken* option = Build(Depth - 1);
            // The mark replaces whatever operator the option was built with. It can fall on any
            // position and on several options, not just the last.
            if (Byte() % 4 == 0) option->SetTokenOperator(toDEFAULT);
            options->AddArgument(option);
            results->AddArgument(Build(Depth - 1));
          }
          t->AddArgument(options);
          t->AddArgument(results);
          return t;
        }
        if (op == toREPEATSTR) {
          // Nested repetitions multiply: counts stay small so that a tree
          // cannot legitimately ask for gigabytes (one large count is
          // refused before anything is allocated).
          t->AddArgument(Build(Depth - 1));
          TWYVExprToken* count = Node(ttCONST, toNONE, Types[2]);
          // With counts of at most 3, six nested repetitions, the deepest that Build(6) allows,
          // multiply to 3^6 = 729 copies. The largest Integer stands for the one oversized
          // request.
          static const char16_t* const counts[] = {u"-1", u"0", u"1", u"3", u"2147483647"};
          count->SetTokenConstant(counts[Byte() % 5]);
          t->AddArgument(count);
          return t;
        }
        const int32_t count = Byte() % 7;
        for (int32_t i = 0; i < count; ++i) {
          // A null argument is still added below, so that the arguments after it keep their
          // positions.
          TWYVExprToken* argument = Byte() % 6 == 0 ? nullptr : Build(Depth - 1);
          // CAST's time format and Boolean words carry their own arguments.
          if (argument != nullptr && Byte() % 5 == 0) {
            argument->AddArgument(Leaf());
            argument->AddArgument(Leaf());
          }
          t->AddArgument(argument);
        }
        return t;
      }
    }
  }

 private:
  // Input that has run out reads as zeros. That ends the recursion: kind 0 is a leaf, and choice 0
  // in Leaf is the NULL constant.
  uint8_t Byte() { return FPos < FSize ? FData[FPos++] : 0; }

  TTypeChoice Type() { return Types[Byte() % TypeCount]; }

  TWYVExprToken* Node(TWYVTokenType Type, TWYVTokenOperator Operator, const TTypeChoice& T) {
    auto token = std::make_unique<TWYVExprToken>();
    token->SetTokenType(Type);
    token->SetTokenOperator(Operator);
    token->SetDataType(T.DataType);
    token->SetSubType(T.SubType);
    token->SetLength(T.Length);
    token->SetScale(T.Scale);
    // Only character types consume this extra byte, so the type chosen shifts the meaning of the
    // bytes that follow.
    if (T.DataType == tcCharacter && Byte() % 4 == 0) token->SetIgnoreCase(true);
    // Links between tokens are plain pointers. They stay valid while the vector grows, since only
    // the unique_ptrs move, not the tokens.
    FNodes.push_back(std::move(token));
    return FNodes.back().get();
  }

  // Makes an untyped NULL, a parameter or a typed constant. For example, bytes 2, 2, 3 give a
  // constant of Types[2], Integer, with the text 2147483647.
  TWYVExprToken* Leaf() {
    const uint8_t choice = Byte();
    if (choice % 10 == 0) {
      TWYVExprToken* t = Node(ttCONST, toNONE, TTypeChoice{0, 0, 0, 0});
      t->SetTokenConstant(u"NULL");
      return t;
    }
    const size_t typeIndex = Byte() % TypeCount;
    const auto& texts = Constants[typeIndex];
    // Dynamic parameters keep the NULL they are bound with.
    TWYVExprToken* t = Node(choice % 10 == 1 ? ttDYNPARAMREF : ttCONST, toNONE, Types[typeIndex]);
    // Each row of Constants needs at least one text, or this remainder would divide by zero.
    t->SetTokenConstant(texts[Byte() % texts.size()]);
    return t;
  }

  const uint8_t* FData;
  size_t FSize;
  size_t FPos = 0;
  std::vector<std::unique_ptr<TWYVExprToken>> FNodes;
};

// The second pass runs on the state the first one left in the tokens, even after a coded error,
// because the catch lies inside the loop. Initialize and Reset are outside it, so an exception
// from either ends the run as a failure.
void EvaluateTwice(TWYVExprToken* Root, bool Standard) {
  TWYVExprEvaluator evaluator(csUnicode, Standard);
  evaluator.Initialize(Root);
  for (int i = 0; i < 2; ++i) {
    try {
      evaluator.Evaluate(Root);
      if (Root->Value() != nullptr && !Root->Value()->GetNull()) {
        // Turning a value into text may fail by itself; the inner catch keeps that apart from the
        // evaluation.
        try {
          (void)Root->Value()->AsString();
        } catch (const EWYVException&) {
        }
      }
    } catch (const EWYVException&) {
    }
  }
  // The caller passes the same tree to another evaluator next, so it is reset before this one goes
  // away.
  evaluator.Reset(Root);
}

}  // namespace

WYV_FUZZ_TARGET(fuzz_evaluator) {
  if (Size > 4096) return 0;
  TFuzzTree tree(Data, Size);
  // Empty input is valid too and gives a single NULL constant.
  TWYVExprToken* root = tree.Build(6);
  EvaluateTwice(root, true);
  EvaluateTwice(root, false);
  return 0;
}
