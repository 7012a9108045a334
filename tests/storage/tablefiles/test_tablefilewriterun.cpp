// A plain write run as stretches of memory: images that lie side by side
// make one extent, and the bytes of any range of the run are found across
// extents (as the journal asks for the changed buffers of a run).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/local/storage/tablefiles/wyvtablefilemgr.h"

namespace wyv::teststorage {
namespace {

TEST(TableFileWriteRun, AdjacentImagesMakeOneExtentAndRangesAreFoundAcrossExtents) {
  // Six 4-byte images: 0, 1, 2 side by side, 3 apart, 4 and 5 side by side.
  const std::string memory = "aaaabbbbcccc.dddd.eeeeffff";
  const auto* m = reinterpret_cast<const uint8_t*>(memory.data());
  TWYVTableFileWriteRun run;
  run.BufferSize = 4;
  run.Count = 6;
  for (size_t at : {0, 4, 8, 13, 18, 22}) run.AddImage(m + at);
  ASSERT_EQ(run.Extents.size(), 3u);
  EXPECT_EQ(run.Extents[0].At, 0u);
  EXPECT_EQ(run.Extents[0].Length, 12u);
  EXPECT_EQ(run.Extents[1].At, 12u);
  EXPECT_EQ(run.Extents[1].Length, 4u);
  EXPECT_EQ(run.Extents[2].At, 16u);
  EXPECT_EQ(run.Extents[2].Length, 8u);
  const std::string whole = "aaaabbbbccccddddeeeeffff";
  const TBytes joined = run.Joined();
  EXPECT_EQ(std::string(joined.begin(), joined.end()), whole);
  struct Case {
    size_t From, Length;
    size_t Spans;
  };
  const Case cases[] = {{0, 24, 3}, {4, 4, 1}, {8, 8, 2}, {12, 4, 1}, {10, 10, 3}, {20, 4, 1}, {23, 1, 1}, {5, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.From) + "+" + std::to_string(c.Length));
    std::vector<TWYVTableFileWriteRun::TSpan> spans;
    run.AddSpans(c.From, c.Length, spans);
    EXPECT_EQ(spans.size(), c.Spans);
    std::string got;
    for (const auto& [data, length] : spans) got.append(reinterpret_cast<const char*>(data), length);
    EXPECT_EQ(got, whole.substr(c.From, c.Length));
  }
}

}  // namespace
}  // namespace wyv::teststorage
