// Typed access to one settings file of the Notewell 5 programs, kept in
// "Mossgate Software/Notewell 5" under the common documents folder.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace wyv {

namespace platform {
class TWYVIniFile;
}

class TIniSettings {
 public:
  // Sets up the path of the file IniFilename (no extension is added) and
  // creates the folder when it does not exist. Raises std::system_error when
  // the folder cannot be created or the file cannot be read.
  explicit TIniSettings(std::u16string_view IniFilename);
  ~TIniSettings();
  TIniSettings(const TIniSettings&) = delete;
  TIniSettings& operator=(const TIniSettings&) = delete;

  // The folder of the settings files and the full path of this one.
  static std::u16string SettingsFolder();
  const std::u16string& FileName() const { return FFileName; }

  // A missing key yields the default.
  std::u16string ReadString(std::u16string_view Section, std::u16string_view KeyName,
                            std::u16string_view DefaultValue) const;
  int32_t ReadInteger(std::u16string_view Section, std::u16string_view KeyName,
                      int32_t DefaultValue) const;
  bool ReadBool(std::u16string_view Section, std::u16string_view KeyName, bool DefaultValue) const;
  double ReadFloat(std::u16string_view Section, std::u16string_view KeyName,
                   double DefaultValue) const;

  // Dates and times are the platform's floating date-time: days since
  // 1899-12-30, the time of day in the fraction. The file holds them in
  // forms that never depend on the locale, so that a file reads the same on
  // every machine: a date "yyyy-mm-dd" (five year digits above 9999), a time
  // "hh:nn:ss" on the 24-hour clock, a date-time both with one blank between.
  // ReadDate answers the day at midnight, ReadTime the time of day on day 0,
  // each as the file holds it; a value that does not read as that kind (a
  // date-time is not a date, a date is not a time) yields the default, as
  // does a missing key. A date-time also reads a bare date as its midnight.
  double ReadDate(std::u16string_view Section, std::u16string_view KeyName, double DefaultValue) const;
  double ReadTime(std::u16string_view Section, std::u16string_view KeyName, double DefaultValue) const;
  double ReadDateTime(std::u16string_view Section, std::u16string_view KeyName,
                      double DefaultValue) const;

  // Each write rewrites the file at once; raises std::system_error when it
  // cannot be written.
  void WriteString(std::u16string_view Section, std::u16string_view KeyName,
                   std::u16string_view KeyValue);
  void WriteInteger(std::u16string_view Section, std::u16string_view KeyName, int32_t KeyValue);
  void WriteBool(std::u16string_view Section, std::u16string_view KeyName, bool KeyValue);
  void WriteFloat(std::u16string_view Section, std::u16string_view KeyName, double KeyValue);
  // WriteDate keeps the day of KeyValue, WriteTime its time of day and
  // WriteDateTime both, to the whole second (milliseconds are dropped, so
  // the matching read gives back KeyValue to the second). A KeyValue that is
  // not a date-time of the years 1 to 99,999 (NaN, infinite, out of range) is
  // written as an empty value, which reads back as the default.
  void WriteDate(std::u16string_view Section, std::u16string_view KeyName, double KeyValue);
  void WriteTime(std::u16string_view Section, std::u16string_view KeyName, double KeyValue);
  void WriteDateTime(std::u16string_view Section, std::u16string_view KeyName, double KeyValue);

  // Kept for the settings interface; neither changes the file.
  void EraseSection(std::u16string_view /*Section*/) {}
  int32_t GetSectionCount(std::u16string_view /*Section*/) const { return 0; }

 private:
  std::u16string FFileName;
  std::unique_ptr<platform::TWYVIniFile> FIniFile;
};

}  // namespace wyv
