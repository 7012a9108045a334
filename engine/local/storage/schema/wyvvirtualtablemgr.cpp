// Row operations and triggers of tables and views (see wyvvirtualtablemgr.h).
#include "engine/local/storage/schema/wyvvirtualtablemgr.h"

#include <exception>
#include <string>

#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/catalog/schema/wyvcolumns.h"
#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/config/wyvprivilege.h"
#include "engine/catalog/schema/wyvtrigger.h"
#include "engine/catalog/schema/wyvvirtualtable.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/local/storage/services/wyvevaluatorcontext.h"
#include "engine/local/storage/services/wyvlocalsessionservices.h"
#include "engine/local/storage/rows/wyvrowvalue.h"
#include "engine/local/storage/rows/wyvrowvalues.h"
#include "engine/local/storage/services/wyvtriggerevaluator.h"

namespace wyv {

// Runs inserts, updates and deletes on a table or view with the triggers around them. Update and
// Delete see to the row lock and go through RunRowChange, which keeps the old row for the
// triggers, to RunOperation, which fires the BEFORE triggers, calls the write (DoInsert, DoUpdate
// or DoDelete) and fires the AFTER triggers, or the ERROR triggers on a failure. Insert has no old
// row and calls RunOperation directly. FTriggerState belongs to the innermost running change, and
// FTriggerStates keeps those of the changes around it.
TWYVVirtualTableManager::TWYVVirtualTableManager(TWYVLocalDatabaseServices* OwnerDatabaseManager,
                                                 TWYVVirtualTable* VirtualTableToManage)
    : TWYVSchemaObjectManager(OwnerDatabaseManager, VirtualTableToManage), FVirtualTable(VirtualTableToManage) {
  Context().CurrentTable = VirtualTableToManage;
}

TWYVVirtualTableManager::~TWYVVirtualTableManager() = default;

bool TWYVVirtualTableManager::GetLoadingUpdates() { return Context().LoadingUpdates; }

// --- Trigger states -----------------------------------------------------------------

bool TWYVVirtualTableManager::HasTriggers() const {
  // Counts the triggers of all events, so a table with only an INSERT trigger also gets trigger
  // states for its updates and deletes.
  return FVirtualTable->Triggers() != nullptr && FVirtualTable->Triggers()->Count() > 0;
}

void TWYVVirtualTableManager::CreateTriggerStates() {
  // Can be called repeatedly: an existing stack is kept with the states saved on it.
  if (!FTriggerStates) FTriggerStates = std::make_unique<TWYVObjectStack<TWYVTriggerState>>();
}

void TWYVVirtualTableManager::FreeTriggerStates() {
  FTriggerState.reset();
  FTriggerStates.reset();
}

// The new state is built and initialized before anything is moved, so a failure there leaves the
// current state as it was. The outermost change pushes a null. With a second change nested in it,
// the stack holds null and the first state, and FTriggerState is the second; two pops bring back
// the first state and then null.
void TWYVVirtualTableManager::PushTriggerState(int32_t ExistingRowNumber) {
  if (!HasTriggers()) return;
  CreateTriggerStates();
  auto state = std::make_unique<TWYVTriggerState>(*this);
  state->Initialize(ExistingRowNumber);
  FTriggerStates->Push(std::move(FTriggerState));
  FTriggerState = std::move(state);
}

// Tests HasTriggers as the push does, so on a table without triggers neither call of the pair does
// anything.
void TWYVVirtualTableManager::PopTriggerState() {
  if (!HasTriggers() || !FTriggerStates) return;
  FTriggerState = FTriggerStates->Pop();
}

// --- Checks and errors ----------------------------------------------------------------

void TWYVVirtualTableManager::CheckReadOnly(std::u16string_view OperationText) {
  // A system object marked read-only passes here; the privilege check that follows in Insert,
  // Update and Delete still applies to it.
  if (FVirtualTable->ReadOnly() && !FVirtualTable->SystemObject()) RaiseReadOnlyError(OperationText);
}

void TWYVVirtualTableManager::RaiseReadOnlyError(std::u16string_view Text) {
  RaiseError(WYV_ERR_READ_ONLY, SReadOnlyError, {FVirtualTable->GetTypeName(), FVirtualTable->GetName(), Text});
}

void TWYVVirtualTableManager::RaiseRowLockError() {
  RaiseError(WYV_ERR_ROW_LOCK, SRowLockError, {FVirtualTable->GetTypeName(), FVirtualTable->GetName()});
}

void TWYVVirtualTableManager::RaiseRowUnlockError() {
  RaiseError(WYV_ERR_ROW_UNLOCK, SRowUnlockError, {FVirtualTable->GetTypeName(), FVirtualTable->GetName()});
}

void TWYVVirtualTableManager::RaiseRowDeletedError() {
  RaiseError(WYV_ERR_ROW_DELETED, SRowDeletedError, {FVirtualTable->GetTypeName(), FVirtualTable->GetName()});
}

void TWYVVirtualTableManager::RaiseRowModifiedError() {
  RaiseError(WYV_ERR_ROW_MODIFIED, SRowModifiedError, {FVirtualTable->GetTypeName(), FVirtualTable->GetName()});
}

void TWYVVirtualTableManager::RaiseRowNotVisibleError() {
  RaiseError(WYV_ERR_ROW_NOT_VISIBLE, SRowNotVisibleError, {FVirtualTable->GetTypeName(), FVirtualTable->GetName()});
}

// --- Preparing triggers ----------------------------------------------------------------

void TWYVVirtualTableManager::InitializeTriggers() {
  if (!HasTriggers() || FVirtualTable->Maintenance() || Evaluator() == nullptr) return;
  TWYVTriggers* triggers = FVirtualTable->Triggers();
  // Disabled triggers are prepared too, since Enabled is tested only when a trigger fires.
  for (int32_t i = 0; i < triggers->Count(); ++i) Evaluator()->InitializeTrigger(*this, *triggers->GetTrigger(i));
}

void TWYVVirtualTableManager::ResetTriggers() {
  if (!HasTriggers() || FVirtualTable->Maintenance() || Evaluator() == nullptr) return;
  TWYVTriggers* triggers = FVirtualTable->Triggers();
  for (int32_t i = 0; i < triggers->Count(); ++i) Evaluator()->ResetTrigger(*this, *triggers->GetTrigger(i));
}

// --- Firing -------------------------------------------------------------------------------

template <typename F>
void TWYVVirtualTableManager::AsSystemUser(F&& Body) {
  TWYVLocalSessionServices* session = SessionManager();
  TWYVConfig* config = session != nullptr ? session->GetSessionConfig() : nullptr;
  if (session == nullptr) {
    Body();
    return;
  }
  // The push comes before the change of user, so the pop brings back the caller's user, also when
  // a trigger throws out of Body.
  session->PushCurrentUser();
  struct TPop {
    TWYVLocalSessionServices* S;
    ~TPop() { S->PopCurrentUser(); }
  } pop{session};
  if (config != nullptr) session->SetCurrentUser(config->SystemUser());
  Body();
}

// Decides whether an update touched a column that the trigger names; one is enough. A column
// counts when its changed flag is set and its value differs from the old row: 5 written over 5
// compares as 0 and does not count, 5 changed to 7 does. Named columns that the row does not have
// are passed over.
bool TWYVVirtualTableManager::TriggerColumnsChanged(TWYVTrigger& Trigger, TWYVRowValues* NewRowValues,
                                                    TWYVRowValues* OldRowValues) {
  // An ERROR trigger with a column list is therefore skipped when an update fails.
  if (Trigger.ActionTime() == WYV_TRIGGER_ERROR) return false;
  if (NewRowValues == nullptr) return false;
  // AFTER triggers run once the write has completed and go by LastModified; BEFORE triggers go by
  // Modified.
  const bool after = Trigger.ActionTime() == WYV_TRIGGER_AFTER;
  TWYVColumns& columns = NewRowValues->Columns();
  TWYVTriggerColumns* triggerColumns = Trigger.TriggerColumns();
  for (int32_t i = 0; i < triggerColumns->Count(); ++i) {
    TWYVColumn* column = triggerColumns->GetTriggerColumn(i)->GetColumn();
    int32_t index = -1;
    for (int32_t c = 0; c < columns.Count(); ++c)
      if (columns.GetColumn(c) == column) index = c;
    if (index < 0) continue;
    TWYVRowValue* value = NewRowValues->RowValue(index);
    if (!(after ? value->LastModified() : value->Modified())) continue;
    // Without an old row to compare with, a changed flag is all there is.
    if (OldRowValues == nullptr) return true;
    TWYVRowValue* old = OldRowValues->RowValue(index);
    if (value->Compare(*old, 0, false, value->Collation()) != 0) return true;
  }
  return false;
}

bool TWYVVirtualTableManager::FireTrigger(TWYVTrigger& Trigger, int32_t Operation, bool& Aborted, bool& Retry,
                                          const EWYVException* Exception, TWYVRowValues* NewRowValues,
                                          TWYVRowValues* OldRowValues) {
  // Cleared first, so a skipped trigger reports neither an abort nor a retry. This also wipes the
  // answer of the trigger before it, which is why the loops that call this method must stop as
  // soon as a flag is set.
  Aborted = false;
  Retry = false;
  if (!Trigger.Enabled()) return false;
  // A trigger without a column list fires on any update.
  if (Operation == WYV_ROW_OPERATION_UPDATE && Trigger.TriggerColumns() != nullptr &&
      Trigger.TriggerColumns()->Count() > 0 && !TriggerColumnsChanged(Trigger, NewRowValues, OldRowValues))
    return false;
  if (Evaluator() == nullptr) return false;
  try {
    return Evaluator()->ExecuteTrigger(*this, Trigger, Operation, Exception, NewRowValues, OldRowValues, Aborted,
                                       Retry);
  } catch (const std::exception& e) {
    if (TWYVLocalSessionServices* session = SessionManager()) {
      // A failure to log is dropped, so that the trigger's own exception is the one passed on.
      try {
        session->LogError(e, WYV_FC_EXECUTE_TRIGGER);
      } catch (...) {
      }
    }
    throw;
  }
}

TWYVReferencedTriggers* TWYVVirtualTableManager::TriggerList(int32_t ActionTime, int32_t Kind) {
  // Kind is the index into this array, so its order must agree with the kind constants: 0 gives
  // the insert triggers, 3 those for loaded updates. Any other number answers null, which the
  // callers treat as no triggers.
  static constexpr int32_t ActionTypes[] = {WYV_TRIGGER_INSERT, WYV_TRIGGER_UPDATE, WYV_TRIGGER_DELETE,
                                            WYV_TRIGGER_LOAD_UPDATE};
  if (Kind < 0 || Kind > 3 || FVirtualTable->Triggers() == nullptr) return nullptr;
  return FVirtualTable->Triggers()->EventTriggers(ActionTime, ActionTypes[Kind]);
}

// RunOperation asks this before it fires, so an event without triggers costs no change of user.
bool TWYVVirtualTableManager::ListHasTriggers(int32_t ActionTime, int32_t Kind) {
  TWYVReferencedTriggers* list = HasTriggers() ? TriggerList(ActionTime, Kind) : nullptr;
  return list != nullptr && list->Count() > 0;
}

void TWYVVirtualTableManager::FireTriggerList(TWYVReferencedTriggers* List, TWYVRowValues* OldRowValues,
                                              TWYVRowValues* NewRowValues, bool& Aborted, int32_t Operation) {
  Aborted = false;
  if (List == nullptr) return;
  AsSystemUser([&] {
    for (int32_t i = 0; i < List->Count(); ++i) {
      // A retry asked by a BEFORE or AFTER trigger ends in this local and has no effect;
      // RunOperation takes one only from ERROR triggers.
      bool retry = false;
      FireTrigger(*List->GetTrigger(i), Operation, Aborted, retry, nullptr, NewRowValues, OldRowValues);
      if (Aborted) break;
    }
  });
}

void TWYVVirtualTableManager::FireBeforeTriggers(TWYVRowValues* OldRowValues, TWYVRowValues* NewRowValues,
                                                 bool& Aborted, int32_t Operation, int32_t Kind) {
  FireTriggerList(TriggerList(WYV_TRIGGER_BEFORE, Kind), OldRowValues, NewRowValues, Aborted, Operation);
}

void TWYVVirtualTableManager::FireAfterTriggers(TWYVRowValues* OldRowValues, TWYVRowValues* NewRowValues,
                                                bool& Aborted, int32_t Operation, int32_t Kind) {
  FireTriggerList(TriggerList(WYV_TRIGGER_AFTER, Kind), OldRowValues, NewRowValues, Aborted, Operation);
}

// Answers whether at least one trigger ran, which RunOperation takes to mean that the error has
// been handled. The first trigger that sets Retry or Aborted ends the loop, so those after it do
// not run for this exception.
bool TWYVVirtualTableManager::FireErrorTriggers(const EWYVException& Exception, TWYVRowValues* OldRowValues,
                                                bool& Aborted, bool& Retry, int32_t Operation, int32_t Kind,
                                                TWYVRowValues* NewRowValues) {
  Aborted = false;
  Retry = false;
  bool ran = false;
  TWYVReferencedTriggers* list = TriggerList(WYV_TRIGGER_ERROR, Kind);
  if (list == nullptr) return false;
  AsSystemUser([&] {
    for (int32_t i = 0; i < list->Count(); ++i) {
      if (FireTrigger(*list->GetTrigger(i), Operation, Aborted, Retry, &Exception, NewRowValues, OldRowValues))
        ran = true;
      if (Retry || Aborted) break;
    }
  });
  return ran;
}

// --- Row operations ------------------------------------------------------------------------

template <typename W>
bool TWYVVirtualTableManager::RunOperation(int32_t Operation, int32_t Kind, TWYVRowValues* OldRowValues,
                                           TWYVRowValues* NewRowValues, W&& Write) {
  // Becomes true when Write completes and stays so, even if an AFTER trigger aborts or its failure
  // is handled. An abort by a BEFORE trigger, or a failed write that an ERROR trigger handles
  // without a retry, gives false and no exception.
  bool result = false;
  // Once the write has completed it is never repeated: a retry asked after
  // a failing AFTER trigger runs the AFTER triggers again only.
  bool written = false;
  bool retry = false;
  // If Write fails and an ERROR trigger asks for a retry, the second pass fires the BEFORE
  // triggers again and then calls Write again. If that succeeds, the AFTER triggers follow and the
  // loop ends with true. The number of passes has no limit here; the ERROR triggers decide it.
  do {
    retry = false;
    bool aborted = false;
    try {
      if (!written) {
        if (ListHasTriggers(WYV_TRIGGER_BEFORE, Kind)) {
          FireBeforeTriggers(OldRowValues, NewRowValues, aborted, Operation, Kind);
          if (aborted) break;
        }
        Write();
        result = true;
        written = true;
      }
      if (ListHasTriggers(WYV_TRIGGER_AFTER, Kind)) {
        FireAfterTriggers(OldRowValues, NewRowValues, aborted, Operation, Kind);
        if (aborted) break;
      }
    } catch (const EWYVException& e) {
      // The exception is swallowed only if an ERROR trigger really ran; with none defined, or all
      // of them skipped, it goes on to the caller. Exceptions of types other than EWYVException
      // are not caught here and fire no ERROR triggers.
      if (!ListHasTriggers(WYV_TRIGGER_ERROR, Kind)) throw;
      if (!FireErrorTriggers(e, OldRowValues, aborted, retry, Operation, Kind, NewRowValues)) throw;
      // An abort wins over a retry asked at the same time.
      if (aborted) break;
    }
  } while (retry);
  return result;
}

bool TWYVVirtualTableManager::Insert(TWYVRowValues& NewRowValues, int32_t& NewRowNumber, int32_t& NewRowVersion,
                                     int32_t& NewRowUpdateCounter, bool KeepRowID) {
  CheckReadOnly(u"INSERT");
  CheckPrivilege(prInsert, u"INSERT");
  // There is no existing row to lock or to show as the old one, so no trigger state is pushed and
  // the triggers get null for the old row.
  return RunOperation(WYV_ROW_OPERATION_INSERT, WYV_TRIGGER_KIND_INSERT, nullptr, &NewRowValues, [&] {
    DoInsert(NewRowValues, NewRowNumber, NewRowVersion, NewRowUpdateCounter, KeepRowID);
  });
}

template <typename W>
bool TWYVVirtualTableManager::RunRowChange(bool Locked, int32_t RowNumber, int32_t Operation, int32_t Kind,
                                           TWYVRowValues* NewRowValues, W&& Write) {
  // Undoes the set-up on every way out, exceptions included. The lock goes last, so the row stays
  // locked while the AFTER triggers run. Unlock errors are dropped because they must not leave the
  // destructor.
  struct TEnd {
    TWYVVirtualTableManager& M;
    bool Locked;
    int32_t Row;
    bool Pushed = false;
    ~TEnd() {
      if (Pushed) M.PopTriggerState();
      if (Locked) {
        try {
          M.Unlock(Row);
        } catch (...) {
        }
      }
    }
  } end{*this, Locked, RowNumber};
  // If this throws, `end` already exists and releases the lock, while Pushed is still false, so a
  // state that was not pushed is not popped.
  PushTriggerState(RowNumber);
  end.Pushed = true;
  // Null when the table has no triggers. A trigger that changes another row through this manager
  // moves the unique_ptr to the stack but not the state it owns, so the pointer holds until the
  // pop.
  TWYVRowValues* old = FTriggerState ? &FTriggerState->OldRowValues() : nullptr;
  return RunOperation(Operation, Kind, old, NewRowValues, std::forward<W>(Write));
}

bool TWYVVirtualTableManager::Update(void* ExistingRowOwner, TWYVRowValues& ExistingRowValues,
                                     int32_t& ExistingRowUpdateCounter, int32_t ExistingRowVersion,
                                     int32_t ExistingRowNumber) {
  // When UpdateInGroup returns true it has dealt with the whole update, and `updated` is the
  // answer.
  bool updated = false;
  if (UpdateInGroup(ExistingRowValues, ExistingRowUpdateCounter, ExistingRowVersion, ExistingRowNumber, updated))
    return updated;
  CheckReadOnly(u"UPDATE");
  CheckPrivilege(prUpdate, u"UPDATE");
  // With no column changed the update ends here, before any lock or trigger.
  if (!ExistingRowValues.Modified()) return false;
  TWYVLocalSessionServices* session = SessionManager();
  const TWYVRowLockProtocol protocol = session != nullptr ? session->SessionRowLockProtocol() : rpPessimistic;
  // Only the optimistic branch locks here, so only then does RunRowChange have a lock to release;
  // the other branch just refreshes the row. Without a session the protocol counts as pessimistic.
  // Either step comes before RunRowChange sets up the old row, so the triggers are given the row
  // as it stands after the refresh.
  bool locked = false;
  if (protocol == rpOptimistic)
    locked = LockAndRefresh(ExistingRowOwner, ExistingRowNumber, /*KeepForTransaction=*/true, /*DetectChanges=*/false,
                            /*IgnoreChanges=*/false, ExistingRowUpdateCounter, ExistingRowVersion);
  else
    Refresh(ExistingRowNumber, ExistingRowVersion, /*DetectChanges=*/false, /*IgnoreChanges=*/false,
            ExistingRowUpdateCounter);
  return RunRowChange(locked, ExistingRowNumber, WYV_ROW_OPERATION_UPDATE, WYV_TRIGGER_KIND_UPDATE,
                      &ExistingRowValues, [&] {
                        DoUpdate(ExistingRowValues, ExistingRowNumber, ExistingRowUpdateCounter,
                                 ExistingRowVersion);
                      });
}

bool TWYVVirtualTableManager::Delete(void* ExistingRowOwner, TWYVRowValues& ExistingRowValues,
                                     int32_t& ExistingRowUpdateCounter, int32_t ExistingRowVersion,
                                     int32_t ExistingRowNumber) {
  // Unlike Update, a delete does not look at the session's lock protocol, and it asks for changes
  // to be detected. When KeepDeletedRowLocked answers true, the && stops there: LockAndRefresh is
  // not called and `locked` is false, so RunRowChange leaves the row's lock alone.
  CheckReadOnly(u"DELETE");
  CheckPrivilege(prDelete, u"DELETE");
  // A walked row kept locked for the transaction has no lock to release.
  const bool locked =
      !KeepDeletedRowLocked(ExistingRowNumber, ExistingRowUpdateCounter, ExistingRowVersion) &&
      LockAndRefresh(ExistingRowOwner, ExistingRowNumber, /*KeepForTransaction=*/true, /*DetectChanges=*/true,
                     /*IgnoreChanges=*/false, ExistingRowUpdateCounter, ExistingRowVersion);
  // The triggers get null for the new row and take the old one from the trigger state;
  // ExistingRowValues goes only to DoDelete.
  return RunRowChange(locked, ExistingRowNumber, WYV_ROW_OPERATION_DELETE, WYV_TRIGGER_KIND_DELETE, nullptr,
                      [&] {
                        DoDelete(ExistingRowValues, ExistingRowNumber, ExistingRowUpdateCounter,
                                 ExistingRowVersion);
                      });
}

}  // namespace wyv
