// Test bases of storage's session and database services with the neutral
// answers a plain test needs: progress goes on, rows lock pessimistically
// (15 attempts 100 ms apart, no change detection), no evaluators, caches,
// journal or spill file, tables close after use, writes are flushed, and
// timestamps come from the process-wide clock. A fake derives from one and
// gives the rest.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/local/storage/services/wyvlocaldbservices.h"
#include "engine/local/storage/services/wyvlocalsessionservices.h"

namespace wyv::testservices {

class NeutralSessionServices : public TWYVLocalSessionServices {
 public:
  bool SessionSetProgress(int32_t) override { return true; }
  bool SessionKeepWaiting(bool) override { return true; }
  void SessionStatusMessage(std::u16string_view, bool) override {}
  void SessionLogMessage(std::u16string_view) override {}
  TWYVRowLockProtocol SessionRowLockProtocol() override { return rpPessimistic; }
  int32_t SessionRowLockRetries() override { return 15; }
  int32_t SessionRowLockWait() override { return 100; }
  bool SessionDetectRowChanges() override { return false; }
  TWYVTriggerEvaluator* SessionTriggerEvaluator() override { return nullptr; }
  TWYVRowExpressionEvaluator* SessionRowExpressionEvaluator() override { return nullptr; }
  TWYVCursorCache* SessionCursorCache() override { return nullptr; }
  TWYVViewQueryFactory* SessionViewQueryFactory() override { return nullptr; }
  TWYVRoutineEvaluator* SessionRoutineEvaluator() override { return nullptr; }
  TWYVSessionManager* GetSessionManager() override { return nullptr; }
  bool SessionKeepTablesOpen() override { return false; }
  bool SessionFlushWrites() override { return true; }
  void RefreshConfiguration(bool) override {}
  void LoadConfigurationTable(TWYVPrivilegedConfigObject*) override {}
};

class NeutralDatabaseServices : public TWYVLocalDatabaseServices {
 public:
  TWYVDatabaseManager* GetEvaluationDatabaseManager() override { return nullptr; }
  bool GetIsConfigurationDatabase() override { return false; }
  void RefreshCatalog() override {}
  void LoadInformationTable(TWYVPrivilegedConfigObject*) override {}
  TWYVRedoJournal* GetDatabaseJournal() override { return nullptr; }
  TWYVSpillFile* GetDatabaseSpillFile() override { return nullptr; }
  int64_t GetNextTimeStamp() override { return NextProcessTimeStamp(); }
};

}  // namespace wyv::testservices
