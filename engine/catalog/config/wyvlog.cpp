/*
 * Holds the column and index descriptions of six information tables as compile-time constants and
 * gives the event log its place in the lock file. Each table constant joins a name, a column array
 * and an index array, and the matching list class hands out its address through GetInfoTable. No
 * rows are made or read here. The log's two lock methods work as a pair: a caller needs the offset
 * and the range of the same lock type to cover the right bytes.
 */
#include "engine/catalog/config/wyvlog.h"

#include <array>
#include <string_view>

#include "engine/catalog/config/wyvconfiglocks.h"
#include "engine/foundation/values/wyvtype.h"

namespace wyv {

namespace {

// DECIMAL columns of these tables have two decimals.
constexpr int32_t InfoDecimalScale = 2;

// The array size is written out, so an added column needs the 16 raised too, or the initializer no
// longer fits.
constexpr std::array<TWYVInfoColumn, 16> LogEventsColumns{
    InfoVarChar(u"Category", 15),         InfoVarChar(u"Function", 40),
    InfoColumn(u"ErrorCode", tcInteger),  InfoClob(u"Description"),
    InfoColumn(u"LogTimeStamp", tcTimestamp), InfoDecimal(u"Version", InfoDecimalScale),
    InfoColumn(u"Build", tcInteger),      InfoVarChar(u"ProductType", 40),
    InfoVarChar(u"User", 40),             InfoVarChar(u"Process", 40),
    InfoColumn(u"ThreadID", tcInteger),   InfoColumn(u"SessionID", tcInteger),
    InfoVarChar(u"SessionName", 40),      InfoClob(u"SessionDescription"),
    InfoVarChar(u"IPAddress", 16),        InfoColumn(u"Encrypted", tcBoolean)};
// Index entries repeat column names as plain text, and nothing here checks them against the column
// array; a renamed column must be renamed in both places.
constexpr std::array<std::u16string_view, 4> LogEventsIndexes{u"Category", u"Version", u"User", u"Process"};
constexpr TWYVInfoTable LogEventsTable{u"LogEvents", LogEventsColumns, LogEventsIndexes};

// Size is a BigInt because a signed 32-bit size would end at 2,147,483,647 bytes, just under 2
// GiB.
constexpr std::array<TWYVInfoColumn, 12> BackupsColumns{
    InfoVarChar(u"Name", 255),
    InfoClob(u"Description"),
    InfoVarChar(u"DatabaseName", 40),
    InfoVarChar(u"DatabasePath", 255),
    InfoColumn(u"CreatedOn", tcTimestamp),
    InfoVarChar(u"CreatedBy", 40, true),
    InfoColumn(u"CompressionLevel", tcInteger),
    InfoColumn(u"Size", tcBigInt),
    InfoColumn(u"IncludesCatalog", tcBoolean),
    InfoDecimal(u"CatalogVersion", InfoDecimalScale),
    InfoColumn(u"NumTables", tcInteger),
    InfoClob(u"Tables")};
constexpr std::array<TWYVInfoColumn, 10> UpdatesColumns{
    InfoVarChar(u"Name", 255),
    InfoClob(u"Description"),
    InfoVarChar(u"DatabaseName", 40),
    InfoVarChar(u"DatabasePath", 255),
    InfoColumn(u"CreatedOn", tcTimestamp),
    InfoVarChar(u"CreatedBy", 40, true),
    InfoColumn(u"CompressionLevel", tcInteger),
    InfoColumn(u"Size", tcBigInt),
    InfoColumn(u"NumTables", tcInteger),
    InfoClob(u"Tables")};
// Shared by Backups and Updates, so both column arrays must keep Name and CreatedOn.
constexpr std::array<std::u16string_view, 2> StoreFileIndexes{u"Name", u"CreatedOn"};
constexpr TWYVInfoTable BackupsTable{u"Backups", BackupsColumns, StoreFileIndexes};
constexpr TWYVInfoTable UpdatesTable{u"Updates", UpdatesColumns, StoreFileIndexes};

constexpr std::array<TWYVInfoColumn, 10> SessionsColumns{
    InfoColumn(u"ID", tcInteger),          InfoVarChar(u"Name", 40),
    InfoClob(u"Description"),              InfoColumn(u"Created", tcTimestamp),
    InfoColumn(u"LastConnected", tcTimestamp), InfoColumn(u"Connected", tcBoolean),
    InfoColumn(u"Encrypted", tcBoolean),   InfoVarChar(u"IPAddress", 16),
    InfoVarChar(u"User", 40),              InfoVarChar(u"Process", 40)};
constexpr std::array<std::u16string_view, 2> SessionsIndexes{u"ID", u"Name"};
constexpr TWYVInfoTable SessionsTable{u"ServerSessions", SessionsColumns, SessionsIndexes};

constexpr std::array<TWYVInfoColumn, 7> SessionLocksColumns{
    InfoColumn(u"SessionID", tcInteger), InfoVarChar(u"SessionName", 40), InfoVarChar(u"DatabaseName", 40),
    InfoVarChar(u"ObjectName", 40),      InfoVarChar(u"ObjectType", 15),  InfoVarChar(u"LockType", 15),
    InfoColumn(u"Number", tcInteger)};
constexpr std::array<std::u16string_view, 3> SessionLocksIndexes{u"SessionID", u"SessionName", u"DatabaseName"};
constexpr TWYVInfoTable SessionLocksTable{u"ServerSessionLocks", SessionLocksColumns, SessionLocksIndexes};

// The hit, read, write and byte counts grow with use and are BigInt; the two buffer sizes are
// Integer.
constexpr std::array<TWYVInfoColumn, 14> StatisticsColumns{
    InfoColumn(u"SessionID", tcInteger),       InfoVarChar(u"SessionName", 40),
    InfoVarChar(u"DatabaseName", 40),          InfoVarChar(u"TableName", 40),
    InfoVarChar(u"BufferMgr", 40),             InfoColumn(u"MaxBufferSize", tcInteger),
    InfoColumn(u"CurrentBufferSize", tcInteger), InfoColumn(u"Hits", tcBigInt),
    InfoColumn(u"Misses", tcBigInt),           InfoDecimal(u"HitRatio", InfoDecimalScale),
    InfoColumn(u"Reads", tcBigInt),            InfoColumn(u"BytesRead", tcBigInt),
    InfoColumn(u"Writes", tcBigInt),           InfoColumn(u"BytesWritten", tcBigInt)};
constexpr std::array<std::u16string_view, 4> StatisticsIndexes{u"SessionID", u"SessionName", u"DatabaseName",
                                                               u"TableName"};
constexpr TWYVInfoTable StatisticsTable{u"ServerSessionStatistics", StatisticsColumns, StatisticsIndexes};

}  // namespace

// The transaction offset goes first, the read/write offset second. By the header's numbers the
// transaction byte 8,193 lies just before the read/write range 8,194 to 12,289 (8,194 + 4,096 -
// 1). Swapped, the range would start at 8,193 and cover the transaction byte at 8,194, so the two
// kinds of lock would collide.
int32_t TWYVLog::GetLockOffset(TWYVLockType LockType) {
  return RootLockOffset(LogTransactionLockOffset, LogReadWriteLockOffset, LockType);
}

int32_t TWYVLog::GetLockRange(TWYVLockType LockType) { return RootLockRange(LockType); }

// The address is that of a constant that lives as long as the program, so lists of one class share
// one description and a caller must not free it.
const TWYVInfoTable* TWYVLogEvents::GetInfoTable() { return &LogEventsTable; }
const TWYVInfoTable* TWYVBackups::GetInfoTable() { return &BackupsTable; }
const TWYVInfoTable* TWYVUpdates::GetInfoTable() { return &UpdatesTable; }
const TWYVInfoTable* TWYVServerSessions::GetInfoTable() { return &SessionsTable; }
const TWYVInfoTable* TWYVServerSessionLocks::GetInfoTable() { return &SessionLocksTable; }
const TWYVInfoTable* TWYVServerStatistics::GetInfoTable() { return &StatisticsTable; }

}  // namespace wyv
