/*
 * Checks the adapter that lets the engine read, write and seek in an application's stream, and the
 * session's checksum over such a stream. The first test is one running sequence: each step depends
 * on the position and size left by the one before.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "componenttestsupport.h"
#include "engine/components/framework/wyvfwerrors.h"
#include "engine/components/framework/wyvfwstream.h"
#include "engine/components/wyvsession.h"
#include "engine/components/wyvstreamwrapper.h"

namespace wyv {
namespace {

TEST(StreamWrapper, MapsTheEngineOperationsOntoTheApplicationStream) {
  TMemoryStream stream;
  TWYVStreamWrapper wrapper(stream);
  const TBytes data = {1, 2, 3, 4, 5, 6};
  // Offset 2 and count 3 pick the bytes 3, 4 and 5.
  EXPECT_EQ(wrapper.Write(data, 2, 3), 3);
  EXPECT_EQ(stream.Data(), (std::vector<uint8_t>{3, 4, 5}));
  // Only two bytes follow offset 4 in a buffer of six, so the size becomes 3 + 2 = 5.
  EXPECT_EQ(wrapper.Write(data, 4, 10), 2);  // cut to the buffer
  EXPECT_EQ(wrapper.Write(data, 9, 1), 0);
  EXPECT_EQ(wrapper.GetSize(), 5);
  EXPECT_EQ(wrapper.Seek(1, orBeginning), 1);
  EXPECT_EQ(wrapper.Seek(1, orCurrent), 2);
  EXPECT_EQ(wrapper.Seek(-1, orEnd), 4);
  // An unknown origin does nothing and answers 0.
  EXPECT_EQ(wrapper.Seek(3, TWYVStreamOrigin(5)), 0);
  EXPECT_EQ(wrapper.GetPosition(), 4);
  wrapper.SetPosition(0);
  // Reading to index 1 leaves the first byte at 0.
  TBytes into(4, 0);
  EXPECT_EQ(wrapper.Read(into, 1, 3), 3);
  EXPECT_EQ(into, (TBytes{0, 3, 4, 5}));
}

TEST(StreamWrapper, TheSessionChecksumsAWholeStream) {
  comptest::TFakeLocalEngine local;
  TWYVSession session(nullptr);
  session.SetSessionName(u"Crc");
  TMemoryStream stream;
  stream.Write("123456789", 9);
  // The checksum needs an open session.
  EXPECT_THROW(session.CalculateCRC32ForStream(stream), EDatabaseError);
  session.Open();
  // CRC-32/JAMCRC of "123456789", whatever the stream's position.
  EXPECT_EQ(uint32_t(session.CalculateCRC32ForStream(stream)), 0x340BC6D9u);
  EXPECT_EQ(stream.Position(), 9);
}

}  // namespace
}  // namespace wyv
