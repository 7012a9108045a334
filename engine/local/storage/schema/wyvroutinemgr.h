// The per-session manager of one procedure or function of an open
// database. While the routine is open, a routine written in SQL has its
// compiled body prepared for evaluation by the session's routine evaluator
// (wyvroutineevaluator.h), and an external routine has its module open.
// Opening runs as the configuration's System user. Closing never raises: a
// failure (a module that cannot be closed, a body that cannot be reset) is
// logged by the session with function code 0 and the routine still counts
// as closed. A routine closes when its use count reaches 0.
#pragma once

#include "engine/local/storage/schema/wyvschemaobjectmgr.h"

namespace wyv {

class TWYVRoutine;

class TWYVRoutineManager : public TWYVSchemaObjectManager {
 public:
  // SchemaObjectToManage is the procedure or function (not owned).
  TWYVRoutineManager(TWYVLocalDatabaseServices* OwnerDatabaseManager, TWYVRoutine* SchemaObjectToManage);
  ~TWYVRoutineManager() override;

  TWYVRoutine& Routine() const noexcept { return *FRoutine; }

 protected:
  // SQL (implementation type 0): compiled, then the body prepared; external
  // (type 1): compiled, then the module opened.
  void OpenObject() override;
  // The body's tokens reset; SQL: the compiled form released; external:
  // the module closed. Failures are logged, not raised.
  void CloseObject() override;

 private:
  TWYVRoutine* FRoutine;
};

}  // namespace wyv
