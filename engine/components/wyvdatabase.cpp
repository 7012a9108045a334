/*
 * Ties a database component to a session and, through that session's manager, to an open engine
 * database held in FHandle; a null handle means closed. The constructor or BindSession picks the
 * session, DoConnect opens the handle, and the transaction calls work on it until DoDisconnect
 * gives it back. FInTransaction and FTransactionTables record what this component started in the
 * engine. Datasets are released before the handle, because what they prepared depends on it.
 */
#include "engine/components/wyvdatabase.h"

#include <algorithm>

#include "engine/components/wyvcatalognames.h"
#include "engine/components/wyvcomperror.h"
#include "engine/components/wyvdbdataset.h"
#include "engine/foundation/managers/wyvconfigobject.h"
#include "engine/foundation/managers/wyvdbmgr.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/managers/wyvsessionmgr.h"
#include "engine/foundation/text/wyvstring.h"

namespace wyv {

TWYVDatabase::TWYVDatabase(TComponent* AOwner) : TCustomConnection(AOwner) {
  LoadComponentsModule();
  // The choices in order: a session with an automatic name among the owner's components, the owner
  // itself if it is a session, then the default session.
  TWYVSession* session = nullptr;
  if (AOwner != nullptr) {
    // An automatic session on the same owner takes every new database component.
    for (int32_t i = 0; i < AOwner->ComponentCount() && session == nullptr; ++i) {
      auto* candidate = dynamic_cast<TWYVSession*>(AOwner->Components(i));
      if (candidate != nullptr && candidate->AutoSessionName()) session = candidate;
    }
    if (session == nullptr) session = dynamic_cast<TWYVSession*>(AOwner);
  }
  if (session == nullptr) session = DefaultSession();
  if (session != nullptr) {
    FSession = session;
    FSessionName = session->SessionName();
    FreeNotification(session);
    session->AddDatabase(this);
  }
  FKeepConnection = true;
}

TWYVDatabase::~TWYVDatabase() {
  Destroying();
  try {
    // Closing uses FSession, so it comes before the session is let go, and no exception may leave
    // the destructor.
    Close();
  } catch (...) {
  }
  // A dataset still registered (the database was not connected) must not
  // keep a pointer to it.
  ReleaseDataSets();
  if (FSession != nullptr) {
    FSession->RemoveDatabase(this);
    FSession = nullptr;
  }
}

void TWYVDatabase::Notification(TComponent* AComponent, TOperation Operation) {
  TCustomConnection::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FSession) {
    try {
      Close();
    } catch (...) {
    }
    // The name is kept when the session is the default one. The test compares FSession, so it must
    // precede the reset.
    if (FSession != DefaultSession()) FSessionName.clear();
    FSession = nullptr;
  }
}

void TWYVDatabase::Loaded() {
  const bool connect = StreamedConnected();
  // When a connection was streamed, binding is left to DoConnect, which also connects the session.
  if (!connect) BindSession(false);
  TCustomConnection::Loaded();
}

void TWYVDatabase::CheckInactive() const {
  if (FHandle != nullptr) DatabaseError(SDatabaseOpen);
}

void TWYVDatabase::CheckActive() const {
  if (FHandle == nullptr) DatabaseError(SDatabaseClosed);
}

// Makes FSession match FSessionName. Required is for connecting: it looks the name up with
// GetSessionByName and also connects the session, while false only finds and registers.
void TWYVDatabase::BindSession(bool Required) {
  // 1.
  if (IsDestroying()) {
    if (FSession != nullptr) FSession->RemoveDatabase(this);
    FSession = nullptr;
    return;
  }
  // 2.
  TWYVEngine* engine = DefaultEngine();
  TWYVSession* session = Required ? engine->GetSessionByName(FSessionName) : engine->FindSession(FSessionName);
  // 3.
  if (session != FSession) {
    if (FSession != nullptr) {
      FSession->RemoveDatabase(this);
      RemoveFreeNotification(FSession);
    }
    FSession = session;
    if (FSession != nullptr) {
      FreeNotification(FSession);
      FSession->AddDatabase(this);
    }
  }
  // 4.
  try {
    // Checked after the switch because ValidateName searches FSession. A clash clears the name but
    // leaves the new session in place.
    ValidateName(FDatabaseName);
  } catch (...) {
    FDatabaseName.clear();
    throw;
  }
  // 5.
  if (Required && FSession != nullptr) FSession->SetConnected(true);
}

void TWYVDatabase::DoConnect() {
  if (FHandle != nullptr) return;
  if (FDatabaseName.empty()) DatabaseError(SDatabaseNameMissing);
  BindSession(true);
  FSession->SetConnected(true);
  try {
    FHandle = FSession->SessionManager()->OpenDatabase(FDatabase, ltShared);
  } catch (...) {
    RaiseComponentError();
  }
}

void TWYVDatabase::DoDisconnect() {
  if (FHandle == nullptr) return;
  // The destructor runs on each way out from here, early return and exception included, but after
  // the code below has read FInTransaction.
  struct TReset {
    TWYVDatabase& D;
    ~TReset() {
      D.FUseCount = 0;
      D.FInTransaction = false;
      D.FTransactionTables.clear();
    }
  } reset{*this};
  // Datasets that still hold the database (prepared, or in a provider
  // transaction) let it go here: what they prepared belongs to the manager
  // released below.
  ReleaseDataSets();
  // Releasing datasets calls into them, and that may already have closed the handle.
  if (FHandle == nullptr) return;
  // A transaction this component started ends with it: the engine's
  // database may stay open for other components of the session, which
  // would otherwise inherit a transaction nobody reports.
  if (FInTransaction) {
    try {
      FHandle->Rollback();
    } catch (...) {
    }
  }
  try {
    TWYVSessionManager* manager = FSession != nullptr ? FSession->SessionManager() : nullptr;
    // FHandle is cleared before the call, so the component counts as closed even when
    // CloseDatabase throws.
    TWYVDatabaseManager* handle = FHandle;
    FHandle = nullptr;
    if (manager != nullptr) manager->CloseDatabase(handle);
  } catch (...) {
    RaiseComponentErrorUnlessAbort();
  }
}

TWYVDBDataSet* TWYVDatabase::GetDataSet(int32_t Index) const {
  if (Index < 0 || Index >= DataSetCount()) return nullptr;
  return dynamic_cast<TWYVDBDataSet*>(DataSets(Index));
}

void TWYVDatabase::CloseDataSets() {
  // Runs backwards and tests the index again, since closing one dataset may remove others. If
  // closing index 2 of 3 leaves one dataset, index 1 is skipped and 0 is still closed.
  for (int32_t i = DataSetCount() - 1; i >= 0; --i) {
    if (i < DataSetCount()) DataSets(i)->Close();
  }
}

void TWYVDatabase::ReleaseDataSets() noexcept {
  for (int32_t i = DataSetCount() - 1; i >= 0; --i) {
    if (i >= DataSetCount()) continue;
    // One failure must not keep the other datasets from being released.
    try {
      DataSets(i)->ReleaseConnection();
    } catch (...) {
    }
  }
}

void TWYVDatabase::ValidateName(std::u16string_view Name) {
  if (Name.empty() || FSession == nullptr) return;
  TWYVDatabase* other = FSession->FindDatabase(Name);
  if (other == nullptr || other == this) return;
  // An unused temporary component gives up the name and is deleted, so pointers to it end here;
  // one that is permanent or in use raises.
  if (!other->Temporary() || other->UseCount() > 0) DatabaseErrorFmt(SDuplicateDatabaseName, {Name});
  delete other;
}

void TWYVDatabase::SetDatabaseName(std::u16string_view Value) {
  if (Loading()) {
    FDatabaseName = Value;
    return;
  }
  // Ignores case, so going from "Sales" to "SALES" keeps the old spelling.
  if (SameTextCaseInsensitive(FDatabaseName, Value)) return;
  CheckInactive();
  ValidateName(Value);
  FDatabaseName = Value;
}

void TWYVDatabase::SetDatabase(std::u16string_view Value) {
  if (SameTextCaseInsensitive(FDatabase, Value)) return;
  CheckInactive();
  FDatabase = Value;
}

void TWYVDatabase::SetKeepConnection(bool Value) {
  FKeepConnection = Value;
  if (!Value && FUseCount == 0) Close();
}

void TWYVDatabase::SetSessionName(std::u16string_view Value) {
  if (Loading()) {
    FSessionName = Value;
    return;
  }
  // Session names compare exactly here, unlike database names above.
  if (FSessionName == Value) return;
  CheckInactive();
  FSessionName = Value;
  BindSession(false);
}

// ---- Transactions ------------------------------------------------------------------

void TWYVDatabase::StartTransaction(const std::vector<std::u16string>& Tables, int32_t Timeout) {
  CheckActive();
  if (FInTransaction) DatabaseErrorFmt(SInTransaction, {FDatabaseName});
  try {
    FHandle->StartTransaction(Tables, Timeout);
  } catch (...) {
    RaiseComponentError();
  }
  // Recorded only after the engine accepted the start. An empty list stands for the whole database
  // in TableInTransaction.
  FTransactionTables = Tables;
  FInTransaction = true;
}

void TWYVDatabase::StartTransaction(const std::vector<Variant>& Tables, int32_t Timeout) {
  std::vector<std::u16string> names;
  names.reserve(Tables.size());
  // The whole list is converted first, so a bad item raises before a transaction starts. The index
  // in the message counts from 0.
  for (size_t i = 0; i < Tables.size(); ++i) {
    const Variant& item = Tables[i];
    if (item.Is<std::u16string>()) {
      names.push_back(item.Get<std::u16string>());
    } else if (item.Is<std::string>()) {
      const std::string& text = item.Get<std::string>();
      names.emplace_back(text.begin(), text.end());
    } else {
      DatabaseErrorFmt(SInvalidTransactionTableName, {IntegerToString(int32_t(i))});
    }
  }
  StartTransaction(names, Timeout);
}

void TWYVDatabase::Commit(bool ForceFlush) {
  CheckActive();
  if (!FInTransaction) DatabaseErrorFmt(SNotInTransaction, {FDatabaseName});
  try {
    FHandle->Commit(ForceFlush, false);
  } catch (...) {
    // If this raises, FInTransaction stays set, so Rollback can still be called.
    RaiseComponentErrorUnlessAbort();
  }
  FInTransaction = false;
  FTransactionTables.clear();
}

void TWYVDatabase::Rollback() {
  CheckActive();
  if (!FInTransaction) DatabaseErrorFmt(SNotInTransaction, {FDatabaseName});
  try {
    FHandle->Rollback();
  } catch (...) {
    // If this raises, the flag stays set and DoDisconnect tries the rollback again.
    RaiseComponentErrorUnlessAbort();
  }
  FInTransaction = false;
  FTransactionTables.clear();
}

bool TWYVDatabase::TableInTransaction(std::u16string_view TableName) {
  CheckActive();
  if (!FInTransaction) return false;
  if (FTransactionTables.empty()) {
    // A whole-database transaction covers every table the database has.
    std::vector<std::u16string> tables;
    try {
      AppendCatalogNames(*FHandle, u"SELECT * FROM Information.Tables", tables);
    } catch (...) {
      // A catalog that cannot be read counts as the table not being covered.
      return false;
    }
    return std::any_of(tables.begin(), tables.end(),
                       [&](const std::u16string& Name) { return SameTextCaseInsensitive(Name, TableName); });
  }
  return std::any_of(FTransactionTables.begin(), FTransactionTables.end(),
                     [&](const std::u16string& Name) { return SameTextCaseInsensitive(Name, TableName); });
}

}  // namespace wyv
