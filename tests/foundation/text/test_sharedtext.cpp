// Shared texts: equal texts share one copy while held, a holder that changes
// leaves the others alone, and holders made and dropped on several threads
// at once keep the counts right.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/text/wyvsharedtext.h"

namespace wyv {
namespace {

TEST(SharedTextTest, EqualTextsShareOneCopyUntilAHolderChanges) {
  TWYVSharedText empty;
  EXPECT_EQ(empty.Text(), u"");
  EXPECT_EQ(empty.Holders(), 0u);
  EXPECT_EQ(TWYVSharedText(u"").Holders(), 0u);

  TWYVSharedText a(u"Administrators");
  TWYVSharedText b;
  b = std::u16string(u"Administrators");
  TWYVSharedText c(a);
  EXPECT_EQ(&a.Text(), &b.Text());
  EXPECT_EQ(&a.Text(), &c.Text());
  EXPECT_EQ(a.Holders(), 3u);
  // Case counts: another text.
  TWYVSharedText lower(u"administrators");
  EXPECT_NE(&lower.Text(), &a.Text());
  EXPECT_EQ(lower.Holders(), 1u);

  b = u"System";
  EXPECT_EQ(b.Text(), u"System");
  EXPECT_EQ(a.Text(), u"Administrators");
  EXPECT_EQ(a.Holders(), 2u);
  // Set from its own text, and from another holder.
  b = b.Text();
  EXPECT_EQ(b.Text(), u"System");
  EXPECT_EQ(b.Holders(), 1u);
  c = b;
  EXPECT_EQ(a.Holders(), 1u);
  EXPECT_EQ(b.Holders(), 2u);
  c = TWYVSharedText();
  EXPECT_EQ(c.Text(), u"");
  EXPECT_EQ(b.Holders(), 1u);
}

TEST(SharedTextTest, HoldersOnSeveralThreadsKeepTheCountsRight) {
  const std::vector<std::u16string> names = {u"System", u"Administrators", u"Public", u"Guest"};
  TWYVSharedText kept(u"Administrators");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&names, t] {
      std::vector<TWYVSharedText> held(8);
      for (int i = 0; i < 20000; ++i) {
        TWYVSharedText& slot = held[size_t(i) % held.size()];
        if (i % 3 == 0)
          slot = held[size_t(i + t) % held.size()];
        else
          slot = names[size_t(i + t) % names.size()];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(kept.Text(), u"Administrators");
  EXPECT_EQ(kept.Holders(), 1u);
  TWYVSharedText again(u"Administrators");
  EXPECT_EQ(&again.Text(), &kept.Text());
}

}  // namespace
}  // namespace wyv
