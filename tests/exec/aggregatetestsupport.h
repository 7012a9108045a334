// Driving the local evaluator's aggregate steps as the query executor does:
// a result table whose column 1 (select item 0) holds the aggregate, one
// result row per group, an aggregate token under that select item and an
// argument token whose value the test sets before each step.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/wyverror.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/local/exec/eval/wyvlocalexprevaluator.h"
#include "engine/local/storage/services/wyvevaluatorcontext.h"
#include "engine/local/storage/rows/wyvrowvalue.h"
#include "engine/local/storage/rows/wyvrowvalues.h"
#include "tests/support/basetables.h"
#include "tests/exec/exprtreebuilder.h"
#include "tests/support/errors.h"

namespace wyv::aggtest {

// Row values that need no files.
class TResultRowValues : public TWYVRowValues {
 public:
  explicit TResultRowValues(TWYVColumns& Columns) : TWYVRowValues(csUnicode, Columns, false) { CreateValues(); }
  void ReadBlobStream(int32_t, TWYVMemoryStream&, bool) override {}
  void WriteBlobStream(int32_t, int32_t&, int32_t&, int32_t, TWYVMemoryStream&) override {}
  void EvaluateComputedColumn(TWYVComputedColumnExpr*, TWYVValue&) override {}
};

// The evaluator with the executor's key of the result row being built.
class TGroupEvaluator : public TWYVLocalExprEvaluator {
 public:
  TGroupEvaluator() : TWYVLocalExprEvaluator(csUnicode, true) {}
  int64_t ResultRowKey() override { return Key; }
  int64_t Key = 0;
};

// One aggregate (Operator, TokenID) of type Result over an argument of type
// Argument, with an optional LIST delimiter, in Groups result rows.
class TAggregateRun {
 public:
  TAggregateRun(TWYVTokenOperator Operator, int32_t TokenID, wyvtest::TType Result, wyvtest::TType Argument,
                int32_t Groups = 1, const char16_t* Delimiter = nullptr) {
    FTable = FFixture.AddTable(u"Result", 1);
    TWYVColumn* column = cattest::TableFixture::AddColumn(*FTable, u"Item", Result.DataType, Result.Length);
    column->SetSubType(Result.SubType);
    column->SetScale(Result.Scale);
    FTable->Columns()->SetupColumnInformation();
    for (int32_t g = 0; g < Groups; ++g) {
      FBuffers.push_back(std::make_unique<TWYVMemoryStream>(csUnicode));
      FBuffers.back()->SetSize(FTable->Columns()->RowsetRowSize());
      FRows.push_back(std::make_unique<TResultRowValues>(*FTable->Columns()));
      FRows.back()->SetBufferStream(FBuffers.back().get());
      FRows.back()->Clear();
    }
    TWYVExprToken* item = FTree.Node(ttSELECTCOLUMN, toNONE, Result);
    item->SetPosition(0);
    Arg = Operator == toCOUNT && Argument.DataType == tcNone ? Star() : FTree.Node(ttVARIABLE, toNONE, Argument);
    Aggregate = FTree.Func(Operator, {Arg}, Result);
    if (Delimiter != nullptr) Aggregate->AddArgument(FTree.Str(Delimiter));
    Aggregate->SetTokenID(TokenID);
    Aggregate->SetUpperToken(item);
    Evaluator.PushContext(FOwner);
    Select(0);
  }
  ~TAggregateRun() {
    Evaluator.Reset(Aggregate);
  }

  // Makes group g's result row the one being built.
  void Select(int32_t Group) {
    Evaluator.Key = Group + 1;
    Evaluator.Context()->ResultRowValues = FRows[size_t(Group)].get();
  }
  // One source row: the argument set (NULL for nil), then the step.
  void Step(const char16_t* Text) {
    if (Arg->TokenType() != ttCOLUMNREF) wyvtest::SetValue(Evaluator, Arg, Text);
    Evaluator.Evaluate(Aggregate);
  }
  // Every row in order; "#code" for an engine error.
  std::string Feed(const std::vector<const char16_t*>& Rows) {
    const int32_t code = ErrorCodeOf([&] {
      for (const char16_t* row : Rows) Step(row);
    });
    if (code != 0) return "#" + std::to_string(code);
    return Read();
  }
  // The aggregate read through its token (the executor's read).
  std::string Read() {
    if (Aggregate->Value() == nullptr) Evaluator.BindToken(*Aggregate);
    return ToUtf8(wyvtest::Show(*Aggregate->Value()));
  }
  // The result row's item as stored, without reading through the token.
  std::string Stored(int32_t Group = 0) { return ToUtf8(wyvtest::Show(*FRows[size_t(Group)]->RowValue(1))); }
  TWYVRowValues& Row(int32_t Group) { return *FRows[size_t(Group)]; }

  TGroupEvaluator Evaluator;
  TWYVExprToken* Arg = nullptr;
  TWYVExprToken* Aggregate = nullptr;

 private:
  TWYVExprToken* Star() {
    TWYVExprToken* star = FTree.Node(ttCOLUMNREF, toNONE, wyvtest::tInt);
    star->SetName(u"*");
    return star;
  }

  cattest::TableFixture FFixture;
  TWYVBaseTable* FTable = nullptr;
  std::vector<std::unique_ptr<TWYVMemoryStream>> FBuffers;
  std::vector<std::unique_ptr<TResultRowValues>> FRows;
  wyvtest::TExprTree FTree;
  TWYVEvaluatorContext FOwner;
};

}  // namespace wyv::aggtest
