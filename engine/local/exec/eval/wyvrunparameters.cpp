// The dynamic parameter values of one run (see wyvrunparameters.h).
#include "engine/local/exec/eval/wyvrunparameters.h"

#include <algorithm>
#include <utility>

#include "engine/local/exec/eval/wyvvariablevalues.h"
#include "engine/sql/wyvexprtoken.h"
#include "engine/sql/wyvtokentypes.h"

namespace wyv {

// Copies the values that the parameter references of an expression tree read, and swaps those
// copies into the source tokens for as long as a TInstalled lives. A recursive walk makes one
// entry per distinct source token and notes the subqueries; Recapture repeats the walk in the same
// order to refill the copies in place. Install and removal are the same Exchange, so FInstalled
// tells whether the entries hold the run's copies or the caller's values. Tokens are held by plain
// pointer and must outlive every use of the result.
std::shared_ptr<TWYVRunParameters> TWYVRunParameters::Capture(TWYVExprToken& Tree, int32_t CharacterSet,
                                                              TForgetResult ForgetResult) {
  auto result = std::make_shared<TWYVRunParameters>();
  result->Collect(&Tree, CharacterSet);
  if (result->FEntries.empty()) return nullptr;
  result->FForgetResult = ForgetResult;
  // With no callback the list is emptied, so ForgetSubqueryResults has nothing to call through the
  // null pointer. CollectAgain tests for ttQUERY itself and still refuses such a tree.
  if (ForgetResult == nullptr) result->FSubqueries.clear();
  return result;
}

void TWYVRunParameters::Collect(TWYVExprToken* Token, int32_t CharacterSet) {
  if (Token == nullptr) return;
  if (Token->TokenType() == ttDYNPARAMREF) {
    TWYVExprToken* source = Token->SourceToken();
    TWYVValue* value = source != nullptr ? source->Value() : nullptr;
    // One entry per source is essential to Exchange. With two entries for one token, removal in
    // the same forward order would leave the first copy in the token and the caller's value in the
    // second entry.
    if (value != nullptr &&
        std::none_of(FEntries.begin(), FEntries.end(), [&](const TEntry& e) { return e.Token == source; })) {
      auto copy = std::make_unique<TWYVDynamicParamValue>(CharacterSet, *source);
      // The constructor took the declared type from the token; the value's present type replaces
      // it before Assign, so the copy is stored under the type it was read with.
      copy->SetRaiseTruncationErrors(false);
      copy->SetDataType(value->DataType());
      copy->SetSubType(value->SubType());
      copy->SetLength(value->GetLength());
      copy->SetScale(value->Scale());
      copy->SetCollation(value->Collation());
      copy->Assign(*value);
      FEntries.push_back(TEntry{source, std::move(copy)});
    }
  }
  if (Token->TokenType() == ttQUERY) FSubqueries.push_back(Token);
  Collect(Token->LeftToken(), CharacterSet);
  Collect(Token->RightToken(), CharacterSet);
  for (TWYVExprToken* argument : Token->ArgumentTokens()) Collect(argument, CharacterSet);
}

bool TWYVRunParameters::Recapture(TWYVExprToken& Tree) {
  if (FInstalled || !FSubqueries.empty()) return false;
  size_t next = 0;
  // Entries left over also mean failure: with two captured and a tree that now reads only the
  // first, next ends at 1.
  return CollectAgain(&Tree, next) && next == FEntries.size();
}

bool TWYVRunParameters::CollectAgain(TWYVExprToken* Token, size_t& Next) {
  if (Token == nullptr) return true;
  if (Token->TokenType() == ttQUERY) return false;
  if (Token->TokenType() == ttDYNPARAMREF) {
    TWYVExprToken* source = Token->SourceToken();
    TWYVValue* value = source != nullptr ? source->Value() : nullptr;
    const auto taken = FEntries.begin() + std::ptrdiff_t(Next);
    // Only the first Next entries count as taken. For references to p1, p2, p1 the third is
    // skipped as a repeat, while a new source must match the entry at Next exactly.
    if (value != nullptr && std::none_of(FEntries.begin(), taken, [&](const TEntry& e) { return e.Token == source; })) {
      if (Next >= FEntries.size() || FEntries[Next].Token != source) return false;
      TWYVValue& copy = *FEntries[Next].Value;
      // A copy keeps the type Capture gave it: only one of the same type
      // takes the new value.
      if (copy.DataType() != value->DataType() || copy.SubType() != value->SubType() ||
          copy.GetLength() != value->GetLength() || copy.Scale() != value->Scale() ||
          copy.Collation() != value->Collation())
        return false;
      copy.Assign(*value);
      ++Next;
    }
  }
  // Absent operands take no call (every run of a point query walks its
  // condition here).
  TWYVExprToken* left = Token->LeftToken();
  if (left != nullptr && !CollectAgain(left, Next)) return false;
  TWYVExprToken* right = Token->RightToken();
  if (right != nullptr && !CollectAgain(right, Next)) return false;
  for (TWYVExprToken* argument : Token->ArgumentTokens())
    if (argument != nullptr && !CollectAgain(argument, Next)) return false;
  return true;
}

// A plain swap, so calling it twice restores everything. The value is released before SetValue so
// that the token gives up ownership instead of freeing it.
void TWYVRunParameters::Exchange() noexcept {
  for (TEntry& entry : FEntries) {
    std::unique_ptr<TWYVValue> held = entry.Token->ReleaseValue();
    entry.Token->SetValue(std::move(entry.Value));
    entry.Value = std::move(held);
  }
}

bool TWYVRunParameters::DiffersFromCurrent() {
  for (TEntry& entry : FEntries) {
    TWYVValue* current = entry.Token->Value();
    if (current == nullptr || current->DataType() != entry.Value->DataType()) return true;
    // NULL is settled before Compare: two NULLs count as equal, and one NULL as a difference.
    if (current->GetNull() != entry.Value->GetNull()) return true;
    if (!current->GetNull() && entry.Value->Compare(*current, 0, false, 0) != 0) return true;
  }
  return false;
}

void TWYVRunParameters::ForgetSubqueryResults() noexcept {
  for (TWYVExprToken* query : FSubqueries) FForgetResult(*query);
}

TWYVRunParameters::TInstalled::TInstalled(TWYVRunParameters* Parameters) noexcept {
  // A nested install leaves FParameters null, so its destructor does nothing and the outermost one
  // alone restores the values.
  if (Parameters == nullptr || Parameters->FInstalled) return;
  bool changed = false;
  try {
    changed = !Parameters->FSubqueries.empty() && Parameters->DiffersFromCurrent();
  } catch (...) {
    // Values that cannot be compared are taken as different.
    changed = true;
  }
  Parameters->FChanged = changed;
  FParameters = Parameters;
  FParameters->Exchange();
  FParameters->FInstalled = true;
  if (FParameters->FChanged) FParameters->ForgetSubqueryResults();
}

TWYVRunParameters::TInstalled::~TInstalled() {
  if (FParameters == nullptr) return;
  // The caller's values go back before the subqueries are told to forget, so a later evaluation
  // reads those.
  FParameters->Exchange();
  FParameters->FInstalled = false;
  if (FParameters->FChanged) FParameters->ForgetSubqueryResults();
}

}  // namespace wyv
