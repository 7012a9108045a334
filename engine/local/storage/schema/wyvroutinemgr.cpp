// The routine manager (see wyvroutinemgr.h).
#include "engine/local/storage/schema/wyvroutinemgr.h"

#include <exception>

#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/schema/wyvroutine.h"
#include "engine/foundation/wyverror.h"
#include "engine/local/storage/services/wyvlocalsessionservices.h"
#include "engine/local/storage/services/wyvroutineevaluator.h"

namespace wyv {

// The event-log function code of a failure while a routine closes.
inline constexpr int32_t WYV_FC_CLOSE_ROUTINE = 0;

// Supplies the open and close steps that the base manager's protocol calls for a routine. Opening
// compiles the routine as the System user, then opens its module or has the session's evaluator
// prepare its body. Closing undoes this in guarded steps, so one logged failure does not stop the
// next.
TWYVRoutineManager::TWYVRoutineManager(TWYVLocalDatabaseServices* OwnerDatabaseManager,
                                       TWYVRoutine* SchemaObjectToManage)
    : TWYVSchemaObjectManager(OwnerDatabaseManager, SchemaObjectToManage), FRoutine(SchemaObjectToManage) {}

TWYVRoutineManager::~TWYVRoutineManager() = default;

void TWYVRoutineManager::OpenObject() {
  TWYVLocalSessionServices* session = SessionManager();
  if (session != nullptr) {
    // Pushed even when there is no configuration, so the pop below always has its match.
    session->PushCurrentUser();
    TWYVConfig* config = session->GetSessionConfig();
    if (config != nullptr) session->SetCurrentUser(config->SystemUser());
  }
  struct TPop {
    TWYVLocalSessionServices* S;
    // Gives the user back on a failed open too; an exception leaving this destructor during
    // unwinding would end the process.
    ~TPop() {
      try {
        if (S != nullptr) S->PopCurrentUser();
      } catch (...) {
      }
    }
  } pop{session};
  FRoutine->Compile();
  try {
    if (FRoutine->ImplementationType() == WYV_ROUTINE_EXTERNAL) {
      FRoutine->OpenModule();
    } else {
      TWYVRoutineEvaluator* evaluator = session != nullptr ? session->SessionRoutineEvaluator() : nullptr;
      // A SQL routine needs a session with an evaluator, while an external one can open without
      // either.
      if (evaluator == nullptr) throw EWYVGeneralException(u"The session cannot run the body of a routine");
      evaluator->InitializeRoutine(*this, *FRoutine);
    }
  } catch (...) {
    try {
      FRoutine->Decompile();
    } catch (...) {
    }
    throw;
  }
}

void TWYVRoutineManager::CloseObject() {
  TWYVLocalSessionServices* session = SessionManager();
  auto logged = [&](auto&& Step) {
    try {
      Step();
    } catch (const std::exception& e) {
      if (session != nullptr) session->LogError(e, WYV_FC_CLOSE_ROUTINE);
    }
  };
  // The body is reset first, while the compiled form it belongs to still exists.
  logged([&] {
    TWYVRoutineEvaluator* evaluator = session != nullptr ? session->SessionRoutineEvaluator() : nullptr;
    if (evaluator != nullptr && FRoutine->ImplementationType() != WYV_ROUTINE_EXTERNAL)
      evaluator->ResetRoutine(*this, *FRoutine);
  });
  if (FRoutine->ImplementationType() == WYV_ROUTINE_EXTERNAL)
    logged([&] { FRoutine->CloseModule(); });
  else
    logged([&] { FRoutine->Decompile(); });
}

}  // namespace wyv
