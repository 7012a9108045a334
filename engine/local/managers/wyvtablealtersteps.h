// The rewriting steps of ALTER TABLE and the choice among them by the new
// definition's alter state. EndAlterTable (wyvlocaltablealter.cpp) runs
// the choice; the steps themselves are the table manager's (the existing
// table's manager writes into the files of the work copy's manager). The
// database manager reaches them through this small class so that the
// choice can be tested with a recording fake and the table manager's
// steps plugged in where they live.
//
// Rebuild (asRebuild): asRebuildAll runs Alter; otherwise asRebuildRows
// runs AlterRows, else the CHECK step and, with asIdentityColumnsAltered,
// AlterIdentityColumns; then with asRebuildIndexes AlterIndexes (when
// asRebuildAllIndexes, asIndexesAltered or asIndexesDropped) and
// AlterConstraints (asConstraintsAltered with a key constraint added,
// altered or dropped); then with asRebuildUpdates AlterPublishedUpdates.
// The first step that answers false (stopped through progress) ends the
// choice with false.
//
// The CHECK step: true unless asConstraintsAltered; true without a CHECK
// constraint added or altered, or with one dropped; otherwise
// AlterCheckConstraints tests every row against the new CHECK constraints.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/catalog/schema/wyvalterstate.h"

namespace wyv {

class TWYVBaseTable;
class TWYVTableManager;

class TWYVTableAlterSteps {
 public:
  virtual ~TWYVTableAlterSteps() = default;
  // Each answers false when stopped through progress and raises when the
  // rows do not fit the new definition. Here each is the table manager's
  // step of the same name (tests put recording steps in their place).
  virtual bool Alter(TWYVTableManager& Existing, TWYVTableManager& New);
  virtual bool AlterRows(TWYVTableManager& Existing, TWYVTableManager& New);
  virtual bool AlterIndexes(TWYVTableManager& Existing, TWYVTableManager& New);
  virtual bool AlterConstraints(TWYVTableManager& Existing, TWYVTableManager& New);
  virtual bool AlterPublishedUpdates(TWYVTableManager& Existing, TWYVTableManager& New);
  virtual bool AlterIdentityColumns(TWYVTableManager& Existing, TWYVBaseTable& NewTable);
  virtual bool AlterCheckConstraints(TWYVTableManager& Existing, TWYVBaseTable& NewTable);
};

// The steps, by name, in the order the choice runs them.
enum class TWYVAlterStep : uint8_t {
  Alter,
  AlterRows,
  AlterIndexes,
  AlterConstraints,
  AlterPublishedUpdates,
  AlterIdentityColumns,
  AlterCheckConstraints
};
// The rebuild choice above (State holds asRebuild) and the choice without
// a rebuild, as the list of steps they run while each answers true.
std::vector<TWYVAlterStep> AlterRebuildPlan(TWYVAlterStates State);
std::vector<TWYVAlterStep> AlterCheckPlan(TWYVAlterStates State);
// Runs the plan's steps in order; false as soon as one answers false.
bool RunAlterSteps(TWYVTableAlterSteps& Steps, const std::vector<TWYVAlterStep>& Plan, TWYVTableManager& Existing,
                   TWYVTableManager* New, TWYVBaseTable& NewTable);
// RunAlterSteps over AlterRebuildPlan.
bool RunAlterRebuildSteps(TWYVTableAlterSteps& Steps, TWYVAlterStates State, TWYVTableManager& Existing,
                          TWYVTableManager& New, TWYVBaseTable& NewTable);
// Without a rebuild: the CHECK step (true unless asConstraintsAltered; true
// with asCheckConstraintDropped; else AlterCheckConstraints), then with
// asIdentityColumnsAltered AlterIdentityColumns.
bool RunAlterCheckSteps(TWYVTableAlterSteps& Steps, TWYVAlterStates State, TWYVTableManager& Existing,
                        TWYVBaseTable& NewTable);
// Whether an alteration without a rebuild must read the rows at all.
bool AlterNeedsRowChecks(TWYVAlterStates State);

}  // namespace wyv
