// The redo journal (see wyvredojournal.h).
#include "engine/local/storage/journal/wyvredojournal.h"

#include "engine/local/storage/tablefiles/wyvspillfile.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <map>
#include <random>
#include <set>
#include <span>
#include <unordered_map>

#include "engine/foundation/wyvcommon.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/wyvenv.h"
#include "engine/foundation/files/wyvfilemgr.h"
#include "engine/foundation/files/wyvfilepath.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/files/wyvguards.h"
#include "engine/foundation/files/wyvlockmgr.h"
#include "engine/foundation/text/wyvstringslist.h"
#include "engine/local/storage/journal/wyvredojournallayout.h"
#include "engine/local/storage/journal/wyvredojournalreader.h"
#include "engine/local/storage/tablefiles/wyvspillfile.h"
#include "engine/local/storage/tablefiles/wyvstagedwrite.h"
#include "engine/local/storage/tablefiles/wyvtablefileheader.h"

namespace wyv {

namespace {

// Every journal opened gets a salt of its own (a session opens one per
// database open): the system's entropy is asked once per process, and each
// salt mixes it with a count and the process ID (the SplitMix64
// finaliser), so that no two salts of the process repeat, nor those of a
// process forked from it, which inherits the seed and the count: a child
// that wrote the salts of an earlier child over that child's retired chain
// would link the stale segments after its own to its chain, and a replay
// would write their older images over its commits.
uint64_t FreshSalt() {
  static const uint64_t seed = [] {
    std::random_device device;
    return (uint64_t(device()) << 32) ^ uint64_t(device());
  }();
  static std::atomic<uint64_t> count{0};
  const uint64_t process = uint64_t(uint32_t(TWYVEnvironment::GetProcessID())) * 0xD6E8FEB86659FD93ull;
  return MixBits64((seed ^ process) + count.fetch_add(1, std::memory_order_relaxed) * 0x9E3779B97F4A7C15ull);
}

// A flushed append past the journal's length writes zeros after its
// segment: a quarter of the chain's length, at least 64 KiB and at most
// 1 MiB, up to a whole page, never past twice the checkpoint size.
constexpr int64_t kJournalZerosAhead = int64_t(64) << 10;
constexpr int64_t kJournalZerosAheadMost = int64_t(1) << 20;
constexpr int64_t kJournalPage = 4096;

[[noreturn]] void RaiseJournalWriteError(std::u16string_view FileName) {
  RaiseError(WYV_ERR_CORRUPT, SCorruptError, {u"journal", FileName, u"Error writing the journal"});
}

// Records go out in order through the session's stage (TWYVStagedWrite),
// reused by the table files' writes that follow and by the session's next
// journal, so that the system reads pages it has read before.
class TJournalWriter {
 public:
  TJournalWriter(TWYVFileStream& Stream, TBytes& Stage, std::u16string_view FileName, int64_t Offset)
      : FOut(Stream, Stage, Offset), FFileName(FileName) {}
  // Bytes of the journal so far (written and staged).
  int64_t Size() const noexcept { return FOut.End(); }
  // Appends Size bytes as they are.
  void Raw(const uint8_t* Data, size_t Size) { Put(Data, Size); }
  // Appends one record (header with its checksum, then the payload pieces).
  void Record(uint64_t Salt, int32_t Type, std::initializer_list<std::pair<const uint8_t*, size_t>> Pieces) {
    Record(Salt, Type, Pieces.begin(), Pieces.size());
  }
  // The same with Count pieces from First (a payload in many pieces).
  void Record(uint64_t Salt, int32_t Type, const std::pair<const uint8_t*, size_t>* First, size_t Count) {
    const std::span<const std::pair<const uint8_t*, size_t>> Pieces(First, Count);
    size_t payload = 0;
    for (const auto& p : Pieces) payload += p.second;
    uint8_t header[WYV_JNL_RECORD_HEADER_SIZE];
    PutJournalField<int32_t>(header + WYV_JNL_RECORD_TYPE_OFFSET, Type);
    PutJournalField<int32_t>(header + WYV_JNL_RECORD_SIZE_OFFSET, int32_t(payload));
    if (!FSalted || FSalt != Salt) {
      // Every record's checksum starts with the salt: its part is taken once.
      uint8_t salt[8];
      PutJournalField<uint64_t>(salt, Salt);
      FSaltCRC = UpdateCRC32(WYV_CRC32_PRESET, salt, 8);
      FSalt = Salt;
      FSalted = true;
    }
    uint32_t crc = UpdateCRC32(FSaltCRC, header, WYV_JNL_RECORD_CRC_OFFSET);
    for (const auto& p : Pieces) crc = UpdateCRC32(crc, p.first, p.second);
    PutJournalField<uint32_t>(header + WYV_JNL_RECORD_CRC_OFFSET, crc);
    Put(header, WYV_JNL_RECORD_HEADER_SIZE);
    for (const auto& p : Pieces) Put(p.first, p.second);
  }
  // Writes what is staged.
  void Drain() {
    if (!FOut.Drain()) RaiseJournalWriteError(FFileName);
  }

 private:
  void Put(const uint8_t* Data, size_t Size) {
    if (!FOut.Put(Data, Size)) RaiseJournalWriteError(FFileName);
  }
  TWYVStagedWrite FOut;
  std::u16string_view FFileName;
  bool FSalted = false;
  uint64_t FSalt = 0;
  uint32_t FSaltCRC = 0;
};

bool SameStart(const TBytes& Disk, const TBytes& Image) {
  const size_t n = size_t(WYV_JNL_HEADER_MATCH);
  return Disk.size() >= n && Image.size() >= n && std::memcmp(Disk.data(), Image.data(), n) == 0;
}

// Where a file's header on disk stands against its journal record: before
// the write, in it, after it, or none of these (written since by someone).
enum class THeaderState : uint8_t { Unknown, Prior, Begin, End };

std::u16string AheadNoteFileName(std::u16string_view CatalogName, int32_t Slot) {
  return std::u16string(CatalogName) + u"-" + IntegerToString(Slot) + WYV_AHEAD_EXTENSION;
}

// One file of a note of writes ahead (layout: wyvredojournallayout.h).
struct TAheadNoted {
  std::u16string Name;
  int64_t From = 0;
  int64_t To = 0;
  TBytes Prior;
};

// The files a note names; false (and nothing) when it is torn, voided or
// fails a bound.
bool ReadAheadNote(const TBytes& Note, std::vector<TAheadNoted>& Noted) {
  Noted.clear();
  std::vector<TAheadNoted> files;
  const size_t size = Note.size();
  if (size < size_t(WYV_AHEAD_FIXED_SIZE) + 4) return false;
  if (std::memcmp(Note.data(), WYV_AHEAD_MAGIC, sizeof WYV_AHEAD_MAGIC) != 0) return false;
  const size_t body = size - 4;
  if (UpdateCRC32(WYV_CRC32_PRESET, Note.data(), body) != JournalField<uint32_t>(Note.data() + body)) return false;
  const int32_t count = JournalField<int32_t>(Note.data() + 8);
  if (count < 1 || count > WYV_JNL_MAX_FILES) return false;
  size_t at = size_t(WYV_AHEAD_FIXED_SIZE);
  for (int32_t i = 0; i < count; ++i) {
    if (body - at < size_t(WYV_AHEAD_FILE_FIXED_SIZE)) return false;
    const uint8_t* p = Note.data() + at;
    const size_t nameLength = JournalField<uint16_t>(p);
    const int32_t headerSize = JournalField<int32_t>(p + 2);
    TAheadNoted f;
    f.From = JournalField<int64_t>(p + 6);
    f.To = JournalField<int64_t>(p + 14);
    if (nameLength < 1 || nameLength > size_t(WYV_JNL_MAX_NAME_LENGTH)) return false;
    if (headerSize < WYV_JNL_MIN_HEADER_SIZE || headerSize > WYV_JNL_MAX_HEADER_SIZE) return false;
    if (f.From < int64_t(headerSize) || f.To <= f.From) return false;
    const size_t need = size_t(WYV_AHEAD_FILE_FIXED_SIZE) + 2 * nameLength + size_t(headerSize);
    if (body - at < need) return false;
    f.Name.resize(nameLength);
    for (size_t c = 0; c < nameLength; ++c)
      f.Name[c] = char16_t(JournalField<uint16_t>(p + WYV_AHEAD_FILE_FIXED_SIZE + 2 * c));
    if (!TWYVRedoJournalReader::ValidFileName(f.Name)) return false;
    const uint8_t* prior = p + WYV_AHEAD_FILE_FIXED_SIZE + 2 * nameLength;
    f.Prior.assign(prior, prior + headerSize);
    files.push_back(std::move(f));
    at += need;
  }
  if (at != body) return false;
  Noted = std::move(files);
  return true;
}

THeaderState HeaderStateOf(const TBytes& Disk, const TWYVJournalFileEntry& File) {
  auto same = [&](const TBytes& Image) {
    return Disk.size() >= Image.size() && std::memcmp(Disk.data(), Image.data(), Image.size()) == 0;
  };
  if (same(File.End)) return THeaderState::End;
  if (same(File.Begin)) return THeaderState::Begin;
  if (SameStart(Disk, File.Prior)) return THeaderState::Prior;
  return THeaderState::Unknown;
}

// A plain file's two images differ in the Writing byte alone (an enciphered
// header differs from there on).
bool PlainHeaderImages(const TWYVJournalFileEntry& File) {
  if (File.Begin.size() != File.End.size() || File.Begin.size() <= size_t(WYV_TFH_WRITING)) return false;
  for (size_t i = 0; i < File.Begin.size(); ++i)
    if ((File.Begin[i] != File.End[i]) != (i == size_t(WYV_TFH_WRITING))) return false;
  return true;
}

// A damaged journal (see TWYVRedoJournalReader::FindDamage) cannot be
// replayed. When its write had reached some of the files it names (one
// stands in it or after it) but not every one (each after it, or written
// since by someone), every file it names that nobody has written since is
// flagged Writing = 1, and so refused (error 100) until a repair: the next
// session meets the damage instead of a commit that is half there. A write
// that reached none of the files its records name leaves them as they were
// before it: the segment's records and mark go out before its one sync, and
// a power loss before that sync completed may leave the mark on the device
// without a record before it. Such a write was never acknowledged, and its
// table writes never started (they follow the sync), so nothing is
// flagged; the journal is still kept aside, as for every damaged one.
void FlagDamagedWrite(TWYVFileManager& Files, std::u16string_view Folder, const TWYVRedoJournalReader& Reader) {
  const std::u16string folder = IncludeTrailingBackslash(Folder);
  struct TFile {
    const TWYVJournalFileEntry* Entry;
    std::unique_ptr<TWYVFileStream> Stream;
    THeaderState State;
  };
  std::vector<TFile> files;
  for (const TWYVJournalFileEntry& entry : Reader.DamagedFiles()) {
    const std::u16string name = folder + entry.Name;
    // A file dropped since has nothing to receive.
    if (!Files.FileExists(name)) continue;
    std::unique_ptr<TWYVFileStream> stream =
        Files.OpenFile(name, /*IsExclusive=*/false, /*IsReadOnly=*/false, /*IsHidden=*/false);
    TBytes disk(entry.Begin.size(), 0);
    stream->Seek(0, orBeginning);
    const int32_t read = stream->Read(disk.data(), int32_t(disk.size()));
    disk.resize(size_t(std::max(0, read)));
    const THeaderState state = HeaderStateOf(disk, entry);
    files.push_back({&entry, std::move(stream), state});
  }
  const bool listed = int32_t(Reader.DamagedFiles().size()) == Reader.DamagedFileCount();
  bool whole = listed;
  for (const TFile& f : files) whole = whole && (f.State == THeaderState::End || f.State == THeaderState::Unknown);
  if (whole) return;
  bool reached = false;
  for (const TFile& f : files) reached = reached || f.State == THeaderState::Begin || f.State == THeaderState::End;
  if (!reached) return;
  for (TFile& f : files) {
    if (f.State == THeaderState::Unknown) continue;
    TWYVFileStreamLock lock(*f.Stream);
    if (PlainHeaderImages(*f.Entry)) {
      const uint8_t writing = 1;
      f.Stream->Seek(WYV_TFH_WRITING, orBeginning);
      if (f.Stream->Write(&writing, 1) != 1)
        RaiseError(WYV_ERR_CORRUPT, SCorruptError, {u"table file", f.Entry->Name, u"Error flagging the file"});
    } else if (f.Entry->Checked) {
      // An enciphered header: the one the write puts first says Writing.
      const TBytes& begin = f.Entry->Begin;
      f.Stream->Seek(0, orBeginning);
      if (f.Stream->Write(begin.data(), int32_t(begin.size())) != int32_t(begin.size()))
        RaiseError(WYV_ERR_CORRUPT, SCorruptError, {u"table file", f.Entry->Name, u"Error flagging the file"});
    } else {
      continue;
    }
    f.Stream->Flush();
  }
  for (TFile& f : files) f.Stream->Close();
}

// "<journal name>.<salt, 16 hex digits>.Damaged": where a damaged journal
// is kept; the same journal kept again takes the same name.
std::u16string DamagedJournalName(std::u16string_view JournalName, TWYVStream& Journal) {
  uint8_t salt[8] = {};
  Journal.Seek(WYV_JNL_SALT_OFFSET, orBeginning);
  if (Journal.Read(salt, 8) != 8) std::memset(salt, 0, sizeof salt);
  const uint64_t value = JournalField<uint64_t>(salt);
  std::u16string name(JournalName);
  name += u'.';
  for (int shift = 60; shift >= 0; shift -= 4) name += u"0123456789abcdef"[(value >> shift) & 0xF];
  name += WYV_JNL_DAMAGED_EXTENSION;
  return name;
}

// Moves the journal at Name (closed) to KeptName, replacing an earlier copy.
void KeepDamagedJournal(TWYVFileManager& Files, const std::u16string& Name, const std::u16string& KeptName) {
  if (Files.FileExists(KeptName)) Files.DeleteFile(KeptName);
  Files.RenameFile(Name, KeptName);
}

}  // namespace


namespace {

// Replays the journal Name of a gone writer (or drops an incomplete one)
// and deletes it; a damaged one is kept aside. True when it replayed.
bool ReplayGoneJournal(TWYVFileManager& Files, const std::u16string& Folder, const std::u16string& Name) {
  bool damaged = false;
  bool replayed = false;
  std::u16string kept;
  {
    std::unique_ptr<TWYVFileStream> journal =
        Files.OpenFile(Name, /*IsExclusive=*/false, /*IsReadOnly=*/false, /*IsHidden=*/false);
    replayed = TWYVRedoJournal::ReplayJournal(Files, Folder, *journal, &damaged);
    if (damaged) kept = DamagedJournalName(Name, *journal);
    journal->Close();
  }
  if (damaged)
    KeepDamagedJournal(Files, Name, kept);
  else
    Files.DeleteFile(Name);
  return replayed;
}

}  // namespace

TWYVRedoJournal::TWYVRedoJournal(TWYVFileManager& Files, std::u16string_view Folder, std::u16string_view CatalogName,
                                 int32_t Slot)
    : TWYVRedoJournal(std::make_shared<TShared>(), Files, Folder, CatalogName, Slot) {}

TWYVRedoJournal::TWYVRedoJournal(std::shared_ptr<TShared> Shared, TWYVFileManager& Files, std::u16string_view Folder,
                                 std::u16string_view CatalogName, int32_t Slot)
    : FShared(std::move(Shared)), FFiles(Files), FSlot(Slot), FEnabled(!Files.VirtualOnly()) {
  // A disabled journal never touches its file: an in-memory database opens
  // (and drops) one per database open, so it keeps no paths and no salt.
  if (!FEnabled) return;
  FFolder = IncludeTrailingBackslash(Folder);
  FOwnFileName = FFolder + JournalFileName(CatalogName, Slot);
  FNoteFileName = FFolder + AheadNoteFileName(CatalogName, Slot);
  TWYVLockGuard<TWYVMutex> lock(FShared->Mutex);
  if (FShared->Members.empty()) {
    FShared->FileName = FOwnFileName;
    FShared->Slot = Slot;
    FShared->Salt = FreshSalt();
  }
  FShared->Members.push_back(this);
}

std::unique_ptr<TWYVRedoJournal> TWYVRedoJournal::Join(TWYVFileManager& Files, std::u16string_view Folder,
                                                       std::u16string_view CatalogName, int32_t Slot) {
  if (Files.VirtualOnly()) return std::make_unique<TWYVRedoJournal>(Files, Folder, CatalogName, Slot);
  // The journals of the process, by file manager and database.
  static constinit TWYVMutex registryMutex;
  static std::map<std::pair<TWYVFileManager*, std::u16string>, std::weak_ptr<TShared>> registry
      WYV_GUARDED_BY(registryMutex);
  std::shared_ptr<TShared> shared;
  {
    TWYVLockGuard<TWYVMutex> lock(registryMutex);
    std::erase_if(registry, [](const auto& Entry) { return Entry.second.expired(); });
    std::weak_ptr<TShared>& entry =
        registry[{&Files, IncludeTrailingBackslash(Folder) + std::u16string(CatalogName)}];
    shared = entry.lock();
    if (shared == nullptr) {
      shared = std::make_shared<TShared>();
      entry = shared;
    }
  }
  return std::unique_ptr<TWYVRedoJournal>(new TWYVRedoJournal(std::move(shared), Files, Folder, CatalogName, Slot));
}

TWYVRedoJournal::~TWYVRedoJournal() {
  try {
    Close();
  } catch (...) {
    // A destructor never throws.
  }
}

std::u16string TWYVRedoJournal::JournalFileName(std::u16string_view CatalogName, int32_t Slot) {
  return std::u16string(CatalogName) + u"-" + IntegerToString(Slot) + WYV_JNL_EXTENSION;
}

int32_t TWYVRedoJournal::SlotOfFileName(std::u16string_view Name, std::u16string_view CatalogName) {
  return SlotOfSideFileName(Name, CatalogName, WYV_JNL_EXTENSION);
}

int32_t TWYVRedoJournal::SlotOfSideFileName(std::u16string_view Name, std::u16string_view CatalogName,
                                            std::u16string_view Extension) {
  const std::u16string_view ext = Extension;
  if (Name.size() <= CatalogName.size() + 1 + ext.size()) return 0;
  if (Name.substr(0, CatalogName.size()) != CatalogName || Name[CatalogName.size()] != u'-') return 0;
  if (Name.substr(Name.size() - ext.size()) != ext) return 0;
  const std::u16string_view digits = Name.substr(CatalogName.size() + 1, Name.size() - CatalogName.size() - 1 - ext.size());
  if (digits.empty() || digits.size() > 4 || digits[0] == u'0') return 0;
  int32_t slot = 0;
  for (char16_t c : digits) {
    if (c < u'0' || c > u'9') return 0;
    slot = slot * 10 + (c - u'0');
  }
  // Only session bytes may be taken to test a writer (a larger number
  // would name a byte of the database's own lock ranges).
  return slot <= WYV_DEFAULT_MAX_SESSION_COUNT ? slot : 0;
}

std::u16string TWYVRedoJournal::FullFileName() const {
  if (!FEnabled) return {};
  TWYVLockGuard<TWYVMutex> lock(FShared->Mutex);
  return FShared->FileName;
}

void TWYVRedoJournal::SetSalt(uint64_t Value) noexcept {
  TWYVLockGuard<TWYVMutex> lock(FShared->Mutex);
  FShared->Salt = Value;
}

void TWYVRedoJournal::SetDeferFileSyncs(bool Value) noexcept {
  TWYVLockGuard<TWYVMutex> lock(FShared->Mutex);
  FShared->DeferFileSyncs = Value;
}

void TWYVRedoJournal::SetCheckpointBytes(int64_t Value) noexcept {
  TWYVLockGuard<TWYVMutex> lock(FShared->Mutex);
  FShared->CheckpointBytes = Value;
}

int64_t TWYVRedoJournal::ChainBytes() const {
  TWYVLockGuard<TWYVMutex> lock(FShared->Mutex);
  return FShared->End;
}

size_t TWYVRedoJournal::UnsyncedFileCount() const {
  TWYVLockGuard<TWYVMutex> lock(FShared->Mutex);
  return FShared->Unsynced.size();
}

void TWYVRedoJournal::OpenJournal() {
  if (FShared->Stream != nullptr) return;
  if (FFiles.FileExists(FShared->FileName)) {
    FShared->Stream = FFiles.OpenFile(FShared->FileName, /*IsExclusive=*/false, /*IsReadOnly=*/false, /*IsHidden=*/false);
    FShared->Length = FShared->Stream->GetSize();
    FShared->Head = FShared->Length > 0 ? TShared::THead::Live : TShared::THead::Clean;
    return;
  }
  FShared->Stream = FFiles.CreateFile(FShared->FileName, /*IsExclusive=*/false, /*IsTemporary=*/false, /*IsHidden=*/false);
  FShared->Length = 0;
  FShared->Head = TShared::THead::Clean;
  // The name must be durable before a journal in it can be relied upon.
  FFiles.FlushDirectory(FFolder);
}

bool TWYVRedoJournal::CutTo(int64_t Size) noexcept {
  try {
    if (FShared->Stream != nullptr) FShared->Stream->SetSize(Size);
    FShared->Length = Size;
    return true;
  } catch (...) {
    return false;
  }
}

void TWYVRedoJournal::ForgetChain() noexcept {
  for (TWYVTableFileManager* m : FUnsynced)
    if (m->UnsyncedWrites() == this) m->SetUnsyncedWrites(nullptr);
  FUnsynced.clear();
  FShared->Unsynced.clear();
  FShared->Chained.clear();
  FShared->End = 0;
  FShared->SyncedEnd = 0;
}

void TWYVRedoJournal::Retire() noexcept {
  if (FShared->Stream != nullptr && FShared->Head == TShared::THead::Live) {
    // The chain's files are durable, so the chain goes even when this
    // write fails: the head stays Live, and the next chain's first append
    // writes the blank again and syncs it before anything of its own.
    try {
      const uint8_t blank[WYV_JNL_HEADER_SIZE] = {};
      FShared->Stream->Seek(0, orBeginning);
      if (FShared->Stream->Write(blank, int32_t(sizeof blank)) == int32_t(sizeof blank)) FShared->Head = TShared::THead::Blank;
    } catch (...) {
      // As above.
    }
  }
  ForgetChain();
  // Longer than twice the checkpoint size (a write larger than that made
  // it so), the file is cut back to the checkpoint size, without a sync as
  // the blank: what a power loss brings back of the retired chain is the
  // chain or a part of it from offset 0, and replaying that is harmless.
  if (FShared->Stream != nullptr) {
    try {
      if (FShared->Length / 2 > FShared->CheckpointBytes) CutTo(FShared->CheckpointBytes);
    } catch (...) {
      // The file stays longer.
    }
  }
}

void TWYVRedoJournal::BeginQuiet() {
  ++FShared->Quiet;
  while (FShared->Busy != 0 || FShared->Syncing) FShared->Changed.Wait(FShared->Mutex);
}

void TWYVRedoJournal::EndQuiet() noexcept {
  --FShared->Quiet;
  FShared->Changed.SignalAll();
}

namespace {

// Calls Done at the end of the scope. Done runs under the locks the scope
// holds, which the analysis does not follow into a lambda: each Done here
// is marked unchecked.
template <typename F>
struct TAtScopeEnd {
  F Done;
  ~TAtScopeEnd() { Done(); }
};
template <typename F>
TAtScopeEnd(F) -> TAtScopeEnd<F>;

}  // namespace

void TWYVRedoJournal::SyncChainFiles() {
  // This session's managers first, in the order they were written; then
  // another member's open manager of the file: it cannot close meanwhile
  // (its FileClosing waits for the mutex held here).
  std::set<std::u16string> done;
  for (TWYVTableFileManager* m : FUnsynced)
    if (FShared->Unsynced.count(m->FileName()) != 0 && done.insert(m->FileName()).second) m->SyncFile();
  // Called only below, under the mutex, where the analysis does not follow.
  const auto managerOf = [&](const std::u16string& Name) WYV_NO_THREAD_SAFETY_ANALYSIS -> TWYVTableFileManager* {
    for (const TWYVRedoJournal* member : FShared->Members)
      for (TWYVTableFileManager* m : member->FUnsynced)
        if (m->FileName() == Name) return m;
    return nullptr;
  };
  for (const auto& [name, write] : FShared->Unsynced) {
    if (done.count(name) != 0) continue;
    if (TWYVTableFileManager* manager = managerOf(name); manager != nullptr) {
      manager->SyncFile();
      continue;
    }
    const std::u16string full = FFolder + name;
    if (!FFiles.FileExists(full)) continue;
    std::unique_ptr<TWYVFileStream> stream =
        FFiles.OpenFile(full, /*IsExclusive=*/false, /*IsReadOnly=*/false, /*IsHidden=*/false);
    stream->Flush();
    stream->Close();
  }
}

void TWYVRedoJournal::Checkpoint() {
  if (!FEnabled) return;
  TWYVLockGuard<TWYVMutex> lock(FShared->Mutex);
  CheckpointLocked();
}

void TWYVRedoJournal::CheckpointLocked() {
  if (FPending) {
    ReplayPendingLocked();
    return;
  }
  SettleTail();
  BeginQuiet();
  TAtScopeEnd quiet{[&]() WYV_NO_THREAD_SAFETY_ANALYSIS { EndQuiet(); }};
  SyncChainFiles();
  // An empty chain has nothing to retire. (A journal found when opened
  // whose replay failed stays as it is, for the next open.)
  if (FShared->End == 0) {
    ForgetChain();
    return;
  }
  Retire();
}

void TWYVRedoJournal::FileClosing(TWYVTableFileManager& File) {
  const std::u16string name = File.FileName();
  uint64_t write = 0;
  {
    TWYVLockGuard<TWYVMutex> lock(FShared->Mutex);
    FUnsynced.erase(std::remove(FUnsynced.begin(), FUnsynced.end(), &File), FUnsynced.end());
    const auto before = FShared->Unsynced.find(name);
    if (before != FShared->Unsynced.end()) write = before->second;
  }
  try {
    File.SyncFile();
  } catch (...) {
    // The checkpoint syncs it by name.
    TWYVLockGuard<TWYVMutex> lock(FShared->Mutex);
    FShared->Unsynced[name] = ++FShared->Writes;
    throw;
  }
  // Synced, unless another session wrote it since the look above.
  TWYVLockGuard<TWYVMutex> lock(FShared->Mutex);
  const auto after = FShared->Unsynced.find(name);
  if (after != FShared->Unsynced.end() && after->second == write) FShared->Unsynced.erase(after);
}

void TWYVRedoJournal::OrderAfterOtherWriters(const std::vector<TWYVTableFileManager*>& Files,
                                             const std::vector<TWYVTableFileJournalImages>& Images) {
  bool checkpoint = false;
  std::vector<size_t> sync;
  for (size_t i = 0; i < Files.size(); ++i) {
    const auto known = FShared->KnownHeaders.find(Files[i]->FileName());
    if (known != FShared->KnownHeaders.end() && SameStart(Images[i].Prior, known->second)) continue;
    if (FShared->Chained.count(Files[i]->FileName()) != 0) checkpoint = true;
    sync.push_back(i);
  }
  // The files of the chain are synced by the checkpoint.
  std::set<std::u16string> synced;
  if (checkpoint) {
    for (const auto& entry : FShared->Unsynced) synced.insert(entry.first);
    CheckpointLocked();
  }
  for (size_t i : sync) {
    if (synced.count(Files[i]->FileName()) == 0) Files[i]->SyncFile();
    FShared->KnownHeaders[Files[i]->FileName()].assign(Images[i].Prior.begin(),
                                               Images[i].Prior.begin() + std::ptrdiff_t(WYV_JNL_HEADER_MATCH));
  }
}

bool TWYVRedoJournal::WaitSynced(int64_t End, std::exception_ptr& Failure) {
  TShared::TWaiter waiter{End};
  FShared->Waiters.push_back(&waiter);
  while (waiter.Outcome < 0) {
    if (FShared->Syncing) {
      FShared->Changed.Wait(FShared->Mutex);
      continue;
    }
    // This session syncs for every segment appended so far.
    FShared->Syncing = true;
    const int64_t target = FShared->End;
    const uint64_t targetSalt = FShared->ChainSalt;
    TWYVFileStream* stream = FShared->Stream.get();
    FShared->Mutex.unlock();
    std::exception_ptr failure;
    try {
      stream->Flush();
    } catch (...) {
      failure = std::current_exception();
    }
    FShared->Mutex.lock();
    FShared->Syncing = false;
    int outcome = 0;
    if (failure == nullptr) {
      FShared->SyncedEnd = target;
      FShared->SyncedSalt = targetSalt;
    } else {
      // Every write past the last good sync fails: nothing past it may be
      // replayed, by this process or after a crash.
      DropTail(FShared->SyncedEnd, FShared->SyncedSalt);
      outcome = 1;
      Failure = failure;
    }
    std::erase_if(FShared->Waiters, [&](TShared::TWaiter* w) {
      if (outcome == 0 && w->End > target) return false;
      w->Outcome = outcome;
      return true;
    });
    FShared->Changed.SignalAll();
  }
  return waiter.Outcome == 0;
}

bool TWYVRedoJournal::DropTail(int64_t From, uint64_t PriorSalt) noexcept {
  // Files whose records go may have had unflushed writes in them, whose
  // table writes are done but not synced: the next record of such a file
  // must not follow a state that may not be durable, so every file is
  // synced (or the chain checkpointed) before its next record.
  FShared->KnownHeaders.clear();
  try {
    if (FShared->Stream != nullptr) {
      if (!CutTo(From)) {
        // The chain ends at a segment header that does not check out.
        uint8_t blank[WYV_JNL_HEADER_SIZE] = {};
        FShared->Stream->Seek(From, orBeginning);
        if (FShared->Stream->Write(blank, int32_t(sizeof blank)) != int32_t(sizeof blank)) throw std::exception();
      }
      FShared->Stream->Flush();
    }
  } catch (...) {
    FShared->TailAt = From;
    FShared->TailPriorSalt = PriorSalt;
    return false;
  }
  FShared->TailAt = -1;
  FShared->End = From;
  FShared->ChainSalt = PriorSalt;
  // Cut to nothing or blank at 0, and synced.
  if (From == 0 && FShared->Stream != nullptr) FShared->Head = TShared::THead::Clean;
  if (FShared->SyncedEnd > From) {
    FShared->SyncedEnd = From;
    FShared->SyncedSalt = PriorSalt;
  }
  return true;
}

void TWYVRedoJournal::SettleTail() {
  if (FShared->TailAt < 0) return;
  BeginQuiet();
  TAtScopeEnd quiet{[&]() WYV_NO_THREAD_SAFETY_ANALYSIS { EndQuiet(); }};
  if (FShared->TailAt >= 0 && !DropTail(FShared->TailAt, FShared->TailPriorSalt)) RaiseJournalWriteError(FShared->FileName);
}

void TWYVRedoJournal::AppendJournal(const std::vector<TWYVTableFileManager*>& Files,
                                    const std::vector<TWYVTableFileJournalImages>& Images, bool Flush) {
  if (FShared->End == 0 && FShared->Head != TShared::THead::Clean) {
    // A chain's first segment goes over the bytes of a retired one: the
    // blank at 0 is made durable first. Else a power loss during this
    // segment's sync, keeping some of its pages and not the first, could
    // leave the retired chain's first header and commit mark with new bytes
    // between them, which reads as a damaged write (see the header).
    if (FShared->Head == TShared::THead::Live) {
      const uint8_t blank[WYV_JNL_HEADER_SIZE] = {};
      FShared->Stream->Seek(0, orBeginning);
      if (FShared->Stream->Write(blank, int32_t(sizeof blank)) != int32_t(sizeof blank)) RaiseJournalWriteError(FShared->FileName);
    }
    FShared->Stream->Flush();
    FShared->Head = TShared::THead::Clean;
  }
  const uint64_t salt = FShared->Salt;
  FShared->Salt = salt * 6364136223846793005ULL + 1442695040888963407ULL;
  if (FShared->End == 0) FShared->Head = TShared::THead::Live;
  TJournalWriter out(*FShared->Stream, FShared->Stage, FShared->FileName, FShared->End);
  uint8_t head[WYV_JNL_HEADER_SIZE] = {};
  std::memcpy(head + WYV_JNL_MAGIC_OFFSET, WYV_JNL_MAGIC, sizeof WYV_JNL_MAGIC);
  PutJournalField<int32_t>(head + WYV_JNL_VERSION_OFFSET, WYV_JNL_VERSION);
  PutJournalField<int32_t>(head + WYV_JNL_SLOT_OFFSET, FShared->Slot);
  PutJournalField<uint64_t>(head + WYV_JNL_SALT_OFFSET, salt);
  PutJournalField<int32_t>(head + WYV_JNL_FILE_COUNT_OFFSET, int32_t(Images.size()));
  PutJournalField<uint32_t>(head + WYV_JNL_HEADER_CRC_OFFSET,
                            UpdateCRC32(WYV_CRC32_PRESET, head, WYV_JNL_HEADER_CRC_OFFSET));
  out.Raw(head, sizeof head);
  int32_t records = 0;
  if (FShared->End > 0) {
    uint8_t link[WYV_JNL_LINK_PAYLOAD_SIZE];
    PutJournalField<uint64_t>(link + WYV_JNL_LINK_PRIOR_SALT_OFFSET, FShared->ChainSalt);
    out.Record(salt, WYV_JNL_RECORD_LINK, {{link, sizeof link}});
    ++records;
  }
  for (size_t f = 0; f < Images.size(); ++f) {
    const TWYVTableFileJournalImages& im = Images[f];
    const std::u16string name = Files[f]->FileName();
    // Only the pending buffers of a run: the bytes bridging its gaps are
    // on disk already. Runs longer than a record may hold are split into
    // pieces; Visit(run, from, length) sees each piece in turn (counted
    // first for the file record, then written).
    auto eachPiece = [&](auto&& Visit) {
      for (const TWYVTableFileWriteRun& run : im.Runs) {
        // In the table file, synced, before this record.
        if (run.WrittenAhead) continue;
        const size_t size = size_t(run.BufferSize);
        auto add = [&](size_t From, size_t Length) {
          for (size_t at = From; at < From + Length; at += size_t(WYV_JNL_MAX_RUN_BYTES))
            Visit(run, at, std::min(From + Length - at, size_t(WYV_JNL_MAX_RUN_BYTES)));
        };
        if (run.Pending.empty()) {
          add(0, run.Size());
        } else {
          for (const auto& [first, count] : run.Pending) add(size_t(first) * size, size_t(count) * size);
        }
      }
    };
    int32_t pieceCount = 0;
    eachPiece([&](const TWYVTableFileWriteRun&, size_t, size_t) { ++pieceCount; });
    uint8_t fixed[WYV_JNL_FILE_NAME_OFFSET];
    PutJournalField<uint16_t>(fixed + WYV_JNL_FILE_NAME_LENGTH_OFFSET, uint16_t(name.size()));
    PutJournalField<int32_t>(fixed + WYV_JNL_FILE_HEADER_SIZE_OFFSET, int32_t(im.Begin.size()));
    PutJournalField<int64_t>(fixed + WYV_JNL_FILE_TRUNCATE_OFFSET, im.TruncateTo);
    PutJournalField<int32_t>(fixed + WYV_JNL_FILE_RUN_COUNT_OFFSET, pieceCount);
    TBytes nameBytes(name.size() * 2);
    for (size_t i = 0; i < name.size(); ++i) PutJournalField<uint16_t>(nameBytes.data() + 2 * i, uint16_t(name[i]));
    out.Record(salt, WYV_JNL_RECORD_FILE,
               {{fixed, sizeof fixed},
                {nameBytes.data(), nameBytes.size()},
                {im.Prior.data(), im.Prior.size()},
                {im.Begin.data(), im.Begin.size()},
                {im.End.data(), im.End.size()}});
    ++records;
    std::vector<TWYVTableFileWriteRun::TSpan> spans;
    eachPiece([&](const TWYVTableFileWriteRun& Run, size_t From, size_t Length) {
      uint8_t offset[WYV_JNL_RUN_BYTES_OFFSET];
      PutJournalField<int64_t>(offset + WYV_JNL_RUN_OFFSET_OFFSET, Run.Offset + int64_t(From));
      spans.clear();
      spans.emplace_back(offset, sizeof offset);
      Run.AddSpans(From, Length, spans);
      out.Record(salt, WYV_JNL_RECORD_RUN, spans.data(), spans.size());
      ++records;
    });
  }
  uint8_t commit[WYV_JNL_COMMIT_PAYLOAD_SIZE];
  PutJournalField<int32_t>(commit + WYV_JNL_COMMIT_RECORD_COUNT_OFFSET, records);
  PutJournalField<int64_t>(commit + WYV_JNL_COMMIT_JOURNAL_BYTES_OFFSET, out.Size());
  out.Record(salt, WYV_JNL_RECORD_COMMIT, {{commit, sizeof commit}});
  const int64_t end = out.Size();
  if (end > FShared->Length) {
    int64_t length = end;
    if (Flush) {
      // Zeros ahead, in the same write: the syncs of the next segments then
      // go over bytes the file has and commit no new size (see README.md).
      const int64_t ahead = std::clamp<int64_t>(end / 4, kJournalZerosAhead, kJournalZerosAheadMost);
      length = std::max(end, std::min((end + ahead + kJournalPage - 1) / kJournalPage * kJournalPage,
                                      2 * FShared->CheckpointBytes));
      static constexpr uint8_t zeros[4096] = {};
      for (int64_t at = end; at < length; at += int64_t(sizeof zeros))
        out.Raw(zeros, size_t(std::min<int64_t>(length - at, int64_t(sizeof zeros))));
    }
    FShared->Length = length;
  }
  out.Drain();
  FShared->End = end;
  FShared->ChainSalt = salt;
}

void TWYVRedoJournal::Write(const std::vector<TWYVTableFileManager*>& Files, bool Flush) {
  if (FPending) ReplayPending();
  // The files that take part, each once.
  std::vector<TWYVTableFileManager*> journalled;
  std::vector<TWYVTableFileManager*> direct;
  for (TWYVTableFileManager* m : Files) {
    if (m == nullptr || !m->WritePending()) continue;
    if (std::find(journalled.begin(), journalled.end(), m) != journalled.end() ||
        std::find(direct.begin(), direct.end(), m) != direct.end())
      continue;
    (FEnabled && !m->TemporaryFile() ? journalled : direct).push_back(m);
  }
  for (TWYVTableFileManager* m : direct) m->WriteHeader(Flush);
  if (journalled.empty()) return;

  std::vector<TWYVTableFileJournalImages> images(journalled.size());
  for (size_t i = 0; i < journalled.size(); ++i) journalled[i]->CollectJournalImages(images[i]);
  // A file's appended runs that go ahead (past its end as it lies, where
  // nothing reads) are written and synced before the commit mark, outside
  // the mutex, after the note that lets a crash take them back; until the
  // mark they are taken back on every failure. A write that is not synced
  // sends everything through the journal.
  if (!Flush || !MayWriteAhead(images))
    for (TWYVTableFileJournalImages& im : images) {
      im.AheadFrom = -1;
      for (TWYVTableFileWriteRun& run : im.Runs) run.WrittenAhead = false;
    }
  const auto takeBack = [&]() noexcept {
    bool all = true;
    for (size_t i = 0; i < journalled.size(); ++i) all = journalled[i]->TakeBackAhead(images[i]) && all;
    // A file that could not be cut keeps the note for the next open.
    if (all) VoidNote();
  };
  try {
    NoteAhead(journalled, images);
    for (size_t i = 0; i < journalled.size(); ++i) journalled[i]->WriteAhead(images[i]);
  } catch (...) {
    takeBack();
    throw;
  }
  TWYVLockGuard<TWYVMutex> lock(FShared->Mutex);
  int64_t start = 0;
  try {
    while (FShared->Quiet != 0) FShared->Changed.Wait(FShared->Mutex);
    SettleTail();
    if (FShared->DeferFileSyncs) OrderAfterOtherWriters(journalled, images);
    OpenJournal();
    start = FShared->End;
  } catch (...) {
    takeBack();
    throw;
  }
  const auto interrupted = [&] {
    for (TWYVTableFileManager* m : journalled) m->MarkInterrupted();
    FPendingFiles = journalled;
    FPending = true;
  };
  try {
    AppendJournal(journalled, images, Flush);
  } catch (...) {
    // Not committed: nothing may replay it. A tail that could not be
    // dropped might replay after a crash, and its replay needs the runs
    // ahead: they stay, noted (the next open cuts them unless it does).
    if (DropTail(start, FShared->ChainSalt)) takeBack();
    throw;
  }
  // From here until its table writes end, a checkpoint waits for this write.
  ++FShared->Busy;
  TAtScopeEnd busy{[&]() WYV_NO_THREAD_SAFETY_ANALYSIS {
    --FShared->Busy;
    FShared->Changed.SignalAll();
  }};
  if (Flush) {
    std::exception_ptr failure;
    if (!WaitSynced(FShared->End, failure)) {
      // The write did not commit. The failed sync dropped its record
      // unless the tail could not go: then the runs ahead stay, noted, as
      // above.
      if (FShared->TailAt < 0) takeBack();
      if (failure) std::rethrow_exception(failure);
      RaiseJournalWriteError(FShared->FileName);
    }
    // Committed: the note's files are the journal's now.
    VoidNote();
  }
  try {
    for (size_t i = 0; i < journalled.size(); ++i) journalled[i]->ApplyJournalledWrite(images[i], &FShared->Stage);
    if (Flush && !FShared->DeferFileSyncs)
      for (TWYVTableFileManager* m : journalled) m->SyncFile();
  } catch (...) {
    interrupted();
    // Past its commit mark the write is the database's: telling the caller
    // it failed would be false (it would be replayed as committed later).
    // Its files are replayed from the journal at once, under the write
    // locks the caller still holds, and the write then succeeds; only when
    // that fails too does the caller get the table write's error, with the
    // write pending as before.
    const std::exception_ptr failure = std::current_exception();
    --FShared->Busy;
    const bool replayed = ReplayAtOnce(journalled);
    ++FShared->Busy;
    if (!replayed) std::rethrow_exception(failure);
    return;
  }
  if (!FShared->DeferFileSyncs) {
    // Every write syncs its own files, so the journal may go once no other
    // write is between its append and its table writes. A journal that
    // cannot be cut stays complete; replaying it later only writes again
    // what the files hold.
    --FShared->Busy;
    BeginQuiet();
    ++FShared->Busy;
    TAtScopeEnd quiet{[&]() WYV_NO_THREAD_SAFETY_ANALYSIS { EndQuiet(); }};
    Retire();
    return;
  }
  for (size_t i = 0; i < journalled.size(); ++i) {
    TWYVTableFileManager* m = journalled[i];
    FShared->Chained.insert(m->FileName());
    FShared->Unsynced[m->FileName()] = ++FShared->Writes;
    FShared->KnownHeaders[m->FileName()].assign(images[i].End.begin(),
                                        images[i].End.begin() + std::ptrdiff_t(WYV_JNL_HEADER_MATCH));
    if (m->UnsyncedWrites() != this) {
      m->SetUnsyncedWrites(this);
      FUnsynced.push_back(m);
    }
  }
  if (FShared->End >= FShared->CheckpointBytes) {
    --FShared->Busy;
    try {
      CheckpointLocked();
    } catch (...) {
      // The write is committed; the chain stays until a checkpoint succeeds.
    }
    ++FShared->Busy;
  }
}

bool TWYVRedoJournal::ReplayJournal(TWYVFileManager& Files, std::u16string_view Folder, TWYVStream& Journal,
                                    bool* Damaged, const std::vector<std::u16string>* OnlyFiles) {
  if (Damaged != nullptr) *Damaged = false;
  TWYVRedoJournalReader reader(Journal);
  const bool complete = reader.Scan();
  const bool damaged = reader.FindDamage();
  if (Damaged != nullptr) *Damaged = damaged;
  if (complete) {
    // Nothing may reach past the largest file the file manager allows.
    const int64_t limit = Files.MaximumFileSize();
    for (const TWYVJournalFileEntry& file : reader.Files()) {
      if (file.TruncateTo > limit) return false;
      for (const TWYVJournalRunEntry& run : file.Runs)
        if (run.FileOffset > limit - run.Size) return false;
    }
    // Each file on its own: all of the chain's records of it, in order,
    // when its header on disk is one of theirs.
    std::vector<std::vector<const TWYVJournalFileEntry*>> byFile;
    for (const TWYVJournalFileEntry& file : reader.Files()) {
      if (OnlyFiles != nullptr && std::find(OnlyFiles->begin(), OnlyFiles->end(), file.Name) == OnlyFiles->end())
        continue;
      auto same = std::find_if(byFile.begin(), byFile.end(), [&](const auto& Records) {
        return Records.front()->Name == file.Name;
      });
      if (same == byFile.end())
        byFile.push_back({&file});
      else
        same->push_back(&file);
    }
    const std::u16string folder = IncludeTrailingBackslash(Folder);
    std::vector<std::unique_ptr<TWYVFileStream>> written;
    TBytes bytes;
    for (const std::vector<const TWYVJournalFileEntry*>& records : byFile) {
      const std::u16string name = folder + records.front()->Name;
      // A file dropped since has nothing to receive.
      if (!Files.FileExists(name)) continue;
      std::unique_ptr<TWYVFileStream> stream =
          Files.OpenFile(name, /*IsExclusive=*/false, /*IsReadOnly=*/false, /*IsHidden=*/false);
      TWYVFileStreamLock lock(*stream);
      TBytes disk(size_t(WYV_JNL_HEADER_MATCH), 0);
      stream->Seek(0, orBeginning);
      if (stream->Read(disk.data(), WYV_JNL_HEADER_MATCH) != WYV_JNL_HEADER_MATCH) disk.clear();
      const bool ours = std::any_of(records.begin(), records.end(), [&](const TWYVJournalFileEntry* file) {
        return SameStart(disk, file->Prior) || SameStart(disk, file->Begin) || SameStart(disk, file->End);
      });
      if (!ours) continue;
      auto put = [&](int64_t Offset, const TBytes& Data) {
        stream->Seek(Offset, orBeginning);
        if (stream->Write(Data.data(), int32_t(Data.size())) != int32_t(Data.size()))
          RaiseError(WYV_ERR_CORRUPT, SCorruptError, {u"table file", name, u"Error replaying the journal"});
      };
      for (const TWYVJournalFileEntry* file : records) {
        put(0, file->Begin);
        if (file->TruncateTo >= 0) stream->SetSize(file->TruncateTo);
        for (const TWYVJournalRunEntry& run : file->Runs) {
          if (!reader.ReadRun(run, bytes))
            RaiseError(WYV_ERR_CORRUPT, SCorruptError, {u"journal", name, u"Error reading the journal"});
          put(run.FileOffset, bytes);
        }
        put(0, file->End);
      }
      written.push_back(std::move(stream));
    }
    for (auto& stream : written) {
      stream->Flush();
      stream->Close();
    }
  }
  // A damaged segment after the chain (or as its first) was committed but
  // cannot be replayed: its files are flagged for repair.
  if (damaged) FlagDamagedWrite(Files, Folder, reader);
  return complete;
}

bool TWYVRedoJournal::ReplayPending() {
  if (!FEnabled) {
    FPending = false;
    FPendingFiles.clear();
    return false;
  }
  {
    TWYVLockGuard<TWYVMutex> lock(FShared->Mutex);
    if (FPending || FShared->FileName == FOwnFileName) return ReplayPendingLocked();
  }
  ReplayOwnSlotJournal();
  return false;
}

void TWYVRedoJournal::NoteAhead(const std::vector<TWYVTableFileManager*>& Files,
                                const std::vector<TWYVTableFileJournalImages>& Images) {
  TBytes note(size_t(WYV_AHEAD_FIXED_SIZE), 0);
  int32_t count = 0;
  for (size_t i = 0; i < Files.size(); ++i) {
    const TWYVTableFileJournalImages& im = Images[i];
    if (im.AheadFrom < 0) continue;
    int64_t to = im.AheadFrom;
    for (const TWYVTableFileWriteRun& run : im.Runs)
      if (run.WrittenAhead) to = std::max(to, run.Offset + int64_t(run.Size()));
    const std::u16string& name = Files[i]->FileName();
    const size_t at = note.size();
    note.resize(at + size_t(WYV_AHEAD_FILE_FIXED_SIZE) + 2 * name.size() + im.Prior.size());
    uint8_t* p = note.data() + at;
    PutJournalField<uint16_t>(p, uint16_t(name.size()));
    PutJournalField<int32_t>(p + 2, int32_t(im.Prior.size()));
    PutJournalField<int64_t>(p + 6, im.AheadFrom);
    PutJournalField<int64_t>(p + 14, to);
    for (size_t c = 0; c < name.size(); ++c)
      PutJournalField<uint16_t>(p + WYV_AHEAD_FILE_FIXED_SIZE + 2 * c, uint16_t(name[c]));
    if (!im.Prior.empty())
      std::memcpy(p + WYV_AHEAD_FILE_FIXED_SIZE + 2 * name.size(), im.Prior.data(), im.Prior.size());
    ++count;
  }
  if (count == 0) return;
  std::memcpy(note.data(), WYV_AHEAD_MAGIC, sizeof WYV_AHEAD_MAGIC);
  PutJournalField<int32_t>(note.data() + 8, count);
  const uint32_t crc = UpdateCRC32(WYV_CRC32_PRESET, note.data(), note.size());
  note.resize(note.size() + 4);
  PutJournalField<uint32_t>(note.data() + note.size() - 4, crc);
  if (FNote == nullptr) {
    // No note of this slot is there (MayWriteAhead).
    FNote = FFiles.CreateFile(FNoteFileName, /*IsExclusive=*/false, /*IsTemporary=*/false, /*IsHidden=*/false);
    // The name must be durable before the note in it is relied upon.
    FFiles.FlushDirectory(FFolder);
  }
  FNoted = true;
  FNote->Seek(0, orBeginning);
  if (FNote->Write(note.data(), int32_t(note.size())) != int32_t(note.size()))
    RaiseJournalWriteError(FNoteFileName);
  if (FNote->GetSize() != int64_t(note.size())) FNote->SetSize(int64_t(note.size()));
  FNote->Flush();
}

bool TWYVRedoJournal::MayWriteAhead(const std::vector<TWYVTableFileJournalImages>& Images) {
  const auto ahead = [](const TWYVTableFileJournalImages& Im) { return Im.AheadFrom >= 0; };
  if (std::none_of(Images.begin(), Images.end(), ahead)) return true;
  // A note still in force (its write's take-back failed, or its record's
  // tail could not be dropped) or one a dead session of this slot left
  // (the open could not cut it: another session held the database) names
  // bytes that only it takes back: it is never written over, and every run
  // goes through the journal while it stays.
  if (FNoted) return false;
  if (FNote == nullptr && !FNoteLeft && FFiles.FileExists(FNoteFileName)) FNoteLeft = true;
  return !FNoteLeft;
}

void TWYVRedoJournal::VoidNote() noexcept {
  if (!FNoted || FNote == nullptr) return;
  try {
    // The magic goes: the note reads as none.
    static constexpr uint8_t zeros[sizeof WYV_AHEAD_MAGIC] = {};
    FNote->Seek(0, orBeginning);
    if (FNote->Write(zeros, int32_t(sizeof zeros)) == int32_t(sizeof zeros)) FNoted = false;
  } catch (...) {
    // It stays whole: its files' headers have moved on, so it cuts nothing.
  }
}

void TWYVRedoJournal::CutNotedAhead(TWYVFileManager& Files, std::u16string_view Folder, const std::u16string& Name) {
  const std::u16string folder = IncludeTrailingBackslash(Folder);
  try {
    std::vector<TAheadNoted> noted;
    {
      std::unique_ptr<TWYVFileStream> stream =
          Files.OpenFile(Name, /*IsExclusive=*/false, /*IsReadOnly=*/true, /*IsHidden=*/false);
      const int64_t size = stream->GetSize();
      if (size > 0 && size <= WYV_AHEAD_MAX_BYTES) {
        TBytes note(size_t(size), 0);
        stream->Seek(0, orBeginning);
        if (stream->Read(note.data(), int32_t(size)) == int32_t(size)) ReadAheadNote(note, noted);
      }
      stream->Close();
    }
    for (const TAheadNoted& f : noted) {
      const std::u16string name = folder + f.Name;
      // A file dropped since has nothing to take back.
      if (!Files.FileExists(name)) continue;
      std::unique_ptr<TWYVFileStream> stream =
          Files.OpenFile(name, /*IsExclusive=*/false, /*IsReadOnly=*/false, /*IsHidden=*/false);
      TWYVFileStreamLock lock(*stream);
      TBytes disk(f.Prior.size(), 0);
      stream->Seek(0, orBeginning);
      const bool prior = stream->Read(disk.data(), int32_t(disk.size())) == int32_t(disk.size()) && disk == f.Prior;
      const int64_t size = stream->GetSize();
      // Still the header before the write (no journal gave it the write,
      // nobody wrote the file since), and the size the runs could leave.
      if (prior && size > f.From && size <= f.To) {
        stream->SetSize(f.From);
        stream->Flush();
      }
      stream->Close();
    }
    Files.DeleteFile(Name);
  } catch (...) {
    // The note stays for the next open; what it names stays as it is (the
    // bytes past a header's count are reported by a verify).
  }
}

void TWYVRedoJournal::CutAllNotedAhead(TWYVFileManager& Files, const std::u16string& Folder,
                                       std::u16string_view CatalogName, int32_t Own, TWYVFileStream& LockFile) {
  TWYVStringsList notes;
  Files.GetFileNames(Folder + std::u16string(CatalogName) + u"-*" + WYV_AHEAD_EXTENSION, true, notes);
  std::vector<std::u16string> names;
  for (int32_t i = 0; i < notes.Count(); ++i)
    if (SlotOfSideFileName(notes.Strings(i), CatalogName, WYV_AHEAD_EXTENSION) > 0) names.push_back(notes.Strings(i));
  if (names.empty()) return;
  // A journal of another slot still there (its replay failed, or its
  // writer lives) may hold the commit of a noted write: its files stay.
  TWYVStringsList journals;
  Files.GetFileNames(Folder + std::u16string(CatalogName) + u"-*" + WYV_JNL_EXTENSION, true, journals);
  for (int32_t i = 0; i < journals.Count(); ++i) {
    const int32_t slot = SlotOfSideFileName(journals.Strings(i), CatalogName, WYV_JNL_EXTENSION);
    if (slot > 0 && slot != Own) return;
  }
  // Only while no other session holds the database: a live one may be
  // writing a noted file, its runs ahead in place and its header not yet
  // (the same header the note holds), and a cut would take its bytes. The
  // other slots' bytes are held across the cuts (an opening session holds
  // the open recovery byte, so none joins meanwhile); one held elsewhere
  // leaves the notes for a later open, and the slot's next session writes
  // nothing ahead while its note is there.
  struct TRange {
    int64_t From;
    int64_t Length;
  };
  std::vector<TRange> held;
  const auto release = [&] {
    for (const TRange& r : held) LockFile.LockRegion(r.From, r.Length, false);
  };
  const int64_t slots = WYV_DEFAULT_MAX_SESSION_COUNT;
  for (const TRange& r : {TRange{0, int64_t(Own) - 1}, TRange{int64_t(Own), slots - Own}}) {
    if (r.Length <= 0) continue;
    if (!LockFile.LockRegion(r.From, r.Length, true)) {
      release();
      return;
    }
    held.push_back(r);
  }
  RunThenRelease(
      [&] {
        for (const std::u16string& name : names)
          if (Files.FileExists(Folder + name)) CutNotedAhead(Files, Folder, Folder + name);
      },
      release);
}

void TWYVRedoJournal::ReplayOwnSlotJournal() {
  if (FFiles.FileExists(FOwnFileName)) ReplayGoneJournal(FFiles, FFolder, FOwnFileName);
}

bool TWYVRedoJournal::ReplayPendingLocked() {
  // A tail of failed writes goes before anything is replayed.
  SettleTail();
  BeginQuiet();
  TAtScopeEnd quiet{[&]() WYV_NO_THREAD_SAFETY_ANALYSIS { EndQuiet(); }};
  if (FShared->Stream == nullptr && !FFiles.FileExists(FShared->FileName)) {
    ForgetChain();
    return false;
  }
  OpenJournal();
  bool replayed = false;
  if (FShared->Head == TShared::THead::Live) {
    // A failed write of this session, with other sessions on the journal:
    // only that write's files are replayed (it holds their write locks);
    // the other files of the chain are synced before the chain goes. A
    // journal found at open (nothing pending) is a dead session's and is
    // replayed whole, whoever has joined meanwhile: its writes are nobody
    // else's, and a chain retired unreplayed would leave its last write by
    // halves.
    const bool alone = !FPending || FShared->Members.size() == 1;
    std::vector<std::u16string> only;
    for (TWYVTableFileManager* m : FPendingFiles) only.push_back(m->FileName());
    bool damaged = false;
    replayed = ReplayJournal(FFiles, FFolder, *FShared->Stream, &damaged, alone ? nullptr : &only);
    if (!alone) SyncChainFiles();
    if (damaged) {
      // Kept for inspection; the next write starts a new one.
      const std::u16string kept = DamagedJournalName(FShared->FileName, *FShared->Stream);
      std::unique_ptr<TWYVFileStream> stream = std::move(FShared->Stream);
      stream->Close();
      ForgetChain();
      KeepDamagedJournal(FFiles, FShared->FileName, kept);
    } else {
      Retire();
    }
  }
  std::vector<TWYVTableFileManager*> files = std::move(FPendingFiles);
  FPendingFiles.clear();
  FPending = false;
  // Every manager reloads; a file flagged for repair refuses (100) after.
  std::exception_ptr failure;
  for (TWYVTableFileManager* m : files) {
    try {
      if (m->FileStream() != nullptr) m->ReloadAfterReplay();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
  return replayed;
}

bool TWYVRedoJournal::ReplayAtOnce(const std::vector<TWYVTableFileManager*>& Files) noexcept {
  try {
    ReplayPendingLocked();
    return true;
  } catch (...) {
    // A replay that failed after it let go of the write (a manager that
    // could not read its header again, say) leaves it pending again: the
    // next read or write of the session replays (or reloads) once more.
    if (!FPending) {
      for (TWYVTableFileManager* m : Files) m->MarkInterrupted();
      FPendingFiles = Files;
      FPending = true;
    }
    return false;
  }
}

void TWYVRedoJournal::Close() {
  if (!FEnabled) return;
  TWYVLockGuard<TWYVMutex> lock(FShared->Mutex);
  const auto self = std::find(FShared->Members.begin(), FShared->Members.end(), this);
  if (self == FShared->Members.end()) return;
  // A note voided (or never written) has nothing left to take back.
  if (FNote != nullptr) {
    try {
      std::unique_ptr<TWYVFileStream>(std::move(FNote))->Close();
      if (!FNoted) FFiles.DeleteFile(FNoteFileName);
    } catch (...) {
      // A note left behind is read and deleted by the next open.
    }
  }
  std::exception_ptr failure;
  // A failed write of this session is replayed now when others stay on
  // the journal: the next checkpoint would cut its records.
  if (FPending && FShared->Members.size() > 1) {
    try {
      ReplayPendingLocked();
    } catch (...) {
      failure = std::current_exception();
    }
  }
  FShared->Members.erase(std::find(FShared->Members.begin(), FShared->Members.end(), this));
  if (FShared->FileName != FOwnFileName && !FShared->Members.empty()) {
    // Its files were synced as they closed; the journal stays with the
    // others.
    for (TWYVTableFileManager* m : FUnsynced)
      if (m->UnsyncedWrites() == this) m->SetUnsyncedWrites(nullptr);
    FUnsynced.clear();
    FPendingFiles.clear();
    if (failure) std::rethrow_exception(failure);
    return;
  }
  BeginQuiet();
  TAtScopeEnd quiet{[&]() WYV_NO_THREAD_SAFETY_ANALYSIS { EndQuiet(); }};
  if (!FPending) {
    try {
      CheckpointLocked();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (FShared->TailAt >= 0 && !FPending) {
    // A tail of failed writes that could not be taken out: the chain's
    // files are synced, and the journal, which nothing then needs, is
    // deleted, so that no replay applies the failed writes.
    try {
      SyncChainFiles();
      if (FShared->Stream != nullptr) std::unique_ptr<TWYVFileStream>(std::move(FShared->Stream))->Close();
      FFiles.DeleteFile(FShared->FileName);
      FShared->TailAt = -1;
      // What the checkpoint was for is done.
      failure = nullptr;
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  // A retired chain (or none) leaves nothing to replay; a chain whose
  // checkpoint failed, or a journal found when opened whose replay failed,
  // stays for the next open.
  const bool retired = FShared->End == 0 && FShared->Head != TShared::THead::Live;
  ForgetChain();
  if (FShared->Stream != nullptr) {
    std::unique_ptr<TWYVFileStream> stream = std::move(FShared->Stream);
    stream->Close();
    if (retired && !FPending) FFiles.DeleteFile(FShared->FileName);
  }
  FPendingFiles.clear();
  if (!FShared->Members.empty()) {
    // The next write names the journal by another member's slot.
    TWYVRedoJournal& next = *FShared->Members.front();
    FShared->FileName = next.FOwnFileName;
    FShared->Slot = next.FSlot;
    FShared->Salt = FreshSalt();
    FShared->KnownHeaders.clear();
    // A tail left in the old file is that file's (see above).
    FShared->TailAt = -1;
  }
  if (failure) std::rethrow_exception(failure);
}

int32_t TWYVRedoJournal::ReplayOrphanedJournals(TWYVFileManager& Files, std::u16string_view Folder,
                                               std::u16string_view CatalogName, TWYVLockManager& LockManager,
                                               std::vector<int32_t>* LiveSlots, bool CutNotes) {
  if (LiveSlots != nullptr) LiveSlots->clear();
  if (Files.VirtualOnly() || LockManager.FileStream() == nullptr) return 0;
  const std::u16string folder = IncludeTrailingBackslash(Folder);
  const int32_t own = LockManager.SessionLockSlot();
  TWYVFileStream& lockFile = *LockManager.FileStream();
  // The side files of every slot, from one listing of the folder.
  TWYVStringsList names;
  Files.GetFileNames(folder + std::u16string(CatalogName) + u"-*", true, names);
  // Action(name) for each file "<catalog>-<slot><Extension>" of another
  // session's slot that no live session holds. A live writer holds its
  // byte; holding it here keeps a new session from taking the slot (and
  // its files) meanwhile.
  const auto forGoneSessions = [&](std::u16string_view Extension, const auto& Action, std::vector<int32_t>* Live) {
    for (int32_t i = 0; i < names.Count(); ++i) {
      const int32_t slot = SlotOfSideFileName(names.Strings(i), CatalogName, Extension);
      if (slot <= 0 || slot == own) continue;
      if (!lockFile.LockRegion(int64_t(slot) - 1, 1, true)) {
        if (Live != nullptr) Live->push_back(slot);
        continue;
      }
      RunThenRelease(
          [&] {
            const std::u16string name = folder + names.Strings(i);
            if (Files.FileExists(name)) Action(name);
          },
          [&] { lockFile.LockRegion(int64_t(slot) - 1, 1, false); });
    }
  };
  int32_t replayed = 0;
  forGoneSessions(WYV_JNL_EXTENSION, [&](const std::u16string& name) {
    if (ReplayGoneJournal(Files, folder, name)) ++replayed;
  }, LiveSlots);
  // The spill files of gone sessions: what they hold was never seen by a
  // table, and a slot that is never taken again would keep its file for
  // ever. A live session's file is its own.
  forGoneSessions(WYV_SPILL_EXTENSION, [&](const std::u16string& name) { Files.DeleteFile(name); }, nullptr);
  if (CutNotes) CutAllNotedAhead(Files, folder, CatalogName, own, lockFile);
  return replayed;
}

}  // namespace wyv
