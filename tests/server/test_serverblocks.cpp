// The rules of the shared reply blocks: the rows a request may ask for, the
// rows that fit in one frame, and the row forms chosen by client version.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

#include "engine/server/wyvserverblocks.h"

namespace wyv {
namespace {

TEST(ServerBlocks, RowsToReadIsClampedToOneThroughTenThousand) {
  struct Case {
    int32_t Requested;
    int32_t Used;
  };
  for (const Case& c : {Case{INT32_MIN, 1}, Case{-1, 1}, Case{0, 1}, Case{1, 1}, Case{50, 50}, Case{10000, 10000},
                        Case{10001, 10000}, Case{INT32_MAX, 10000}}) {
    EXPECT_EQ(ClampRowsToRead(c.Requested), c.Used) << c.Requested;
  }
}

TEST(ServerBlocks, RowsThatFitLeaveTheFrameUnpassed) {
  struct Case {
    int32_t Wanted;
    int64_t Room;
    int32_t Record;
    int32_t Rows;
  };
  const Case cases[] = {
      {10, 1000, 36, 10},     // all fit
      {100, 1000, 36, 27},    // 27 x 36 = 972 <= 1000 < 28 x 36
      {100, 36, 36, 1},       // exactly one
      {100, 35, 36, 1},       // not even one: one all the same (the reply then fails as too large)
      {100, -50, 36, 1},      // the reply is already too large
      {10000, int64_t(1) << 40, 36, 10000},
  };
  for (const Case& c : cases) EXPECT_EQ(RowsThatFit(c.Wanted, c.Room, c.Record), c.Rows) << c.Wanted << " " << c.Room;
}

TEST(ServerBlocks, RowFormsFollowTheClientVersion) {
  struct Case {
    int64_t Version;
    TWYVRowImageForm Sent;         // a row the client sends
    TWYVRowImageForm Initialized;  // the row of 233
  };
  const TWYVRowImageForm plain{};
  const TWYVRowImageForm blobs{.Modified = false, .Blobs = true};
  const TWYVRowImageForm modified{.Modified = true, .Blobs = false};
  const TWYVRowImageForm both{.Modified = true, .Blobs = true};
  const Case cases[] = {
      {10100, blobs, plain}, {20499, blobs, plain},    {20500, blobs, modified}, {20699, blobs, modified},
      {20700, plain, both},  {20799, plain, both},     {20800, blobs, both},     {22600, blobs, both},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Version);
    EXPECT_EQ(ClientRowForm(c.Version), c.Sent);
    EXPECT_EQ(InitializedRowForm(c.Version), c.Initialized);
  }
  EXPECT_EQ(ClientInsertRowForm(), both);
}

}  // namespace
}  // namespace wyv
