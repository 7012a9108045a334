// The event log's lock ranges and the six information tables that belong to
// no stored list, defined through a builder that records what it is told.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/config/wyvlog.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/values/wyvtype.h"

namespace wyv {
namespace {

// Checks the log's byte ranges and the definitions of six information tables. For the tables, each
// list object describes itself to a RecordingBuilder through BuildTable, and the test then
// compares what was recorded with the expected counts, index columns and buffer sizes. A last test
// reads the column definitions directly through GetInfoTable, where positions count from 0, while
// the recorded index columns count from 1.
TEST(LogTest, LockRangesInTheConfigurationLockFile) {
  TWYVConfig config;
  TWYVLog log(&config);
  struct Case {
    TWYVLockType Type;
    int32_t Offset, Range;
  };
  // The log's transaction byte is 8193 (0x2001), where the configuration's read range ends: 0x1001
  // + 4096. Read and write locks share the 4096 bytes after it, so they conflict with each other
  // but not with the transaction byte. The remaining types have no range.
  for (const Case& c : {Case{ltTransaction, 8193, 1}, Case{ltRead, 8194, 4096}, Case{ltWrite, 8194, 4096},
                        Case{ltShared, 0, 0}, Case{ltExclusive, 0, 0}, Case{ltNone, 0, 0}}) {
    EXPECT_EQ(log.GetLockOffset(c.Type), c.Offset) << int(c.Type);
    EXPECT_EQ(log.GetLockRange(c.Type), c.Range) << int(c.Type);
  }
  // Beside, never over, the configuration's own bytes.
  EXPECT_EQ(config.GetLockOffset(ltRead) + config.GetLockRange(ltRead), log.GetLockOffset(ltTransaction));
}

// Columns numbered from 1 (0 is the row identifier) and the column number
// of each index.
class RecordingBuilder : public TWYVInfoTableBuilder {
 public:
  // The sizes are kept in parameter order, so index 1 is the row buffer, 2 the index buffer and 3
  // the blob buffer. Sizes stays empty if BuildTable does not make this call.
  void SetBufferSizes(int32_t BlobBlockSize, int32_t MaxRowBufferSize, int32_t IndexBufferSize,
                      int32_t BlobBufferSize) override {
    Sizes = {BlobBlockSize, MaxRowBufferSize, IndexBufferSize, BlobBufferSize};
  }
  void AddColumn(const TWYVInfoColumn& Column) override { Columns.push_back(Column); }
  // The name is looked up among the columns recorded so far, so columns must be added before their
  // indexes. A match at position 0 is recorded as column 1. An unknown column records nothing,
  // which leaves the list shorter than expected and fails the comparison.
  void AddIndex(std::u16string_view IndexName, std::u16string_view ColumnName) override {
    EXPECT_EQ(IndexName, ColumnName);
    for (size_t i = 0; i < Columns.size(); ++i)
      if (Columns[i].Name == ColumnName) IndexedColumnNumbers.push_back(int32_t(i) + 1);
  }
  std::vector<int32_t> Sizes;
  std::vector<TWYVInfoColumn> Columns;
  std::vector<int32_t> IndexedColumnNumbers;
};

TEST(LogInfoTablesTest, NamesColumnCountsAndIndexedColumns) {
  TWYVConfig config;
  struct Case {
    // The owning pointer makes Case move-only. A plain array builds each row in place, whereas a
    // vector filled from a braced list would have to copy it.
    std::unique_ptr<TWYVConfigObjects> List;
    std::u16string_view Table;
    size_t ColumnCount;
    std::vector<int32_t> Indexed;
  };
  Case cases[] = {
      {std::make_unique<TWYVLogEvents>(&config), u"LogEvents", 16, {1, 6, 9, 10}},
      {std::make_unique<TWYVBackups>(&config), u"Backups", 12, {1, 5}},
      {std::make_unique<TWYVUpdates>(&config), u"Updates", 10, {1, 5}},
      {std::make_unique<TWYVServerSessions>(&config), u"ServerSessions", 10, {1, 2}},
      {std::make_unique<TWYVServerSessionLocks>(&config), u"ServerSessionLocks", 7, {1, 2, 3}},
      {std::make_unique<TWYVServerStatistics>(&config), u"ServerSessionStatistics", 14, {1, 2, 3, 4}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(std::string(c.Table.begin(), c.Table.end()));
    EXPECT_EQ(c.List->GetTableName(), c.Table);
    // A fresh builder for each table keeps columns and index numbers from carrying over to the
    // next one.
    RecordingBuilder builder;
    c.List->BuildTable(csUnicode, builder);
    EXPECT_EQ(builder.Columns.size(), c.ColumnCount);
    EXPECT_EQ(builder.IndexedColumnNumbers, c.Indexed);
    // The assertion stops the test before the lines below index into an empty vector. The blob
    // block size at index 0 is left unchecked.
    ASSERT_EQ(builder.Sizes.size(), 4u);
    EXPECT_EQ(builder.Sizes[1], 4096);
    EXPECT_EQ(builder.Sizes[2], 8192);
    EXPECT_EQ(builder.Sizes[3], 4096);
  }
}

TEST(LogInfoTablesTest, ColumnTypesOfTheStoreFileTables) {
  TWYVConfig config;
  TWYVBackups backups(&config);
  TWYVUpdates updates(&config);
  const TWYVInfoTable* b = backups.GetInfoTable();
  const TWYVInfoTable* u = updates.GetInfoTable();
  // "Updates" is "Backups" without IncludesCatalog and CatalogVersion.
  std::vector<std::u16string_view> withoutCatalog;
  // Dropping two of the 12 Backups columns leaves the 10 of Updates. Comparing vectors checks the
  // order as well as the names.
  for (const TWYVInfoColumn& c : b->Columns)
    if (c.Name != u"IncludesCatalog" && c.Name != u"CatalogVersion") withoutCatalog.push_back(c.Name);
  std::vector<std::u16string_view> updateNames;
  for (const TWYVInfoColumn& c : u->Columns) updateNames.push_back(c.Name);
  EXPECT_EQ(updateNames, withoutCatalog);

  EXPECT_EQ(b->Columns[5].Name, u"CreatedBy");
  EXPECT_FALSE(b->Columns[5].CaseInsensitive);  // the only case-sensitive VARCHAR
  EXPECT_TRUE(b->Columns[0].CaseInsensitive);
  EXPECT_EQ(b->Columns[0].Length, 255);
  // Position 9 is the tenth column, a decimal with two places.
  EXPECT_EQ(b->Columns[9].DataType, tcDecimal);
  EXPECT_EQ(b->Columns[9].Scale, 2);
  EXPECT_EQ(b->Columns[7].DataType, tcBigInt);
  // The case-insensitive flag is expected on the VARCHAR at position 0 but not on this CLOB.
  EXPECT_EQ(b->Columns[1].SubType, subClob);
  EXPECT_FALSE(b->Columns[1].CaseInsensitive);

  TWYVServerStatistics stats(&config);
  EXPECT_EQ(stats.GetInfoTable()->Columns[9].Name, u"HitRatio");
  EXPECT_EQ(stats.GetInfoTable()->Columns[9].Scale, 2);
}

}  // namespace
}  // namespace wyv
