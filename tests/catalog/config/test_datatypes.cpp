// Data types, collations and the storage sizes per character set.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/config/wyvdatatypes.h"
#include "engine/catalog/schema/wyvstoragesizes.h"
#include "engine/foundation/values/wyvtype.h"

namespace wyv {
namespace {

// Checks the byte sizes of several data types, how the type and collation lists treat IDs and
// names, and the page and block sizes per character set. The first test hands objects to a list
// and reads them back through the pointer Add returns or by index. The second runs a table of size
// functions, calling each with both character sets and with two numbers that are neither. The two
// tests share no state.
TEST(DataTypesTest, BinarySizesAndListsThatDrawNoIDs) {
  TWYVConfig config;
  TWYVDataTypes types(&config);
  struct Case {
    int32_t DataType;
    int32_t SubType;
    int32_t Size;
  };
  const std::vector<Case> cases = {{tcCharacter, subNone, 0}, {tcTimestamp, subNone, 8}, {tcBoolean, subNone, 1},
                                   {tcSmallInt, subNone, 2},  {tcDate, subNone, 4},      {tcLob, subClob, 0},
                                   {tcNone, subNone, 0},      {tcDecimal, subNone, 8}};
  int32_t n = 0;
  for (const Case& c : cases) {
    auto type = std::make_unique<TWYVDataType>(&config);
    // n moves on with every case, so the names run from TA to TH and no two entries share one.
    type->SetName(u"T" + std::u16string(1, char16_t(u'a' + n++)));
    type->SetDataType(c.DataType);
    type->SetSubType(c.SubType);
    TWYVDataType* added = types.Add(std::move(type));
    EXPECT_EQ(added->BinarySize(), c.Size) << c.DataType;
    EXPECT_EQ(added->ID(), 0);
  }
  // LastID is 2 after eight adds; it would be higher if the list drew an ID for each entry.
  EXPECT_EQ(config.LastID(), 2);

  TWYVCollations collations(&config);
  // The ID is all that tells these two collations apart, so 0x100409 at index 1 shows that the
  // second was kept behind the first.
  for (int32_t id : {0x409, 0x100409}) {
    auto collation = std::make_unique<TWYVCollation>(&config);
    collation->SetName(u"ENU");
    collation->SetID(id);
    collations.Add(std::move(collation));
  }
  EXPECT_EQ(collations.Count(), 2);  // the same name twice
  EXPECT_EQ(collations.GetCollation(1)->ID(), 0x100409);
  EXPECT_EQ(types.GetTableName(), u"DataTypes");
  EXPECT_EQ(collations.GetTableName(), u"Collations");
}

TEST(StorageSizesTest, SizesPerCharacterSet) {
  struct Case {
    int32_t (*Size)(int32_t);
    int32_t Ansi, Unicode;
  };
  const std::vector<Case> cases = {{GetMinIndexPageSize, 1024, 2048},   {GetDefaultIndexPageSize, 4096, 8192},
                                   {GetMinBlobBlockSize, 64, 128},      {GetDefaultBlobBlockSize, 512, 1024},
                                   {GetMinPublishBlockSize, 64, 128},   {GetDefaultPublishBlockSize, 512, 1024}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.Size(0), c.Ansi);
    EXPECT_EQ(c.Size(1), c.Unicode);
    // Numbers other than 0 and 1 give 0 here instead of falling back to one of the two sizes.
    EXPECT_EQ(c.Size(2), 0);
    EXPECT_EQ(c.Size(-1), 0);
  }
}

}  // namespace
}  // namespace wyv
