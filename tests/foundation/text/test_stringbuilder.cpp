#include <gtest/gtest.h>

#include "engine/foundation/wyverror.h"
#include "engine/foundation/text/wyvstringbuilder.h"

using namespace wyv;

TEST(StringBuilder, FirstCharacterAllocatesThirtyTwo) {
  TWYVStringBuilder b(u"");
  EXPECT_EQ(b.Capacity(), 0);
  b.Append(u'x');
  EXPECT_EQ(b.Capacity(), 32);
  EXPECT_EQ(b.Length(), 1);
  EXPECT_EQ(b.ToString(), u"x");
}

TEST(StringBuilder, LongTextsGrowByAThirtySecond) {
  TWYVStringBuilder b;
  b.SetLength(6400);
  ASSERT_EQ(b.Capacity(), 6400);
  b.Append(u'a');
  EXPECT_EQ(b.Capacity(), 6600);
  for (int i = 0; i < 199; ++i) b.Append(u'a');
  EXPECT_EQ(b.Capacity(), 6600);
  b.Append(u'b');
  EXPECT_EQ(b.Length(), 6601);
  EXPECT_EQ(b.Capacity(), 6798);  // the step follows the length: 6600 div 32 = 206
}

TEST(StringBuilder, ShrinkOnlyWhenAllowed) {
  TWYVStringBuilder keep;
  keep.SetLength(100);
  const int32_t cap = keep.Capacity();
  keep.SetLength(10);
  EXPECT_EQ(keep.Capacity(), cap);
  keep.SetLength(0);  // reused between texts: the memory stays
  EXPECT_EQ(keep.Capacity(), cap);
  EXPECT_EQ(keep.Length(), 0);

  TWYVStringBuilder shrink;
  shrink.SetShrinkAllowed(true);
  shrink.SetLength(100);
  shrink.SetLength(10);
  EXPECT_EQ(shrink.Capacity(), 32);
  EXPECT_EQ(shrink.Length(), 10);
  shrink.SetLength(0);
  EXPECT_EQ(shrink.Capacity(), 0);
}

TEST(StringBuilder, InsertRemoveAndAccess) {
  TWYVStringBuilder b(u"abc");
  b.Insert(0, u'x');
  EXPECT_EQ(b.ToString(), u"xabc");
  b.Insert(4, u"yz");
  EXPECT_EQ(b.ToString(), u"xabcyz");
  b.Insert(2, u"");
  EXPECT_EQ(b.ToString(), u"xabcyz");
  TWYVStringBuilder r(u"abcd");
  r.Remove(1, 2);
  EXPECT_EQ(r.ToString(), u"ad");
  r.Remove(0, 0);
  EXPECT_EQ(r.ToString(), u"ad");
  r.SetChar(1, u'Z');
  EXPECT_EQ(r.GetChar(1), u'Z');
  EXPECT_THROW(r.GetChar(2), EWYVGeneralException);
  EXPECT_THROW(r.Insert(3, u"q"), EWYVGeneralException);
}

TEST(StringBuilder, ShortenedTextDoesNotReappear) {
  TWYVStringBuilder b(u"secret");
  b.SetLength(2);
  b.SetLength(6);
  EXPECT_EQ(b.ToString(), std::u16string(u"se\0\0\0\0", 6));
}
