// Test doubles for the database lock manager and the catalog manager: objects
// that answer their regions of the database lock file from the layout
// (database entry, catalog root with a one-string body, tables, views and
// routines with a settable lock slot), a recording fake of the local
// database manager, a lock manager that counts its back-off sleeps instead
// of sleeping, a session with a stack of current users, and one session's
// open database bundled together.
//
// LockChild is the helper process of the cross-process tests: a forked
// child that opens the same database as the test and obeys one-line
// commands sent through a pipe, answering each with one line.
// Shared by the storage tests and, through tablemgr.h and virtualtables.h, the
// exec tests (tests/support/: the helpers more than one test folder uses).
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/catalog/config/wyvconfig.h"
#include "tests/support/neutralservices.h"
#include "engine/catalog/config/wyvuser.h"
#include "engine/foundation/managers/wyvenginesettings.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/files/wyvosfilemgr.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/local/storage/database/wyvdatabasefiles.h"
#include "engine/local/storage/database/wyvdatabaselocklayout.h"
#include "engine/local/storage/services/wyvlocaldbservices.h"
#include "engine/local/storage/services/wyvlocalsessionservices.h"
#include "tests/support/errors.h"

namespace wyv::dblocktest {

// An object of the database lock file answering the layout's regions for
// its kind and slot (any slot: a slot outside the layout answers what the
// formula gives).
class LayoutObject : public TWYVLockableConfigObject {
 public:
  LayoutObject(TWYVDatabaseLockKind Kind, int32_t Slot, std::u16string Name, std::u16string TypeName)
      : FKind(Kind), FSlot(Slot), FNameText(std::move(Name)), FTypeText(std::move(TypeName)) {}

  int32_t GetLockOffset(TWYVLockType LockType) override {
    return int32_t(DatabaseLockRegion(FKind, FSlot, LockType).Offset);
  }
  int32_t GetLockRange(TWYVLockType LockType) override {
    return int32_t(DatabaseLockRegion(FKind, FSlot, LockType).Length);
  }
  std::u16string GetName() override { return FNameText; }
  std::u16string GetTypeName() override { return FTypeText; }
  int32_t GetConfigCharacterSet() override { return csUnicode; }
  bool GetModified() override { return FModified; }
  void SetModified(bool Value) override { FModified = Value; }
  void Reset() override {}
  void Validate() override {}
  // The catalog's body: one string.
  void Save(TWYVMemoryStream& Stream, bool /*CRCOnly*/) override { Stream.WriteString(Payload); }
  void Load(TWYVMemoryStream& Stream) override { Payload = Stream.ReadString(); }

  std::u16string Payload;
  // The object numbered again (its regions follow).
  void SetSlot(int32_t Slot) noexcept { FSlot = Slot; }

 private:
  TWYVDatabaseLockKind FKind;
  int32_t FSlot;
  std::u16string FNameText;
  std::u16string FTypeText;
  bool FModified = false;
};

inline std::unique_ptr<LayoutObject> MakeDatabase(std::u16string Name = u"Sales") {
  return std::make_unique<LayoutObject>(dlkDatabase, 0, std::move(Name), u"database");
}
inline std::unique_ptr<LayoutObject> MakeCatalog(std::u16string Name = u"Sales") {
  return std::make_unique<LayoutObject>(dlkCatalog, 0, std::move(Name), u"catalog");
}
inline std::unique_ptr<LayoutObject> MakeTable(int32_t Slot) {
  return std::make_unique<LayoutObject>(dlkTable, Slot, u"T" + FromUtf8(std::to_string(Slot)), u"table");
}
inline std::unique_ptr<LayoutObject> MakeRoutine(int32_t Slot) {
  return std::make_unique<LayoutObject>(dlkRoutine, Slot, u"P" + FromUtf8(std::to_string(Slot)), u"procedure");
}

// The local database manager as the storage engine sees it; every answer
// is a field the test sets.
class FakeDatabaseServices : public testservices::NeutralDatabaseServices {
 public:
  const TWYVEngineManagerSettings& GetDatabaseSettings() override { return Settings; }
  std::u16string GetDatabaseName() override { return Name; }
  std::u16string GetDatabasePath() override { return Path; }
  bool GetDatabaseSessionIsolation() override { return SessionIsolation; }
  bool GetDatabaseEncryptedCatalog() override { return EncryptedCatalog; }
  std::u16string GetSessionProcessName() override { return ProcessName; }
  int32_t GetSessionHandle() override { return SessionHandle; }
  std::u16string GetSessionName() override { return SessionName; }
  int32_t GetConfigSessionLockSlot() override { return ConfigSlot; }
  TWYVDatabaseLockManager* GetDatabaseLockManager() override { return LockManager; }
  TWYVLocalSessionServices* GetDatabaseSession() override { return nullptr; }
  TWYVFileManager* GetSchemaFileManager(std::u16string_view) override { return SchemaFiles; }
  TWYVTableManagers* GetTableManagers() override { return TableManagers; }

  TWYVEngineManagerSettings Settings{nullptr};
  TWYVFileManager* SchemaFiles = nullptr;
  TWYVTableManagers* TableManagers = nullptr;
  TWYVDatabaseLockManager* LockManager = nullptr;
  std::u16string Name = u"Sales";
  std::u16string Path;
  bool SessionIsolation = false;
  bool EncryptedCatalog = false;
  std::u16string ProcessName = u"wyvtest";
  int32_t SessionHandle = 1;
  std::u16string SessionName = u"Session1";
  int32_t ConfigSlot = 0;
};

// Counts the back-off sleeps instead of sleeping.
// A logged-in session "s" of the process "p" (handle 1) with a stack of
// current users; the System user is its administrator and every check
// passes. Settings, Config and Current are set by the test.
class UserStackSession : public testservices::NeutralSessionServices {
 public:
  const TWYVEngineManagerSettings& GetSessionSettings() override { return Settings; }
  TWYVConfig* GetSessionConfig() override { return Config; }
  TWYVLockManager* GetConfigLockManager() { return nullptr; }
  int32_t GetConfigSessionLockSlot() { return 0; }
  std::u16string GetSessionProcessName() { return u"p"; }
  int32_t GetSessionHandle() { return 1; }
  std::u16string GetSessionName() { return u"s"; }
  bool GetLoggedIn() { return true; }
  TWYVUser* GetCurrentUser() { return Current; }
  TWYVUser* GetEffectiveUser() { return Pushed.empty() ? nullptr : Pushed.back(); }
  void PushCurrentUser() override { Pushed.push_back(Current); }
  void PopCurrentUser() override {
    Current = Pushed.back();
    Pushed.pop_back();
  }
  void SetCurrentUser(TWYVUser* User) override { Current = User; }
  bool IsSystemUser(TWYVUser* User) { return (User ? User : Current) == Config->SystemUser(); }
  bool IsAdministrator(TWYVUser* User) { return IsSystemUser(User); }
  void CheckLoggedIn(std::u16string_view) {}
  void CheckAdministrator(std::u16string_view) {}
  void CheckConfigurationWritable(std::u16string_view) {}

  TWYVEngineManagerSettings Settings{nullptr};
  TWYVConfig* Config = nullptr;
  TWYVUser* Current = nullptr;
  std::vector<TWYVUser*> Pushed;
};

class CountingLockManager : public TWYVDatabaseLockManager {
 public:
  using TWYVDatabaseLockManager::TWYVDatabaseLockManager;
  void BackoffSleep(int32_t /*Milliseconds*/) override { ++Sleeps; }
  int32_t Sleeps = 0;
};

class TestDatabaseFiles : public TWYVDatabaseFiles {
 public:
  using TWYVDatabaseFiles::TWYVDatabaseFiles;
  CountingLockManager* Locks() const { return static_cast<CountingLockManager*>(LockManager()); }

 protected:
  std::unique_ptr<TWYVDatabaseLockManager> CreateLockManager() override {
    return std::make_unique<CountingLockManager>(Database(), DatabaseManager(), FileManager());
  }
};

// One session's open database: its entry, catalog, tables and routines.
struct DatabaseSession {
  DatabaseSession(TWYVFileManager& Files, std::u16string Path) {
    Services.Path = std::move(Path);
    Database = MakeDatabase();
    Catalog = MakeCatalog();
    DbFiles = std::make_unique<TestDatabaseFiles>(&Services, Database.get(), Catalog.get(), &Files);
  }
  // Init is separate so that a test can change the services first.
  DatabaseSession& Init() {
    DbFiles->Init();
    return *this;
  }
  CountingLockManager& Locks() { return *DbFiles->Locks(); }
  TWYVLockableConfigObject* Table(int32_t Slot) {
    auto& t = Tables[Slot];
    if (!t) t = MakeTable(Slot);
    return t.get();
  }
  TWYVLockableConfigObject* Routine(int32_t Slot) {
    auto& r = Routines[Slot];
    if (!r) r = MakeRoutine(Slot);
    return r.get();
  }

  FakeDatabaseServices Services;
  std::unique_ptr<LayoutObject> Database;
  std::unique_ptr<LayoutObject> Catalog;
  std::map<int32_t, std::unique_ptr<LayoutObject>> Tables;
  std::map<int32_t, std::unique_ptr<LayoutObject>> Routines;
  // Declared last: closed and freed before the objects it locks.
  std::unique_ptr<TestDatabaseFiles> DbFiles;
};

inline TWYVLockType LockTypeFromWord(const std::string& Word) {
  if (Word == "shared") return ltShared;
  if (Word == "exclusive") return ltExclusive;
  if (Word == "read") return ltRead;
  if (Word == "write") return ltWrite;
  if (Word == "transaction") return ltTransaction;
  return ltNone;
}

// A forked process holding its own session on the database in Path (disk
// files). Commands, one line each, answered by one line:
//   open shared|exclusive        "ok <slot>" or "err <code>"
//   lock <object> <type>         "ok" or "err <code> <back-off sleeps>"
//   unlock <object> <type>       "ok" or "err <code>"
//   close                        "ok" or "err <code>"
//   quit                         the process ends (also at end of input)
// <object> is database, catalog, table<N> or routine<N>.
class LockChild {
 public:
  explicit LockChild(const std::string& Path) {
    int toChild[2];
    int toParent[2];
    if (pipe(toChild) != 0 || pipe(toParent) != 0) return;
    FPid = fork();
    if (FPid == 0) {
      close(toChild[1]);
      close(toParent[0]);
      _exit(Serve(Path, toChild[0], toParent[1]));
    }
    close(toChild[0]);
    close(toParent[1]);
    FToChild = toChild[1];
    FFromChild = toParent[0];
  }
  ~LockChild() {
    if (FPid > 0) {
      Send("quit");
      int status = 0;
      waitpid(FPid, &status, 0);
    }
    if (FToChild >= 0) close(FToChild);
    if (FFromChild >= 0) close(FFromChild);
  }
  LockChild(const LockChild&) = delete;
  LockChild& operator=(const LockChild&) = delete;

  bool Started() const { return FPid > 0; }

  // Sends one command and answers the child's reply ("" when it is gone).
  std::string Ask(const std::string& Command) {
    if (!Send(Command)) return {};
    return ReadLine(FFromChild);
  }

  // Ends the child at once, as a crash would.
  void Kill() {
    if (FPid <= 0) return;
    kill(FPid, SIGKILL);
    int status = 0;
    waitpid(FPid, &status, 0);
    FPid = 0;
  }

 private:
  bool Send(const std::string& Command) {
    const std::string line = Command + "\n";
    return FToChild >= 0 && write(FToChild, line.data(), line.size()) == ssize_t(line.size());
  }

  static std::string ReadLine(int Fd) {
    std::string line;
    char c = 0;
    while (read(Fd, &c, 1) == 1) {
      if (c == '\n') return line;
      line += c;
    }
    return line;
  }

  static void Reply(int Fd, const std::string& Text) {
    const std::string line = Text + "\n";
    if (write(Fd, line.data(), line.size()) != ssize_t(line.size())) _exit(3);
  }

  static int Serve(const std::string& Path, int In, int Out) {
    TWYVOSFileManager files(nullptr);
    DatabaseSession session(files, FromUtf8(Path));
    session.Init();
    auto objectNamed = [&](const std::string& Word) -> TWYVLockableConfigObject* {
      if (Word == "database") return session.Database.get();
      if (Word == "catalog") return session.Catalog.get();
      if (Word.rfind("table", 0) == 0) return session.Table(std::stoi(Word.substr(5)));
      if (Word.rfind("routine", 0) == 0) return session.Routine(std::stoi(Word.substr(7)));
      return nullptr;
    };
    for (;;) {
      const std::string line = ReadLine(In);
      if (line.empty() || line == "quit") return 0;
      std::vector<std::string> words;
      for (size_t start = 0; start < line.size();) {
        size_t end = line.find(' ', start);
        if (end == std::string::npos) end = line.size();
        words.push_back(line.substr(start, end - start));
        start = end + 1;
      }
      const std::string& verb = words[0];
      session.Locks().Sleeps = 0;
      try {
        if (verb == "open" && words.size() == 2) {
          session.DbFiles->Open(LockTypeFromWord(words[1]));
          Reply(Out, "ok " + std::to_string(session.Locks().SessionLockSlot()));
        } else if (verb == "close") {
          session.DbFiles->Close();
          Reply(Out, "ok");
        } else if ((verb == "lock" || verb == "unlock") && words.size() == 3 && objectNamed(words[1]) != nullptr) {
          TWYVLockableConfigObject* object = objectNamed(words[1]);
          if (verb == "lock")
            session.Locks().LockObject(object, LockTypeFromWord(words[2]), -1);
          else
            session.Locks().UnlockObject(object, LockTypeFromWord(words[2]));
          Reply(Out, "ok");
        } else {
          Reply(Out, "bad command");
        }
      } catch (const EWYVException& e) {
        Reply(Out, "err " + std::to_string(e.ErrorCode()) + " " + std::to_string(session.Locks().Sleeps));
      } catch (...) {
        Reply(Out, "err 9999");
      }
    }
  }

  pid_t FPid = -1;
  int FToChild = -1;
  int FFromChild = -1;
};

}  // namespace wyv::dblocktest
