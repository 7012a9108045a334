// One event of the engine's event log and its fixed-size record form.
//
// Record (little-endian, strings as an Int32 character count followed by the
// characters in the stream's character set): Int32 Category, FunctionCode,
// ErrorCode; string Description (<= 300); Int64 DateTime; Currency Version;
// Int32 Build; strings ProductType (<= 10), UserName (<= 30), ProcessName
// (<= 30); Int32 ThreadID, SessionID; strings SessionName (<= 30),
// SessionDescription (<= 60), Address (<= 16); Boolean Encrypted; zero filler
// up to the record size (512 bytes for ANSI logs, 1,024 for Unicode logs).
// An event that would not fit its record is shortened, its description
// first, so that a record never reaches into the next one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace wyv {

class TWYVLogManager;
class TWYVMemoryStream;

// Categories of events; an engine's category mask has bit n set for
// category n.
enum TWYVLogCategory : int32_t {
  lcInformation = 0,
  lcWarning = 1,
  lcError = 2,
};

// Longest texts kept in a record, in characters.
inline constexpr int32_t WYV_LOG_DESCRIPTION_LENGTH = 300;
inline constexpr int32_t WYV_LOG_PRODUCT_TYPE_LENGTH = 10;
inline constexpr int32_t WYV_LOG_USER_NAME_LENGTH = 30;
inline constexpr int32_t WYV_LOG_PROCESS_NAME_LENGTH = 30;
inline constexpr int32_t WYV_LOG_SESSION_NAME_LENGTH = 30;
inline constexpr int32_t WYV_LOG_SESSION_DESCRIPTION_LENGTH = 60;
inline constexpr int32_t WYV_LOG_ADDRESS_LENGTH = 16;
// Record size per byte of a character.
inline constexpr int32_t WYV_LOG_RECORD_UNIT = 512;

// The record size of a log stored in CharacterSet (0 ANSI, 1 Unicode).
constexpr int32_t LogRecordSize(int32_t CharacterSet) {
  return WYV_LOG_RECORD_UNIT * (CharacterSet == 1 ? 2 : 1);
}

class TWYVLogEvent {
 public:
  explicit TWYVLogEvent(TWYVLogManager* LogManagerToUse = nullptr) : LogManager(LogManagerToUse) {}

  // The manager whose record size applies (not owned).
  TWYVLogManager* LogManager;
  int32_t Category = lcInformation;
  int32_t FunctionCode = 0;
  int32_t ErrorCode = 0;
  std::u16string Description;
  int64_t DateTime = 0;
  // Currency: the version x 10,000.
  int64_t Version = 0;
  int32_t Build = 0;
  std::u16string ProductType;
  std::u16string UserName;
  std::u16string ProcessName;
  int32_t ThreadID = 0;
  int32_t SessionID = 0;
  std::u16string SessionName;
  std::u16string SessionDescription;
  std::u16string Address;
  bool Encrypted = false;

  // "Information", "Warning", "Error"; empty for any other category.
  std::u16string CategoryName() const;
  // The display name of FunctionCode.
  std::u16string FunctionName() const;

  // Copies every field but LogManager.
  void Assign(const TWYVLogEvent& FromEvent);
  // Every field but LogManager equal, texts ignoring case.
  bool Compare(const TWYVLogEvent& EventToCompare) const;

  // Writes the record at the stream's position (texts cut to their limits,
  // shortened further when the record would overflow) and ends exactly one
  // record size after where it began.
  void Save(TWYVMemoryStream& Stream) const;
  // Reads a record written by Save, never beyond its end, and ends one
  // record size after where it began.
  void Load(TWYVMemoryStream& Stream);
  // The same with an explicit record size.
  void SaveRecord(TWYVMemoryStream& Stream, int32_t RecordSize) const;
  void LoadRecord(TWYVMemoryStream& Stream, int32_t RecordSize);

 private:
  int32_t RecordSizeFor(const TWYVMemoryStream& Stream) const;
  // Writes the fields with Description cut to DescriptionLimit characters.
  void WriteFields(TWYVMemoryStream& Stream, int32_t DescriptionLimit) const;
};

}  // namespace wyv
