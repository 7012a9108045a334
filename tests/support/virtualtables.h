// Stand-ins for what a table or view manager meets around its row
// operations, for tests that drive TWYVVirtualTableManager over a real
// catalog table: a session with a user stack, refusable privileges, an
// error log and a trigger evaluator; a database that answers that session;
// row values that need no files; and a table manager that keeps its rows
// in memory and counts its writes, locks and row fetches.
// Shared by the storage and exec tests (tests/support/: the helpers more
// than one test folder uses).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/catalog/schema/wyvcolumns.h"
#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/config/wyvuser.h"
#include "engine/catalog/schema/wyvvirtualtable.h"
#include "engine/foundation/managers/wyvenginesettings.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/local/storage/services/wyvlocalsessionservices.h"
#include "engine/local/storage/rows/wyvrowvalues.h"
#include "engine/local/storage/schema/wyvvirtualtablemgr.h"
#include "tests/support/errors.h"
#include "tests/support/dblocks.h"

namespace wyv::vtabletest {

class TestRowValues : public TWYVRowValues {
 public:
  explicit TestRowValues(TWYVColumns& Columns) : TWYVRowValues(csUnicode, Columns, false) { CreateValues(); }
  void ReadBlobStream(int32_t, TWYVMemoryStream&, bool) override {}
  void WriteBlobStream(int32_t, int32_t&, int32_t&, int32_t, TWYVMemoryStream&) override {}
  void EvaluateComputedColumn(TWYVComputedColumnExpr*, TWYVValue&) override {}
};

inline std::unique_ptr<TWYVMemoryStream> NewBuffer(TWYVColumns& Columns) {
  auto buffer = std::make_unique<TWYVMemoryStream>(csUnicode);
  buffer->SetSize(Columns.RowsetRowSize());
  return buffer;
}

// The session: a user stack, privileges refused on request, a log of
// (error code, function code) and the trigger evaluator.
class FakeSession : public dblocktest::UserStackSession {
 public:
  void CheckPrivilege(TWYVPrivilegedConfigObject*, int32_t Privilege, std::u16string_view Text) override {
    if (Privilege == Refused) RaiseError(WYV_ERR_PRIVILEGE, SPrivilegeError, {Text});
  }
  void LogEvent(int32_t, int32_t, std::u16string_view, int32_t) override {}
  void LogError(const std::exception& Exception, int32_t FunctionCode) override {
    const auto* e = dynamic_cast<const EWYVException*>(&Exception);
    Logged.push_back({e ? e->ErrorCode() : 9999, FunctionCode});
  }
  TWYVRowLockProtocol SessionRowLockProtocol() override { return Protocol; }
  bool SessionSetProgress(int32_t PercentDone) override {
    Messages.push_back("progress " + std::to_string(PercentDone));
    return PercentDone < 50;
  }
  void SessionStatusMessage(std::u16string_view Text, bool UserStatus) override {
    Messages.push_back((UserStatus ? "user status " : "status ") + ToUtf8(Text));
  }
  void SessionLogMessage(std::u16string_view Text) override { Messages.push_back("log " + ToUtf8(Text)); }
  std::vector<std::string> Messages;
  TWYVTriggerEvaluator* SessionTriggerEvaluator() override { return Evaluator; }

  int32_t Refused = -1;
  std::vector<std::pair<int32_t, int32_t>> Logged;
  TWYVRowLockProtocol Protocol = rpPessimistic;
  TWYVTriggerEvaluator* Evaluator = nullptr;
};

class FakeDatabase : public dblocktest::FakeDatabaseServices {
 public:
  TWYVLocalSessionServices* GetDatabaseSession() override { return Session; }
  TWYVLocalSessionServices* Session = nullptr;
};

// Rows in memory by number; writes fail on request; a missing row on
// delete is the index error a second delete of the same row would meet.
class MemoryTableManager : public TWYVVirtualTableManager {
 public:
  MemoryTableManager(TWYVLocalDatabaseServices* Db, TWYVVirtualTable* Table) : TWYVVirtualTableManager(Db, Table) {}
  using TWYVVirtualTableManager::CreateTriggerStates;
  using TWYVVirtualTableManager::PushTriggerState;
  using TWYVVirtualTableManager::PopTriggerState;

  // As the table manager answers its own flag while it loads updates.
  bool GetLoadingUpdates() override { return Loading; }
  bool Loading = false;

  int64_t GetRowCount() override { return int64_t(Rows.size()); }
  int64_t GetPhysicalRowCount() override { return int64_t(Rows.size()); }
  int32_t GetRowSize() override { return VirtualTable()->Columns()->RowsetRowSize(); }
  int64_t GetUpdateCounter() override { return 0; }
  int32_t GetBatchSize() override { return 0; }
  bool GetEncrypted() override { return false; }
  TWYVColumns* GetColumns() override { return VirtualTable()->Columns(); }
  TWYVIndexes* GetIndexes() override { return VirtualTable()->Indexes(); }
  void DoInsert(TWYVRowValues& Values, int32_t& Number, int32_t& Version, int32_t& Counter, bool) override {
    ++Writes;
    if (FailWrites > 0) {
      --FailWrites;
      RaiseError(1003, u"write failed");
    }
    Number = ++LastNumber;
    Version = Number;
    Counter = 1;
    Store(Number, Values);
  }
  void DoUpdate(TWYVRowValues& Values, int32_t Number, int32_t& Counter, int32_t) override {
    ++Writes;
    if (FailWrites > 0) {
      --FailWrites;
      RaiseError(1003, u"write failed");
    }
    Store(Number, Values);
    ++Counter;
    // A completed write keeps what changed as LastModified.
    Values.SetModified(false);
  }
  void DoDelete(TWYVRowValues&, int32_t Number, int32_t&, int32_t) override {
    ++Writes;
    if (Rows.erase(Number) == 0) RaiseError(601, u"The index %s is missing a required key", {u"Pk"});
  }
  bool LockAndRefresh(void*, int32_t, bool Keep, bool Detect, bool, int32_t&, int32_t) override {
    Calls.push_back(std::string("lock") + (Keep ? " keep" : "") + (Detect ? " detect" : ""));
    return true;
  }
  void Refresh(int32_t, int32_t, bool Detect, bool, int32_t&) override {
    Calls.push_back(std::string("refresh") + (Detect ? " detect" : ""));
  }
  void Unlock(int32_t) override { Calls.push_back("unlock"); }
  void UnlockAll() override {}
  bool CheckForChanges(bool) override { return false; }
  void BeginBatchUpdate() override {}
  void FlushBatchUpdate() override {}
  void EndBatchUpdate() override {}
  void AbortBatchUpdate() override {}
  void Flush() override {}
  std::unique_ptr<TWYVMemoryStream> CreateNewRow() override { return NewBuffer(*GetColumns()); }
  TWYVMemoryStream* GetRow(int32_t Number, bool) override {
    ++Fetches;
    return Rows.at(Number).get();
  }
  void PutRow(TWYVMemoryStream*) override { ++Releases; }
  std::unique_ptr<TWYVRowValues> CreateRowValues() override {
    return std::make_unique<TestRowValues>(*GetColumns());
  }

  void Store(int32_t Number, TWYVRowValues& Values) {
    auto& row = Rows[Number];
    if (!row) row = NewBuffer(*GetColumns());
    TestRowValues stored(*GetColumns());
    stored.SetBufferStream(row.get());
    stored.Assign(Values);
  }

  std::map<int32_t, std::unique_ptr<TWYVMemoryStream>> Rows;
  int32_t LastNumber = 0;
  int32_t Writes = 0;
  int32_t FailWrites = 0;
  int32_t Fetches = 0;
  int32_t Releases = 0;
  std::vector<std::string> Calls;
};

}  // namespace wyv::vtabletest
