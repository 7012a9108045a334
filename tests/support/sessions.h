// Helpers of the local session tests: an engine, a session whose lock
// retries do not sleep, a fake database manager that records what the
// session asks of it, and reading the event log back.
// Shared by the managers and server tests (tests/support/: the helpers more
// than one test folder uses).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/config/wyvdatabase.h"
#include "engine/catalog/config/wyvuser.h"
#include "engine/catalog/config/wyvconfigobjects.h"
#include "engine/foundation/managers/wyvdbmgr.h"
#include "engine/foundation/managers/wyvenginemgr.h"
#include "engine/foundation/managers/wyvenginesettings.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/managers/wyvlogevent.h"
#include "engine/local/managers/wyvlocalsession.h"
#include "tests/support/errors.h"

namespace wyv::testsession {

inline constexpr char16_t AdminName[] = u"Administrator";
inline constexpr char16_t AdminPassword[] = u"STBWhistle";
inline constexpr char16_t ProcessName[] = u"testhost:42";

// A lock manager that retries without sleeping.
class QuickLockManager : public TWYVConfigLockManager {
 public:
  using TWYVConfigLockManager::TWYVConfigLockManager;
  void BackoffSleep(int32_t /*Milliseconds*/) override {}
};

// A database manager that records the session's calls.
class FakeDatabaseManager : public TWYVDatabaseManager {
 public:
  FakeDatabaseManager(std::u16string Name, bool CreateSchemaInformation, std::vector<std::u16string>* Journal)
      : FName(std::move(Name)), FCreateSchemaInformation(CreateSchemaInformation), FJournal(Journal) {}
  ~FakeDatabaseManager() override { FJournal->push_back(u"free " + FName); }
  bool CreateSchemaInformation() const { return FCreateSchemaInformation; }
  void Open(TWYVLockType LockType) override {
    FJournal->push_back(u"open " + FName + (LockType == ltShared ? u" shared" : u" other"));
    TWYVDatabaseManager::Open(LockType);
  }
  void Close(bool ForceClose) override {
    FJournal->push_back(u"close " + FName + (ForceClose ? u" force" : u""));
    TWYVDatabaseManager::Close(ForceClose);
  }
  TWYVCursor* OpenTable(std::u16string_view, std::u16string_view, bool, bool) override { return nullptr; }
  TWYVStatementManager* PrepareStatement(std::u16string_view) override { return nullptr; }
  TWYVProcedureManager* PrepareProcedure(std::u16string_view) override { return nullptr; }
  TWYVScriptManager* PrepareScript(std::u16string_view) override { return nullptr; }
  void StartTransaction(const std::vector<std::u16string>&, int32_t) override {}
  void Commit(bool, bool) override {}
  void Rollback() override {}

 private:
  std::u16string FName;
  bool FCreateSchemaInformation;
  std::vector<std::u16string>* FJournal;
};

class FakeCachedUpdates : public TWYVLocalCachedUpdates {
 public:
  explicit FakeCachedUpdates(std::vector<std::u16string>* Journal) : FJournal(Journal) {}
  void Close() override { FJournal->push_back(u"close cached updates"); }

 private:
  std::vector<std::u16string>* FJournal;
};

// The session under test: quick lock retries, optional fake managers, an
// optional failure of a close step, and the protected hooks made reachable.
class TestSession : public TWYVLocalSessionManager {
 public:
  TestSession(TWYVEngineManager& Engine, bool CreateConfigInformation = true)
      : TWYVLocalSessionManager(Engine, CreateConfigInformation, false) {}
  ~TestSession() override {
    // Close while this class's overrides still answer.
    try {
      Close();
    } catch (...) {
    }
  }
  bool MakeDatabaseManagers = false;
  // The session's own local database managers instead of none or fakes.
  bool RealDatabaseManagers = false;
  bool MakeCachedUpdates = false;
  // The session's own cached-updates manager (a real cache session).
  bool RealCachedUpdates = false;
  bool FailDropConfigTables = false;
  bool FailCreateCollations = false;
  bool FailCreateLockManager = false;
  bool FailCreateConfigTables = false;
  // The session's own Configuration tables instead of only journal lines.
  bool RealConfigTables = false;
  // Naming a collation in a metadata table fails with error 202 (a fill
  // that fails half-way).
  bool FailInformationCollationName = false;
  std::u16string GetInformationCollationName(int32_t ID) override {
    if (FailInformationCollationName) throw EWYVException(202, u"An error occurred with the module Coll (missing)");
    return TWYVLocalSessionManager::GetInformationCollationName(ID);
  }
  std::vector<std::u16string> Journal;
  // The makers of view query managers the session hands to its views (the
  // session's own unless a test sets others).
  TWYVViewQueryFactory* ViewQueries = nullptr;
  TWYVViewQueryFactory* SessionViewQueryFactory() override {
    return ViewQueries != nullptr ? ViewQueries : TWYVLocalSessionManager::SessionViewQueryFactory();
  }
  // Every status message sent, with its user-status flag.
  std::vector<std::pair<std::u16string, bool>> Statuses;
  void StatusMessage(std::u16string_view Msg, bool UserStatus) override {
    Statuses.emplace_back(std::u16string(Msg), UserStatus);
    TWYVLocalSessionManager::StatusMessage(Msg, UserStatus);
  }
  // Every report is kept above, heard or not.
  bool StatusMessagesHeard() const override { return true; }

 protected:
  std::unique_ptr<TWYVConfigLockManager> CreateLockManager() override {
    if (FailCreateLockManager) throw EWYVException(202, u"An error occurred with the module Lock (missing)");
    return std::make_unique<QuickLockManager>(Config(), this, ConfigFileManager());
  }
  std::unique_ptr<TWYVDatabaseManager> CreateDatabaseManager(TWYVDatabaseContainer* Database,
                                                             bool CreateSchemaInformation) override {
    if (RealDatabaseManagers) return TWYVLocalSessionManager::CreateDatabaseManager(Database, CreateSchemaInformation);
    if (!MakeDatabaseManagers) return nullptr;
    Journal.push_back(u"create " + Database->GetName());
    return std::make_unique<FakeDatabaseManager>(Database->GetName(), CreateSchemaInformation, &Journal);
  }
  std::unique_ptr<TWYVLocalCachedUpdates> CreateCachedUpdatesManager() override {
    if (RealCachedUpdates) return TWYVLocalSessionManager::CreateCachedUpdatesManager();
    if (!MakeCachedUpdates) return nullptr;
    Journal.push_back(u"create cached updates");
    return std::make_unique<FakeCachedUpdates>(&Journal);
  }
  void CreateCollations() override {
    if (FailCreateCollations) throw EWYVException(202, u"An error occurred with the module Coll (missing)");
    TWYVLocalSessionManager::CreateCollations();
  }
  void CreateConfigTables() override {
    Journal.push_back(u"create config tables");
    if (FailCreateConfigTables) throw EWYVException(600, u"File manager error (no room)");
    if (RealConfigTables) TWYVLocalSessionManager::CreateConfigTables();
  }
  void ConfigTablesChanged(bool EventLogOnly) override {
    Journal.push_back(EventLogOnly ? u"log tables changed" : u"config tables changed");
    if (RealConfigTables) TWYVLocalSessionManager::ConfigTablesChanged(EventLogOnly);
  }
  void DropConfigTables() override {
    Journal.push_back(u"drop config tables");
    if (FailDropConfigTables) throw EWYVException(600, u"File manager error (disk gone)");
    if (RealConfigTables) TWYVLocalSessionManager::DropConfigTables();
  }
};

inline std::unique_ptr<TWYVEngineManager> MakeEngine() { return TWYVEngineManager::Create(); }

inline std::unique_ptr<TestSession> MakeSession(TWYVEngineManager& Engine, bool CreateConfigInformation = true) {
  return TWYVEngineSessionManager::Create<TestSession>(Engine, CreateConfigInformation);
}

// A session named Name opened with real database managers (not the fake).
inline std::unique_ptr<TestSession> OpenSession(TWYVEngineManager& Engine, std::u16string_view Name) {
  auto session = MakeSession(Engine);
  session->RealDatabaseManagers = true;
  session->Open(ProcessName, Name, u"");
  return session;
}

// The whole content of a file (empty when it cannot be read).
inline std::string Bytes(const std::filesystem::path& File) {
  std::ifstream in(File, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every event of the session's log, oldest first.
inline std::vector<TWYVLogEvent> EventsOf(TWYVLocalSessionManager& Session) {
  std::vector<TWYVLogEvent> events;
  TWYVLogManager& log = *Session.LogManager();
  log.BeginRead();
  TWYVLogEvent event(&log);
  for (bool more = log.First(event); more; more = log.Next(event)) {
    TWYVLogEvent copy(&log);
    copy.Assign(event);
    events.push_back(copy);
  }
  log.EndRead();
  return events;
}

// Adds a user, granted Public, to the session's configuration file (inside
// an update).
inline void AddUser(TWYVLocalSessionManager& Session, std::u16string_view Name, std::u16string_view Password,
                    bool Disabled) {
  TWYVConfig& config = *Session.Config();
  Session.ConfigManager()->BeginUpdate();
  auto user = std::make_unique<TWYVUser>(&config);
  user->SetName(Name);
  user->SetPassword(Password);
  user->SetLockSlot(config.GetNewUserLockSlot());
  user->SetDisabled(Disabled);
  user->GrantRole(config.SystemUser(), config.PublicRole());
  config.Users()->Add(std::move(user));
  Session.ConfigManager()->EndUpdate();
}

inline TWYVUser* UserNamed(TWYVLocalSessionManager& Session, std::u16string_view Name) {
  return static_cast<TWYVUser*>(Session.Config()->Users()->FindByName(Name, false));
}

// CREATE DATABASE through the session (owned by the current user), with its
// folder Folder under the configuration path; cancelled when it fails.
inline void CreateDatabase(TWYVLocalSessionManager& Session, std::u16string_view Name, std::u16string_view Folder) {
  TWYVDatabaseContainer* database = Session.BeginCreateDatabase(Name);
  database->SetPath(Folder);
  try {
    Session.EndCreateDatabase(database);
  } catch (...) {
    Session.CancelCreateDatabase(database);
    throw;
  }
}

}  // namespace wyv::testsession
