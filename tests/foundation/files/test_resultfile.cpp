// A result file stays in memory up to the budget; the write or size that
// would take it past moves its bytes to a file in the disk manager's
// folder, where every later read and write goes, while its first bytes
// stay in memory for the head views; the file on disk goes with the last
// stream.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/foundation/files/wyvosfilemgr.h"
#include "engine/foundation/files/wyvresultfile.h"
#include "engine/foundation/streams/wyvfilestream.h"
#include "engine/foundation/text/wyvutf8.h"
#include "tests/support/files.h"

namespace wyv {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kBudget = 64 * 1024;

// The budget set for a scope.
class ResultBudgetScope {
 public:
  explicit ResultBudgetScope(int64_t Bytes) : FOld(ResultFilesMemoryBudget()) { SetResultFilesMemoryBudget(Bytes); }
  ~ResultBudgetScope() { SetResultFilesMemoryBudget(FOld); }

 private:
  int64_t FOld;
};

std::string ResultPattern(size_t Size, int Seed) {
  std::string s(Size, '\0');
  for (size_t i = 0; i < Size; ++i) s[i] = char((i * 131 + size_t(Seed) * 7) % 251);
  return s;
}

std::string ReadWholeResult(TWYVFileStream& S) {
  std::string text(size_t(S.GetSize()), '\0');
  S.SetPosition(0);
  EXPECT_EQ(S.Read(text.data(), int32_t(text.size())), int32_t(text.size()));
  return text;
}

size_t DiskFilesIn(const std::string& Folder) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(Folder)) ++n;
  return n;
}

TEST(ResultFile, MovesToDiskAtTheWriteThatPassesTheBudgetAndKeepsEveryByte) {
  ResultBudgetScope budget(kBudget);
  testfiles::TempDirectory dir;
  TWYVOSFileManager disk(nullptr);
  TWYVResultFileManager results(nullptr, disk, FromUtf8(dir.Path()));
  struct Case {
    const char* Name;
    // Takes the file of Start bytes past the budget; answers the bytes it
    // should then hold.
    std::function<std::string(TWYVFileStream&, std::string)> Pass;
  };
  const Case cases[] = {
      {"write", [](TWYVFileStream& S, std::string Bytes) {
         const std::string more = ResultPattern(20000, 2);
         S.SetPosition(int64_t(Bytes.size()));
         EXPECT_EQ(S.Write(more.data(), int32_t(more.size())), int32_t(more.size()));
         return Bytes + more;
       }},
      {"gathered write", [](TWYVFileStream& S, std::string Bytes) {
         const std::string a = ResultPattern(9000, 3), b = ResultPattern(15000, 4);
         const platform::WriteSpan spans[] = {{a.data(), int64_t(a.size())}, {b.data(), int64_t(b.size())}};
         const size_t at = Bytes.size() - 5000;
         EXPECT_EQ(S.WriteScatteredAt(spans, 2, int64_t(at)), int32_t(a.size() + b.size()));
         Bytes.resize(at);
         return Bytes + a + b;
       }},
      {"size", [](TWYVFileStream& S, std::string Bytes) {
         S.SetSize(kBudget + 5000);
         Bytes.resize(size_t(kBudget + 5000), '\0');
         return Bytes;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::u16string name = u"P/Main/Temporary/" + FromUtf8(std::string("r") + c.Name[0] + ".WYVTbl");
    const int64_t moved = TWYVResultFileManager::FilesMoved();
    {
      auto s = results.CreateFile(name, true, true, false);
      auto& file = static_cast<TWYVResultFile&>(*s->FileObject());
      // Within the budget: memory only, its blocks handed out.
      std::string bytes = ResultPattern(size_t(kBudget - 100), 1);
      ASSERT_EQ(s->Write(bytes.data(), int32_t(bytes.size())), int32_t(bytes.size()));
      const volatile uint8_t* head = file.HeadViewBytes(64);
      ASSERT_NE(head, nullptr);
      std::vector<const uint8_t*> blocks;
      int64_t size = 0;
      EXPECT_GT(file.BlocksInPlace(blocks, size), 0);
      const std::atomic<uint32_t>* layoutSeen = file.BlockLayout();
      ASSERT_NE(layoutSeen, nullptr);
      const uint32_t layout = layoutSeen->load();
      EXPECT_FALSE(file.OnDisk());
      EXPECT_EQ(DiskFilesIn(dir.Path()), 0u);
      // Past it: on disk, every byte as written, no blocks handed out.
      bytes = c.Pass(*s, bytes);
      EXPECT_TRUE(file.OnDisk());
      EXPECT_EQ(TWYVResultFileManager::FilesMoved(), moved + 1);
      EXPECT_EQ(DiskFilesIn(dir.Path()), 1u);
      EXPECT_NE(layoutSeen->load(), layout);
      EXPECT_EQ(file.BlockLayout(), nullptr);
      EXPECT_EQ(file.BlocksInPlace(blocks, size), 0);
      EXPECT_EQ(s->GetSize(), int64_t(bytes.size()));
      EXPECT_EQ(ReadWholeResult(*s), bytes);
      // The first bytes, written on disk, still reach the head views.
      const std::string first = ResultPattern(40, 9);
      s->SetPosition(10);
      ASSERT_EQ(s->Write(first.data(), 40), 40);
      bytes.replace(10, 40, first);
      char view[64];
      ASSERT_TRUE(file.ReadHeadView(view, 0, 64));
      EXPECT_EQ(std::string(view, 64), bytes.substr(0, 64));
      for (int i = 0; i < 64; ++i) EXPECT_EQ(char(head[i]), bytes[size_t(i)]) << i;
      EXPECT_EQ(ReadWholeResult(*s), bytes);
      // Reads from an offset and a cut.
      char tail[100];
      const platform::ReadSpan span{tail, 100};
      EXPECT_EQ(s->ReadScatteredAt(&span, 1, int64_t(bytes.size()) - 60), 60);
      EXPECT_EQ(std::string(tail, 60), bytes.substr(bytes.size() - 60));
      s->SetSize(30000);
      bytes.resize(30000);
      EXPECT_EQ(ReadWholeResult(*s), bytes);
    }
    // The last stream took the file on disk with it.
    EXPECT_EQ(DiskFilesIn(dir.Path()), 0u);
  }
}

// A moved file made again (emptied) is back in memory.
TEST(ResultFile, AFileMadeAgainStartsInMemory) {
  ResultBudgetScope budget(kBudget);
  testfiles::TempDirectory dir;
  TWYVOSFileManager disk(nullptr);
  TWYVResultFileManager results(nullptr, disk, FromUtf8(dir.Path()));
  const std::string big = ResultPattern(size_t(kBudget + 1), 5);
  auto s = results.CreateFile(u"T/a.WYVIdx", true, true, false);
  ASSERT_EQ(s->Write(big.data(), int32_t(big.size())), int32_t(big.size()));
  EXPECT_TRUE(static_cast<TWYVResultFile&>(*s->FileObject()).OnDisk());
  s.reset();
  EXPECT_EQ(DiskFilesIn(dir.Path()), 0u);
  s = results.CreateFile(u"T/a.WYVIdx", true, true, false);
  EXPECT_FALSE(static_cast<TWYVResultFile&>(*s->FileObject()).OnDisk());
  EXPECT_EQ(s->GetSize(), 0);
  const std::string small = ResultPattern(100, 6);
  ASSERT_EQ(s->Write(small.data(), 100), 100);
  EXPECT_FALSE(static_cast<TWYVResultFile&>(*s->FileObject()).OnDisk());
  EXPECT_EQ(ReadWholeResult(*s), small);
}

}  // namespace
}  // namespace wyv
