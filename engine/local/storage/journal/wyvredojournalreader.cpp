// Reading and checking a redo journal (see wyvredojournalreader.h).
#include "engine/local/storage/journal/wyvredojournalreader.h"

#include <algorithm>
#include <cstring>

#include "engine/local/storage/journal/wyvredojournallayout.h"

namespace wyv {

bool TWYVRedoJournalReader::ReadAt(int64_t Offset, void* Buffer, int32_t Count) {
  if (Count == 0) return true;
  FSource.Seek(Offset, orBeginning);
  return FSource.Read(Buffer, Count) == Count;
}

bool TWYVRedoJournalReader::ValidFileName(std::u16string_view Name) {
  if (Name.empty() || Name.size() > size_t(WYV_JNL_MAX_NAME_LENGTH)) return false;
  if (Name == u"." || Name == u"..") return false;
  for (char16_t c : Name)
    if (c < 0x20 || c == u'/' || c == u'\\' || c == u':') return false;
  return Name.find(u"..") == std::u16string_view::npos;
}

bool TWYVRedoJournalReader::ReadRun(const TWYVJournalRunEntry& Run, TBytes& Bytes) {
  if (Run.Size <= 0 || Run.Size > WYV_JNL_MAX_RUN_BYTES) return false;
  if (Run.JournalOffset < 0 || Run.JournalOffset > FSource.GetSize() - Run.Size) return false;
  Bytes.resize(size_t(Run.Size));
  return ReadAt(Run.JournalOffset, Bytes.data(), Run.Size);
}

bool TWYVRedoJournalReader::Scan() {
  FFiles.clear();
  FSlot = 0;
  FSalt = 0;
  const int64_t size = FSource.GetSize();
  if (size < WYV_JNL_HEADER_SIZE) return false;
  uint8_t header[WYV_JNL_HEADER_SIZE];
  if (!ReadAt(0, header, WYV_JNL_HEADER_SIZE)) return false;
  if (std::memcmp(header + WYV_JNL_MAGIC_OFFSET, WYV_JNL_MAGIC, sizeof WYV_JNL_MAGIC) != 0) return false;
  if (JournalField<uint32_t>(header + WYV_JNL_HEADER_CRC_OFFSET) !=
      UpdateCRC32(WYV_CRC32_PRESET, header, WYV_JNL_HEADER_CRC_OFFSET))
    return false;
  if (JournalField<int32_t>(header + WYV_JNL_VERSION_OFFSET) != WYV_JNL_VERSION) return false;
  const int32_t fileCount = JournalField<int32_t>(header + WYV_JNL_FILE_COUNT_OFFSET);
  if (fileCount < 1 || fileCount > WYV_JNL_MAX_FILES) return false;
  const uint64_t salt = JournalField<uint64_t>(header + WYV_JNL_SALT_OFFSET);
  uint8_t saltBytes[8];
  std::memcpy(saltBytes, header + WYV_JNL_SALT_OFFSET, 8);

  std::vector<TWYVJournalFileEntry> files;
  int64_t at = WYV_JNL_HEADER_SIZE;
  int32_t records = 0;
  int32_t runsLeft = 0;  // run records the current file still announces
  TBytes payload;
  for (;;) {
    if (size - at < WYV_JNL_RECORD_HEADER_SIZE) return false;
    uint8_t rec[WYV_JNL_RECORD_HEADER_SIZE];
    if (!ReadAt(at, rec, WYV_JNL_RECORD_HEADER_SIZE)) return false;
    const int32_t type = JournalField<int32_t>(rec + WYV_JNL_RECORD_TYPE_OFFSET);
    const int32_t payloadSize = JournalField<int32_t>(rec + WYV_JNL_RECORD_SIZE_OFFSET);
    const int64_t payloadAt = at + WYV_JNL_RECORD_HEADER_SIZE;
    // The largest record: a run of the bound, or a file with three headers
    // of the bound and the longest name.
    const int64_t maxPayload =
        int64_t(WYV_JNL_FILE_NAME_OFFSET) + 2 * WYV_JNL_MAX_NAME_LENGTH + 3 * int64_t(WYV_JNL_MAX_HEADER_SIZE);
    if (payloadSize < 0 || payloadSize > std::max<int64_t>(maxPayload, WYV_JNL_RUN_BYTES_OFFSET + WYV_JNL_MAX_RUN_BYTES))
      return false;
    if (payloadSize > size - payloadAt) return false;
    // Run bytes are checked as they stream by, without keeping them.
    uint32_t crc = UpdateCRC32(WYV_CRC32_PRESET, saltBytes, 8);
    crc = UpdateCRC32(crc, rec, WYV_JNL_RECORD_CRC_OFFSET);
    const uint32_t stored = JournalField<uint32_t>(rec + WYV_JNL_RECORD_CRC_OFFSET);
    auto readPayload = [&](int32_t Count) {
      payload.resize(size_t(Count));
      if (!ReadAt(payloadAt, payload.data(), Count)) return false;
      crc = UpdateCRC32(crc, payload.data(), size_t(Count));
      return true;
    };
    if (type == WYV_JNL_RECORD_FILE) {
      if (runsLeft != 0 || int32_t(files.size()) >= fileCount) return false;
      if (payloadSize < WYV_JNL_FILE_NAME_OFFSET || payloadSize > maxPayload) return false;
      if (!readPayload(payloadSize) || crc != stored) return false;
      const uint8_t* p = payload.data();
      const int32_t nameLength = JournalField<uint16_t>(p + WYV_JNL_FILE_NAME_LENGTH_OFFSET);
      const int32_t headerSize = JournalField<int32_t>(p + WYV_JNL_FILE_HEADER_SIZE_OFFSET);
      const int64_t truncateTo = JournalField<int64_t>(p + WYV_JNL_FILE_TRUNCATE_OFFSET);
      const int32_t runCount = JournalField<int32_t>(p + WYV_JNL_FILE_RUN_COUNT_OFFSET);
      if (nameLength < 1 || nameLength > WYV_JNL_MAX_NAME_LENGTH) return false;
      if (headerSize < WYV_JNL_MIN_HEADER_SIZE || headerSize > WYV_JNL_MAX_HEADER_SIZE) return false;
      if (truncateTo < -1 || (truncateTo >= 0 && truncateTo < headerSize)) return false;
      // Every run record takes at least its header and offset.
      if (runCount < 0 || int64_t(runCount) * (WYV_JNL_RECORD_HEADER_SIZE + WYV_JNL_RUN_BYTES_OFFSET + 1) >
                              size - payloadAt - payloadSize)
        return false;
      if (int64_t(payloadSize) != int64_t(WYV_JNL_FILE_NAME_OFFSET) + 2 * nameLength + 3 * int64_t(headerSize))
        return false;
      TWYVJournalFileEntry entry;
      entry.Name.resize(size_t(nameLength));
      const uint8_t* q = p + WYV_JNL_FILE_NAME_OFFSET;
      for (int32_t i = 0; i < nameLength; ++i) entry.Name[size_t(i)] = char16_t(JournalField<uint16_t>(q + 2 * i));
      if (!ValidFileName(entry.Name)) return false;
      q += 2 * nameLength;
      entry.Prior.assign(q, q + headerSize);
      entry.Begin.assign(q + headerSize, q + 2 * headerSize);
      entry.End.assign(q + 2 * headerSize, q + 3 * headerSize);
      entry.TruncateTo = truncateTo;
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
      if (run.FileOffset < int64_t(file.Begin.size()) || run.FileOffset > INT64_MAX / 2) return false;
      file.Runs.push_back(run);
      --runsLeft;
    } else if (type == WYV_JNL_RECORD_COMMIT) {
      if (payloadSize != WYV_JNL_COMMIT_PAYLOAD_SIZE) return false;
      if (!readPayload(payloadSize) || crc != stored) return false;
      if (runsLeft != 0 || int32_t(files.size()) != fileCount) return false;
      if (JournalField<int32_t>(payload.data() + WYV_JNL_COMMIT_RECORD_COUNT_OFFSET) != records) return false;
      if (JournalField<int64_t>(payload.data() + WYV_JNL_COMMIT_JOURNAL_BYTES_OFFSET) != at) return false;
      FFiles = std::move(files);
      FSlot = JournalField<int32_t>(header + WYV_JNL_SLOT_OFFSET);
      FSalt = salt;
      return true;
    } else {
      return false;
    }
    ++records;
    at = payloadAt + payloadSize;
  }
}

}  // namespace wyv
