// The session's spill file: where a transaction's modified table-file
// buffers go when they outgrow their file's cache budget, so that a
// transaction of any size runs in the memory of that budget. The table
// files see nothing of it before the commit, which reads the images back
// (into the journal, then into the table files); a rollback forgets them.
//
// One file per session and database, in the database folder, named by the
// session's slot ("<CatalogName>-<slot>.WYVSpl", beside the redo journal):
// no other session reads it, and the slot byte the session holds keeps
// the name its own (a database in memory spills into a memory file of
// that name). It is made at the first spill, cut back to nothing
// when the last table file that spilled lets go of its images (the
// transaction ended), and deleted when the database closes. A crashed
// session leaves it behind; it holds nothing the tables need (they never
// saw those images): the next session of the slot deletes it, and so does
// any session that opens the database while the slot is free (the pass over
// gone sessions' journals).
//
// Table files take the file in segments (Allocate): a file's images lie
// in its own segments, its slots in order, so that a spilled run of
// consecutive buffers reads back in one call. The images are stored as
// the table file gets them (header fields saved, enciphered when the table
// is).
//
// A commit reads the images back in number order, and a spill wrote each
// batch of them in number order: small images (rows) are read through a
// few windows of the file's bytes (ReadScratch), so that the images of one
// batch come back a window at a time instead of one read each. A write
// drops the windows it overlaps; the cut drops them all.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/wyvcommon.h"

namespace wyv {

class TWYVFileManager;
class TWYVFileStream;

// The spill file's extension.
inline constexpr char16_t WYV_SPILL_EXTENSION[] = u".WYVSpl";

class TWYVSpillFile {
 public:
  // FullFileName: the file's name with its folder; nothing is made yet.
  TWYVSpillFile(TWYVFileManager& Files, std::u16string_view FullFileName);
  // Deletes the file (failures swallowed).
  ~TWYVSpillFile();
  TWYVSpillFile(const TWYVSpillFile&) = delete;
  TWYVSpillFile& operator=(const TWYVSpillFile&) = delete;

  // "<CatalogName>-<Slot>.WYVSpl".
  static std::u16string SpillFileName(std::u16string_view CatalogName, int32_t Slot);

  // Reserves Bytes at the end of the file for one user (see AddUser) and
  // answers where they start. Makes the file at the first call.
  int64_t Allocate(int64_t Bytes);
  // Writes Length bytes at Offset; error 600 when the storage refuses.
  void Write(int64_t Offset, const uint8_t* Data, size_t Length);
  // Reads Length bytes at Offset; error 600 when they are not all there.
  void Read(int64_t Offset, uint8_t* Data, size_t Length);
  // The bytes at [Offset, Offset + Length) will not be read again before
  // they are written: a memory file gives back the memory of its buffers
  // wholly inside (TWYVFile::Discard). Never raises.
  void Discard(int64_t Offset, int64_t Length) noexcept;
  // Answers Length bytes at Offset, valid until the next ReadScratch or
  // Write: an image of at most WindowBytes / 8 from a window that holds it
  // (read with the written bytes after it, up to WindowBytes), a larger one
  // read into the scratch block.
  const uint8_t* ReadScratch(int64_t Offset, size_t Length);
  static constexpr size_t WindowBytes = size_t(16) << 10;
  static constexpr size_t WindowCount = 64;

  // A table file holds images here from its first Allocate to its
  // ReleaseUser; when the last lets go, the file is cut back to nothing
  // and the next Allocate starts again at 0.
  void AddUser() noexcept { ++FUsers; }
  void ReleaseUser() noexcept;
  int32_t Users() const noexcept { return FUsers; }

  // Bytes allocated (the file's size in use) and the most ever allocated.
  int64_t Size() const noexcept { return FEnd; }
  int64_t PeakSize() const noexcept { return FPeak; }
  const std::u16string& FullFileName() const noexcept { return FFullFileName; }
  // A memory file (the database is in memory): an image spilled takes as
  // much memory as one cached, and only the buffer object is saved.
  bool InMemory() const noexcept { return FInMemory; }
  // The largest buffers spilled into a memory file: rows, whose object
  // (about 250 bytes) and aligned image take several times a small row's
  // bytes; an index page's object is a few hundredths of its image, and
  // its spill's writes and reads back cost more than they save.
  static constexpr int32_t MaxInMemoryBufferSize = 1024;
  // True once the file was made (and until it is deleted).
  bool Made() const noexcept { return FStream != nullptr; }
  // Reads of the file so far (each Read, and each window filled), and
  // writes (each Write).
  int64_t FileReads() const noexcept { return FFileReads; }
  int64_t FileWrites() const noexcept { return FFileWrites; }
  // Bytes handed to Discard so far.
  int64_t DiscardedBytes() const noexcept { return FDiscardedBytes; }

 private:
  TWYVFileStream& Stream();
  [[noreturn]] void RaiseIOError(std::u16string_view Action);

  TWYVFileManager& FFiles;
  std::u16string FFullFileName;
  bool FInMemory;
  std::unique_ptr<TWYVFileStream> FStream;
  int64_t FEnd = 0;
  int64_t FPeak = 0;
  int32_t FUsers = 0;
  int64_t FWrittenEnd = 0;  // the end of the bytes written since the last cut
  int64_t FFileReads = 0;
  int64_t FFileWrites = 0;
  int64_t FDiscardedBytes = 0;
  TBytes FScratch;
  // Bytes [Offset, Offset + Length) of the file, while no write overlapped
  // them (Length 0: empty); Used orders them for reuse. Bytes holds
  // WindowBytes, not zeroed: nothing past Length is read, and a commit's
  // windows, made again after each cut, were a megabyte zeroed per commit.
  struct TWindow {
    int64_t Offset = 0;
    int64_t Length = 0;
    uint64_t Used = 0;
    std::unique_ptr<uint8_t[]> Bytes;
  };
  std::vector<TWindow> FWindows;
  uint64_t FWindowClock = 0;
  // The windows that answered last, the latest first (indexes into FWindows).
  std::array<uint8_t, 8> FRecent{};
  size_t FRecentCount = 0;
  void NoteRecent(uint8_t Window, size_t At) noexcept;
  void DropWindows(int64_t Offset, int64_t Length) noexcept;
};

}  // namespace wyv
