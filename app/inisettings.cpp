#include "app/inisettings.h"

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "app/commonmethods.h"
#include "engine/foundation/text/wyvutf8.h"
#include "platform/wyvinifile.h"

namespace wyv {

std::u16string TIniSettings::SettingsFolder() {
  std::u16string Folder = GetCommonDocumentsFolder();
  if (Folder.empty() || Folder.back() != u'/') Folder += u'/';
  return Folder + u"Mossgate Software/Notewell 5";
}

TIniSettings::TIniSettings(std::u16string_view IniFilename) {
  const std::u16string Folder = SettingsFolder();
  FFileName = Folder + u"/" + std::u16string(IniFilename);
  const std::filesystem::path FolderPath(ToUtf8(Folder));
  std::error_code Error;
  if (!std::filesystem::is_directory(FolderPath, Error)) {
    std::filesystem::create_directories(FolderPath, Error);
    if (Error) {
      throw std::system_error(Error, "Cannot create the folder \"" + ToUtf8(Folder) + "\"");
    }
  }
  FIniFile = std::make_unique<platform::TWYVIniFile>(ToUtf8(FFileName));
}

TIniSettings::~TIniSettings() = default;

std::u16string TIniSettings::ReadString(std::u16string_view Section, std::u16string_view KeyName,
                                        std::u16string_view DefaultValue) const {
  if (!FIniFile->ValueExists(ToUtf8(Section), ToUtf8(KeyName))) return std::u16string(DefaultValue);
  return FromUtf8(FIniFile->ReadString(ToUtf8(Section), ToUtf8(KeyName), ""));
}

int32_t TIniSettings::ReadInteger(std::u16string_view Section, std::u16string_view KeyName,
                                  int32_t DefaultValue) const {
  const std::string Text = FIniFile->ReadString(ToUtf8(Section), ToUtf8(KeyName), "");
  std::string_view View(Text);
  int Base = 10;
  if (View.starts_with("$")) {
    View.remove_prefix(1);
    Base = 16;
  } else if (View.starts_with("0x") || View.starts_with("0X")) {
    View.remove_prefix(2);
    Base = 16;
  }
  int32_t Value = 0;
  const auto [End, Error] = std::from_chars(View.data(), View.data() + View.size(), Value, Base);
  if (View.empty() || Error != std::errc() || End != View.data() + View.size()) return DefaultValue;
  return Value;
}

bool TIniSettings::ReadBool(std::u16string_view Section, std::u16string_view KeyName,
                            bool DefaultValue) const {
  return ReadInteger(Section, KeyName, DefaultValue ? 1 : 0) != 0;
}

double TIniSettings::ReadFloat(std::u16string_view Section, std::u16string_view KeyName,
                               double DefaultValue) const {
  const std::string Text = FIniFile->ReadString(ToUtf8(Section), ToUtf8(KeyName), "");
  double Value = 0;
  const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
  if (Text.empty() || Error != std::errc() || End != Text.data() + Text.size()) return DefaultValue;
  return Value;
}

void TIniSettings::WriteString(std::u16string_view Section, std::u16string_view KeyName,
                               std::u16string_view KeyValue) {
  FIniFile->WriteString(ToUtf8(Section), ToUtf8(KeyName), ToUtf8(KeyValue));
}

void TIniSettings::WriteInteger(std::u16string_view Section, std::u16string_view KeyName,
                                int32_t KeyValue) {
  FIniFile->WriteString(ToUtf8(Section), ToUtf8(KeyName), std::to_string(KeyValue));
}

void TIniSettings::WriteBool(std::u16string_view Section, std::u16string_view KeyName,
                             bool KeyValue) {
  WriteInteger(Section, KeyName, KeyValue ? 1 : 0);
}

void TIniSettings::WriteFloat(std::u16string_view Section, std::u16string_view KeyName,
                              double KeyValue) {
  char Buffer[64];
  const auto Result = std::to_chars(Buffer, Buffer + sizeof(Buffer), KeyValue);
  FIniFile->WriteString(ToUtf8(Section), ToUtf8(KeyName), std::string(Buffer, Result.ptr));
}

}  // namespace wyv
