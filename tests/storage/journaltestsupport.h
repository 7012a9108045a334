// Helpers of the redo journal tests: a table of two plain files (rows and
// index extensions) in a database folder, changes that stamp a write number
// into every file, snapshots of the files' bytes, and one session's slot in
// the database lock file.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/files/wyvlockmgr.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/local/storage/journal/wyvredojournal.h"
#include "engine/local/storage/journal/wyvredojournallayout.h"
#include "engine/local/storage/journal/wyvredojournalreader.h"
#include "storage/tablefiletestsupport.h"

namespace wyv::teststorage {

// The database entry as a lock file sees it: no regions of its own.
class PlainLockObject : public TWYVLockableConfigObject {
 public:
  int32_t GetLockOffset(TWYVLockType) override { return 0; }
  int32_t GetLockRange(TWYVLockType) override { return 0; }
  std::u16string GetName() override { return u"Sales"; }
  std::u16string GetTypeName() override { return u"database"; }
  int32_t GetConfigCharacterSet() override { return csUnicode; }
  bool GetModified() override { return false; }
  void SetModified(bool) override {}
  void Reset() override {}
  void Validate() override {}
  void Save(TWYVMemoryStream&, bool) override {}
  void Load(TWYVMemoryStream&) override {}
};

// One session's hold on the database lock file: its slot byte.
class SessionSlot : public TWYVLockManager {
 public:
  SessionSlot(TWYVFileManager& Files, const std::string& Folder) : TWYVLockManager(&FObject, &Files) {
    SetFileName(FromUtf8(Folder + "/WYVDatabase.WYVLck"));
    Open();
  }
  ~SessionSlot() override { Close(); }
  int32_t GetSessionLockSlot() override { return FSlot; }
  void SetSessionLockSlot(int32_t Value) override { FSlot = Value; }

 private:
  PlainLockObject FObject;
  int32_t FSlot = 0;
};

// A plain table file with the index file's extension.
class PlainIndexFileManager : public PlainFileManager {
 public:
  using PlainFileManager::PlainFileManager;
  std::u16string GetDefaultFileExtension() override { return FOwner->FileExtension(tfkIndex); }
};

// One table: its owner and its two files, opened (created when missing).
struct JournalTable {
  JournalTable(TWYVFileManager& Files, const std::string& Folder, std::u16string Name)
      : Owner(Files, FromUtf8(Folder)) {
    Owner.FTable.FName = Name;
    Owner.FTable.FInternalName = Name;
    Rows = std::make_unique<PlainFileManager>(&Owner, 64);
    Index = std::make_unique<PlainIndexFileManager>(&Owner, 128);
    Rows->CreateAndOpen();
    Index->CreateAndOpen();
    // The session holds the table while it changes it (as inside a
    // transaction), so a cache miss in one file never re-reads the header
    // of the other.
    Owner.FTransactionLocked = true;
  }
  std::vector<TWYVTableFileManager*> Files() { return {Rows.get(), Index.get()}; }

  FakeOwner Owner;
  std::unique_ptr<PlainFileManager> Rows;
  std::unique_ptr<PlainIndexFileManager> Index;
};

// Buffer 1 of a file holds the number of the last write in its link field;
// write W also fills buffer 2 + W mod 3 with a pattern of W (appended when
// the file is shorter).
inline void StampWrite(TWYVTableFileManager& M, int32_t W) {
  for (int32_t n : {1, 2 + W % 3}) {
    while (M.NextNumber() <= n) {
      bool changes = false;
      TWYVTableFileBuffer* b = M.GetBuffer(M.NextNumber(), false, 0, 0, changes);
      b->SetModified(true);
      M.PutBuffer(b);
    }
    bool changes = false;
    TWYVTableFileBuffer* b = M.GetBuffer(n, false, 0, 0, changes);
    if (n == 1) {
      b->SetNextNumber(W);
    } else {
      FillBuffer(*b, uint8_t(W));
      b->SetNextNumber(W + 1000);
    }
    M.PutBuffer(b);
  }
}

// Appends Count buffers (pattern Seed + number, link field Seed) held back
// for the next write: a large write.
inline void AppendPendingBuffers(TWYVTableFileManager& M, int32_t Count, uint8_t Seed) {
  for (int32_t i = 0; i < Count; ++i) {
    bool changes = false;
    TWYVTableFileBuffer* b = M.GetBuffer(M.NextNumber(), false, 0, 0, changes);
    FillBuffer(*b, uint8_t(Seed + b->Number()));
    b->SetNextNumber(Seed);
    M.PutBuffer(b);
  }
}

// The write number stamped in a file as it lies on disk (buffer 1's link).
inline int32_t StampOnDisk(const std::vector<uint8_t>& Bytes, int32_t AvailableHeaderSize) {
  if (Bytes.size() < size_t(AvailableHeaderSize) + 4) return 0;
  return Int32At(Bytes, size_t(AvailableHeaderSize));
}

inline std::map<std::string, std::vector<uint8_t>> Snapshot(const std::vector<std::string>& Paths) {
  std::map<std::string, std::vector<uint8_t>> out;
  for (const std::string& p : Paths) out[p] = ReadDiskFile(p);
  return out;
}

// A journal's bytes as its reader sees them: the chain's complete
// segments (0 when none) and whether a damaged one follows.
struct JournalScan {
  int32_t Segments = 0;
  bool Damaged = false;
  int64_t ChainEnd = 0;
};
inline JournalScan ScanJournalBytes(const std::vector<uint8_t>& Bytes) {
  TWYVMemoryStream s(csUnicode);
  if (!Bytes.empty()) s.Write(Bytes.data(), int32_t(Bytes.size()));
  TWYVRedoJournalReader reader(s);
  JournalScan out;
  if (reader.Scan()) out.Segments = reader.SegmentCount();
  out.ChainEnd = reader.ChainEnd();
  out.Damaged = reader.FindDamage();
  return out;
}

// A retired journal: the bytes it held with a blank (zero) segment header
// at offset 0, the file's length kept.
inline std::vector<uint8_t> RetiredJournal(std::vector<uint8_t> Bytes) {
  std::fill(Bytes.begin(), Bytes.begin() + std::min<std::ptrdiff_t>(WYV_JNL_HEADER_SIZE, std::ptrdiff_t(Bytes.size())), 0);
  return Bytes;
}

// True when every byte of Bytes from At on is zero (the zeros a flushed
// append writes after its segment).
inline bool ZerosFrom(const std::vector<uint8_t>& Bytes, int64_t At) {
  return At <= int64_t(Bytes.size()) &&
         std::all_of(Bytes.begin() + std::ptrdiff_t(At), Bytes.end(), [](uint8_t b) { return b == 0; });
}

// True when the journal file at Path holds nothing a replay would take:
// it is missing, or no segment checks out from offset 0 and no damaged
// one stands there.
inline bool JournalHoldsNothing(const std::string& Path) {
  if (!std::filesystem::exists(Path)) return true;
  const JournalScan scan = ScanJournalBytes(ReadDiskFile(Path));
  return scan.Segments == 0 && !scan.Damaged;
}

inline void RestoreSnapshot(const std::map<std::string, std::vector<uint8_t>>& Files) {
  for (const auto& [path, bytes] : Files) WriteDiskFile(path, bytes);
}

}  // namespace wyv::teststorage
