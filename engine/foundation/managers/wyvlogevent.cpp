/*
 * Turns a log event into a record of fixed size and back, so that records can follow one another
 * at equal distances in a stream. Save and Load take the record size from the log manager, or from
 * the stream's character set when there is none, and pass it to SaveRecord and LoadRecord.
 * SaveRecord writes all fields, shortens the description until they fit, and fills the rest with
 * zeros. LoadRecord reads the fields back in the same order from a view limited to that record, so
 * the order in WriteFields is the storage format.
 */
#include "engine/foundation/managers/wyvlogevent.h"

#include <algorithm>

#include "engine/foundation/managers/wyvfunctioncodes.h"
#include "engine/foundation/managers/wyvlogmgr.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/text/wyvstring.h"

namespace wyv {

namespace {

// Bytes of a record that are not text: nine numbers of 4 bytes, two of 8,
// the Boolean, and the counts of the seven texts.
constexpr int32_t RecordFixedBytes = 4 * 3 + 8 + 8 + 4 + 4 * 2 + 1 + 4 * 7;
// Every text but the description at its limit fits an 8-bit record, so
// shortening the description always makes an event fit.
static_assert(RecordFixedBytes + WYV_LOG_PRODUCT_TYPE_LENGTH + WYV_LOG_USER_NAME_LENGTH +
                      WYV_LOG_PROCESS_NAME_LENGTH + WYV_LOG_SESSION_NAME_LENGTH +
                      WYV_LOG_SESSION_DESCRIPTION_LENGTH + WYV_LOG_ADDRESS_LENGTH <=
                  WYV_LOG_RECORD_UNIT);

// The first Limit characters of Value, without splitting a surrogate pair.
std::u16string_view Cut(std::u16string_view Value, int32_t Limit) {
  // A zero limit is a normal case: SaveRecord may shorten a description to nothing.
  if (Limit <= 0) return {};
  if (Value.size() <= size_t(Limit)) return Value;
  size_t length = size_t(Limit);
  const char16_t last = Value[length - 1];
  // A high surrogate in the last place would lose its partner, so it is dropped too: with a limit
  // of 10 and a pair in places 10 and 11, 9 characters remain.
  if (last >= 0xD800 && last <= 0xDBFF) --length;
  return Value.substr(0, length);
}

// The count written is that of the cut text, so ReadString finds the next field directly after it.
void WriteText(TWYVMemoryStream& Stream, std::u16string_view Value, int32_t Limit) {
  Stream.WriteString(Cut(Value, Limit));
}

// Applies the writer's limit again, because the count comes from the stream and may exceed what
// WriteText would have stored.
std::u16string ReadText(TWYVMemoryStream& Stream, int32_t Limit) {
  std::u16string value = Stream.ReadString();
  if (value.size() > size_t(Limit)) value = std::u16string(Cut(value, Limit));
  return value;
}

}  // namespace

std::u16string TWYVLogEvent::CategoryName() const {
  switch (Category) {
    case lcInformation: return u"Information";
    case lcWarning: return u"Warning";
    case lcError: return u"Error";
    default: return {};
  }
}

std::u16string TWYVLogEvent::FunctionName() const { return FunctionCodeName(FunctionCode); }

// The generated assignment copies the manager pointer as well, so this object's own pointer is set
// aside and put back. Otherwise the copy would take its record size from the other event's
// manager.
void TWYVLogEvent::Assign(const TWYVLogEvent& FromEvent) {
  TWYVLogManager* keep = LogManager;
  *this = FromEvent;
  LogManager = keep;
}

// Numbers, the time and the flag must match exactly; a different LogManager does not make two
// events unequal.
bool TWYVLogEvent::Compare(const TWYVLogEvent& Other) const {
  return Category == Other.Category && FunctionCode == Other.FunctionCode && ErrorCode == Other.ErrorCode &&
         SameTextCaseInsensitive(Description, Other.Description) && DateTime == Other.DateTime &&
         Version == Other.Version && Build == Other.Build &&
         SameTextCaseInsensitive(ProductType, Other.ProductType) &&
         SameTextCaseInsensitive(UserName, Other.UserName) &&
         SameTextCaseInsensitive(ProcessName, Other.ProcessName) && ThreadID == Other.ThreadID &&
         SessionID == Other.SessionID && SameTextCaseInsensitive(SessionName, Other.SessionName) &&
         SameTextCaseInsensitive(SessionDescription, Other.SessionDescription) &&
         SameTextCaseInsensitive(Address, Other.Address) && Encrypted == Other.Encrypted;
}

// A record must be loaded with the size it was saved with, or the following records are read from
// the wrong place. Without a manager the size is 1,024 for character set 1 and 512 otherwise.
int32_t TWYVLogEvent::RecordSizeFor(const TWYVMemoryStream& Stream) const {
  return LogManager != nullptr ? LogManager->RecordSize() : LogRecordSize(Stream.CharacterSet());
}

void TWYVLogEvent::Save(TWYVMemoryStream& Stream) const { SaveRecord(Stream, RecordSizeFor(Stream)); }

void TWYVLogEvent::Load(TWYVMemoryStream& Stream) { LoadRecord(Stream, RecordSizeFor(Stream)); }

// Any change to the order or type of a field here must be repeated in LoadRecord and in
// RecordFixedBytes, and makes existing records unreadable.
void TWYVLogEvent::WriteFields(TWYVMemoryStream& Stream, int32_t DescriptionLimit) const {
  Stream.WriteInteger(Category);
  Stream.WriteInteger(FunctionCode);
  Stream.WriteInteger(ErrorCode);
  WriteText(Stream, Description, DescriptionLimit);
  Stream.WriteLargeInt(DateTime);
  Stream.WriteCurrency(Version);
  Stream.WriteInteger(Build);
  WriteText(Stream, ProductType, WYV_LOG_PRODUCT_TYPE_LENGTH);
  WriteText(Stream, UserName, WYV_LOG_USER_NAME_LENGTH);
  WriteText(Stream, ProcessName, WYV_LOG_PROCESS_NAME_LENGTH);
  Stream.WriteInteger(ThreadID);
  Stream.WriteInteger(SessionID);
  WriteText(Stream, SessionName, WYV_LOG_SESSION_NAME_LENGTH);
  WriteText(Stream, SessionDescription, WYV_LOG_SESSION_DESCRIPTION_LENGTH);
  WriteText(Stream, Address, WYV_LOG_ADDRESS_LENGTH);
  Stream.WriteBoolean(Encrypted);
}

void TWYVLogEvent::SaveRecord(TWYVMemoryStream& Stream, int32_t RecordSize) const {
  const int32_t start = Stream.Position();
  const int32_t charSize = Stream.CharacterSet() == 1 ? 2 : 1;
  // The first attempt already respects the 300 character limit, so the loop only handles what the
  // record size demands.
  int32_t limit = int32_t(std::min<size_t>(Description.size(), size_t(WYV_LOG_DESCRIPTION_LENGTH)));
  int32_t used = 0;
  for (;;) {
    // Each attempt starts at the same place and overwrites the one before.
    Stream.Position(start);
    WriteFields(Stream, limit);
    used = Stream.Position() - start;
    // With 8-bit text of one byte per character, the fixed 69 bytes, 176 of other texts at their
    // limits and a description of 300 make 545. The excess over 512 is 33, so the second attempt
    // writes 267 characters and fills the record exactly. The same event in Unicode takes 1,021 of
    // 1,024 bytes and fits at once.
    if (used <= RecordSize || limit == 0) break;
    // Shorten the description by the overflow and write again (a character
    // of an 8-bit code page may take more than one byte, hence the loop).
    const int32_t excess = (used - RecordSize + charSize - 1) / charSize;
    // Counts from the length really written, which Cut may have made one less than the limit. The
    // excess is at least 1 here, so the limit falls on each pass and the loop ends.
    limit = std::max(0, int32_t(Cut(Description, limit).size()) - excess);
  }
  // The filler is zero bytes, whatever an earlier, longer attempt left.
  if (Stream.Size() < start + RecordSize) Stream.SetSize(int64_t(start) + RecordSize);
  if (used < RecordSize) {
    Stream.Position(start + used);
    Stream.Clear(RecordSize - used);
  }
  // The next record begins here, however few bytes the fields took.
  Stream.Position(start + RecordSize);
}

void TWYVLogEvent::LoadRecord(TWYVMemoryStream& Stream, int32_t RecordSize) {
  const int32_t start = Stream.Position();
  // A stream that ends inside the record gives only what is left: with 700 bytes and a start of
  // 512, 188 are available. A start at or past the end gives 0.
  const int32_t available = std::clamp(Stream.Size() - start, 0, RecordSize);
  // A view of this record alone: counts read from the file never reach
  // into the next record.
  TWYVMemoryStream record(Stream.CharacterSet());
  // With nothing available the view stays empty and is still read field by field.
  if (available > 0) record.SetMemory(Stream.Memory() + start, available);
  // The reads from here on mirror WriteFields one for one.
  Category = record.ReadInteger();
  FunctionCode = record.ReadInteger();
  ErrorCode = record.ReadInteger();
  Description = ReadText(record, WYV_LOG_DESCRIPTION_LENGTH);
  DateTime = record.ReadLargeInt();
  Version = record.ReadCurrency();
  Build = record.ReadInteger();
  ProductType = ReadText(record, WYV_LOG_PRODUCT_TYPE_LENGTH);
  UserName = ReadText(record, WYV_LOG_USER_NAME_LENGTH);
  ProcessName = ReadText(record, WYV_LOG_PROCESS_NAME_LENGTH);
  ThreadID = record.ReadInteger();
  SessionID = record.ReadInteger();
  SessionName = ReadText(record, WYV_LOG_SESSION_NAME_LENGTH);
  SessionDescription = ReadText(record, WYV_LOG_SESSION_DESCRIPTION_LENGTH);
  Address = ReadText(record, WYV_LOG_ADDRESS_LENGTH);
  Encrypted = record.ReadBoolean();
  // Moves by the full record size, not by what was read, so that the filler is skipped and the
  // next Load starts on a record boundary.
  Stream.Position(start + RecordSize);
}

}  // namespace wyv
