/*
 * Checks the path helpers as pure string functions: paths go in as literals and results are
 * compared exactly, with no file touched. The cases run first with a backslash passed in, then
 * with the default separator, and end with extension changes and name ordering. The tests share no
 * state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "engine/foundation/files/wyvfilepath.h"

using namespace wyv;

TEST(FilePath, WindowsStyleSeparator) {
  const char16_t bs = u'\\';
  EXPECT_EQ(ExcludeTrailingBackslash(u"C:\\Data\\", bs), u"C:\\Data");
  EXPECT_EQ(ExcludeTrailingBackslash(u"C:\\Data", bs), u"C:\\Data");
  // An empty path stays empty, since a lone separator would turn it into a root path.
  EXPECT_EQ(IncludeTrailingBackslash(u"", bs), u"");
  EXPECT_EQ(IncludeTrailingBackslash(u"  C:\\Data ", bs), u"C:\\Data\\");
  EXPECT_EQ(IncludeTrailingBackslash(u"C:\\Data\\", bs), u"C:\\Data\\");
  EXPECT_FALSE(IsRelativePath(u"\\server\\x", bs));
  EXPECT_FALSE(IsRelativePath(u"C:\\x", bs));
  EXPECT_TRUE(IsRelativePath(u"data\\x", bs));
  EXPECT_EQ(ExtractFileDir(u"C:\\a\\b.txt", bs), u"C:\\a");
  EXPECT_EQ(ExtractFileName(u"C:\\a\\b.txt", bs), u"b.txt");
  // The dot stands before the last separator, so it belongs to the folder and is no extension.
  EXPECT_EQ(RemoveFileExtension(u"dir.x\\file", {}, bs), u"dir.x\\file");
}

TEST(FilePath, PlatformSeparator) {
  EXPECT_EQ(PathDelimiter, u'/');
  EXPECT_FALSE(IsRelativePath(u"/var/db"));
  EXPECT_TRUE(IsRelativePath(u"var/db"));
  EXPECT_TRUE(IsRelativePath(u""));
  EXPECT_EQ(ExtractFileDir(u"/var/db/t.WYVTbl"), u"/var/db");
  // Without a separator the whole input comes back, not an empty folder.
  EXPECT_EQ(ExtractFileDir(u"t.WYVTbl"), u"t.WYVTbl");
  EXPECT_EQ(ExtractFileDir(u"/t"), u"");
  EXPECT_EQ(ExtractFileName(u"/var/db/t.WYVTbl"), u"t.WYVTbl");
  EXPECT_EQ(ExtractFileName(u"t.WYVTbl"), u"t.WYVTbl");
  EXPECT_EQ(ExtractFileName(u"/var/db/"), u"");
  EXPECT_EQ(IncludeTrailingBackslash(u"/var/db"), u"/var/db/");
  EXPECT_EQ(ExcludeTrailingBackslash(u"/var/db/"), u"/var/db");
  EXPECT_EQ(ExcludeTrailingBackslash(u""), u"");
  EXPECT_EQ(ExcludeTrailingBackslash(u" \r\n /x/\r\n"), u" /x");  // a blank inside the breaks stays
}

TEST(FilePath, Extensions) {
  EXPECT_EQ(ChangeFileExtension(u"a.tmp", u".tmp", u".dat"), u"a.dat");
  EXPECT_EQ(ChangeFileExtension(u"a", u".tmp", u".dat"), u"a.dat");
  EXPECT_EQ(ChangeFileExtension(u"a.TMP ", u".tmp", u".dat"), u"a.dat");
  // The old extension must match to be replaced; otherwise the new one is appended.
  EXPECT_EQ(ChangeFileExtension(u"a.old", u".tmp", u".dat"), u"a.old.dat");
  EXPECT_EQ(ChangeFileExtension(u"a.old", u"", u".dat"), u"a.old.dat");
  EXPECT_EQ(RemoveFileExtension(u"dir.x/file"), u"dir.x/file");
  EXPECT_EQ(RemoveFileExtension(u"dir/file.WYVTbl"), u"dir/file");
  EXPECT_EQ(RemoveFileExtension(u"file.WYVTbl", u".wyvtbl"), u"file");
  EXPECT_EQ(RemoveFileExtension(u"file.WYVTbl", u".WYVIdx"), u"file.WYVTbl");
  EXPECT_EQ(RemoveFileExtension(u"noext"), u"noext");
  EXPECT_EQ(GetFileExtension(u"a.b.c"), u".c");
  EXPECT_EQ(GetFileExtension(u"abc"), u"");
  EXPECT_EQ(ReplaceFileExtension(u"a.b.c", u".x"), u"a.b.x");
  // Unlike ChangeFileExtension, nothing is appended when there is no extension.
  EXPECT_EQ(ReplaceFileExtension(u"abc", u".x"), u"abc");
}

TEST(FilePath, NameOrder) {
  EXPECT_EQ(CompareFileNames(u"abc", u"ABC", true), 0);
  EXPECT_EQ(CompareFileNames(u"abc  ", u"ABC", true), 0);
  EXPECT_EQ(CompareFileNames(u"abc", u"ABC", false), 1);
  // Trailing blanks count here, while the case-insensitive comparison above ignores them.
  EXPECT_EQ(CompareFileNames(u"abc ", u"abc", false), 1);
  EXPECT_EQ(CompareFileNames(u"ab", u"abc", true), -1);
  // Shows folding to upper case: against a lower-case "b" (98), "_" would sort first.
  EXPECT_EQ(CompareFileNames(u"a_", u"AB", true), 1);  // "_" (95) sorts after "B" (66)
  EXPECT_EQ(CompareFileNames(u"\u00E9", u"\u00C9", true), 0);
}
