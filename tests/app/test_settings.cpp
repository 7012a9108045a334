// The INI file and the settings file of the desktop tool.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <fstream>
#include <sstream>
#include <system_error>

#include "app/commonmethods.h"
#include "app/inisettings.h"
#include "app/mainwindow.h"
#include "apptestsupport.h"
#include "platform/wyvinifile.h"
#include "tests/support/files.h"

namespace wyv::test {
namespace {

// Reads in binary mode, so carriage returns and line feeds reach the comparison exactly as the
// file holds them. A file that cannot be opened gives an empty string, not an exception, so an
// expectation on its text then fails with a visible difference.
std::string ReadAll(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  std::stringstream S;
  S << In.rdbuf();
  return S.str();
}

// Replaces whatever the file held. The stream closes on return, so the bytes are in place before a
// settings object opens the path. It creates no folders and reports no failure: the folder has to
// exist beforehand.
void WriteAll(const std::string& Path, const std::string& Data) {
  std::ofstream Out(Path, std::ios::binary);
  Out << Data;
}

TEST(WYVIniFile, WritesExactLinesAndReadsThemBack) {
  testfiles::TempDirectory Dir;
  const std::string Path = Dir.File("Reachtest");
  platform::TWYVIniFile Ini(Path);
  // Nothing has created the file yet. Opening a path without a file is no error, and a read gives
  // the caller's default.
  EXPECT_EQ(Ini.ReadString("Server", "ServerIP", "none"), "none");
  Ini.WriteString("Server", "ServerIP", "192.168.0.7");
  // The file is read while Ini is still alive and without any flush, so WriteString itself has to
  // put the change on disk.
  EXPECT_EQ(ReadAll(Path), "[Server]\nServerIP=192.168.0.7\n");
  Ini.WriteString("Server", "ServerIP", "");
  // An empty value keeps its key line. That keeps it distinct from a missing key: the later read
  // with default "x" gives "", not "x".
  EXPECT_EQ(ReadAll(Path), "[Server]\nServerIP=\n");

  platform::TWYVIniFile Again(Path);
  // Section and key names match without regard to case, although the file keeps the spelling they
  // were written with.
  EXPECT_TRUE(Again.ValueExists("server", "SERVERIP"));
  EXPECT_EQ(Again.ReadString("server", "serverip", "x"), "");
  // No temporary file is left behind.
  EXPECT_EQ(QDir(QString::fromStdString(Dir.Path())).entryList(QDir::Files), QStringList{"Reachtest"});
}

TEST(WYVIniFile, KeepsOtherContentAndValuesByteForByte) {
  testfiles::TempDirectory Dir;
  const std::string Path = Dir.File("x.ini");
  // The seed mixes CRLF line ends, a comment, a blank line and blanks around an equals sign, none
  // of which may get lost when another key is written.
  WriteAll(Path, "; comment\r\n[Other]\r\nA = 1\r\n\r\n[Server]\r\nPort=12600\r\n");
  platform::TWYVIniFile Ini(Path);
  // The key is trimmed but the value is not: it starts right after the equals sign, so "A = 1"
  // gives " 1".
  EXPECT_EQ(Ini.ReadString("Other", "A", ""), " 1");
  Ini.WriteString("Server", "ServerIP", "  spaced  ");
  // A line break inside a value would split the entry and leave "break" as a line of its own, so
  // it is stored as a blank.
  Ini.WriteString("New", "Key", "line\nbreak");
  // The new key goes to the end of its existing section, and a new section follows after a blank
  // line. The CRLF line ends of the seed come out as plain LF; the text within the lines stays the
  // same.
  EXPECT_EQ(ReadAll(Path),
            "; comment\n[Other]\nA = 1\n\n[Server]\nPort=12600\nServerIP=  spaced  \n\n[New]\nKey=line break\n");
  EXPECT_EQ(platform::TWYVIniFile(Path).ReadString("Server", "ServerIP", ""), "  spaced  ");
}

TEST(WYVIniFile, AFailedWriteRaisesAndLeavesMemoryAsItWas) {
  testfiles::TempDirectory Dir;
  // A regular file where the folder should be: nothing can be created there.
  const std::string Blocker = Dir.File("blocker");
  WriteAll(Blocker, "x");
  // Constructing on a path below a regular file does not throw; the error comes with the first
  // write.
  platform::TWYVIniFile Ini(Blocker + "/Reachtest");
  EXPECT_THROW(Ini.WriteString("Server", "ServerIP", "1.2.3.4"), std::system_error);
  // The value that could not be saved must not be readable afterwards, or memory and disk would
  // disagree.
  EXPECT_EQ(Ini.ReadString("Server", "ServerIP", "default"), "default");
}

TEST(WYVIniFile, AFileThatCannotBeReadRaises) {
  testfiles::TempDirectory Dir;
  // A folder in place of the file.
  EXPECT_THROW(platform::TWYVIniFile(Dir.Path()), std::system_error);
}

TEST(IniSettings, FirstUseCreatesTheFolderButNoFile) {
  TSettingsFolder Folder;
  TIniSettings Settings(u"Reachtest");
  // The constructor alone makes the folder; the file has to wait for a first write, so merely
  // reading settings leaves none behind.
  EXPECT_TRUE(QDir(Folder.Path() + "/Mossgate Software/Notewell 5").exists());
  EXPECT_FALSE(QFile::exists(Folder.SettingsFile()));
  EXPECT_EQ(Settings.ReadString(u"Server", u"ServerIP", u""), u"");
  EXPECT_EQ(Settings.FileName(), Folder.SettingsFile().toStdU16String());
}

TEST(IniSettings, CommonDocumentsFolderFallsBackToTheDocumentsFolder) {
  const char* Old = std::getenv("REACHTEST_COMMON_DOCUMENTS");
  // The text is copied before the variable is removed, because the pointer from getenv may no
  // longer be valid after the environment changes. Afterwards Old serves just as a null test.
  const std::string Saved = Old != nullptr ? Old : "";
  unsetenv("REACHTEST_COMMON_DOCUMENTS");
  const std::u16string Folder = GetCommonDocumentsFolder();
  // Restored straight after the one call that needs it unset, so later tests see the environment
  // they started with. If it was not set before, there is nothing to restore.
  if (Old != nullptr) setenv("REACHTEST_COMMON_DOCUMENTS", Saved.c_str(), 1);
  EXPECT_FALSE(Folder.empty());
  EXPECT_EQ(Folder.front(), u'/');
  // Callers append "/Mossgate Software/..." to this folder, so a slash at its end would double up
  // in the path.
  EXPECT_NE(Folder.back(), u'/');
  // While this object lives, the common documents folder is its own directory; the settings tests
  // rely on that to stay off the user's real files.
  TSettingsFolder Override;
  EXPECT_EQ(QString::fromStdU16String(GetCommonDocumentsFolder()), Override.Path());
  EXPECT_EQ(QString::fromStdU16String(TIniSettings::SettingsFolder()),
            Override.Path() + "/Mossgate Software/Notewell 5");
}

TEST(IniSettings, TypedValuesRoundTrip) {
  TSettingsFolder Folder;
  {
    TIniSettings Settings(u"Typed");
    Settings.WriteInteger(u"S", u"I", -42);
    Settings.WriteBool(u"S", u"B", true);
    Settings.WriteFloat(u"S", u"F", 2.5);
    Settings.WriteString(u"S", u"T", u"Grüße");
  }
  // A second object on the same name has to get the values from the file, not from the memory of
  // the one that wrote them.
  TIniSettings Settings(u"Typed");
  EXPECT_EQ(Settings.ReadInteger(u"S", u"I", 0), -42);
  EXPECT_TRUE(Settings.ReadBool(u"S", u"B", false));
  EXPECT_EQ(Settings.ReadFloat(u"S", u"F", 0), 2.5);
  EXPECT_EQ(Settings.ReadString(u"S", u"T", u""), u"Grüße");
  // "Grüße" is no integer, so the default 7 comes back, just as 9 does for a key that is missing.
  EXPECT_EQ(Settings.ReadInteger(u"S", u"T", 7), 7);
  EXPECT_EQ(Settings.ReadInteger(u"S", u"Missing", 9), 9);
}

// Selects one of the three read and write pairs, so that one table of cases can drive them all.
enum class TIniDateKind { Date, Time, DateTime };

// The fraction of a day of a time on the clock.
constexpr double DayFraction(int Hour, int Minute, int Second) {
  // The divisor is a double, which keeps the fraction: 06:00:00 is 21600 / 86400.0 = 0.25. The
  // parts are not range-checked.
  return (Hour * 3600 + Minute * 60 + Second) / 86400.0;
}

double ReadDateKind(const TIniSettings& Settings, TIniDateKind Kind, std::u16string_view Section,
                    std::u16string_view Key, double Default) {
  switch (Kind) {
    case TIniDateKind::Date: return Settings.ReadDate(Section, Key, Default);
    case TIniDateKind::Time: return Settings.ReadTime(Section, Key, Default);
    case TIniDateKind::DateTime: return Settings.ReadDateTime(Section, Key, Default);
  }
  // Reached only by a value outside the enumerators; each case above returns.
  return Default;
}

void WriteDateKind(TIniSettings& Settings, TIniDateKind Kind, std::u16string_view Section,
                   std::u16string_view Key, double Value) {
  switch (Kind) {
    case TIniDateKind::Date: Settings.WriteDate(Section, Key, Value); break;
    case TIniDateKind::Time: Settings.WriteTime(Section, Key, Value); break;
    case TIniDateKind::DateTime: Settings.WriteDateTime(Section, Key, Value); break;
  }
}

// Around the key written: a key of the same name in another section, keys
// before and after it with blanks in their values, a comment, a blank line.
constexpr char SDatesBefore[] = "; kept\n[Other]\nWhen=x\n\n[Dates]\nBefore = 1 \n";
// The leading line break ends the "When=" line, so a test can put the value directly between the
// two constants.
constexpr char SDatesAfter[] = "\nAfter=2\n";
// Used as the default on reading. It equals no date or time in the tables, so getting it back
// proves that the default was taken.
constexpr double SNoDate = 777.25;

TEST(IniSettings, DatesAndTimesAreWrittenInFixedFormsAndReadBackToTheSecond) {
  const double NaN = std::numeric_limits<double>::quiet_NaN();
  const double Inf = std::numeric_limits<double>::infinity();
  struct TCase {
    TIniDateKind Kind;
    double Written;
    const char* Text;  // the value as the file holds it
    // Differs from Written where the form drops something: the time of day for Date, the day for
    // Time, the milliseconds for Time and DateTime.
    double ReadBack;
  };
  using K = TIniDateKind;
  // Values count days from 1899-12-30, which is 0. Below zero the whole part counts days back, but
  // the fraction still counts forward from midnight: -1.25 is day -1, 1899-12-29, at 06:00, so its
  // Date reads back as -1 and its Time as 0.25. The accepted days run from -693593 to 2958465;
  // -693594 is already outside and is written as an empty value.
  const TCase Cases[] = {
      {K::Date, 45351, "2024-02-29", 45351},
      {K::Date, 45351 + DayFraction(18, 30, 15), "2024-02-29", 45351},
      {K::Date, 0, "1899-12-30", 0},
      {K::Date, -1.25, "1899-12-29", -1},
      {K::Date, -693593, "0001-01-01", -693593},
      {K::Date, 2958465 + DayFraction(23, 59, 59), "9999-12-31", 2958465},
      {K::Time, 45351, "00:00:00", 0},
      {K::Time, DayFraction(23, 59, 59), "23:59:59", DayFraction(23, 59, 59)},
      // Milliseconds are dropped, not rounded up to the next second.
      {K::Time, 45351 + DayFraction(23, 59, 59) + 0.999 / 86400, "23:59:59", DayFraction(23, 59, 59)},
      {K::Time, -1.25, "06:00:00", 0.25},
      {K::Time, -693593 - DayFraction(12, 34, 56), "12:34:56", DayFraction(12, 34, 56)},
      {K::Time, 2958465 + DayFraction(23, 59, 59), "23:59:59", DayFraction(23, 59, 59)},
      {K::DateTime, 45351, "2024-02-29 00:00:00", 45351},
      {K::DateTime, 45351.75, "2024-02-29 18:00:00", 45351.75},
      {K::DateTime, 45351 + DayFraction(23, 59, 59), "2024-02-29 23:59:59", 45351 + DayFraction(23, 59, 59)},
      {K::DateTime, 45351 + DayFraction(23, 59, 59) + 0.999 / 86400, "2024-02-29 23:59:59",
       45351 + DayFraction(23, 59, 59)},
      {K::DateTime, 0, "1899-12-30 00:00:00", 0},
      {K::DateTime, -1.5, "1899-12-29 12:00:00", -1.5},
      {K::DateTime, -693593, "0001-01-01 00:00:00", -693593},
      {K::DateTime, -693593 - DayFraction(23, 59, 59), "0001-01-01 23:59:59", -693593 - DayFraction(23, 59, 59)},
      {K::DateTime, 2958465 + DayFraction(23, 59, 59), "9999-12-31 23:59:59", 2958465 + DayFraction(23, 59, 59)},
      // Not a date-time of the calendar: an empty value, read as the default.
      {K::Date, NaN, "", SNoDate},
      {K::Time, Inf, "", SNoDate},
      {K::DateTime, -693594, "", SNoDate},
      {K::DateTime, 1e12, "", SNoDate},
  };
  TSettingsFolder Folder;
  const std::string Path = Folder.Path().toStdString() + "/Mossgate Software/Notewell 5/Dates";
  { TIniSettings CreatesTheFolder(u"Dates"); }
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(std::string(Case.Text) + " from " + std::to_string(Case.Written));
    {
      // Every case starts from the same bytes with an old value to replace, so no case depends on
      // the one before. The settings object is made after the seed is in place.
      WriteAll(Path, std::string(SDatesBefore) + "When=old" + SDatesAfter);
      TIniSettings Seeded(u"Dates");
      WriteDateKind(Seeded, Case.Kind, u"Dates", u"When", Case.Written);
      // Comparing the whole file also checks the neighbours, such as the blanks in "Before = 1 ".
      // For NaN or an out-of-range value the key stays, with nothing after the equals sign.
      EXPECT_EQ(ReadAll(Path), std::string(SDatesBefore) + "When=" + Case.Text + SDatesAfter);
      // This is exact equality of doubles, with no tolerance, so reading has to arrive at the same
      // double as DayFraction does.
      EXPECT_EQ(ReadDateKind(Seeded, Case.Kind, u"Dates", u"When", SNoDate), Case.ReadBack);
    }
    TIniSettings Reopened(u"Dates");
    EXPECT_EQ(ReadDateKind(Reopened, Case.Kind, u"Dates", u"When", SNoDate), Case.ReadBack);
    // The key of the same name in the section before must neither be overwritten nor be found in
    // place of the one in [Dates].
    EXPECT_EQ(Reopened.ReadString(u"Other", u"When", u""), u"x");
  }
}

TEST(IniSettings, DatesAndTimesReadFromKnownTexts) {
  struct TCase {
    TIniDateKind Kind;
    const char* Text;
    double Value;
  };
  using K = TIniDateKind;
  const TCase Cases[] = {
      {K::Date, "2024-02-29", 45351},
      {K::Date, "1899-12-30", 0},
      {K::Date, "0001-01-01", -693593},
      {K::Date, "9999-12-31", 2958465},
      {K::Time, "00:00:00", 0},
      {K::Time, "06:00:00", 0.25},
      {K::Time, "18:00:00", 0.75},
      {K::DateTime, "2024-02-29 06:00:00", 45351.25},
      {K::DateTime, "1899-12-29 12:00:00", -1.5},
      // A bare date is the midnight of its day.
      {K::DateTime, "2024-02-29", 45351},
  };
  TSettingsFolder Folder;
  const std::string Path = Folder.Path().toStdString() + "/Mossgate Software/Notewell 5/Dates";
  { TIniSettings CreatesTheFolder(u"Dates"); }
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Text);
    // The text is put into the file by hand, so reading is checked without help from the matching
    // write method.
    WriteAll(Path, std::string("[Dates]\nWhen=") + Case.Text + "\n");
    TIniSettings Settings(u"Dates");
    EXPECT_EQ(ReadDateKind(Settings, Case.Kind, u"Dates", u"When", SNoDate), Case.Value);
  }
}

TEST(IniSettings, AMissingKeyOrAGarbledDateOrTimeGivesTheDefault) {
  // There is no expected value here, as each case must give the default.
  struct TCase {
    TIniDateKind Kind;
    const char* Text;
  };
  using K = TIniDateKind;
  // The texts fail in different ways: days the calendar lacks (2023-02-29), parts out of range
  // (24:00:00), the form of another kind, trailing text, and a year too large for a 64-bit
  // integer, which must not escape as an exception. DateTime accepts a bare date, as the test
  // above shows, but not a bare time.
  const TCase Cases[] = {
      {K::Date, ""},
      {K::Date, "--"},
      {K::Date, "soon"},
      {K::Date, "2024-02-30"},
      {K::Date, "2023-02-29"},
      {K::Date, "2024-13-01"},
      {K::Date, "0000-00-00"},
      {K::Date, "-2024-01-01"},
      {K::Date, "100000-01-01"},
      {K::Date, "2024/02/29"},
      {K::Date, "2024-02-29 12:00:00"},
      {K::Date, "12:00:00"},
      {K::Time, ""},
      {K::Time, "   "},
      {K::Time, ":"},
      {K::Time, "::"},
      {K::Time, " PM"},
      {K::Time, "noon"},
      {K::Time, "24:00:00"},
      {K::Time, "12:60:00"},
      {K::Time, "12:00:60"},
      {K::Time, "-01:00:00"},
      {K::Time, "13:00:00 PM"},
      {K::Time, "12:00:00 XM"},
      {K::Time, "2024-02-29"},
      {K::Time, "2024-02-29 12:00:00"},
      {K::DateTime, ""},
      {K::DateTime, "--"},
      {K::DateTime, "2024-02-29T12:00:00"},
      {K::DateTime, "2024-02-30 00:00:00"},
      {K::DateTime, "2024-02-29 24:00:00"},
      {K::DateTime, "2024-02-29 12:00:00 extra"},
      {K::DateTime, "12:00:00"},
      {K::DateTime, "99999999999999999999-01-01 00:00:00"},
  };
  TSettingsFolder Folder;
  const std::string Path = Folder.Path().toStdString() + "/Mossgate Software/Notewell 5/Dates";
  { TIniSettings CreatesTheFolder(u"Dates"); }
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Text);
    const std::string Contents = std::string("[Dates]\nWhen=") + Case.Text + "\n";
    WriteAll(Path, Contents);
    TIniSettings Settings(u"Dates");
    EXPECT_EQ(ReadDateKind(Settings, Case.Kind, u"Dates", u"When", SNoDate), SNoDate);
    // A different default from the line above shows that the caller's own value is handed back,
    // first for a missing key and then for a missing section.
    EXPECT_EQ(ReadDateKind(Settings, Case.Kind, u"Dates", u"Missing", -2.5), -2.5);
    EXPECT_EQ(ReadDateKind(Settings, Case.Kind, u"Nowhere", u"When", -2.5), -2.5);
    // Reading never changes the file.
    EXPECT_EQ(ReadAll(Path), Contents);
  }
}

TEST(IniSettings, AFolderThatCannotBeCreatedRaises) {
  TSettingsFolder Folder;
  // A regular file takes the name of the first folder level, so the folders below it cannot be
  // made.
  WriteAll((Folder.Path() + "/Mossgate Software").toStdString(), "not a folder");
  EXPECT_THROW(TIniSettings(u"Reachtest"), std::system_error);
}

TEST(MainWindowSettings, AddressIsSavedOnCloseAndLoadedOnStart) {
  // Qt needs its application object before any widget is constructed, so this comes ahead of the
  // window.
  EnsureApplication();
  TSettingsFolder Folder;
  TFakeDataModule DataModule;
  TFakeDialogs Dialogs;
  {
    TfrmMain Window(DataModule, Dialogs);
    EXPECT_EQ(Window.edtServerIP->text(), "");
    Window.edtServerIP->setText(QStringLiteral("192.168.10.20"));
    Window.close();
  }
  EXPECT_EQ(ReadAll(Folder.SettingsFile().toStdString()), "[Server]\nServerIP=192.168.10.20\n");
  // The first window is gone by now, so the address can reach this one only through the settings
  // file.
  TfrmMain Window(DataModule, Dialogs);
  EXPECT_EQ(Window.edtServerIP->text(), "192.168.10.20");
  EXPECT_TRUE(Dialogs.Warnings.isEmpty());
}

TEST(MainWindowSettings, AnUnusableSettingsFolderIsReportedNotFatal) {
  EnsureApplication();
  TSettingsFolder Folder;
  WriteAll((Folder.Path() + "/Mossgate Software").toStdString(), "not a folder");
  TFakeDataModule DataModule;
  TFakeDialogs Dialogs;
  {
    TfrmMain Window(DataModule, Dialogs);
    // An ASSERT, because the next line indexes the list and must not run when it is empty.
    ASSERT_EQ(Dialogs.Warnings.size(), 1);
    EXPECT_TRUE(Dialogs.Warnings[0].startsWith("The settings could not be read: ")) << Dialogs.Warnings[0].toStdString();
    Window.edtServerIP->setText(QStringLiteral("1.2.3.4"));
    Window.close();
  }
  // Closing adds one more warning to the one from the start; the failed save neither throws nor
  // keeps the window from closing down.
  ASSERT_EQ(Dialogs.Warnings.size(), 2);
  EXPECT_TRUE(Dialogs.Warnings[1].startsWith("The settings could not be saved: "));
}

}  // namespace
}  // namespace wyv::test
