// The choice of ALTER TABLE's rewriting steps (see wyvtablealtersteps.h).
#include "engine/local/managers/wyvtablealtersteps.h"

#include "engine/foundation/wyverror.h"
#include "engine/local/storage/table/wyvtablemgr.h"

namespace wyv {

namespace {

// The CHECK step inside a rebuild: whether AlterCheckConstraints runs.
bool RebuildChecksRows(TWYVAlterStates S) {
  // A dropped check constraint overrides an added or altered one: with both in the set the step is
  // left out.
  if (!S.Contains(asConstraintsAltered)) return false;
  if (!S.Contains(asCheckConstraintAdded) && !S.Contains(asCheckConstraintAltered)) return false;
  return !S.Contains(asCheckConstraintDropped);
}

}  // namespace

// The existing table's manager writes into the files of the work copy's.
bool TWYVTableAlterSteps::Alter(TWYVTableManager& Existing, TWYVTableManager& New) { return Existing.Alter(New); }
bool TWYVTableAlterSteps::AlterRows(TWYVTableManager& Existing, TWYVTableManager& New) {
  return Existing.AlterRows(New);
}
bool TWYVTableAlterSteps::AlterIndexes(TWYVTableManager& Existing, TWYVTableManager& New) {
  return Existing.AlterIndexes(New);
}
bool TWYVTableAlterSteps::AlterConstraints(TWYVTableManager& Existing, TWYVTableManager& New) {
  return Existing.AlterConstraints(New);
}
bool TWYVTableAlterSteps::AlterPublishedUpdates(TWYVTableManager& Existing, TWYVTableManager& New) {
  return Existing.AlterPublishedUpdates(New);
}
// This step and AlterCheckConstraints take the new table's definition instead of a second manager,
// which is why they can also run without a work copy.
bool TWYVTableAlterSteps::AlterIdentityColumns(TWYVTableManager& Existing, TWYVBaseTable& NewTable) {
  return Existing.AlterIdentityColumns(NewTable);
}
bool TWYVTableAlterSteps::AlterCheckConstraints(TWYVTableManager& Existing, TWYVBaseTable& NewTable) {
  return Existing.AlterCheckConstraints(NewTable);
}

// Turns the set of states into an ordered list without touching a table. For asRebuildRows,
// asIdentityColumnsAltered, asRebuildIndexes and asIndexesAltered together it gives AlterRows,
// then AlterIndexes; the identity step is left out because the rows are rewritten.
std::vector<TWYVAlterStep> AlterRebuildPlan(TWYVAlterStates S) {
  using enum TWYVAlterStep;
  // The full rewrite stands alone; no other state in the set adds a step to it.
  if (S.Contains(asRebuildAll)) return {Alter};
  std::vector<TWYVAlterStep> plan;
  if (S.Contains(asRebuildRows)) {
    plan.push_back(AlterRows);
  } else {
    if (RebuildChecksRows(S)) plan.push_back(AlterCheckConstraints);
    if (S.Contains(asIdentityColumnsAltered)) plan.push_back(AlterIdentityColumns);
  }
  // The index and key constraint states count only under asRebuildIndexes, and both steps may be
  // planned, indexes first. With asRebuildIndexes alone neither is.
  if (S.Contains(asRebuildIndexes)) {
    if (S.Contains(asRebuildAllIndexes) || S.Contains(asIndexesAltered) || S.Contains(asIndexesDropped))
      plan.push_back(AlterIndexes);
    if (S.Contains(asConstraintsAltered) &&
        (S.Contains(asKeyConstraintAdded) || S.Contains(asKeyConstraintAltered) ||
         S.Contains(asKeyConstraintDropped)))
      plan.push_back(AlterConstraints);
  }
  if (S.Contains(asRebuildUpdates)) plan.push_back(AlterPublishedUpdates);
  return plan;
}

// The plan for an alteration without a work copy. Unlike RebuildChecksRows, it does not ask for an
// added or altered check: asConstraintsAltered is enough unless a check was dropped. It may be
// empty.
std::vector<TWYVAlterStep> AlterCheckPlan(TWYVAlterStates S) {
  std::vector<TWYVAlterStep> plan;
  if (S.Contains(asConstraintsAltered) && !S.Contains(asCheckConstraintDropped))
    plan.push_back(TWYVAlterStep::AlterCheckConstraints);
  if (S.Contains(asIdentityColumnsAltered)) plan.push_back(TWYVAlterStep::AlterIdentityColumns);
  return plan;
}

// New may be null only when the plan holds nothing but AlterIdentityColumns and
// AlterCheckConstraints, since the other steps dereference it. An empty plan answers true.
bool RunAlterSteps(TWYVTableAlterSteps& Steps, const std::vector<TWYVAlterStep>& Plan, TWYVTableManager& Existing,
                   TWYVTableManager* New, TWYVBaseTable& NewTable) {
  for (TWYVAlterStep step : Plan) {
    bool ok = true;
    switch (step) {
      case TWYVAlterStep::Alter: ok = Steps.Alter(Existing, *New); break;
      case TWYVAlterStep::AlterRows: ok = Steps.AlterRows(Existing, *New); break;
      case TWYVAlterStep::AlterIndexes: ok = Steps.AlterIndexes(Existing, *New); break;
      case TWYVAlterStep::AlterConstraints: ok = Steps.AlterConstraints(Existing, *New); break;
      case TWYVAlterStep::AlterPublishedUpdates: ok = Steps.AlterPublishedUpdates(Existing, *New); break;
      case TWYVAlterStep::AlterIdentityColumns: ok = Steps.AlterIdentityColumns(Existing, NewTable); break;
      case TWYVAlterStep::AlterCheckConstraints: ok = Steps.AlterCheckConstraints(Existing, NewTable); break;
    }
    // The first step that answers false ends the run; the later steps are not tried, and nothing
    // done by earlier ones is undone here.
    if (!ok) return false;
  }
  return true;
}

bool RunAlterRebuildSteps(TWYVTableAlterSteps& Steps, TWYVAlterStates S, TWYVTableManager& Existing,
                          TWYVTableManager& New, TWYVBaseTable& NewTable) {
  return RunAlterSteps(Steps, AlterRebuildPlan(S), Existing, &New, NewTable);
}

bool RunAlterCheckSteps(TWYVTableAlterSteps& Steps, TWYVAlterStates S, TWYVTableManager& Existing,
                        TWYVBaseTable& NewTable) {
  // The null manager is never dereferenced, because AlterCheckPlan yields only the two steps that
  // work from NewTable.
  return RunAlterSteps(Steps, AlterCheckPlan(S), Existing, nullptr, NewTable);
}

// A wider test than AlterCheckPlan: asColumnsAltered alone answers true here although that plan is
// then empty, and so does a dropped check constraint, which keeps the check step out of the plan.
bool AlterNeedsRowChecks(TWYVAlterStates S) {
  if (S.Contains(asColumnsAltered) || S.Contains(asIdentityColumnsAltered)) return true;
  return S.Contains(asConstraintsAltered) &&
         (S.Contains(asCheckConstraintAdded) || S.Contains(asCheckConstraintAltered) ||
          S.Contains(asCheckConstraintDropped));
}

}  // namespace wyv
