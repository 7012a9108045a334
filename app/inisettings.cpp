/*
 * Keeps typed values as text in one INI file and converts them on the way in and out. Callers work
 * with UTF-16 while the file layer takes UTF-8, so names and values pass through a conversion in
 * both directions. Numbers are parsed and written without regard to the locale, and the three date
 * and time writers share a helper that checks the range and drops the milliseconds. The typed
 * readers demand that the whole text fits the type, so a damaged entry acts like a missing one and
 * gives the caller's default.
 */
#include "app/inisettings.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "app/commonmethods.h"
#include "engine/foundation/values/wyvdatetime.h"
#include "engine/foundation/values/wyvvaluetext.h"
#include "engine/foundation/text/wyvutf8.h"
#include "platform/wyvinifile.h"

namespace wyv {

namespace {

// The timestamp of a floating date-time cut to the whole second; false when
// the value is not a date-time of the calendar's years.
bool IniSettingsTimestamp(double DateTime, int64_t& Timestamp) {
  Timestamp = 0;
  // NaN and infinity have no integer counterpart, so they are turned away before the conversion.
  if (!std::isfinite(DateTime)) return false;
  const int64_t Exact = DateTimeToTimestamp(DateTime);
  const int32_t Date = TimestampToDate(Exact);
  // Day 0 of the floating count lies in 1899 and is an ordinary calendar day here, so a bare time
  // of day such as 0.25 passes this test.
  if (Date < 1 || Date > MaxDate) return false;
  // The timestamp counts milliseconds, so the remainder is the part below a second: 45,296,789
  // becomes 45,296,000, that is 12:34:56.789 becomes 12:34:56.
  Timestamp = Exact - Exact % 1000;
  return true;
}

// "hh:nn:ss", always with the seconds.
std::string IniSettingsTimeText(int32_t Time) {
  // MSecond is filled because DecodeTime asks for it, but it does not appear in the text.
  int32_t Hour = 0, Minute = 0, Second = 0, MSecond = 0;
  DecodeTime(Time, Hour, Minute, Second, MSecond);
  char Buffer[32];
  const int Length = std::snprintf(Buffer, sizeof(Buffer), "%02d:%02d:%02d", int(Hour), int(Minute), int(Second));
  return std::string(Buffer, size_t(Length));
}

// The engine's readers take text without any digit (empty, blanks, ":") as
// midnight; in a settings file such a value is no date or time at all.
bool IniSettingsHasDigit(std::u16string_view Text) {
  return Text.find_first_of(u"0123456789") != std::u16string_view::npos;
}

}  // namespace

std::u16string TIniSettings::SettingsFolder() {
  std::u16string Folder = GetCommonDocumentsFolder();
  // The test for empty comes first, because back() must not be called on an empty string.
  if (Folder.empty() || Folder.back() != u'/') Folder += u'/';
  return Folder + u"Mossgate Software/Notewell 5";
}

TIniSettings::TIniSettings(std::u16string_view IniFilename) {
  const std::u16string Folder = SettingsFolder();
  FFileName = Folder + u"/" + std::u16string(IniFilename);
  const std::filesystem::path FolderPath(ToUtf8(Folder));
  std::error_code Error;
  // The check may leave Error set when the folder is missing. That does no harm, since
  // create_directories sets it afresh and only that result is looked at.
  if (!std::filesystem::is_directory(FolderPath, Error)) {
    std::filesystem::create_directories(FolderPath, Error);
    if (Error) {
      throw std::system_error(Error, "Cannot create the folder \"" + ToUtf8(Folder) + "\"");
    }
  }
  // Comes last because the file lives in the folder ensured above.
  FIniFile = std::make_unique<platform::TWYVIniFile>(ToUtf8(FFileName));
}

// Defined here because destroying the unique_ptr needs the complete TWYVIniFile, which the header
// only declares.
TIniSettings::~TIniSettings() = default;

std::u16string TIniSettings::ReadString(std::u16string_view Section, std::u16string_view KeyName,
                                        std::u16string_view DefaultValue) const {
  // Existence is asked separately so that a key stored with an empty value reads as empty and not
  // as the default.
  if (!FIniFile->ValueExists(ToUtf8(Section), ToUtf8(KeyName))) return std::u16string(DefaultValue);
  return FromUtf8(FIniFile->ReadString(ToUtf8(Section), ToUtf8(KeyName), ""));
}

// Accepts decimal digits, or hexadecimal ones after "$" or "0x": "$1F" and "0x1F" both give 31.
// The number must fill the rest of the text and fit 32 bits, so "12a", "$" alone and "2147483648"
// all give the default. A missing key arrives as empty text and takes the same way out.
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
  // A number other than 0 counts as true. Words such as "true" are not numbers and therefore give
  // the default.
  return ReadInteger(Section, KeyName, DefaultValue ? 1 : 0) != 0;
}

double TIniSettings::ReadFloat(std::u16string_view Section, std::u16string_view KeyName,
                               double DefaultValue) const {
  const std::string Text = FIniFile->ReadString(ToUtf8(Section), ToUtf8(KeyName), "");
  double Value = 0;
  // from_chars knows only the decimal point: "1,5" stops at the comma, is not used up to its end
  // and gives the default.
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
  // Writes the shortest text that reads back as exactly the same double, so 0.1 is stored as
  // "0.1". The result has no terminating zero, hence the string is cut at Result.ptr.
  const auto Result = std::to_chars(Buffer, Buffer + sizeof(Buffer), KeyValue);
  FIniFile->WriteString(ToUtf8(Section), ToUtf8(KeyName), std::string(Buffer, Result.ptr));
}

double TIniSettings::ReadDate(std::u16string_view Section, std::u16string_view KeyName,
                              double DefaultValue) const {
  const std::u16string Text = ReadString(Section, KeyName, u"");
  int32_t Date = 0;
  // A missing key was read as empty text, so it fails the digit test just as an empty value does.
  if (!IniSettingsHasDigit(Text) || !StringToDate(Text, Date)) return DefaultValue;
  return DateToDateTime(Date);
}

double TIniSettings::ReadTime(std::u16string_view Section, std::u16string_view KeyName,
                              double DefaultValue) const {
  const std::u16string Text = ReadString(Section, KeyName, u"");
  int32_t Time = 0;
  if (!IniSettingsHasDigit(Text) || !StringToTime(Text, Time)) return DefaultValue;
  // The result is a pure fraction of a day: "06:00:00" gives 0.25.
  return TimeToDateTime(Time);
}

double TIniSettings::ReadDateTime(std::u16string_view Section, std::u16string_view KeyName,
                                  double DefaultValue) const {
  const std::u16string Text = ReadString(Section, KeyName, u"");
  int64_t Timestamp = 0;
  if (!IniSettingsHasDigit(Text) || !StringToTimestamp(Text, Timestamp)) return DefaultValue;
  return TimestampToDateTime(Timestamp);
}

void TIniSettings::WriteDate(std::u16string_view Section, std::u16string_view KeyName, double KeyValue) {
  int64_t Timestamp = 0;
  const std::string Text =
      IniSettingsTimestamp(KeyValue, Timestamp) ? ToUtf8(DateToString(TimestampToDate(Timestamp))) : std::string();
  // The write happens for a rejected value too, so an older entry is replaced by empty text and
  // does not survive.
  FIniFile->WriteString(ToUtf8(Section), ToUtf8(KeyName), Text);
}

void TIniSettings::WriteTime(std::u16string_view Section, std::u16string_view KeyName, double KeyValue) {
  int64_t Timestamp = 0;
  const std::string Text =
      IniSettingsTimestamp(KeyValue, Timestamp) ? IniSettingsTimeText(TimestampToTime(Timestamp)) : std::string();
  FIniFile->WriteString(ToUtf8(Section), ToUtf8(KeyName), Text);
}

void TIniSettings::WriteDateTime(std::u16string_view Section, std::u16string_view KeyName,
                                 double KeyValue) {
  int64_t Timestamp = 0;
  std::string Text;
  if (IniSettingsTimestamp(KeyValue, Timestamp)) {
    // Date and time come from the same cut timestamp, so they cannot belong to different days.
    Text = ToUtf8(DateToString(TimestampToDate(Timestamp))) + " " + IniSettingsTimeText(TimestampToTime(Timestamp));
  }
  FIniFile->WriteString(ToUtf8(Section), ToUtf8(KeyName), Text);
}

}  // namespace wyv
