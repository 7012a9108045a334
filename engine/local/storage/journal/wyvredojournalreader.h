// Reading a redo journal (layout: wyvredojournallayout.h). A journal is
// untrusted input: the reader checks every count and size against the bytes
// that remain and against the layout's bounds before it allocates or reads,
// and answers "incomplete" for anything that does not check out, never
// raising for the journal's contents. Run bytes are not held in memory: a
// scan records where each run lies, and ReadRun fetches it when it is applied.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/foundation/wyvcommon.h"
#include "engine/foundation/streams/wyvstream.h"

namespace wyv {

struct TWYVJournalRunEntry {
  int64_t FileOffset = 0;     // where the bytes go in the table file
  int64_t JournalOffset = 0;  // where they lie in the journal
  int32_t Size = 0;
};

struct TWYVJournalFileEntry {
  std::u16string Name;
  // The record passed its check (always, in a complete journal).
  bool Checked = true;
  int64_t TruncateTo = -1;
  TBytes Prior;
  TBytes Begin;
  TBytes End;
  std::vector<TWYVJournalRunEntry> Runs;
};

class TWYVRedoJournalReader {
 public:
  // Source is read from offset 0 to its size; it must outlive the reader.
  explicit TWYVRedoJournalReader(TWYVStream& Source) : FSource(Source) {}

  // Reads the whole journal: True when it is complete (a good header, every
  // record's checksum, file and run counts as announced, a commit mark that
  // agrees); False for an empty, cut-off, damaged or stale journal, which is
  // to be discarded. Only a failing read of the source raises.
  bool Scan();
  // After a Scan that answered False: True when the journal is damaged
  // rather than cut short. Its header checks out and so does a commit mark
  // of its own salt (which names its own place), so its write was
  // committed and may have reached the table files in part; but a record
  // before the mark fails its check. Files() then lists the file records
  // that still read as records (in order, without runs; Checked False for
  // one whose check failed), until the first that does not.
  bool FindDamage();
  // The header's count of file records (after a Scan or FindDamage that
  // answered True).
  int32_t FileCount() const noexcept { return FFileCount; }
  // The files of a complete journal, in the order they were written.
  const std::vector<TWYVJournalFileEntry>& Files() const noexcept { return FFiles; }
  int32_t Slot() const noexcept { return FSlot; }
  uint64_t Salt() const noexcept { return FSalt; }
  // The bytes of Run (from a complete scan), read again from the source;
  // False when the source no longer holds them.
  bool ReadRun(const TWYVJournalRunEntry& Run, TBytes& Bytes);

  // A name a journal may carry: 1 .. 255 units, no folder part, no "..",
  // no control characters.
  static bool ValidFileName(std::u16string_view Name);

 private:
  bool ReadAt(int64_t Offset, void* Buffer, int32_t Count);
  // Reads and checks the journal header: its salt, file count and slot.
  bool ReadHeader(uint64_t& Salt, int32_t& FileCount, int32_t& Slot);
  // Where the commit record of Salt lies (its record header), -1 when none.
  int64_t FindCommitMark(uint64_t Salt);
  // A file record's payload (PayloadSize bytes) as an entry; False when its
  // fields do not hold together.
  static bool ParseFileRecord(const TBytes& Payload, int32_t PayloadSize, TWYVJournalFileEntry& Entry,
                              int32_t& RunCount);

  TWYVStream& FSource;
  std::vector<TWYVJournalFileEntry> FFiles;
  int32_t FSlot = 0;
  uint64_t FSalt = 0;
  int32_t FFileCount = 0;
};

}  // namespace wyv
