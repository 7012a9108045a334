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
  // The segment (0 = the first) of the chain the record belongs to.
  int32_t Segment = 0;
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

  // Reads the whole chain: True when it is complete (its first segment
  // has a good header, every record's checksum, file and run counts as
  // announced, a commit mark that agrees); False for an empty, cut-off,
  // damaged or stale journal, which is to be discarded. Files() then lists
  // the records of every complete segment, in chain order, up to the first
  // segment that is not complete or not linked to the one before. Only a
  // failing read of the source raises.
  bool Scan();
  // After Scan: True when the segment after the chain (the first one,
  // when Scan answered False) is damaged rather than cut short. Its header
  // and link check out and so does a commit mark of its own salt (which
  // names its own place), so its write was committed and may have reached
  // the table files in part; but a record before the mark fails its check.
  // DamagedFiles() then lists the file records that still read as records
  // (in order, without runs; Checked False for one whose check failed),
  // until the first that does not.
  bool FindDamage();
  // The damaged segment's header count of file records (after a FindDamage
  // that answered True).
  int32_t DamagedFileCount() const noexcept { return FDamagedFileCount; }
  const std::vector<TWYVJournalFileEntry>& DamagedFiles() const noexcept { return FDamagedFiles; }
  // The file records of the complete segments, in the order they were
  // written.
  const std::vector<TWYVJournalFileEntry>& Files() const noexcept { return FFiles; }
  // Complete segments of the chain, and where the chain ends.
  int32_t SegmentCount() const noexcept { return FSegmentCount; }
  int64_t ChainEnd() const noexcept { return FChainEnd; }
  int32_t Slot() const noexcept { return FSlot; }
  // The salt of the chain's last complete segment.
  uint64_t Salt() const noexcept { return FSalt; }
  // The bytes of Run (from a complete scan), read again from the source;
  // False when the source no longer holds them.
  bool ReadRun(const TWYVJournalRunEntry& Run, TBytes& Bytes);

  // A name a journal may carry: 1 .. 255 units, no folder part, no "..",
  // no control characters.
  static bool ValidFileName(std::u16string_view Name);

 private:
  bool ReadAt(int64_t Offset, void* Buffer, int32_t Count);
  // Reads and checks a segment header at From: its salt, file count and slot.
  bool ReadHeader(int64_t From, uint64_t& Salt, int32_t& FileCount, int32_t& Slot);
  // Reads and checks the link record at At (of a segment of Salt) naming
  // PriorSalt; False when there is none that checks out.
  bool ReadLink(int64_t At, uint64_t Salt, uint64_t PriorSalt);
  // Reads the segment at From (linked to PriorSalt unless it is the first):
  // True when it is complete; its files go to Files, Next is where it ends.
  bool ScanSegment(int64_t From, uint64_t PriorSalt, int32_t Segment, std::vector<TWYVJournalFileEntry>& Files,
                   uint64_t& Salt, int32_t& Slot, int64_t& Next);
  // Where the commit record of Salt lies after From (its record header),
  // -1 when none.
  int64_t FindCommitMark(int64_t From, uint64_t Salt);
  // A file record's payload (PayloadSize bytes) as an entry; False when its
  // fields do not hold together.
  static bool ParseFileRecord(const TBytes& Payload, int32_t PayloadSize, TWYVJournalFileEntry& Entry,
                              int32_t& RunCount);

  TWYVStream& FSource;
  std::vector<TWYVJournalFileEntry> FFiles;
  std::vector<TWYVJournalFileEntry> FDamagedFiles;
  int32_t FSegmentCount = 0;
  int64_t FChainEnd = 0;
  int32_t FSlot = 0;
  uint64_t FSalt = 0;
  int32_t FDamagedFileCount = 0;
};

}  // namespace wyv
