// The table-file manager: naming, opening, the common header and its
// Writing flag, change detection, write behaviours and transactions.
#include "engine/local/storage/tablefiles/wyvtablefilemgr.h"

#include <cstring>
#include <utility>

#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/files/wyvfile.h"
#include "engine/foundation/files/wyvfilemgr.h"
#include "engine/foundation/streams/wyvfilestream.h"
#include "engine/foundation/files/wyvfilepath.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/files/wyvguards.h"
#include "engine/foundation/values/wyvmath.h"
#include "engine/local/storage/tablefiles/wyvtablefileheader.h"
#include "engine/local/storage/tablefiles/wyvtablefileslab.h"

namespace wyv {

TWYVTableFileManager::TWYVTableFileManager(TWYVTableFileOwner* Owner)
    : FTableManager(Owner),
      FFileName(Owner->Table().InternalName()),
      FHeaderStream(Owner->CharacterSet()),
      FCharacterSet(Owner->CharacterSet()),
      FReadStream(Owner->CharacterSet()),
      FWriteStream(Owner->CharacterSet()),
      FImageHeader(Owner->CharacterSet()) {}

TWYVTableFileManager::~TWYVTableFileManager() {
  try {
    Close();
  } catch (...) {
    // A destructor never throws; Close reports failures to callers who ask.
  }
  ReleaseBuffers(false);
  // The slabs go with the last buffer made from them (FImages' and any a
  // caller still holds free theirs later).
  if (FObjectSlab != nullptr) FObjectSlab->Release();
  if (FImageSlab != nullptr) FImageSlab->Release();
  FBufferBuckets.clear();  // ReleaseBuffers emptied it; its buckets go before their slab
  if (FBucketSlab != nullptr) FBucketSlab->Release();
}

// --- Slabs of buffers ------------------------------------------------------------

namespace {

// The update counter as the header stores it (little-endian).
int32_t CounterFromBytes(const uint8_t (&Bytes)[4]) {
  return int32_t(uint32_t(Bytes[0]) | uint32_t(Bytes[1]) << 8 | uint32_t(Bytes[2]) << 16 | uint32_t(Bytes[3]) << 24);
}
// Images up to this size come from a slab (rows, index pages, BLOB blocks:
// a file's images are all of one size); larger ones take the heap. An
// index that grows by a page at every split took each page's image from
// the heap's aligned allocation, which searches its free lists each time.
constexpr size_t kLargestSlabImage = size_t(64) << 10;
}  // namespace

TWYVTableFileSlab* TWYVTableFileManager::ObjectSlab(size_t BlockBytes) {
  if (FObjectSlab == nullptr) FObjectSlab = TWYVTableFileSlab::Create(BlockBytes, __STDCPP_DEFAULT_NEW_ALIGNMENT__);
  return BlockBytes <= FObjectSlab->BlockSize() ? FObjectSlab : nullptr;
}

TWYVTableFileSlab* TWYVTableFileManager::ImageSlab(size_t Bytes, size_t Alignment) {
  if (Bytes > kLargestSlabImage) return nullptr;
  if (FImageSlab == nullptr) FImageSlab = TWYVTableFileSlab::Create(Bytes, Alignment);
  return FImageSlab->BlockSize() == Bytes && FImageSlab->Alignment() == Alignment ? FImageSlab : nullptr;
}

// --- Naming -------------------------------------------------------------------

void TWYVTableFileManager::SetFileExtension(std::u16string_view Value) {
  if (FFileStream != nullptr || Value == FFileExtension) return;
  FFileName = ChangeFileExtension(FFileName, FFileExtension, Value);
  FFileExtension = Value;
}

bool TWYVTableFileManager::IsTemporaryTable() {
  TWYVTableFileTable& t = Table();
  return t.Temporary() || t.TemporaryForSession();
}

std::u16string TWYVTableFileManager::Path() {
  TWYVTableFileTable& t = Table();
  TWYVTableFileOwner& o = *FTableManager;
  const bool virtualOnly = o.FileManager().VirtualOnly();
  auto part = [](std::u16string_view Level) { return IncludeTrailingBackslash(Level); };
  if (t.InInformationSchema())
    return part(o.ProcessName()) + part(IntegerToString(o.SessionHandle())) + part(o.SessionName()) +
           part(o.DatabaseName()) + part(u"Information");
  if (t.Temporary() || (t.TemporaryForSession() && (t.TemporaryMaintenance() || !t.Maintenance()))) {
    if (virtualOnly) return part(o.ProcessName()) + part(o.DatabaseName()) + part(u"Temporary");
    return part(o.TemporaryTablesPath());
  }
  if (!virtualOnly) return part(o.DatabasePath());
  if (o.SessionIsolation())
    return part(o.ProcessName()) + part(IntegerToString(o.SessionHandle())) + part(o.SessionName()) +
           part(o.DatabaseName());
  return part(o.DatabaseName());
}

bool TWYVTableFileManager::FileExists() {
  if (Table().Temporary()) return false;
  return FTableManager->FileManager().FileExists(FullFileName());
}

int64_t TWYVTableFileManager::FileSize() { return FFileStream == nullptr ? 0 : FFileStream->GetSize(); }

TWYVFileStream& TWYVTableFileManager::OpenStream() {
  if (FFileStream == nullptr) RaiseCorruptError(FormatPlaceholders(u"The file %s is not open", {FullFileName()}));
  return *FFileStream;
}

// --- Errors ---------------------------------------------------------------------

void TWYVTableFileManager::RaiseCorruptError(std::u16string_view Msg) {
  TWYVTableFileTable& t = Table();
  const std::u16string type = t.TypeName();
  const std::u16string name = t.Name();
  RaiseError(WYV_ERR_CORRUPT, SCorruptError, {type, name, Msg});
}

void TWYVTableFileManager::CorruptBufferError(std::u16string_view Template) {
  const std::u16string msg = FormatPlaceholders(Template, {BufferName()});
  RaiseCorruptError(msg);
  RaiseError(WYV_ERR_CORRUPT, SCorruptError, {Table().TypeName(), Table().Name(), msg});
}

void TWYVTableFileManager::RepairRequired() {
  FTableManager->RaiseRepairRequired();
  // Should an override return, the error is raised after all.
  RaiseError(WYV_ERR_METADATA, SMetadataError, {Table().TypeName(), Table().Name(), SRepairRequired});
}

void TWYVTableFileManager::RaiseFileFullError() {
  const int64_t end = int64_t(AvailableHeaderSize()) + int64_t(FNextNumber) * int64_t(BufferSize());
  if (end <= FTableManager->FileManager().MaximumFileSize() && FNextNumber < INT32_MAX) return;
  TWYVTableFileTable& t = Table();
  const std::u16string type = t.TypeName();
  const std::u16string name = t.Name();
  RaiseError(WYV_ERR_FILE_FULL, SFileFullError, {type, name, FullFileName()});
}

// --- Header ---------------------------------------------------------------------

void TWYVTableFileManager::InitializeHeader() {
  TWYVTableFileTable& t = Table();
  SetFileExtension(GetDefaultFileExtension());
  FCheckSum = t.CheckSum();
  FSignatureDigest.Assign(FTableManager->SignatureDigest());
  FEncrypted = t.Encrypted();
  FPasswordDigest.Assign(FTableManager->EncryptionPasswordDigest());
  if (FEncrypted) {
    FHeaderStream.InitEncryption(FPasswordDigest);
    FReadStream.InitEncryption(FPasswordDigest);
    FWriteStream.InitEncryption(FPasswordDigest);
  }
  FNextNumber = 1;
  FNextFreeNumber = 0;
  FEmptied = false;
  ResetWriteBehavior();
  InitializeCache();
}

void TWYVTableFileManager::SaveHeader(bool IncrementUpdateCounter) {
  TWYVTableFileTable& t = Table();
  FCheckSum = t.CheckSum();
  FEncrypted = t.Encrypted();
  if (IncrementUpdateCounter) IncrementWrapping(FUpdateCounter, 1);
  ++FStateSerial;
  TWYVMemoryStream& s = FHeaderStream;
  s.WriteLongWord(FCheckSum);
  FSignatureDigest.Save(s);
  s.WriteInteger(FCharacterSet);
  s.WriteBoolean(FEncrypted);
  FPasswordDigest.Save(s);
  FUpdateCounterOffset = int32_t(s.Position());
  FViewEnciphered = FEncrypted || t.Encrypted();
  s.WriteInteger(FUpdateCounter);
  s.WriteInteger(FNextFreeNumber);
  s.WriteInteger(FNextNumber);
  s.WriteBoolean(FWriting || FWritingHeld);
}

void TWYVTableFileManager::SaveHeaderToStream(bool IncrementUpdateCounter) {
  FHeaderStream.SetSize(ActualHeaderSize());
  // Bytes the fields do not cover are zero, never the last image's cipher.
  FHeaderStream.Position(0);
  FHeaderStream.Clear();
  FHeaderStream.Position(0);
  SaveHeader(IncrementUpdateCounter);
  if (Table().Encrypted()) {
    FHeaderStream.Position(0);
    FHeaderStream.Encrypt(ActualHeaderSize());
  }
}

void TWYVTableFileManager::LoadHeader() {
  TWYVMemoryStream& s = FHeaderStream;
  FCheckSum = s.ReadLongWord();
  FSignatureDigest.Load(s);
  FCharacterSet = s.ReadInteger();
  FEncrypted = s.ReadBoolean();
  FPasswordDigest.Load(s);
  FUpdateCounterOffset = int32_t(s.Position());
  FViewEnciphered = FEncrypted || Table().Encrypted();
  FUpdateCounter = s.ReadInteger();
  ++FStateSerial;
  FNextFreeNumber = s.ReadInteger();
  FNextNumber = s.ReadInteger();
  FWriting = s.ReadBoolean();
  // The flag this session holds on disk is its own, not an interruption.
  if (FWritingHeld) FWriting = false;
}

void TWYVTableFileManager::CheckHeader() {
  TWYVTableFileTable& t = Table();
  TWYVTableFileOwner& o = *FTableManager;
  if (t.Encrypted()) {
    if (!FEncrypted) o.RaiseMetadataError(SEncryptionStatusMismatch);
    if (!FPasswordDigest.Compare(o.EncryptionPasswordDigest())) o.RaiseMetadataError(SEncryptionPasswordMismatch);
  }
  if (FCharacterSet != o.CharacterSet()) o.RaiseMetadataError(SCharacterSetMismatch);
  if (!o.ValidateSignature(FSignatureDigest)) o.RaiseMetadataError(SSignatureMismatch);
  if (!t.UpdatingCheckSum() && FCheckSum != t.CheckSum()) o.RaiseMetadataError(SStructureMismatch);
}

void TWYVTableFileManager::ReadHeader(bool Check) {
  TWYVFileStream& stream = OpenStream();
  const int32_t size = ActualHeaderSize();
  {
    TWYVFileStreamLock lock(stream);
    FHeaderStream.SetSize(size);
    stream.Seek(0, orBeginning);
    if (stream.Read(FHeaderStream.Memory(), size) != size) RaiseCorruptError(SErrorReadingHeader);
    if (Table().Encrypted()) {
      FRawHeader.assign(FHeaderStream.Memory(), FHeaderStream.Memory() + size);
      FHeaderStream.Position(0);
      FHeaderStream.Decrypt(size);
    }
    FHeaderStream.Position(0);
    LoadHeader();
    FModified = false;
  }
  if (Check) CheckHeader();
  if (FWriting && !Table().InRepair()) RepairRequired();
}

void TWYVTableFileManager::WriteHeaderImage() {
  TWYVFileStream& stream = OpenStream();
  const int32_t size = ActualHeaderSize();
  stream.Seek(0, orBeginning);
  // Unknown until the write succeeds.
  FRawHeader.clear();
  if (stream.Write(FHeaderStream.Memory(), size) != size) RaiseCorruptError(SErrorFlushingHeader);
  if (Table().Encrypted()) FRawHeader.assign(FHeaderStream.Memory(), FHeaderStream.Memory() + size);
}

void TWYVTableFileManager::FlushFile() { OpenStream().Flush(); }

void TWYVTableFileManager::BeginWrite(bool Flush) {
  if (IsTemporaryTable()) return;
  TWYVFileStreamLock lock(OpenStream());
  // Set before the image is written: a failure from here on leaves the
  // manager refusing writes until a repair.
  FWriting = true;
  SaveHeaderToStream(true);
  WriteHeaderImage();
  if (Flush) FlushFile();
}

void TWYVTableFileManager::WriteBuffers(bool Flush) {
  TWYVFileStreamLock lock(OpenStream());
  const bool anything = FWriteBufferCount > 0 || FEmptied || FSpillCount > 0;
  FlushBuffers();
  if (Flush && anything && !IsTemporaryTable()) FlushFile();
}

void TWYVTableFileManager::EndWrite(bool Flush) {
  TWYVFileStreamLock lock(OpenStream());
  FWriting = false;
  try {
    SaveHeaderToStream(false);
    WriteHeaderImage();
    if (Flush && !IsTemporaryTable()) FlushFile();
  } catch (...) {
    // Whether the cleared header reached the disk is unknown: the file
    // stays marked as interrupted for this session too.
    FWriting = !IsTemporaryTable();
    throw;
  }
  FModified = false;
}

void TWYVTableFileManager::CollectJournalImages(TWYVTableFileJournalImages& Images) {
  if (FWriting && !Table().InRepair()) RepairRequired();
  TWYVFileStream& stream = OpenStream();
  TWYVFileStreamLock lock(stream);
  const int32_t size = ActualHeaderSize();
  Images.Prior.assign(size_t(size), 0);
  stream.Seek(0, orBeginning);
  if (stream.Read(Images.Prior.data(), size) != size) RaiseCorruptError(SErrorReadingHeader);
  const int32_t counter = FUpdateCounter;
  const bool writing = FWriting;
  RunThenRelease(
      [&] {
        // As BeginWrite and EndWrite will save them.
        FWriting = true;
        SaveHeaderToStream(true);
        Images.Begin.assign(FHeaderStream.Memory(), FHeaderStream.Memory() + size);
        FWriting = false;
        SaveHeaderToStream(false);
        Images.End.assign(FHeaderStream.Memory(), FHeaderStream.Memory() + size);
      },
      [&] {
        FUpdateCounter = counter;
        ++FStateSerial;
        FWriting = writing;
      });
  Images.TruncateTo = FEmptied ? int64_t(AvailableHeaderSize()) : -1;
  CollectWriteRuns(Images.Runs);
  // Buffers past the file's end (appended) go ahead of the journal when
  // they make enough bytes: nothing reads past the count of the header on
  // disk, so they change nothing the file shows before the commit.
  Images.AheadFrom = -1;
  if (FWriteAheadBytes <= 0 || FEmptied || !FileOnDisk()) return;
  const int64_t end = FileSize();
  int64_t ahead = 0;
  for (const TWYVTableFileWriteRun& run : Images.Runs)
    if (run.Offset >= end) ahead += int64_t(run.Size());
  if (ahead < FWriteAheadBytes) return;
  for (TWYVTableFileWriteRun& run : Images.Runs) run.WrittenAhead = run.Offset >= end;
  Images.AheadFrom = end;
}

void TWYVTableFileManager::WriteAhead(const TWYVTableFileJournalImages& Images) {
  if (Images.AheadFrom < 0) return;
  TWYVFileStream& stream = OpenStream();
  TWYVFileStreamLock lock(stream);
  try {
    std::vector<platform::WriteSpan> spans;
    for (const TWYVTableFileWriteRun& run : Images.Runs) {
      if (!run.WrittenAhead) continue;
      if (run.Spill != nullptr) {
        // From the spill file a stage at a time.
        for (size_t at = 0, bytes = run.Size(); at < bytes;) {
          const size_t n = std::min(bytes - at, WYV_WRITE_STAGE_BYTES);
          const platform::WriteSpan span{run.Spill->ReadScratch(run.SpillOffset + int64_t(at), n), int64_t(n)};
          if (stream.WriteScatteredAt(&span, 1, run.Offset + int64_t(at)) != int32_t(n))
            CorruptBufferError(SErrorFlushingBuffers);
          at += n;
        }
      } else if (run.Extents.empty()) {
        const int32_t n = int32_t(run.Bytes.size());
        stream.Seek(run.Offset, orBeginning);
        if (stream.Write(run.Bytes.data(), n) != n) CorruptBufferError(SErrorFlushingBuffers);
      } else {
        spans.clear();
        for (const TWYVTableFileWriteRun::TExtent& e : run.Extents) spans.push_back({e.Data, int64_t(e.Length)});
        if (stream.WriteScatteredAt(spans.data(), int32_t(spans.size()), run.Offset) != int32_t(run.Size()))
          CorruptBufferError(SErrorFlushingBuffers);
      }
    }
    stream.Flush();
  } catch (...) {
    TakeBackAhead(Images);
    throw;
  }
}

bool TWYVTableFileManager::TakeBackAhead(const TWYVTableFileJournalImages& Images) noexcept {
  if (Images.AheadFrom < 0) return true;
  try {
    TWYVFileStream& stream = OpenStream();
    TWYVFileStreamLock lock(stream);
    stream.SetSize(Images.AheadFrom);
    // Durable before the note of the write goes.
    stream.Flush();
    return true;
  } catch (...) {
    // The bytes stay past the header's count, where nothing reads them
    // (the note cuts them at the next open).
    return false;
  }
}

void TWYVTableFileManager::ApplyJournalledWrite(const TWYVTableFileJournalImages& Images, TBytes* Stage) {
  TWYVFileStreamLock lock(OpenStream());
  BeginWrite(false);
  ApplyWriteRuns(Images.Runs, Stage);
  EndWrite(false);
}

void TWYVTableFileManager::SyncFile() {
  if (!IsTemporaryTable()) FlushFile();
}

void TWYVTableFileManager::ReloadAfterReplay() {
  FWriting = false;
  ReleaseBuffers(false);
  ReadHeader(false);
}

void TWYVTableFileManager::WriteHeader(bool Flush) {
  if (!WritePending()) return;
  // An earlier write failed half-way: the file on disk still says Writing,
  // and a cleared header must never be written over it.
  if (FWriting && !Table().InRepair()) RepairRequired();
  TWYVFileStreamLock lock(OpenStream());
  BeginWrite(Flush);
  WriteBuffers(Flush);
  EndWrite(Flush);
}

void TWYVTableFileManager::DiscardChanges() {
  ReadHeader(false);
  ReleaseBuffers(true);
}

void TWYVTableFileManager::IncUpdateCounter() {
  if (WritePending()) IncrementWrapping(FUpdateCounter, 1);
  ++FStateSerial;
}

void TWYVTableFileManager::IncNextNumber() {
  ++FNextNumber;
  FModified = true;
}

void TWYVTableFileManager::SetNextFreeNumber(int32_t Value) noexcept {
  if (Value == FNextFreeNumber) return;
  FNextFreeNumber = Value;
  FModified = true;
}

// --- Opening and closing ----------------------------------------------------------

void TWYVTableFileManager::CreateAndOpen() {
  if (FFileStream != nullptr) return;
  SetFileExtension(GetDefaultFileExtension());
  TWYVTableFileTable& t = Table();
  TWYVFileManager& files = FTableManager->FileManager();
  if (!t.Temporary() && FileExists()) {
    Open();
    return;
  }
  const bool temporary = IsTemporaryTable();
  const std::u16string fullName = FullFileName();
  TWYVClosedFileRuns::Forget(fullName);
  ForgetHeadBytes();
  FFileStream = files.CreateFile(fullName, temporary, t.Temporary(), false);
  try {
    if (!files.VirtualOnly() && !temporary && !t.SuppressCreateWarning())
      FTableManager->LogWarning(WYV_FUNCTION_OPEN_TABLE, FormatPlaceholders(STableFileCreated, {fullName}));
    InitializeHeader();
    FModified = true;
    WriteHeader(!temporary);
    // The new name becomes durable only once the folder is written.
    if (!temporary) files.FlushDirectory(Path());
  } catch (...) {
    ForgetHeadBytes();
    FFileStream.reset();
    ReleaseBuffers(false);
    throw;
  }
}

void TWYVTableFileManager::Open() {
  if (FFileStream != nullptr) return;
  SetFileExtension(GetDefaultFileExtension());
  TWYVTableFileTable& t = Table();
  ForgetHeadBytes();
  FFileStream = FTableManager->FileManager().OpenFile(FullFileName(), false, t.ReadOnly(), false);
  try {
    if (!t.ReadOnly()) t.SetReadOnly(FFileStream->MarkedReadOnly());
    InitializeHeader();
    ReadHeader(true);
  } catch (...) {
    ForgetHeadBytes();
    FFileStream.reset();
    ReleaseBuffers(false);
    throw;
  }
  TakeRunsKeptAtClose();
}

void TWYVTableFileManager::Reopen() {
  CheckForChanges();
  ResetWriteBehavior();
}

bool TWYVTableFileManager::CheckForChanges() {
  const int32_t remembered = FUpdateCounter;
  ReadHeader(false);
  if (FUpdateCounter == remembered) return false;
  ReleaseBuffers(false);
  return true;
}

void TWYVTableFileManager::ForgetHeadBytes() {
  FHeadBytes = nullptr;
  FHeadBytesLength = 0;
  FHeadLooks = 0;
  ForgetBlocksInPlace();
}

bool TWYVTableFileManager::HeaderMayHaveChangedSlow() {
  if (FFileStream == nullptr || FModified || FUpdateCounterOffset < 0) return true;
  TWYVFile* file = FFileStream->FileObject();
  if (file == nullptr) return true;
  if (FViewEnciphered) {
    const int32_t length = (FUpdateCounterOffset + 4 + 7) / 8 * 8;
    if (int32_t(FRawHeader.size()) < length) return true;
    uint8_t image[256];
    if (length > int32_t(sizeof image) || !file->ReadHeadView(image, 0, length)) return true;
    return std::memcmp(image, FRawHeader.data(), size_t(length)) != 0;
  }
  // The first looks of an opening read the counter's bytes without a view:
  // a table opened for a statement and closed at its end (a small joined
  // table, without KeepTablesOpen) looks a few times, and a view mapped for
  // them was unmapped at the close, which flushed the address caches of
  // every processor the process had run on.
  if (FHeadBytesLength != FUpdateCounterOffset + 4 && FHeadLooks < HeadLooksBeforeView) {
    ++FHeadLooks;
    uint8_t bytes[4];
    if (!file->ReadHeadBytes(bytes, FUpdateCounterOffset, 4)) return true;
    return CounterFromBytes(bytes) != FUpdateCounter;
  }
  // From then on, the view's bytes are looked up once per
  // opening of the stream and then read without a lock: the stream keeps
  // the file, and so the view, open.
  if (FHeadBytesLength != FUpdateCounterOffset + 4) {
    FHeadBytes = file->HeadViewBytes(FUpdateCounterOffset + 4);
    FHeadBytesLength = FUpdateCounterOffset + 4;
  }
  if (FHeadBytes != nullptr) return MappedCounterDiffers();
  // No view to keep: the counter's bytes copied.
  uint8_t bytes[4];
  if (!file->ReadHeadView(bytes, FUpdateCounterOffset, 4)) return true;
  return CounterFromBytes(bytes) != FUpdateCounter;
}

void TWYVTableFileManager::Close() {
  if (FFileStream != nullptr) {
    // The stream is freed and the cache dropped also when the write fails;
    // the runs are kept for the next opening only when it did not.
    bool closedCleanly = false;
    RunThenRelease(
        [this, &closedCleanly] {
          RunThenRelease(
              [this] {
                if (FWriteBehavior == wbWhenFull) WriteHeader(false);
              },
              [this] {
                if (TWYVUnsyncedWrites* owner = std::exchange(FUnsyncedWrites, nullptr)) owner->FileClosing(*this);
              });
          closedCleanly = true;
        },
        [this, &closedCleanly] {
          if (closedCleanly) KeepRunsForNextOpening();
          ForgetHeadBytes();
          std::unique_ptr<TWYVFileStream> stream = std::move(FFileStream);
          ReleaseBuffers(false);
          if (stream != nullptr) stream->Close();
        });
    return;
  }
  ReleaseBuffers(false);
}

bool TWYVTableFileManager::KeptRunsKey(TWYVClosedFileRuns::TKey& Key) {
  TWYVFile* file = FFileStream != nullptr ? FFileStream->FileObject() : nullptr;
  const int32_t size = ActualHeaderSize();
  if (file == nullptr || FHeaderStream.Size() < size || !file->GetStamp(Key.Stamp)) return false;
  Key.Name = FullFileName();
  Key.Header.assign(FHeaderStream.Memory(), FHeaderStream.Memory() + size);
  Key.BufferSize = FRuns.BufferSize();
  Key.Budget = GetRunCacheBudget();
  return true;
}

void TWYVTableFileManager::KeepRunsForNextOpening() noexcept {
  // Runs hold exactly the file's bytes as of the update counter the cache
  // last saw (every read of runs checks it first, every write of this
  // session drops what it covers). They are kept only while the header on
  // disk still shows that counter, byte for byte the header this manager
  // read or wrote last: another session's write since would have moved it.
  if (!FRuns.Configured() || FRuns.FilledRuns() == 0 || WritePending() || FWriting || FWritingHeld || FEmptied ||
      FUpdateCounterOffset < 0 || IsTemporaryTable() || !FileOnDisk())
    return;
  try {
    if (Table().Temporary() || Table().Encrypted()) return;
    TWYVClosedFileRuns::TKey key;
    // The stamp first: a write after the header's read moves the stamp, so
    // the next opening drops the runs.
    if (!KeptRunsKey(key)) return;
    std::vector<uint8_t> onDisk(key.Header.size());
    if (!FFileStream->FileObject()->ReadHeadBytes(onDisk.data(), 0, int32_t(onDisk.size())) || onDisk != key.Header)
      return;
    uint8_t counter[4];
    std::memcpy(counter, onDisk.data() + FUpdateCounterOffset, 4);
    if (CounterFromBytes(counter) != FUpdateCounter) return;
    TWYVClosedFileRuns::Keep(std::move(key), std::exchange(FRuns, TWYVTableFileRuns()));
  } catch (...) {
    // Not kept: the runs go with the cache.
  }
}

void TWYVTableFileManager::TakeRunsKeptAtClose() noexcept {
  if (!TWYVClosedFileRuns::AnyKept()) return;
  try {
    TWYVClosedFileRuns::TKey key;
    if (!FRuns.Configured() || FWriting || FUpdateCounterOffset < 0 || !FileOnDisk() || Table().Encrypted() ||
        !KeptRunsKey(key)) {
      TWYVClosedFileRuns::Forget(FullFileName());
      return;
    }
    TWYVClosedFileRuns::Take(key, FRuns);
  } catch (...) {
    TWYVClosedFileRuns::Forget(FullFileName());
  }
}

// --- Writing and transactions -------------------------------------------------------

void TWYVTableFileManager::ResetWriteBehavior() {
  FWriteBehavior = FTableManager->ExclusiveLocked() ? wbWhenFull : wbNormal;
}

void TWYVTableFileManager::StartWriting() {
  if (FWriteBehavior == wbNormal) CheckForChanges();
}

void TWYVTableFileManager::StartTransaction() {
  if (FWriteBehavior == wbNever) return;
  if (FWriteBehavior == wbWhenFull)
    WriteHeader(false);
  else
    CheckForChanges();
  FWriteBehavior = wbNever;
}

void TWYVTableFileManager::Commit(bool FlushAfterCommit, bool AdjustBuffersAfterCommit) {
  WriteHeader(FlushAfterCommit);
  if (AdjustBuffersAfterCommit) TrimCache(false);
  ResetWriteBehavior();
}

void TWYVTableFileManager::Rollback() {
  ReadHeader(false);
  ReleaseBuffers(true);
  ResetWriteBehavior();
}

void TWYVTableFileManager::HoldWriting() {
  if (FWritingHeld || IsTemporaryTable() || FFileStream == nullptr) return;
  TWYVFileStreamLock lock(OpenStream());
  FWritingHeld = true;
  try {
    SaveHeaderToStream(false);
    WriteHeaderImage();
  } catch (...) {
    // Whether the flag reached the disk is unknown: the write that follows
    // is refused until a repair.
    FWriting = true;
    throw;
  }
}

void TWYVTableFileManager::ReleaseWritingHold() noexcept {
  if (!FWritingHeld) return;
  FWritingHeld = false;
  FModified = true;
}

void TWYVTableFileManager::Empty() {
  ++FStateSerial;
  const TWYVWriteBehavior behavior = FWriteBehavior;
  ReleaseBuffers(false);
  InitializeHeader();
  FWriteBehavior = behavior;
  FEmptied = true;
  FModified = true;
}

}  // namespace wyv
