// The database-bound dataset.
#include "engine/components/wyvdbdataset.h"

#include <utility>
#include <vector>

#include "engine/components/framework/wyvfwerrors.h"
#include "engine/components/wyvcomperror.h"
#include "engine/components/wyvdatabase.h"
#include "engine/components/wyvengine.h"
#include "engine/components/wyvparamconv.h"
#include "engine/components/wyvquery.h"
#include "engine/components/wyvsession.h"
#include "engine/foundation/managers/wyvpreparedmgr.h"
#include "engine/foundation/managers/wyvsessionmgr.h"
#include "engine/foundation/text/wyvstring.h"
#include "engine/local/storage/cursor/wyvcursor.h"

namespace wyv {

TWYVDBDataSet::TWYVDBDataSet(TComponent* AOwner) : TWYVDataSet(AOwner) {}

TWYVDBDataSet::~TWYVDBDataSet() {
  // Closing happens here because virtual calls from the base destructor would no longer reach the
  // overrides of this class, such as CloseCursor, which clears dbfOpened.
  DestroyDataSet();
  // Whatever still holds the database (a prepared statement, the provider)
  // ends with the component.
  if (FDatabase != nullptr) {
    FDatabase->UnRegisterClient(this);
    try {
      CloseDatabase(FDatabase);
    } catch (...) {
    }
    FDatabase = nullptr;
  }
  FDatabaseFlags = 0;
}

TWYVDatabaseManager* TWYVDBDataSet::DBHandle() const { return FDatabase != nullptr ? FDatabase->Handle() : nullptr; }

TWYVSession* TWYVDBDataSet::DBSession() const {
  if (FDatabase != nullptr) return FDatabase->Session();
  // An unknown session name falls back to the default session here, whereas OpenDatabase raises an
  // error for it.
  if (TWYVSession* session = DefaultEngine()->FindSession(FSessionName)) return session;
  return DefaultSession();
}

TWYVDatabase* TWYVDBDataSet::OpenDatabase() {
  return DefaultEngine()->GetSessionByName(FSessionName)->OpenDatabase(FDatabaseName);
}

void TWYVDBDataSet::CloseDatabase(TWYVDatabase* Database) {
  if (Database == nullptr) return;
  Database->Session()->CloseDatabase(Database);
}

// Works like a reference count with one bit per reason. Setting dbfPrepared takes the flags from 0
// to 2 and opens the database; adding dbfOpened makes 3. Clearing dbfOpened leaves 2 and the
// database bound; clearing dbfPrepared reaches 0 and gives it back.
bool TWYVDBDataSet::ChangeDatabaseFlag(TWYVDatabaseFlag Flag, bool Value) {
  const bool wasSet = (FDatabaseFlags & Flag) != 0;
  if (Value) {
    if (wasSet) return true;
    if (FDatabaseFlags == 0) {
      FDatabase = OpenDatabase();
      FDatabase->RegisterClient(this);
    }
    // Set after the open succeeded, so a failed OpenDatabase leaves no flag behind.
    FDatabaseFlags |= Flag;
    return false;
  }
  if (!wasSet) return false;
  // Unpreparing comes while FDatabase is still bound, as what was prepared may depend on it.
  if (FDatabaseFlags == Flag) BeforeLastFlagCleared();
  FDatabaseFlags &= ~uint32_t(Flag);
  if (FDatabaseFlags == 0 && FDatabase != nullptr) {
    // FDatabase is cleared before the calls below, so code they reach sees the dataset as unbound.
    TWYVDatabase* database = std::exchange(FDatabase, nullptr);
    database->UnRegisterClient(this);
    if (!FReleasingDatabase) CloseDatabase(database);
  }
  return true;
}

void TWYVDBDataSet::ReleaseConnection() {
  // Makes ChangeDatabaseFlag let the database go without CloseDatabase, since the database is
  // itself the one disconnecting.
  FReleasingDatabase = true;
  try {
    CloseForChange();
  } catch (...) {
  }
  // What CloseForChange left (the provider's flag, a failed close): the
  // prepared part goes before the database does.
  try {
    PrepareSwitch(false);
  } catch (...) {
  }
  if (FDatabase != nullptr) {
    std::exchange(FDatabase, nullptr)->UnRegisterClient(this);
  }
  FDatabaseFlags = 0;
  FReleasingDatabase = false;
}

void TWYVDBDataSet::BindMessageEvents(TWYVPreparedManager& Prepared, TMessageEventsAssigned Assigned) {
  TWYVSessionManager* session = DBSession()->Handle();
  Prepared.SetWantProgress(Assigned.Progress);
  // Clearing first removes a handler left by an earlier run. The new ones capture this, so
  // ClearMessageEvents must run before the dataset goes.
  session->OnProgress = nullptr;
  if (Assigned.Progress) {
    session->OnProgress = [this](int32_t PercentDone, bool& Continue) { DoProgress(PercentDone, Continue); };
  }
  Prepared.SetWantStatusMessages(Assigned.StatusMessages);
  session->OnStatusMessage = nullptr;
  if (Assigned.StatusMessages) session->OnStatusMessage = [this](std::u16string_view Text) { DoStatusMessage(Text); };
  Prepared.SetWantLogMessages(Assigned.LogMessages);
  session->OnLogMessage = nullptr;
  if (Assigned.LogMessages) session->OnLogMessage = [this](std::u16string_view Text) { DoLogMessage(Text); };
}

void TWYVDBDataSet::ClearMessageEvents() noexcept {
  try {
    TWYVSessionManager* session = DBSession()->Handle();
    session->OnProgress = nullptr;
    session->OnStatusMessage = nullptr;
    session->OnLogMessage = nullptr;
  } catch (...) {
  }
}

void TWYVDBDataSet::CloseForChange() { TDataSet::Close(); }

void TWYVDBDataSet::OpenCursor(bool InfoQuery) {
  // The flag comes first so that the database is open and bound when the base class opens the
  // cursor.
  ChangeDatabaseFlag(dbfOpened, true);
  try {
    TWYVDataSet::OpenCursor(InfoQuery);
  } catch (...) {
    // A failed open has no close step: the database is not held for it.
    ChangeDatabaseFlag(dbfOpened, false);
    throw;
  }
}

void TWYVDBDataSet::CloseCursor() {
  try {
    TWYVDataSet::CloseCursor();
  } catch (...) {
    // The hold is given back even when closing the cursor fails.
    ChangeDatabaseFlag(dbfOpened, false);
    throw;
  }
  ChangeDatabaseFlag(dbfOpened, false);
}

std::unique_ptr<TWYVCursor> TWYVDBDataSet::CreateCursorHandle() {
  // Hands over ownership, so a second call during the same open would answer nullptr.
  if (FUseExistingHandle) return std::move(FExistingCursor);
  return nullptr;
}

void TWYVDBDataSet::OpenWithCursor(std::unique_ptr<TWYVCursor> Cursor) {
  if (Cursor == nullptr) {
    ChangeDatabaseFlag(dbfOpened, false);
    return;
  }
  FUseExistingHandle = true;
  FExistingCursor = std::move(Cursor);
  try {
    TDataSet::Open();
  } catch (...) {
    // A cursor not yet taken by CreateCursorHandle is freed, and later opens no longer look for
    // one.
    FUseExistingHandle = false;
    FExistingCursor.reset();
    throw;
  }
  FUseExistingHandle = false;
  FExistingCursor.reset();
}

void TWYVDBDataSet::SetDatabaseName(std::u16string_view Value) {
  if (Loading()) {
    FDatabaseName = Value;
    return;
  }
  if (SameTextCaseInsensitive(FDatabaseName, Value)) return;
  CheckInactive();
  UnprepareForChange();
  // Reached when a flag that unpreparing did not clear still holds the database; a new name would
  // then no longer match the bound FDatabase.
  if (FDatabase != nullptr) DatabaseError(SDatabaseOpen);
  FDatabaseName = Value;
  DataEvent(dePropertyChange, 0);
}

void TWYVDBDataSet::SetSessionName(std::u16string_view Value) {
  if (FSessionName == Value) return;
  CheckInactive();
  UnprepareForChange();
  FSessionName = Value;
  DataEvent(dePropertyChange, 0);
}

bool TWYVDBDataSet::PSInTransaction() {
  // Asks through FindDatabase and sets no flag, so the question does not bind the database; none
  // found counts as no transaction.
  TWYVDatabase* database = DefaultEngine()->GetSessionByName(FSessionName)->FindDatabase(FDatabaseName);
  return database != nullptr && database->InTransaction();
}

void TWYVDBDataSet::PSStartTransaction() {
  // Held until PSEndTransaction, so the database stays bound between the two calls. If the start
  // fails, the flag is given back at once.
  ChangeDatabaseFlag(dbfProvider, true);
  try {
    FDatabase->StartTransaction(std::vector<std::u16string>{}, -1);
  } catch (...) {
    ChangeDatabaseFlag(dbfProvider, false);
    throw;
  }
}

void TWYVDBDataSet::PSEndTransaction(bool Commit) {
  try {
    if (FDatabase != nullptr) {
      if (Commit) {
        FDatabase->Commit(/*ForceFlush=*/true);
      } else {
        FDatabase->Rollback();
      }
    }
  } catch (...) {
    ChangeDatabaseFlag(dbfProvider, false);
    throw;
  }
  ChangeDatabaseFlag(dbfProvider, false);
}

int32_t TWYVDBDataSet::PSExecuteStatement(std::u16string_view SQL, TParams* Params,
                                          std::unique_ptr<TWYVQuery>* ResultSet) {
  // Inside a provider transaction the flag is already set, so held is true and putBack leaves it
  // for PSEndTransaction. Otherwise the destructor clears it on return or exception.
  const bool held = ChangeDatabaseFlag(dbfProvider, true);
  struct TPutBack {
    TWYVDBDataSet& D;
    bool Held;
    ~TPutBack() {
      if (Held) return;
      try {
        D.ChangeDatabaseFlag(dbfProvider, false);
      } catch (...) {
      }
    }
  } putBack{*this, held};
  TWYVQuery* query = nullptr;
  if (ResultSet != nullptr) {
    *ResultSet = std::make_unique<TWYVQuery>(nullptr);
    query = ResultSet->get();
  }
  if (Params != nullptr) DefaultParamTypes(*Params);
  return FDatabase->Execute(SQL, Params, query);
}

void TWYVDBDataSet::Prepare() {
  CheckInactive();
  try {
    ChangeDatabaseFlag(dbfPrepared, true);
    PrepareSwitch(true);
  } catch (...) {
    try {
      // If this was the last flag, clearing it also runs PrepareSwitch(false), which frees what
      // was half prepared. Errors are swallowed so that the first one is reported.
      ChangeDatabaseFlag(dbfPrepared, false);
    } catch (...) {
    }
    RaiseComponentError();
  }
}

void TWYVDBDataSet::UnPrepare() {
  CheckInactive();
  try {
    // Runs while the database is still held. If dbfPrepared is the last flag,
    // BeforeLastFlagCleared calls PrepareSwitch(false) again, so overrides must accept a repeated
    // call.
    PrepareSwitch(false);
    ChangeDatabaseFlag(dbfPrepared, false);
  } catch (...) {
    RaiseComponentErrorUnlessAbort();
  }
}

void TWYVDBDataSet::SetPrepared(bool Value) {
  if (Value) {
    Prepare();
  } else {
    UnPrepare();
  }
}

}  // namespace wyv
