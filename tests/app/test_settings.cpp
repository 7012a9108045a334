// The INI file and the settings file of the desktop tool.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <cstdlib>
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

std::string ReadAll(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  std::stringstream S;
  S << In.rdbuf();
  return S.str();
}

void WriteAll(const std::string& Path, const std::string& Data) {
  std::ofstream Out(Path, std::ios::binary);
  Out << Data;
}

TEST(WYVIniFile, WritesExactLinesAndReadsThemBack) {
  testfiles::TempDirectory Dir;
  const std::string Path = Dir.File("Reachtest");
  platform::TWYVIniFile Ini(Path);
  EXPECT_EQ(Ini.ReadString("Server", "ServerIP", "none"), "none");
  Ini.WriteString("Server", "ServerIP", "192.168.0.7");
  EXPECT_EQ(ReadAll(Path), "[Server]\nServerIP=192.168.0.7\n");
  Ini.WriteString("Server", "ServerIP", "");
  EXPECT_EQ(ReadAll(Path), "[Server]\nServerIP=\n");

  platform::TWYVIniFile Again(Path);
  EXPECT_TRUE(Again.ValueExists("server", "SERVERIP"));
  EXPECT_EQ(Again.ReadString("server", "serverip", "x"), "");
  // No temporary file is left behind.
  EXPECT_EQ(QDir(QString::fromStdString(Dir.Path())).entryList(QDir::Files), QStringList{"Reachtest"});
}

TEST(WYVIniFile, KeepsOtherContentAndValuesByteForByte) {
  testfiles::TempDirectory Dir;
  const std::string Path = Dir.File("x.ini");
  WriteAll(Path, "; comment\r\n[Other]\r\nA = 1\r\n\r\n[Server]\r\nPort=12600\r\n");
  platform::TWYVIniFile Ini(Path);
  EXPECT_EQ(Ini.ReadString("Other", "A", ""), " 1");
  Ini.WriteString("Server", "ServerIP", "  spaced  ");
  Ini.WriteString("New", "Key", "line\nbreak");
  EXPECT_EQ(ReadAll(Path),
            "; comment\n[Other]\nA = 1\n\n[Server]\nPort=12600\nServerIP=  spaced  \n\n[New]\nKey=line break\n");
  EXPECT_EQ(platform::TWYVIniFile(Path).ReadString("Server", "ServerIP", ""), "  spaced  ");
}

TEST(WYVIniFile, AFailedWriteRaisesAndLeavesMemoryAsItWas) {
  testfiles::TempDirectory Dir;
  // A regular file where the folder should be: nothing can be created there.
  const std::string Blocker = Dir.File("blocker");
  WriteAll(Blocker, "x");
  platform::TWYVIniFile Ini(Blocker + "/Reachtest");
  EXPECT_THROW(Ini.WriteString("Server", "ServerIP", "1.2.3.4"), std::system_error);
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
  EXPECT_TRUE(QDir(Folder.Path() + "/Mossgate Software/Notewell 5").exists());
  EXPECT_FALSE(QFile::exists(Folder.SettingsFile()));
  EXPECT_EQ(Settings.ReadString(u"Server", u"ServerIP", u""), u"");
  EXPECT_EQ(Settings.FileName(), Folder.SettingsFile().toStdU16String());
}

TEST(IniSettings, CommonDocumentsFolderFallsBackToTheDocumentsFolder) {
  const char* Old = std::getenv("REACHTEST_COMMON_DOCUMENTS");
  const std::string Saved = Old != nullptr ? Old : "";
  unsetenv("REACHTEST_COMMON_DOCUMENTS");
  const std::u16string Folder = GetCommonDocumentsFolder();
  if (Old != nullptr) setenv("REACHTEST_COMMON_DOCUMENTS", Saved.c_str(), 1);
  EXPECT_FALSE(Folder.empty());
  EXPECT_EQ(Folder.front(), u'/');
  EXPECT_NE(Folder.back(), u'/');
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
  TIniSettings Settings(u"Typed");
  EXPECT_EQ(Settings.ReadInteger(u"S", u"I", 0), -42);
  EXPECT_TRUE(Settings.ReadBool(u"S", u"B", false));
  EXPECT_EQ(Settings.ReadFloat(u"S", u"F", 0), 2.5);
  EXPECT_EQ(Settings.ReadString(u"S", u"T", u""), u"Grüße");
  EXPECT_EQ(Settings.ReadInteger(u"S", u"T", 7), 7);
  EXPECT_EQ(Settings.ReadInteger(u"S", u"Missing", 9), 9);
}

TEST(IniSettings, AFolderThatCannotBeCreatedRaises) {
  TSettingsFolder Folder;
  WriteAll((Folder.Path() + "/Mossgate Software").toStdString(), "not a folder");
  EXPECT_THROW(TIniSettings(u"Reachtest"), std::system_error);
}

TEST(MainWindowSettings, AddressIsSavedOnCloseAndLoadedOnStart) {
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
    ASSERT_EQ(Dialogs.Warnings.size(), 1);
    EXPECT_TRUE(Dialogs.Warnings[0].startsWith("The settings could not be read: ")) << Dialogs.Warnings[0].toStdString();
    Window.edtServerIP->setText(QStringLiteral("1.2.3.4"));
    Window.close();
  }
  ASSERT_EQ(Dialogs.Warnings.size(), 2);
  EXPECT_TRUE(Dialogs.Warnings[1].startsWith("The settings could not be saved: "));
}

}  // namespace
}  // namespace wyv::test
