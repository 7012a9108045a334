// TWYVRunParameters: the values of a statement's dynamic parameters ("?") as
// one run of it was executed with. A live result keeps them with the filter
// of its run, so that rebuilding the filter after its table changed selects
// by the values the result was executed with, not by whatever the caller
// has put into the parameters since (for the next run, say).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/foundation/values/wyvvalue.h"

namespace wyv {

class TWYVExprToken;

class TWYVRunParameters {
 public:
  // Makes a subquery of the tree produce its result again on its next
  // evaluation (its last result was made from other parameter values).
  using TForgetResult = void (*)(TWYVExprToken& Query);

  // Copies of the values of the parameters the references in Tree read
  // (each ttDYNPARAMREF's bound source, once), subqueries included; null
  // when Tree reads none. ForgetResult is called for each ttQUERY of Tree
  // whenever installing or removing the copies changes what the
  // parameters hold.
  static std::shared_ptr<TWYVRunParameters> Capture(TWYVExprToken& Tree, int32_t CharacterSet,
                                                    TForgetResult ForgetResult = nullptr);

  // While alive, each captured parameter token holds the run's copy and the
  // caller's value waits here (it stays alive: the statement's parameter
  // list still points at it); then each token takes its own value back.
  // Nested installs of the same values do nothing. Null: nothing at all.
  // When the copies differ from the values they replace, the subqueries of
  // the tree are told to run again on install and again on removal.
  class TInstalled {
   public:
    explicit TInstalled(TWYVRunParameters* Parameters) noexcept;
    ~TInstalled();
    TInstalled(const TInstalled&) = delete;
    TInstalled& operator=(const TInstalled&) = delete;

   private:
    TWYVRunParameters* FParameters = nullptr;
  };

  int32_t Count() const noexcept { return int32_t(FEntries.size()); }

  // These copies made again from Tree's parameters, in place, as Capture
  // would make them: true when Tree reads the same parameter tokens, with
  // the same types, and no subquery. False (the copies then undefined: the
  // caller captures anew) otherwise, and while the copies are installed.
  bool Recapture(TWYVExprToken& Tree);

 private:
  struct TEntry {
    TWYVExprToken* Token;
    // The run's copy, or the caller's value while the copy is installed.
    std::unique_ptr<TWYVValue> Value;
  };
  void Collect(TWYVExprToken* Token, int32_t CharacterSet);
  // Recapture's walk, in Collect's order; Next: the entries made so far.
  bool CollectAgain(TWYVExprToken* Token, size_t& Next);
  void Exchange() noexcept;
  // Some copy differs from its token's value (type, NULL or value).
  bool DiffersFromCurrent();
  void ForgetSubqueryResults() noexcept;

  std::vector<TEntry> FEntries;
  std::vector<TWYVExprToken*> FSubqueries;
  TForgetResult FForgetResult = nullptr;
  bool FInstalled = false;
  // The installed copies differ from the values they replaced.
  bool FChanged = false;
};

}  // namespace wyv
