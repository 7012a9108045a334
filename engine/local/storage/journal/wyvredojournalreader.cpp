// Reading and checking a redo journal (see wyvredojournalreader.h).
#include "engine/local/storage/journal/wyvredojournalreader.h"

#include <algorithm>
#include <cstring>

#include "engine/local/storage/journal/wyvredojournallayout.h"

namespace wyv {

// Reads a redo journal from FSource and turns its chain of segments into a list of table files and
// the runs to write to them. Scan goes first: it walks segments from offset 0, has ScanSegment
// check each one in full, and leaves in the members where the chain ended and the salt and slot of
// its last segment. FindDamage starts from those members and tells whether the bytes after the
// chain are a finished segment that fails its checks. Scan keeps only the place and size of run
// bytes, so ReadRun fetches them from the journal later. Reads go through ReadAt, which reports a
// short read as false.
bool TWYVRedoJournalReader::ReadAt(int64_t Offset, void* Buffer, int32_t Count) {
  if (Count == 0) return true;
  FSource.Seek(Offset, orBeginning);
  return FSource.Read(Buffer, Count) == Count;
}

// Accepts only a bare name inside the database folder. Separators and colons are refused, and so
// is ".." anywhere in the name, so "a..b" fails although it names no parent folder.
bool TWYVRedoJournalReader::ValidFileName(std::u16string_view Name) {
  if (Name.empty() || Name.size() > size_t(WYV_JNL_MAX_NAME_LENGTH)) return false;
  if (Name == u"." || Name == u"..") return false;
  for (char16_t c : Name)
    if (c < 0x20 || c == u'/' || c == u'\\' || c == u':') return false;
  return Name.find(u"..") == std::u16string_view::npos;
}

// Fetches the bytes of a run that Scan listed. The size is bounded before the buffer is resized,
// and the end is tested by subtraction so the sum of offset and size cannot overflow. No checksum
// is computed here; ScanSegment did that when it listed the run.
bool TWYVRedoJournalReader::ReadRun(const TWYVJournalRunEntry& Run, TBytes& Bytes) {
  if (Run.Size <= 0 || Run.Size > WYV_JNL_MAX_RUN_BYTES) return false;
  if (Run.JournalOffset < 0 || Run.JournalOffset > FSource.GetSize() - Run.Size) return false;
  Bytes.resize(size_t(Run.Size));
  return ReadAt(Run.JournalOffset, Bytes.data(), Run.Size);
}

namespace {

// The largest record: a run of the bound, or a file with three headers of
// the bound and the longest name.
constexpr int64_t kJournalMaxFilePayload =
    int64_t(WYV_JNL_FILE_NAME_OFFSET) + 2 * WYV_JNL_MAX_NAME_LENGTH + 3 * int64_t(WYV_JNL_MAX_HEADER_SIZE);
// The run bound is the larger one: 8 + 2,097,152 = 2,097,160 bytes, against 18 + 510 + 196,608 =
// 197,136 for a file record.
constexpr int64_t kJournalMaxPayload = std::max<int64_t>(kJournalMaxFilePayload, WYV_JNL_RUN_BYTES_OFFSET + WYV_JNL_MAX_RUN_BYTES);

}  // namespace

// Checks a segment header at From. Use the outputs only after true: FileCount is already stored
// when its range test fails, while Salt and Slot are still untouched.
bool TWYVRedoJournalReader::ReadHeader(int64_t From, uint64_t& Salt, int32_t& FileCount, int32_t& Slot) {
  if (From < 0 || FSource.GetSize() - From < WYV_JNL_HEADER_SIZE) return false;
  uint8_t header[WYV_JNL_HEADER_SIZE];
  if (!ReadAt(From, header, WYV_JNL_HEADER_SIZE)) return false;
  if (std::memcmp(header + WYV_JNL_MAGIC_OFFSET, WYV_JNL_MAGIC, sizeof WYV_JNL_MAGIC) != 0) return false;
  if (JournalField<uint32_t>(header + WYV_JNL_HEADER_CRC_OFFSET) !=
      UpdateCRC32(WYV_CRC32_PRESET, header, WYV_JNL_HEADER_CRC_OFFSET))
    return false;
  if (JournalField<int32_t>(header + WYV_JNL_VERSION_OFFSET) != WYV_JNL_VERSION) return false;
  FileCount = JournalField<int32_t>(header + WYV_JNL_FILE_COUNT_OFFSET);
  if (FileCount < 1 || FileCount > WYV_JNL_MAX_FILES) return false;
  Salt = JournalField<uint64_t>(header + WYV_JNL_SALT_OFFSET);
  Slot = JournalField<int32_t>(header + WYV_JNL_SLOT_OFFSET);
  return true;
}

// Two salts are at work here: the checksum is seeded with the segment's own Salt, while the
// payload has to equal PriorSalt. A link that is intact but was written after some other segment
// therefore fails on the last comparison.
bool TWYVRedoJournalReader::ReadLink(int64_t At, uint64_t Salt, uint64_t PriorSalt) {
  constexpr int32_t kRecord = WYV_JNL_RECORD_HEADER_SIZE + WYV_JNL_LINK_PAYLOAD_SIZE;
  if (At < 0 || FSource.GetSize() - At < kRecord) return false;
  uint8_t rec[kRecord];
  if (!ReadAt(At, rec, kRecord)) return false;
  if (JournalField<int32_t>(rec + WYV_JNL_RECORD_TYPE_OFFSET) != WYV_JNL_RECORD_LINK) return false;
  if (JournalField<int32_t>(rec + WYV_JNL_RECORD_SIZE_OFFSET) != WYV_JNL_LINK_PAYLOAD_SIZE) return false;
  uint8_t saltBytes[8];
  PutJournalField<uint64_t>(saltBytes, Salt);
  uint32_t crc = UpdateCRC32(WYV_CRC32_PRESET, saltBytes, 8);
  crc = UpdateCRC32(crc, rec, WYV_JNL_RECORD_CRC_OFFSET);
  crc = UpdateCRC32(crc, rec + WYV_JNL_RECORD_HEADER_SIZE, WYV_JNL_LINK_PAYLOAD_SIZE);
  if (crc != JournalField<uint32_t>(rec + WYV_JNL_RECORD_CRC_OFFSET)) return false;
  return JournalField<uint64_t>(rec + WYV_JNL_RECORD_HEADER_SIZE + WYV_JNL_LINK_PRIOR_SALT_OFFSET) == PriorSalt;
}

// Decodes a file payload; the caller compares the checksum itself. Entry may be partly filled on
// false, so callers drop it. RunCount is handed out without a range check: ScanSegment bounds it
// and FindDamage ignores it.
bool TWYVRedoJournalReader::ParseFileRecord(const TBytes& Payload, int32_t PayloadSize, TWYVJournalFileEntry& Entry,
                                            int32_t& RunCount) {
  if (PayloadSize < WYV_JNL_FILE_NAME_OFFSET || int64_t(Payload.size()) < PayloadSize) return false;
  const uint8_t* p = Payload.data();
  const int32_t nameLength = JournalField<uint16_t>(p + WYV_JNL_FILE_NAME_LENGTH_OFFSET);
  const int32_t headerSize = JournalField<int32_t>(p + WYV_JNL_FILE_HEADER_SIZE_OFFSET);
  const int64_t truncateTo = JournalField<int64_t>(p + WYV_JNL_FILE_TRUNCATE_OFFSET);
  RunCount = JournalField<int32_t>(p + WYV_JNL_FILE_RUN_COUNT_OFFSET);
  if (nameLength < 1 || nameLength > WYV_JNL_MAX_NAME_LENGTH) return false;
  if (headerSize < WYV_JNL_MIN_HEADER_SIZE || headerSize > WYV_JNL_MAX_HEADER_SIZE) return false;
  // A cut is either -1 or at least the header size, so it cannot take away part of the header.
  // With a header of 54 bytes, 0 to 53 are refused.
  if (truncateTo < -1 || (truncateTo >= 0 && truncateTo < headerSize)) return false;
  // The size has to match exactly, which keeps the copies below inside the payload. A name of 5
  // units and a header of 54 bytes need 18 + 10 + 162 = 190 bytes.
  if (int64_t(PayloadSize) != int64_t(WYV_JNL_FILE_NAME_OFFSET) + 2 * nameLength + 3 * int64_t(headerSize))
    return false;
  Entry.Name.resize(size_t(nameLength));
  const uint8_t* q = p + WYV_JNL_FILE_NAME_OFFSET;
  for (int32_t i = 0; i < nameLength; ++i) Entry.Name[size_t(i)] = char16_t(JournalField<uint16_t>(q + 2 * i));
  if (!ValidFileName(Entry.Name)) return false;
  q += 2 * nameLength;
  Entry.Prior.assign(q, q + headerSize);
  Entry.Begin.assign(q + headerSize, q + 2 * headerSize);
  Entry.End.assign(q + 2 * headerSize, q + 3 * headerSize);
  Entry.TruncateTo = truncateTo;
  return true;
}

// Collects the chain into FFiles in write order, so a table file written by several segments has
// an entry for each. The first segment that fails ends the loop and adds nothing, since the
// members change only after a segment has passed. Returns false when not even the first segment is
// complete.
bool TWYVRedoJournalReader::Scan() {
  FFiles.clear();
  FSegmentCount = 0;
  FChainEnd = 0;
  FSlot = 0;
  FSalt = 0;
  int64_t at = 0;
  uint64_t prior = 0;
  for (;;) {
    std::vector<TWYVJournalFileEntry> files;
    uint64_t salt = 0;
    int32_t slot = 0;
    int64_t next = 0;
    if (!ScanSegment(at, prior, FSegmentCount, files, salt, slot, next)) break;
    // Every segment of a chain is its writer's.
    if (FSegmentCount > 0 && slot != FSlot) break;
    // From here on the segment counts. FSalt and FChainEnd have to move together, because
    // FindDamage looks at FChainEnd for a segment linked to FSalt.
    FSlot = slot;
    for (TWYVJournalFileEntry& f : files) FFiles.push_back(std::move(f));
    ++FSegmentCount;
    FSalt = salt;
    FChainEnd = next;
    prior = salt;
    at = next;
  }
  return FSegmentCount > 0;
}

// Checks one segment from header to commit mark, gathering entries in a local list. The outputs
// are set only once the mark agrees, so a false return leaves them as they were. Segment is the
// index in the chain; 0 means that no link is expected.
bool TWYVRedoJournalReader::ScanSegment(int64_t From, uint64_t PriorSalt, int32_t Segment,
                                        std::vector<TWYVJournalFileEntry>& Files, uint64_t& Salt, int32_t& Slot,
                                        int64_t& Next) {
  const int64_t size = FSource.GetSize();
  uint64_t salt = 0;
  int32_t fileCount = 0;
  int32_t slot = 0;
  if (!ReadHeader(From, salt, fileCount, slot)) return false;
  uint8_t saltBytes[8];
  PutJournalField<uint64_t>(saltBytes, salt);

  std::vector<TWYVJournalFileEntry> files;
  int64_t at = From + WYV_JNL_HEADER_SIZE;
  int32_t records = 0;
  // The link counts as a record, so the commit mark's count includes it. ReadLink has checked it
  // already, and the loop below refuses any further link.
  if (Segment > 0) {
    if (!ReadLink(at, salt, PriorSalt)) return false;
    at += WYV_JNL_RECORD_HEADER_SIZE + WYV_JNL_LINK_PAYLOAD_SIZE;
    ++records;
  }
  int32_t runsLeft = 0;  // run records the current file still announces
  TBytes payload;
  for (;;) {
    if (size - at < WYV_JNL_RECORD_HEADER_SIZE) return false;
    uint8_t rec[WYV_JNL_RECORD_HEADER_SIZE];
    if (!ReadAt(at, rec, WYV_JNL_RECORD_HEADER_SIZE)) return false;
    const int32_t type = JournalField<int32_t>(rec + WYV_JNL_RECORD_TYPE_OFFSET);
    const int32_t payloadSize = JournalField<int32_t>(rec + WYV_JNL_RECORD_SIZE_OFFSET);
    const int64_t payloadAt = at + WYV_JNL_RECORD_HEADER_SIZE;
    if (payloadSize < 0 || payloadSize > kJournalMaxPayload) return false;
    // Compared with the bytes left rather than added to the offset, and done before any buffer is
    // sized from payloadSize.
    if (payloadSize > size - payloadAt) return false;
    // Run bytes are checked as they stream by, without keeping them.
    uint32_t crc = UpdateCRC32(WYV_CRC32_PRESET, saltBytes, 8);
    // The first 8 bytes of the record header, type and size, go into the checksum; the stored
    // checksum that follows them does not.
    crc = UpdateCRC32(crc, rec, WYV_JNL_RECORD_CRC_OFFSET);
    const uint32_t stored = JournalField<uint32_t>(rec + WYV_JNL_RECORD_CRC_OFFSET);
    auto readPayload = [&](int32_t Count) {
      payload.resize(size_t(Count));
      if (!ReadAt(payloadAt, payload.data(), Count)) return false;
      crc = UpdateCRC32(crc, payload.data(), size_t(Count));
      return true;
    };
    if (type == WYV_JNL_RECORD_FILE) {
      // A new file record is allowed only when the file before it has received all the runs it
      // announced.
      if (runsLeft != 0 || int32_t(files.size()) >= fileCount) return false;
      if (payloadSize < WYV_JNL_FILE_NAME_OFFSET || payloadSize > kJournalMaxFilePayload) return false;
      if (!readPayload(payloadSize) || crc != stored) return false;
      TWYVJournalFileEntry entry;
      entry.Segment = Segment;
      int32_t runCount = 0;
      if (!ParseFileRecord(payload, payloadSize, entry, runCount)) return false;
      // Every run record takes at least its header and offset.
      if (runCount < 0 || int64_t(runCount) * (WYV_JNL_RECORD_HEADER_SIZE + WYV_JNL_RUN_BYTES_OFFSET + 1) >
                              size - payloadAt - payloadSize)
        return false;
      // The test above bounds this reservation by the journal's length: a run record takes at
      // least 12 + 8 + 1 = 21 bytes, so 2,100 bytes left allow no more than 100 runs.
      entry.Runs.reserve(size_t(runCount));
      files.push_back(std::move(entry));
      runsLeft = runCount;
    } else if (type == WYV_JNL_RECORD_RUN) {
      if (files.empty() || runsLeft <= 0) return false;
      if (payloadSize <= WYV_JNL_RUN_BYTES_OFFSET || payloadSize > WYV_JNL_RUN_BYTES_OFFSET + WYV_JNL_MAX_RUN_BYTES)
        return false;
      uint8_t offsetBytes[WYV_JNL_RUN_BYTES_OFFSET];
      if (!ReadAt(payloadAt, offsetBytes, WYV_JNL_RUN_BYTES_OFFSET)) return false;
      crc = UpdateCRC32(crc, offsetBytes, WYV_JNL_RUN_BYTES_OFFSET);
      // The bytes themselves in pieces, so a large run needs no large buffer.
      int64_t done = WYV_JNL_RUN_BYTES_OFFSET;
      uint8_t piece[16384];
      while (done < payloadSize) {
        const int32_t n = int32_t(std::min<int64_t>(sizeof piece, payloadSize - done));
        if (!ReadAt(payloadAt + done, piece, n)) return false;
        crc = UpdateCRC32(crc, piece, size_t(n));
        done += n;
      }
      if (crc != stored) return false;
      TWYVJournalRunEntry run;
      run.FileOffset = JournalField<int64_t>(offsetBytes + WYV_JNL_RUN_OFFSET_OFFSET);
      run.JournalOffset = payloadAt + WYV_JNL_RUN_BYTES_OFFSET;
      run.Size = payloadSize - WYV_JNL_RUN_BYTES_OFFSET;
      TWYVJournalFileEntry& file = files.back();
      // Runs start behind the header, which is written only from the Begin and End images. The
      // upper bound leaves room to add a run's size to its offset without overflow.
      if (run.FileOffset < int64_t(file.Begin.size()) || run.FileOffset > INT64_MAX / 2) return false;
      file.Runs.push_back(run);
      --runsLeft;
    } else if (type == WYV_JNL_RECORD_COMMIT) {
      if (payloadSize != WYV_JNL_COMMIT_PAYLOAD_SIZE) return false;
      if (!readPayload(payloadSize) || crc != stored) return false;
      if (runsLeft != 0 || int32_t(files.size()) != fileCount) return false;
      // The mark does not count itself. Take a first segment with a 190-byte file payload and one
      // run of 100 bytes: the file record spans 32 to 234 and the run 234 to 354, so the mark at
      // 354 must hold the count 2 and the length 354, and Next becomes 378.
      if (JournalField<int32_t>(payload.data() + WYV_JNL_COMMIT_RECORD_COUNT_OFFSET) != records) return false;
      if (JournalField<int64_t>(payload.data() + WYV_JNL_COMMIT_JOURNAL_BYTES_OFFSET) != at) return false;
      Files = std::move(files);
      Salt = salt;
      Slot = slot;
      Next = payloadAt + payloadSize;
      return true;
    } else {
      return false;
    }
    ++records;
    at = payloadAt + payloadSize;
  }
}

// Searches for the commit mark byte by byte, because the sizes of damaged records cannot be relied
// on to lead there. Returns the offset of the mark's record header, or -1 when there is none or a
// read fails.
int64_t TWYVRedoJournalReader::FindCommitMark(int64_t From, uint64_t Salt) {
  const int64_t size = FSource.GetSize();
  constexpr int64_t kRecord = WYV_JNL_RECORD_HEADER_SIZE + WYV_JNL_COMMIT_PAYLOAD_SIZE;
  uint8_t saltBytes[8];
  PutJournalField<uint64_t>(saltBytes, Salt);
  const uint32_t saltCRC = UpdateCRC32(WYV_CRC32_PRESET, saltBytes, 8);
  // The journal is read in pieces that overlap by a record, each offset
  // tried once: a commit record names its own offset, so only the mark of
  // this journal (its salt in the checksum) at its own place passes.
  constexpr int64_t kPiece = 65536;
  std::vector<uint8_t> piece(size_t(kPiece + kRecord));
  for (int64_t from = From + WYV_JNL_HEADER_SIZE; from + kRecord <= size; from += kPiece) {
    // The 23 extra bytes let a 24-byte record that starts at the last offset of a piece, 65,535,
    // be tested whole. The next piece then begins at 65,536, so no start is skipped or tried
    // twice.
    const int32_t count = int32_t(std::min<int64_t>(kPiece + kRecord - 1, size - from));
    if (!ReadAt(from, piece.data(), count)) return -1;
    for (int32_t i = 0; i + kRecord <= count && i < kPiece; ++i) {
      const uint8_t* r = piece.data() + i;
      if (JournalField<int32_t>(r + WYV_JNL_RECORD_TYPE_OFFSET) != WYV_JNL_RECORD_COMMIT) continue;
      if (JournalField<int32_t>(r + WYV_JNL_RECORD_SIZE_OFFSET) != WYV_JNL_COMMIT_PAYLOAD_SIZE) continue;
      const uint8_t* payload = r + WYV_JNL_RECORD_HEADER_SIZE;
      // The cheap comparisons of type, size and offset come first, so a checksum is computed only
      // for the few places that pass them.
      if (JournalField<int64_t>(payload + WYV_JNL_COMMIT_JOURNAL_BYTES_OFFSET) != from + i) continue;
      uint32_t crc = UpdateCRC32(saltCRC, r, WYV_JNL_RECORD_CRC_OFFSET);
      crc = UpdateCRC32(crc, payload, WYV_JNL_COMMIT_PAYLOAD_SIZE);
      if (crc == JournalField<uint32_t>(r + WYV_JNL_RECORD_CRC_OFFSET)) return from + i;
    }
  }
  return -1;
}

// Needs a finished Scan, whose FChainEnd, FSegmentCount, FSlot and FSalt it uses. False means that
// no segment of this chain with a commit mark follows, and the damage list is then empty. True may
// come with a partial list: if 3 files are announced and the walk stops after one, FDamagedFiles
// has 1 entry and FDamagedFileCount is 3.
bool TWYVRedoJournalReader::FindDamage() {
  FDamagedFiles.clear();
  FDamagedFileCount = 0;
  const int64_t from = FChainEnd;
  uint64_t salt = 0;
  int32_t fileCount = 0;
  int32_t slot = 0;
  if (!ReadHeader(from, salt, fileCount, slot)) return false;
  int64_t at = from + WYV_JNL_HEADER_SIZE;
  if (FSegmentCount > 0) {
    // The same slot and link conditions that Scan applies, so an earlier chain's leftover segment
    // is not taken for damage to this one.
    if (slot != FSlot || !ReadLink(at, salt, FSalt)) return false;
    at += WYV_JNL_RECORD_HEADER_SIZE + WYV_JNL_LINK_PAYLOAD_SIZE;
  }
  const int64_t mark = FindCommitMark(from, salt);
  if (mark < 0) return false;
  uint8_t saltBytes[8];
  PutJournalField<uint64_t>(saltBytes, salt);
  // The records are walked by their sizes up to the mark; the walk ends at
  // the first record header that cannot be one.
  std::vector<TWYVJournalFileEntry> files;
  TBytes payload;
  // Stops at the mark or once all announced files are found, since the runs of the last file add
  // no names.
  while (mark - at >= WYV_JNL_RECORD_HEADER_SIZE && int32_t(files.size()) < fileCount) {
    uint8_t rec[WYV_JNL_RECORD_HEADER_SIZE];
    if (!ReadAt(at, rec, WYV_JNL_RECORD_HEADER_SIZE)) break;
    const int32_t type = JournalField<int32_t>(rec + WYV_JNL_RECORD_TYPE_OFFSET);
    const int32_t payloadSize = JournalField<int32_t>(rec + WYV_JNL_RECORD_SIZE_OFFSET);
    const int64_t payloadAt = at + WYV_JNL_RECORD_HEADER_SIZE;
    if (payloadSize < 0 || payloadSize > kJournalMaxPayload || payloadSize > mark - payloadAt) break;
    if (type == WYV_JNL_RECORD_FILE) {
      if (payloadSize < WYV_JNL_FILE_NAME_OFFSET || payloadSize > kJournalMaxFilePayload) break;
      payload.resize(size_t(payloadSize));
      if (!ReadAt(payloadAt, payload.data(), payloadSize)) break;
      uint32_t crc = UpdateCRC32(WYV_CRC32_PRESET, saltBytes, 8);
      crc = UpdateCRC32(crc, rec, WYV_JNL_RECORD_CRC_OFFSET);
      crc = UpdateCRC32(crc, payload.data(), size_t(payloadSize));
      TWYVJournalFileEntry entry;
      entry.Segment = FSegmentCount;
      int32_t runCount = 0;
      if (!ParseFileRecord(payload, payloadSize, entry, runCount)) break;
      // A file record whose checksum fails is still listed if its fields parse, with Checked
      // false, so the caller can tell a confirmed name from a doubtful one.
      entry.Checked = crc == JournalField<uint32_t>(rec + WYV_JNL_RECORD_CRC_OFFSET);
      files.push_back(std::move(entry));
    } else if (type != WYV_JNL_RECORD_RUN) {
      break;
    }
    at = payloadAt + payloadSize;
  }
  FDamagedFiles = std::move(files);
  FDamagedFileCount = fileCount;
  return true;
}

}  // namespace wyv
