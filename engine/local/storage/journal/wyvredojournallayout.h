// The stored form of a redo journal: one session's chain of writes of
// held-back table-file buffers since its last checkpoint, each write a
// segment appended and (with Flush) synced before any table file is
// touched. The journal is our own side file in the database folder,
// "<CatalogName>-<slot>.WYVJnl" (slot = the session's slot in the database
// lock file, decimal); the table files keep their formats. All integers are
// little-endian.
//
// A journal is a chain of segments, one per write, laid end to end from
// offset 0; each segment is a segment header and records, and ends in its
// own commit mark. Segment header, 32 bytes:
//
//   offset  width  field
//   ------  -----  -----------------------------------------------------------
//        0      8  Magic        "WYVJRNL1"
//        8      4  Version      Int32, 1
//       12      4  Slot         Int32, the writer's lock slot (1 .. 4,096)
//       16      8  Salt         UInt64, new for every segment; every record's
//                               checksum covers it, so records left behind
//                               by an earlier segment or journal never pass
//       24      4  FileCount    Int32, file records that follow (1 .. 65,536)
//       28      4  HeaderCRC    CRC32 of bytes 0 .. 27
//
// Then records, each a 12-byte record header and a payload:
//
//        0      4  Type         Int32: 1 file, 2 run, 3 commit mark, 4 link
//        4      4  PayloadSize  Int32, bytes after the record header
//        8      4  CRC          CRC32 of Salt (8 bytes), Type, PayloadSize
//                               and the payload, in that order
//
// File payload (one per table file, followed by its RunCount run records):
//
//        0      2  NameLength   UInt16, UTF-16 code units (1 .. 255)
//        2      4  HeaderSize   Int32, the file's ActualHeaderSize (54 .. 65,536)
//        6      8  TruncateTo   Int64, the size the file is cut to before its
//                               runs are written (an emptied table), -1 none
//       14      4  RunCount     Int32
//       18      -  Name         NameLength x 2 bytes, UTF-16LE: the file's
//                               name inside the database folder (no folder
//                               part, no "..")
//        -      -  Prior        HeaderSize bytes: the header on disk before
//                               the write
//        -      -  Begin        HeaderSize bytes: the header the write puts
//                               first (Writing = 1, counter raised)
//        -      -  End          HeaderSize bytes: the header it puts last
//                               (Writing = 0, same counter)
//
// Run payload: 0, 8 bytes, Offset (Int64, >= HeaderSize); then the bytes
// written there (1 .. WYV_JNL_MAX_RUN_BYTES), exactly as the file gets them
// (enciphered when the table is).
//
// Link payload, 8 bytes: 0, 8, PriorSalt (UInt64, the salt of the segment
// before). It is the first record of every segment but the first (which has
// none), and ties the segment to the one before it: a segment left behind
// by an earlier chain, or by a write that failed and was cut off, never
// follows a segment it was not written after.
//
// Commit payload, 12 bytes: 0, 4, RecordCount (Int32, the segment's link,
// file and run records before it); 4, 8, JournalBytes (Int64, the journal's
// length up to the commit record's header). A segment is complete only when
// its header and every record up to a commit mark whose counts agree check
// out. The chain is the complete segments from offset 0, each starting
// where the one before ends, up to the first that is not complete (or not
// linked); bytes after it are ignored. A journal is complete when its first
// segment is. A journal is written over the bytes of earlier chains (its
// file keeps its length when a chain retires), so the bytes after the
// chain are often an earlier chain's segments; a retired chain's first
// segment header is overwritten with 32 zero bytes, which never check out:
// such a journal holds nothing.
//
// A segment whose header (and link) and commit mark check out but a record
// before the mark does not is damaged, not incomplete (a writer puts the
// mark last, so a segment cut short by a crash of its process never has
// it; a power loss before the segment's sync may leave the mark without a
// record before it, but then no table file has been written): the journal
// is kept aside, the chain before the segment is replayed, and the files
// the damaged segment names are flagged for repair when its write reached
// some of them only.
//
// Replaying a chain treats each file on its own. A file whose header on
// disk starts with the first WYV_JNL_HEADER_MATCH bytes of Prior, Begin or
// End of any of the chain's records for it gets all of them in chain order:
// per record, Begin at offset 0, the cut, the runs and End at offset 0; the
// files are synced then. (The writer keeps the records of a file in one
// chain consecutive and the header before the first of them durable, so
// replaying them from the first is always right.) A file whose header
// matches none of them has been written by someone since (the update
// counter lies in those bytes, which also share one disk sector and so are
// never torn; a later writer syncs the file before it writes) and is left
// alone: the chain is stale for it.
#pragma once

#include <cstdint>
#include <cstring>

namespace wyv {

inline constexpr char16_t WYV_JNL_EXTENSION[] = u".WYVJnl";
// Ends the name a damaged journal is kept under (never a journal's name).
inline constexpr char16_t WYV_JNL_DAMAGED_EXTENSION[] = u".Damaged";
inline constexpr char WYV_JNL_MAGIC[8] = {'W', 'Y', 'V', 'J', 'R', 'N', 'L', '1'};
inline constexpr int32_t WYV_JNL_VERSION = 1;

inline constexpr int32_t WYV_JNL_MAGIC_OFFSET = 0;
inline constexpr int32_t WYV_JNL_VERSION_OFFSET = 8;
inline constexpr int32_t WYV_JNL_SLOT_OFFSET = 12;
inline constexpr int32_t WYV_JNL_SALT_OFFSET = 16;
inline constexpr int32_t WYV_JNL_FILE_COUNT_OFFSET = 24;
inline constexpr int32_t WYV_JNL_HEADER_CRC_OFFSET = 28;
inline constexpr int32_t WYV_JNL_HEADER_SIZE = 32;

inline constexpr int32_t WYV_JNL_RECORD_TYPE_OFFSET = 0;
inline constexpr int32_t WYV_JNL_RECORD_SIZE_OFFSET = 4;
inline constexpr int32_t WYV_JNL_RECORD_CRC_OFFSET = 8;
inline constexpr int32_t WYV_JNL_RECORD_HEADER_SIZE = 12;

inline constexpr int32_t WYV_JNL_RECORD_FILE = 1;
inline constexpr int32_t WYV_JNL_RECORD_RUN = 2;
inline constexpr int32_t WYV_JNL_RECORD_COMMIT = 3;
inline constexpr int32_t WYV_JNL_RECORD_LINK = 4;

inline constexpr int32_t WYV_JNL_FILE_NAME_LENGTH_OFFSET = 0;
inline constexpr int32_t WYV_JNL_FILE_HEADER_SIZE_OFFSET = 2;
inline constexpr int32_t WYV_JNL_FILE_TRUNCATE_OFFSET = 6;
inline constexpr int32_t WYV_JNL_FILE_RUN_COUNT_OFFSET = 14;
inline constexpr int32_t WYV_JNL_FILE_NAME_OFFSET = 18;

inline constexpr int32_t WYV_JNL_RUN_OFFSET_OFFSET = 0;
inline constexpr int32_t WYV_JNL_RUN_BYTES_OFFSET = 8;

inline constexpr int32_t WYV_JNL_COMMIT_RECORD_COUNT_OFFSET = 0;
inline constexpr int32_t WYV_JNL_COMMIT_JOURNAL_BYTES_OFFSET = 4;
inline constexpr int32_t WYV_JNL_COMMIT_PAYLOAD_SIZE = 12;

inline constexpr int32_t WYV_JNL_LINK_PRIOR_SALT_OFFSET = 0;
inline constexpr int32_t WYV_JNL_LINK_PAYLOAD_SIZE = 8;

// Bounds a reader holds every count and size to (besides the bytes left).
inline constexpr int32_t WYV_JNL_MAX_FILES = 65536;
inline constexpr int32_t WYV_JNL_MAX_NAME_LENGTH = 255;
inline constexpr int32_t WYV_JNL_MIN_HEADER_SIZE = 54;
inline constexpr int32_t WYV_JNL_MAX_HEADER_SIZE = 65536;
// A write run is cut after about 1 MiB; a buffer is at most 1 MiB too.
inline constexpr int32_t WYV_JNL_MAX_RUN_BYTES = 0x200000;
// Header bytes compared with the journal's images before a file is replayed.
inline constexpr int32_t WYV_JNL_HEADER_MATCH = 48;

// The note of a write whose appended runs go to its table files ahead of
// the journal, "<CatalogName>-<slot>.WYVAhd" (the writing session's slot),
// written and synced before the first of those bytes:
//
//   offset  width  field
//   ------  -----  -----------------------------------------------------------
//        0      8  Magic        "WYVAHD01"
//        8      4  FileCount    Int32 (1 .. WYV_JNL_MAX_FILES)
//       12      -  FileCount times: NameLength (UInt16, 1 .. 255),
//                  HeaderSize (Int32, as a file record's), From (Int64, the
//                  file's size before the runs), To (Int64, its size after
//                  them), Name (UTF-16LE, no folder part), Prior
//                  (HeaderSize bytes: the header on disk before the write)
//   end - 4     4  CRC32 of every byte before it
//
// Read only at open, after every journal is replayed and while no other
// session holds the database: a noted file whose header on disk is still
// Prior did not get the write, and is cut back to From when its size lies
// in (From, To]. A note that is torn or fails a bound is dropped (the runs
// follow its sync).
inline constexpr char16_t WYV_AHEAD_EXTENSION[] = u".WYVAhd";
inline constexpr char WYV_AHEAD_MAGIC[8] = {'W', 'Y', 'V', 'A', 'H', 'D', '0', '1'};
inline constexpr int32_t WYV_AHEAD_FIXED_SIZE = 12;
inline constexpr int32_t WYV_AHEAD_FILE_FIXED_SIZE = 22;
// A note is at most this long (a larger one is not read).
inline constexpr int64_t WYV_AHEAD_MAX_BYTES = int64_t(64) << 20;

// Little-endian fields of the journal (the engine runs little-endian only).
template <typename T>
inline T JournalField(const uint8_t* At) noexcept {
  T v;
  std::memcpy(&v, At, sizeof v);
  return v;
}
template <typename T>
inline void PutJournalField(uint8_t* At, T Value) noexcept {
  std::memcpy(At, &Value, sizeof Value);
}

}  // namespace wyv
