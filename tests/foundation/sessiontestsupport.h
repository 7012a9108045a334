// Test doubles of the abstract managers: a session on a hand-moved clock
// with one in-memory store, and handle objects that record their
// destruction.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/managers/wyvdbmgr.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/managers/wyvsessionmgr.h"
#include "engine/foundation/managers/wyvstoremgr.h"

namespace wyv::testsession {

// A handle object that appends its name to a shared log when it is freed.
class TLoggedObject : public TWYVHandleObject {
 public:
  TLoggedObject(std::vector<std::string>& Log, std::string Name) : FLog(Log), FName(std::move(Name)) {}
  ~TLoggedObject() override { FLog.push_back(FName); }

 private:
  std::vector<std::string>& FLog;
  std::string FName;
};

// A store of files held in memory. A write goes to a pending buffer that
// EndWriteFile puts under its name and CancelWriteFile throws away, as a
// real store writes a temporary file and renames or deletes it. Every call
// is logged.
class TFakeStore : public TWYVStoreManager {
 public:
  std::map<std::u16string, std::vector<uint8_t>> Files;
  std::vector<std::string> Calls;
  // Advanced by each ReadFile / WriteFile (the session's clock).
  uint32_t* Clock = nullptr;
  uint32_t MillisecondsPerChunk = 0;
  // Read or write failures: the 1-based chunk that fails (0: none).
  int32_t FailReadAtChunk = 0;
  int32_t ShortWriteAtChunk = 0;
  // Answer a count larger than what was put into the stream.
  bool OverstateRead = false;
  TWYVLockType OpenedWith = ltNone;

  void Open(TWYVLockType StoreLockType) override {
    Calls.push_back("Open");
    OpenedWith = StoreLockType;
    TWYVStoreManager::Open(StoreLockType);
  }
  void Close(bool ForceClose) override {
    Calls.push_back("Close");
    TWYVStoreManager::Close(ForceClose);
  }
  void RefreshFiles(std::u16string_view) override {}
  int64_t BeginReadFile(std::u16string_view FileToRead) override {
    Calls.push_back("BeginReadFile");
    FReading = &Files.at(std::u16string(FileToRead));
    FReadPos = 0;
    FChunk = 0;
    return int64_t(FReading->size());
  }
  int32_t ReadFile(TWYVMemoryStream& DestStream, int32_t BytesToRead) override {
    Calls.push_back("ReadFile");
    Tick();
    if (++FChunk == FailReadAtChunk) return 0;
    const size_t n = std::min(size_t(BytesToRead), FReading->size() - FReadPos);
    DestStream.Write(FReading->data() + FReadPos, int32_t(n));
    FReadPos += n;
    return OverstateRead ? int32_t(n) + 1 : int32_t(n);
  }
  void CancelReadFile() override { Calls.push_back("CancelReadFile"); }
  void EndReadFile() override { Calls.push_back("EndReadFile"); }
  void BeginWriteFile(std::u16string_view FileToWrite) override {
    Calls.push_back("BeginWriteFile");
    FWriteName = FileToWrite;
    FPending.clear();
    FChunk = 0;
  }
  int32_t WriteFile(TWYVMemoryStream& SourceStream, int32_t BytesToWrite) override {
    Calls.push_back("WriteFile");
    Tick();
    const bool shortWrite = ++FChunk == ShortWriteAtChunk;
    const int32_t n = shortWrite ? BytesToWrite / 2 : BytesToWrite;
    const size_t at = FPending.size();
    FPending.resize(at + size_t(n));
    SourceStream.Read(FPending.data() + at, n);
    return n;
  }
  void CancelWriteFile() override {
    Calls.push_back("CancelWriteFile");
    FPending.clear();
  }
  void EndWriteFile() override {
    Calls.push_back("EndWriteFile");
    Files[FWriteName] = FPending;
  }
  void CopyFile(std::u16string_view, std::u16string_view) override {}
  void RenameFile(std::u16string_view, std::u16string_view) override {}
  void DeleteFile(std::u16string_view) override {}

 private:
  void Tick() {
    if (Clock) *Clock += MillisecondsPerChunk;
  }

  std::vector<uint8_t>* FReading = nullptr;
  size_t FReadPos = 0;
  int32_t FChunk = 0;
  std::u16string FWriteName;
  std::vector<uint8_t> FPending;
};

// A session on a clock that the test moves, with one store (owned through
// the store table) and records of its events.
class TFakeSession : public TWYVSessionManager {
 public:
  uint32_t Now = 100000;
  int32_t RowLockingChanges = 0;
  TFakeStore* Store = nullptr;
  std::u16string OpenedStoreName;
  std::vector<int32_t> ProgressReports;
  std::vector<std::u16string> Statuses;
  std::vector<std::u16string> Logs;
  // Continue answer of the progress handler from the n-th report on (0: never stop).
  size_t StopAtReport = 0;

  TFakeSession() {
    auto store = std::make_unique<TFakeStore>();
    store->Clock = &Now;
    StoreManagers().AddObject(store.get(), false);
    Store = store.release();
  }

  // Records progress, status and log events.
  void Listen() {
    OnProgress = [this](int32_t PercentDone, bool& Continue) {
      ProgressReports.push_back(PercentDone);
      if (StopAtReport != 0 && ProgressReports.size() >= StopAtReport) Continue = false;
    };
    OnStatusMessage = [this](std::u16string_view Msg) { Statuses.emplace_back(Msg); };
    OnLogMessage = [this](std::u16string_view Msg) { Logs.emplace_back(Msg); };
  }

  int32_t GetCharacterSet() override { return csUnicode; }
  std::u16string GetCurrentUserName() override { return u"tester"; }
  uint32_t GetTickCount() override { return Now; }
  uint32_t CalcElapsedTime(uint32_t BeginTicks, uint32_t EndTicks) override { return EndTicks - BeginTicks; }
  void RowLockingChanged() override { ++RowLockingChanges; }
  std::u16string GetCollationName(int32_t) override { return u"ANSI"; }
  void Lock(uint32_t, uint32_t) override {}
  bool TryLock(uint32_t, uint32_t) override { return true; }
  void Unlock() override {}
  void Login(std::u16string_view, std::u16string_view) override {}
  void Logout() override {}
  TWYVDatabaseManager* OpenDatabase(std::u16string_view, TWYVLockType) override { return nullptr; }
  TWYVStoreManager* OpenStore(std::u16string_view StoreName, TWYVLockType StoreLockType, bool) override {
    OpenedStoreName = StoreName;
    Store->Open(StoreLockType);
    return Store;
  }
};

}  // namespace wyv::testsession
