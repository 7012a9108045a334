// Maintenance of a table file: renaming, backup copies, dropping, the
// file's chunks in a database backup and their restore, and verification of
// the header against the file.
#include <algorithm>
#include <cmath>

#include "engine/foundation/streams/wyvcompressmgr.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/files/wyvfilemgr.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/files/wyvguards.h"
#include "engine/local/storage/tablefiles/wyvtablefilechunks.h"
#include "engine/local/storage/tablefiles/wyvtablefilemgr.h"

namespace wyv {

namespace {

// Trunc(Current / Total x 100), kept inside 0..100 (an empty total is done).
int32_t ProgressPercent(int64_t Current, int64_t Total) {
  if (Total <= 0) return 100;
  // Truncated rather than rounded, so 100 shows only once the total is reached: 199 of 200 bytes
  // gives 99.
  const double percent = std::trunc(double(Current) / double(Total) * 100.0);
  // Current can run past Total, for instance 150 of 100, which is held at 100.
  return int32_t(std::clamp(percent, 0.0, 100.0));
}

// Copies the whole of Source into Target from offset 0, in 65,536-byte
// rounds, both streams locked by the caller. False when a read or write
// falls short.
bool CopyWholeFile(TWYVFileStream& Source, TWYVFileStream& Target) {
  TWYVMemoryStream chunk(csAnsi);
  chunk.SetSize(WYV_TFC_MAX_CHUNK);
  // The size is taken once, so the loop copies the length the source had at the start.
  const int64_t size = Source.GetSize();
  int64_t position = 0;
  while (position < size) {
    // The last round takes what is left: a file of 150,000 bytes goes in rounds of 65,536, 65,536
    // and 18,928.
    const int32_t want = int32_t(std::min<int64_t>(WYV_TFC_MAX_CHUNK, size - position));
    Source.Seek(position, orBeginning);
    if (Source.Read(chunk.Memory(), want) != want) return false;
    // The target is overwritten in place and not shortened here, so a target that may be longer
    // than the source has to be emptied by the caller first.
    Target.Seek(position, orBeginning);
    if (Target.Write(chunk.Memory(), want) != want) return false;
    position += want;
  }
  return true;
}

}  // namespace

// --- Renaming, copies, dropping ---------------------------------------------------------

void TWYVTableFileManager::Rename(std::u16string_view NewName) {
  InitializeHeader();
  TWYVFileManager& files = FTableManager->FileManager();
  const std::u16string fullName = FullFileName();
  const std::u16string newName = Path() + std::u16string(NewName) + FFileExtension;
  // Both names change meaning: the old one stops naming this file and the new one starts to, so
  // both are forgotten before the file moves.
  TWYVClosedFileRuns::Forget(fullName);
  TWYVClosedFileRuns::Forget(newName);
  // A table file that does not exist is passed over without an error.
  if (files.FileExists(fullName)) files.RenameFile(fullName, newName);
}

// With UseRename the file itself becomes the copy, so nothing is left under its own name
// afterwards. Without it the contents are copied through the open stream and the table file stays
// where it is.
void TWYVTableFileManager::CreateBackupCopy(bool UseRename) {
  TWYVFileManager& files = FTableManager->FileManager();
  if (UseRename) {
    InitializeHeader();
    const std::u16string copyName = FullBackupCopyFileName();
    // An earlier copy is removed first, which leaves the name free for the rename.
    if (files.FileExists(copyName)) files.DeleteFile(copyName);
    const std::u16string fullName = FullFileName();
    TWYVClosedFileRuns::Forget(fullName);
    if (files.FileExists(fullName)) files.RenameFile(fullName, copyName);
    return;
  }
  TWYVFileStream& stream = OpenStream();
  std::unique_ptr<TWYVFileStream> copy =
      files.CreateFile(FullBackupCopyFileName(), /*IsExclusive=*/true, /*IsTemporary=*/false, /*IsHidden=*/false);
  {
    // CopyWholeFile expects both streams locked. The other file is locked first and the table file
    // second, the same order as in RestoreBackupCopy, Backup and Restore; keep it, so that two
    // callers cannot each hold the stream the other waits for. The block ends both locks before
    // the copy is closed.
    TWYVFileStreamLock lockCopy(*copy);
    TWYVFileStreamLock lockFile(stream);
    if (!CopyWholeFile(stream, *copy)) RaiseCorruptError(SErrorFlushingHeader);
    copy->Flush();
  }
  copy->Close();
}

// The reverse of CreateBackupCopy. By rename the copy is used up, since it takes the table file's
// name; by copying it stays on disk until DropBackupCopy removes it.
void TWYVTableFileManager::RestoreBackupCopy(bool UseRename) {
  TWYVFileManager& files = FTableManager->FileManager();
  if (UseRename) {
    InitializeHeader();
    TWYVClosedFileRuns::Forget(FullFileName());
    const std::u16string fullName = FullFileName();
    const std::u16string copyName = FullBackupCopyFileName();
    if (files.FileExists(fullName)) files.DeleteFile(fullName);
    if (files.FileExists(copyName)) files.RenameFile(copyName, fullName);
    return;
  }
  TWYVClosedFileRuns::Forget(FullFileName());
  const std::u16string copyName = FullBackupCopyFileName();
  // Without a copy there is nothing to restore, and the return comes before the cache is released
  // or the file is emptied.
  if (!files.FileExists(copyName)) return;
  TWYVFileStream& stream = OpenStream();
  std::unique_ptr<TWYVFileStream> copy =
      files.OpenFile(copyName, /*IsExclusive=*/true, /*IsReadOnly=*/false, /*IsHidden=*/false);
  // The cache and the pending header belong to the file being replaced.
  ReleaseBuffers(false);
  // Left set, this flag would still mark the old header as changed after the restored file has
  // replaced it.
  FModified = false;
  FEmptied = false;
  {
    TWYVFileStreamLock lockCopy(*copy);
    TWYVFileStreamLock lockFile(stream);
    // CopyWholeFile does not shorten its target: if the file had ten buffers and the copy has
    // seven, the last three would remain behind the restored ones.
    stream.SetSize(0);
    if (!CopyWholeFile(*copy, stream)) RaiseCorruptError(SErrorFlushingHeader);
    stream.Flush();
  }
  copy->Close();
}

void TWYVTableFileManager::DropBackupCopy() {
  InitializeHeader();
  TWYVFileManager& files = FTableManager->FileManager();
  const std::u16string copyName = FullBackupCopyFileName();
  // A copy that is already gone is no error, so dropping twice does no harm.
  if (files.FileExists(copyName)) files.DeleteFile(copyName);
}

void TWYVTableFileManager::Drop() {
  InitializeHeader();
  TWYVFileManager& files = FTableManager->FileManager();
  const std::u16string fullName = FullFileName();
  TWYVClosedFileRuns::Forget(fullName);
  if (files.FileExists(fullName)) files.DeleteFile(fullName);
}

// --- Backup and restore ----------------------------------------------------------------------

std::u16string TWYVTableFileManager::ErrorFileName() { return FullFileName(); }

// The raisers pass the text to the overridable ones; should one of those
// return, the owner's error is raised after all.
void TWYVTableFileManager::RaiseBackupFileReadError() {
  const std::u16string msg = FormatPlaceholders(SBackupFileRead, {ErrorFileName()});
  RaiseBackupError(msg);
  RaiseError(WYV_ERR_BACKUP, SBackupError, {Table().TypeName(), Table().Name(), msg});
}

void TWYVTableFileManager::RaiseBackupWriteError() {
  const std::u16string msg = FormatPlaceholders(SBackupWrite, {ErrorFileName()});
  RaiseBackupError(msg);
  RaiseError(WYV_ERR_BACKUP, SBackupError, {Table().TypeName(), Table().Name(), msg});
}

// The table manager gets the first chance to raise. The error raised after it carries
// WYV_ERR_BACKUP, the code by which Backup knows an error that is already worded and passes it on
// unchanged.
void TWYVTableFileManager::RaiseBackupError(std::u16string_view Msg) {
  FTableManager->RaiseBackupError(Msg);
  RaiseError(WYV_ERR_BACKUP, SBackupError, {Table().TypeName(), Table().Name(), Msg});
}

// Restore uses this for a source that ends early, for a length out of range and for a chunk that
// does not decompress.
void TWYVTableFileManager::RaiseRestoreReadError() {
  const std::u16string msg = FormatPlaceholders(SRestoreRead, {ErrorFileName()});
  RaiseRestoreError(msg);
  RaiseError(WYV_ERR_RESTORE, SRestoreError, {Table().TypeName(), Table().Name(), msg});
}

void TWYVTableFileManager::RaiseRestoreWriteError() {
  const std::u16string msg = FormatPlaceholders(SRestoreWrite, {ErrorFileName()});
  RaiseRestoreError(msg);
  RaiseError(WYV_ERR_RESTORE, SRestoreError, {Table().TypeName(), Table().Name(), msg});
}

// Works as RaiseBackupError does, with WYV_ERR_RESTORE as the code that Restore lets through
// unwrapped.
void TWYVTableFileManager::RaiseRestoreError(std::u16string_view Msg) {
  FTableManager->RaiseRestoreError(Msg);
  RaiseError(WYV_ERR_RESTORE, SRestoreError, {Table().TypeName(), Table().Name(), Msg});
}

// CurrentSize is a running total that the caller hands in and gets back increased, so progress can
// span several files. The result is false when the progress check asked to stop. An uncompressed
// file of 150,000 bytes becomes three chunks and the terminator, 150,016 bytes in the target.
bool TWYVTableFileManager::Backup(TWYVFileStream& TargetFileStream, int64_t TotalBackupSize, int64_t& CurrentSize,
                                  int32_t BackupCompression, bool WriteEmpty) {
  bool result = true;
  try {
    TWYVFileStream& stream = OpenStream();
    TWYVFileStreamLock lockTarget(TargetFileStream);
    TWYVFileStreamLock lockFile(stream);
    // Writing goes on from where the target stands, so this file's chunks follow whatever was
    // written before them.
    TargetFileStream.Seek(TargetFileStream.GetPosition(), orBeginning);
    auto writeChunk = [&](const void* Data, int32_t Length) {
      const int32_t length = Length;
      if (TargetFileStream.Write(&length, WYV_TFC_LENGTH_SIZE) != WYV_TFC_LENGTH_SIZE) RaiseBackupWriteError();
      // A Length of 0 writes the length field alone, which is the terminator; Data may then be
      // null.
      if (Length > 0 && TargetFileStream.Write(Data, Length) != Length) RaiseBackupWriteError();
    };
    if (!WriteEmpty) {
      TWYVMemoryStream chunk(FCharacterSet);
      TWYVMemoryStream packed(FCharacterSet);
      TWYVCompressionManager& compression = FTableManager->CompressionManager();
      const int64_t size = stream.GetSize();
      int64_t position = 0;
      while (position < size) {
        const int32_t want = int32_t(std::min<int64_t>(WYV_TFC_MAX_CHUNK, size - position));
        chunk.SetSize(want);
        stream.Seek(position, orBeginning);
        const int32_t got = stream.Read(chunk.Memory(), want);
        // A read of nothing has to end the loop with an error, because position would no longer
        // advance.
        if (got <= 0) RaiseBackupFileReadError();
        // A read may return less than asked. The chunk is cut to what came, and the next round
        // starts right behind it.
        chunk.SetSize(got);
        if (BackupCompression <= 0) {
          writeChunk(chunk.Memory(), got);
        } else {
          // The compression manager belongs to the table manager and not to this call, so its
          // level is remembered and put back after the chunk.
          const int32_t level = compression.CompressionLevel();
          RunThenRelease(
              [&] {
                // Levels above 9 are taken as 9; those of 0 and below went the plain way above.
                compression.SetCompressionLevel(std::min(BackupCompression, 9));
                chunk.Position(0);
                // The stream is reused from chunk to chunk and has to start empty, or a longer
                // earlier chunk would leave its tail behind a shorter one.
                packed.SetSize(0);
                packed.Position(0);
                compression.Compress(chunk, packed);
              },
              [&] { compression.SetCompressionLevel(level); });
          writeChunk(packed.Memory(), packed.Size());
        }
        position += got;
        // Counts bytes of the file, not the packed bytes written, so TotalBackupSize has to be a
        // total of uncompressed sizes for the percentage to fit.
        CurrentSize += got;
        if (!FTableManager->CheckProgressInterval(ProgressPercent(CurrentSize, TotalBackupSize))) {
          result = false;
          break;
        }
      }
    }
    // Written after a stop as well, so the chunk stream is closed either way and only the result
    // tells that the file was cut short.
    writeChunk(nullptr, 0);
  } catch (const EWYVException& e) {
    if (e.ErrorCode() == WYV_ERR_BACKUP) throw;
    // Other errors, such as one from opening the file, are wrapped here with the file name and
    // their own text, so they reach the caller as backup errors.
    RaiseBackupError(FormatPlaceholders(SBackupUnknown, {ErrorFileName(), e.ErrorMsg()}));
  } catch (const EWYVBaseException& e) {
    RaiseBackupError(FormatPlaceholders(SBackupUnknown, {ErrorFileName(), e.Message()}));
  }
  return result;
}

// BackupCompression has to agree with the way the backup was made, since the chunks carry no mark
// of being compressed. A false result means the progress check stopped the work: the table file
// then holds only the chunks restored so far, and the source stands short of the terminator.
bool TWYVTableFileManager::Restore(TWYVFileStream& SourceFileStream, int64_t TotalBackupSize, int64_t& CurrentSize,
                                   int32_t BackupCompression) {
  bool result = true;
  try {
    TWYVFileStream& stream = OpenStream();
    // The cache and the header in memory belong to the file being replaced.
    ReleaseBuffers(false);
    FModified = false;
    FEmptied = false;
    TWYVFileStreamLock lockSource(SourceFileStream);
    TWYVFileStreamLock lockFile(stream);
    SourceFileStream.Seek(SourceFileStream.GetPosition(), orBeginning);
    // The old contents go first; otherwise a shorter backup would leave old buffers at the end of
    // the file.
    stream.SetSize(0);
    TWYVMemoryStream packed(FCharacterSet);
    TWYVMemoryStream chunk(FCharacterSet);
    TWYVCompressionManager& compression = FTableManager->CompressionManager();
    const bool compressed = BackupCompression > 0;
    const int32_t maxLength = compressed ? WYV_TFC_MAX_COMPRESSED_CHUNK : WYV_TFC_MAX_CHUNK;
    int64_t position = 0;
    for (;;) {
      // A backup ends each file with a 0 length: running out before it is
      // a damaged backup, never a complete file.
      int32_t length = 0;
      if (SourceFileStream.Read(&length, WYV_TFC_LENGTH_SIZE) != WYV_TFC_LENGTH_SIZE) RaiseRestoreReadError();
      // The source now stands just behind this file's terminator, where the next file's chunks can
      // begin.
      if (length == 0) break;
      // Checked before the buffer is sized, so a damaged length cannot ask for up to 2 GB. A plain
      // length of 65,537 is refused, while a compressed one may go up to 66,560.
      if (length < 0 || length > maxLength) RaiseRestoreReadError();
      packed.SetSize(length);
      if (SourceFileStream.Read(packed.Memory(), length) != length) RaiseRestoreReadError();
      const uint8_t* data = packed.Memory();
      int32_t count = length;
      if (compressed) {
        // The limit is the shared compression manager's, so it is lowered to one chunk only for
        // this call and then put back.
        const int64_t bound = compression.MaxDecompressedSize();
        try {
          RunThenRelease(
              [&] {
                compression.SetMaxDecompressedSize(WYV_TFC_MAX_CHUNK);
                packed.Position(0);
                chunk.SetSize(0);
                chunk.Position(0);
                compression.Decompress(packed, chunk);
              },
              [&] { compression.SetMaxDecompressedSize(bound); });
        } catch (const EWYVException&) {
          // Raised as a restore error, so the handler below passes it on as it is instead of
          // wrapping it again.
          RaiseRestoreReadError();
        }
        data = chunk.Memory();
        count = chunk.Size();
      }
      stream.Seek(position, orBeginning);
      // A compressed chunk may inflate to nothing; then there is nothing to write and position
      // stays.
      if (count > 0 && stream.Write(data, count) != count) RaiseRestoreWriteError();
      position += count;
      CurrentSize += count;
      if (!FTableManager->CheckProgressInterval(ProgressPercent(CurrentSize, TotalBackupSize))) {
        result = false;
        break;
      }
    }
  } catch (const EWYVException& e) {
    if (e.ErrorCode() == WYV_ERR_RESTORE) throw;
    RaiseRestoreError(FormatPlaceholders(SBackupUnknown, {ErrorFileName(), e.ErrorMsg()}));
  } catch (const EWYVBaseException& e) {
    RaiseRestoreError(FormatPlaceholders(SBackupUnknown, {ErrorFileName(), e.Message()}));
  }
  return result;
}

// --- Verification --------------------------------------------------------------------------------

void TWYVTableFileManager::RaiseVerifyError(std::u16string_view Msg, const TWYVVerifyItem* Item, bool Repaired) {
  // Despite its name this only logs the finding and returns, so verification goes on to its next
  // check. Item, when given, adds the type and name of the part concerned.
  TWYVTableFileTable& t = Table();
  const std::u16string fixed = Repaired ? SFixed : SNotFixed;
  std::u16string text;
  if (Item == nullptr)
    text = FormatPlaceholders(SVerifyError, {t.Name(), t.TypeName(), FullFileName(), std::u16string(Msg), fixed});
  else
    text = FormatPlaceholders(SVerifyItemError, {Item->TypeName, Item->Name, t.Name(), t.TypeName(), FullFileName(),
                                                 std::u16string(Msg), fixed});
  FTableManager->LogMessage(text);
}

// Repairs to header fields are made in memory and marked through FModified, while cuts to the
// file's length take effect at once. The order matters: the buffer count is settled first, because
// the free list is judged against it.
bool TWYVTableFileManager::VerifyStructure(bool& FoundErrors, bool Repair) {
  TWYVFileStream& stream = OpenStream();
  TWYVFileStreamLock lock(stream);
  const std::u16string name = BufferName();
  auto finding = [&](std::u16string_view Msg) {
    FoundErrors = true;
    RaiseVerifyError(Msg, nullptr, Repair);
    if (Repair) FModified = true;
  };
  if (FWriting) {
    finding(SWriteInterrupted);
    if (Repair) FWriting = false;
  }
  const int64_t size = stream.GetSize();
  const int32_t headerArea = AvailableHeaderSize();
  const int32_t bufferSize = BufferSize();
  // No room for even part of a buffer: the highest number plus 1 must then be 1, and the free list
  // must be empty.
  if (size <= headerArea) {
    if (FNextNumber != 1) {
      finding(FormatPlaceholders(SInvalidTotalCount, {name, LargeIntToString(int64_t(FNextNumber) - 1)}));
      if (Repair) FNextNumber = 1;
    }
    if (FNextFreeNumber != 0) {
      finding(FormatPlaceholders(SInvalidFreeListPointer, {name, IntegerToString(FNextFreeNumber)}));
      if (Repair) FNextFreeNumber = 0;
    }
    FVerifiedLastNumber = 0;
    return true;
  }
  const int64_t whole = (size - headerArea) / bufferSize;
  // Capped one below the largest Int32, so that count + 1 below cannot overflow.
  int32_t count = int32_t(std::min<int64_t>(whole, INT32_MAX - 1));
  if ((size - headerArea) % bufferSize != 0) {
    finding(FormatPlaceholders(SInvalidBoundary, {name}));
    // Cuts the partial buffer at the end. With a header area of 1,024 and buffers of 512, a file
    // of 2,660 bytes has three whole buffers and 100 bytes over, and is cut to 2,560.
    if (Repair) stream.SetSize(int64_t(headerArea) + int64_t(count) * bufferSize);
  }
  if (count + 1 != FNextNumber) {
    finding(FormatPlaceholders(SInvalidTotalCount, {name, LargeIntToString(int64_t(FNextNumber) - 1)}));
    // Every write puts the header with its new count before the buffers,
    // so buffers past the header's count were never written by a write:
    // they are cut, not taken in. A file shorter than its header lost the
    // end of a write, and the count follows the file.
    if (Repair) {
      // For example, FNextNumber 4 with five buffers in the file: count becomes 3 and the file
      // loses buffers 4 and 5.
      if (FNextNumber >= 1 && FNextNumber - 1 < count) {
        count = FNextNumber - 1;
        stream.SetSize(int64_t(headerArea) + int64_t(count) * bufferSize);
      } else {
        // For example, FNextNumber 9 with five whole buffers becomes 6. A value below 1 also ends
        // here, as it says nothing usable about the file.
        FNextNumber = count + 1;
      }
    }
  }
  // Valid heads are 0 for an empty list or a buffer number in use. A head of 7 that was valid
  // under FNextNumber 9 is caught here once the count has fallen to 6.
  if (FNextFreeNumber < 0 || FNextFreeNumber >= FNextNumber) {
    finding(FormatPlaceholders(SInvalidFreeListPointer, {name, IntegerToString(FNextFreeNumber)}));
    if (Repair) FNextFreeNumber = 0;
  }
  // Later content checks read only buffers that are wholly in the file.
  FVerifiedLastNumber = int32_t(std::max<int64_t>(0, std::min<int64_t>(count, int64_t(FNextNumber) - 1)));
  return true;
}

// At this level there are no contents to check, so the step succeeds and leaves both arguments
// alone.
bool TWYVTableFileManager::VerifyContents(bool& /*FoundErrors*/, bool /*Repair*/) { return true; }

// The result tells whether the checks ran through, not whether the file was sound; that is what
// FoundErrors reports. Contents are checked only after the structure step succeeds, since they
// rely on the last buffer number it settles.
bool TWYVTableFileManager::Verify(bool& FoundErrors, bool RepairErrors) {
  // Findings are gathered apart and then merged, so a true value the caller passed in from an
  // earlier file is kept.
  bool found = false;
  const bool structure = VerifyStructure(found, RepairErrors);
  FoundErrors = FoundErrors || found;
  if (!structure) return false;
  found = false;
  const bool contents = VerifyContents(found, RepairErrors);
  FoundErrors = FoundErrors || found;
  return contents;
}

}  // namespace wyv
