// Test doubles for the components: a local session manager and database
// manager that log every call into a shared list, and can be told to fail.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/wyvengine.h"
#include "engine/components/wyvsession.h"
#include "engine/foundation/managers/wyvdbmgr.h"
#include "engine/foundation/managers/wyvenginesessionmgr.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/text/wyvutf8.h"

namespace wyv::comptest {

// What the fakes did, in order ("Open Default", "Login sa", ...).
struct TCallLog {
  // Entries from the session manager and from each database manager it opens are interleaved in
  // call order, because they all write through a reference to the same list.
  std::vector<std::string> Calls;
  void Add(std::string Call) { Calls.push_back(std::move(Call)); }
};

// Failures to inject: each is thrown by the named operation when set.
struct TFailures {
  // An empty function lets the operation succeed. A set one runs after the call has been logged,
  // so a failed operation still leaves its entry, and it fails the operation only by throwing: if
  // it returns, the operation goes on.
  std::function<void()> Open;
  std::function<void()> Login;
  std::function<void()> OpenDatabase;
  std::function<void()> Logout;
  std::function<void()> Commit;
  std::function<void()> Rollback;
};

class TFakeDatabaseManager : public TWYVDatabaseManager {
 public:
  // Log and Fail are kept by reference, so both must outlive the manager, and a failure set after
  // construction still takes effect.
  TFakeDatabaseManager(TCallLog& Log, TFailures& Fail) : FLog(Log), FFail(Fail) {}
  // No cursor, statement, procedure or script is provided: these four answer null, so the fake
  // serves tests of sessions and transactions, not code that reads data.
  TWYVCursor* OpenTable(std::u16string_view, std::u16string_view, bool, bool) override { return nullptr; }
  TWYVStatementManager* PrepareStatement(std::u16string_view) override { return nullptr; }
  TWYVProcedureManager* PrepareProcedure(std::u16string_view) override { return nullptr; }
  TWYVScriptManager* PrepareScript(std::u16string_view) override { return nullptr; }
  void StartTransaction(const std::vector<std::u16string>& TableNames, int32_t LockTimeout) override {
    // Logs the number of tables, not their names: two tables with a timeout of 30 give
    // "StartTransaction 2 30".
    FLog.Add("StartTransaction " + std::to_string(TableNames.size()) + " " + std::to_string(LockTimeout));
  }
  void Commit(bool Flush, bool KeepLocks) override {
    // The two flags are written as adjacent digits, Flush first: "Commit 10" is a flushing commit
    // that releases its locks.
    FLog.Add(std::string("Commit ") + (Flush ? "1" : "0") + (KeepLocks ? "1" : "0"));
    if (FFail.Commit) FFail.Commit();
  }
  void Rollback() override {
    FLog.Add("Rollback");
    if (FFail.Rollback) FFail.Rollback();
  }

 private:
  TCallLog& FLog;
  TFailures& FFail;
};

class TFakeSessionManager : public TWYVEngineSessionManager {
 public:
  TFakeSessionManager(TWYVEngineManager& Engine, TCallLog& Log, TFailures& Fail)
      : TWYVEngineSessionManager(Engine, false), FLog(Log), FFail(Fail) {}
  // Writes to the log while being destroyed, so the log must outlive the manager.
  ~TFakeSessionManager() override { FLog.Add("Free"); }

  int32_t GetCharacterSet() override { return 1; }
  std::u16string GetCurrentUserName() override { return FUser; }
  uint32_t GetTickCount() override { return 0; }
  // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFFE to 3 is 5.
  uint32_t CalcElapsedTime(uint32_t BeginTicks, uint32_t EndTicks) override { return EndTicks - BeginTicks; }
  std::u16string GetCollationName(int32_t) override { return u"ANSI"; }
  void Open(std::u16string_view ProcessName, std::u16string_view SessionName,
            std::u16string_view Description) override {
    // The process name is left out of the entry and kept in LastProcessName instead. The base Open
    // runs last, so an injected failure leaves the base class unopened.
    FLog.Add("Open " + ToUtf8(SessionName) + " " + ToUtf8(Description));
    LastProcessName = std::u16string(ProcessName);
    if (FFail.Open) FFail.Open();
    TWYVEngineSessionManager::Open(ProcessName, SessionName, Description);
  }
  void Close() override {
    FLog.Add("Close");
    TWYVEngineSessionManager::Close();
  }
  void Login(std::u16string_view UserName, std::u16string_view Password) override {
    // DoLogin works on these local strings, and the same strings are then logged and stored, so
    // the entry shows the name and password as they stand after DoLogin.
    std::u16string user(UserName), password(Password);
    bool continueLogin = true;
    DoLogin(user, password, continueLogin);
    FLog.Add("Login " + ToUtf8(user) + " " + ToUtf8(password));
    if (FFail.Login) FFail.Login();
    // Set only after the injected failure had its chance, so a failed login leaves the previous
    // user name in place.
    FUser = user;
  }
  void Logout() override {
    FLog.Add("Logout");
    // Cleared before the injected failure, so even a logout that throws leaves no current user.
    FUser.clear();
    if (FFail.Logout) FFail.Logout();
  }
  TWYVDatabaseManager* OpenDatabase(std::u16string_view DatabaseName, TWYVLockType LockType) override {
    FLog.Add("OpenDatabase " + ToUtf8(DatabaseName) + " " + std::to_string(int(LockType)));
    if (FFail.OpenDatabase) FFail.OpenDatabase();
    // The unique_ptr owns the manager until it is in FDatabases, so an Open that throws frees it
    // and adds nothing to the list.
    auto database = std::make_unique<TFakeDatabaseManager>(FLog, FFail);
    database->Open(LockType);
    // The caller gets a plain pointer that stays valid until CloseDatabase is called with it or
    // this session manager is destroyed.
    TWYVDatabaseManager* result = database.get();
    FDatabases.push_back(std::move(database));
    return result;
  }
  void CloseDatabase(TWYVDatabaseManager*& Database) override {
    FLog.Add("CloseDatabase");
    for (auto it = FDatabases.begin(); it != FDatabases.end(); ++it) {
      if (it->get() == Database) {
        FDatabases.erase(it);
        // The erase invalidates the iterator, so the loop must stop here. A pointer that is not in
        // the list erases nothing, yet is still logged and set to null.
        break;
      }
    }
    Database = nullptr;
  }
  TWYVStoreManager* OpenStore(std::u16string_view, TWYVLockType, bool) override { return nullptr; }

  std::u16string LastProcessName;

 private:
  TCallLog& FLog;
  TFailures& FFail;
  std::u16string FUser;
  std::vector<std::unique_ptr<TFakeDatabaseManager>> FDatabases;
};

// Installs the fake as the local session manager for the life of the object
// and restores the shared engine afterwards.
class TFakeLocalEngine {
 public:
  TCallLog Log;
  TFailures Fail;
  // Not owned: null until the factory first runs, then the manager created last, usable only as
  // long as its owner keeps it.
  TFakeSessionManager* Last = nullptr;

  TFakeLocalEngine() {
    // The factory captures this object and hands its Log and Fail to each manager by reference, so
    // the object must stay at its address while the factory is installed.
    TWYVSession::SetLocalSessionManagerFactory([this](TWYVEngineManager& Engine) {
      auto manager = TWYVEngineSessionManager::Create<TFakeSessionManager>(Engine, Log, Fail);
      // Taken before the move below, which leaves manager empty.
      Last = manager.get();
      return std::unique_ptr<TWYVSessionManager>(std::move(manager));
    });
  }
  ~TFakeLocalEngine() {
    // Closed in the destructor's body, while Log and Fail still exist, so that managers can go on
    // logging as the engine closes.
    DefaultEngine()->Close();
    TWYVSession::SetLocalSessionManagerFactory(nullptr);
  }
};

}  // namespace wyv::comptest
