// Opening a database replays the redo journals in its folder before
// anything of it is read: the journal of the slot the session takes (left
// by a session that held the slot before) and those of other slots whose
// session is gone; a live session's journal is left alone.
#include <gtest/gtest.h>

#include "engine/local/storage/tablefiles/wyvtablefileheader.h"
#include "platform/wyvfiles.h"
#include "tests/support/dblocks.h"
#include "tests/support/faults.h"
#include "storage/journaltestsupport.h"
#include "tests/support/files.h"

namespace wyv::teststorage {
namespace {

using platform::FileOperationBit;
using platform::FileOperationKind;
using platform::FileOperationVerdict;

class DatabaseFilesJournalTest : public ::testing::Test {
 protected:
  ~DatabaseFilesJournalTest() override { platform::SetFileOperationHook({}); }
  std::unique_ptr<dblocktest::DatabaseSession> OpenSession(int32_t ConfigSlot) {
    auto s = std::make_unique<dblocktest::DatabaseSession>(FFiles, FromUtf8(FDir.Path()));
    s->Services.ConfigSlot = ConfigSlot;
    s->Init();
    s->DbFiles->Open(ltShared);
    return s;
  }
  std::vector<uint8_t> Rows() { return ReadDiskFile(FDir.File("orders.WYVTbl")); }

  testfiles::TempDirectory FDir;
  TWYVOSFileManager FFiles{nullptr};
};

TEST_F(DatabaseFilesJournalTest, TheNextSessionToOpenTheDatabaseFinishesAWriteThatFailedAfterItsMark) {
  struct Case {
    const char* What;
    int32_t NextSessionSlot;  // the configuration slot the next session asks for
  };
  const Case cases[] = {{"the writer's slot, taken again", 0}, {"another slot", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    auto writer = OpenSession(0);
    const int32_t slot = writer->DbFiles->LockManager()->SessionLockSlot();
    ASSERT_NE(writer->DbFiles->Journal(), nullptr);
    const std::string journalPath = FDir.File("WYVDatabase-" + std::to_string(slot) + ".WYVJnl");
    {
      JournalTable t(FFiles, FDir.Path(), u"orders");
      StampWrite(*t.Rows, 5);
      StampWrite(*t.Index, 5);
      // The syncs of the two files before the session's first write of them,
      // the journal's write and sync, the flag header, then the first run
      // fails, and the table files stay broken.
      platform::SetFileOperationHook(FailFromOperationSparing(
          FileOperationBit(FileOperationKind::Write) | FileOperationBit(FileOperationKind::Sync), 6, ".WYVJnl"));
      EXPECT_ANY_THROW(writer->DbFiles->Journal()->Write(t.Files(), true));
      platform::SetFileOperationHook({});
      ASSERT_TRUE(writer->DbFiles->Journal()->Pending());
    }
    ASSERT_EQ(Rows()[WYV_TFH_WRITING], 1);
    // While the writer's session lives, a session that opens leaves it be.
    {
      auto reader = OpenSession(0);
      EXPECT_EQ(Rows()[WYV_TFH_WRITING], 1);
      EXPECT_GT(ReadDiskFile(journalPath).size(), 0u);
    }
    writer->DbFiles->Close();
    EXPECT_GT(ReadDiskFile(journalPath).size(), 0u);
    writer.reset();

    auto next = OpenSession(c.NextSessionSlot);
    EXPECT_EQ(next->DbFiles->LockManager()->SessionLockSlot() == slot, c.NextSessionSlot == 0);
    EXPECT_EQ(Rows()[WYV_TFH_WRITING], 0);
    EXPECT_EQ(StampOnDisk(Rows(), 1024), 5);
    EXPECT_EQ(StampOnDisk(ReadDiskFile(FDir.File("orders.WYVIdx")), 1024), 5);
    JournalTable t(FFiles, FDir.Path(), u"orders");  // opens without a repair
    next->DbFiles->Close();
    // A closed session's empty journal is deleted; no journal is left over.
    EXPECT_FALSE(FFiles.FileExists(FromUtf8(journalPath)));
    std::remove(FDir.File("orders.WYVTbl").c_str());
    std::remove(FDir.File("orders.WYVIdx").c_str());
  }
}

}  // namespace
}  // namespace wyv::teststorage
