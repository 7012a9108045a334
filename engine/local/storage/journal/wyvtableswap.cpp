// The crash-safe swap of a table's files and its intent file (see
// wyvtableswap.h).
#include "engine/local/storage/journal/wyvtableswap.h"

#include <cstring>
#include <exception>
#include <memory>

#include "engine/foundation/wyvallsteps.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/files/wyvfilemgr.h"
#include "engine/foundation/files/wyvguards.h"
#include "engine/foundation/files/wyvfilepath.h"
#include "engine/foundation/streams/wyvfilestream.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/files/wyvlockmgr.h"
#include "engine/foundation/streams/wyvstream.h"
#include "engine/foundation/text/wyvstringslist.h"
#include "engine/foundation/text/wyvutf8.h"

namespace wyv {

namespace {

// Appends Value low byte first, whatever the machine's own byte order: version 1 becomes the bytes
// 01 00 00 00. GetUInt32 is the inverse.
void PutUInt32(std::vector<uint8_t>& Out, uint32_t Value) {
  for (int i = 0; i < 4; ++i) Out.push_back(uint8_t(Value >> (8 * i)));
}

// Data must hold at least four bytes; nothing is checked here, so callers test the size first.
// Each byte is widened to unsigned before its shift, because a byte of 0x80 or more shifted by 24
// would not fit a signed int.
uint32_t GetUInt32(const uint8_t* Data) {
  return uint32_t(Data[0]) | uint32_t(Data[1]) << 8 | uint32_t(Data[2]) << 16 | uint32_t(Data[3]) << 24;
}

// A stored name: UTF-8 of 1 .. Max bytes, a file name only (no folder part,
// no NUL, not "." or "..").
bool ValidName(std::u16string_view Name, size_t MaxBytes) {
  // The two dot names contain no forbidden character, so the loop below would let them through
  // although they name folders.
  if (Name.empty() || Name == u"." || Name == u"..") return false;
  // Both slashes and the colon are refused on every platform, so a stored name joined to the
  // folder cannot lead out of it.
  for (char16_t c : Name)
    if (c == 0 || c == u'/' || c == u'\\' || c == u':') return false;
  // The limit counts encoded bytes, not UTF-16 units: a stem of 200 two-byte letters takes 400
  // bytes and fails the limit of 255.
  return ToUtf8(Name).size() <= MaxBytes;
}

void PutName(std::vector<uint8_t>& Out, const std::string& Bytes) { Out.insert(Out.end(), Bytes.begin(), Bytes.end()); }

}  // namespace

// --- Stored form -----------------------------------------------------------------------

std::vector<uint8_t> EncodeTableSwapIntent(const TWYVTableSwapIntent& Intent) {
  // Checked before any byte is produced. These bounds are also what lets the lengths and the kind
  // count be stored in single bytes below without being cut off.
  if (!ValidName(Intent.TargetStem, WYV_SWAP_MAX_STEM) || !ValidName(Intent.SourceStem, WYV_SWAP_MAX_STEM) ||
      !ValidName(Intent.CopyExtension, WYV_SWAP_MAX_EXTENSION) || Intent.Kinds.empty() ||
      Intent.Kinds.size() > size_t(WYV_SWAP_MAX_KINDS))
    throw EWYVGeneralException(u"The swap of the table files is described outside its bounds");
  const std::string target = ToUtf8(Intent.TargetStem);
  const std::string source = ToUtf8(Intent.SourceStem);
  const std::string copy = ToUtf8(Intent.CopyExtension);
  // The fixed part is built in stored order, and DecodeTableSwapIntent reads it by offset: magic
  // at 0, version at 4, checksum at 8, flags at 12, kind count at 13, three name lengths at 14 to
  // 16. The names start at 17, which is WYV_SWAP_FIXED_SIZE, so a field added here moves all of
  // these.
  std::vector<uint8_t> out(WYV_SWAP_MAGIC, WYV_SWAP_MAGIC + 4);
  PutUInt32(out, uint32_t(WYV_SWAP_VERSION));
  PutUInt32(out, Intent.CheckSum);
  out.push_back(Intent.CatalogChange ? WYV_SWAP_FLAG_CATALOG : 0);
  out.push_back(uint8_t(Intent.Kinds.size()));
  out.push_back(uint8_t(target.size()));
  out.push_back(uint8_t(source.size()));
  out.push_back(uint8_t(copy.size()));
  PutName(out, target);
  PutName(out, source);
  PutName(out, copy);
  for (const TWYVTableSwapKind& kind : Intent.Kinds) {
    if (!ValidName(kind.Extension, WYV_SWAP_MAX_EXTENSION))
      throw EWYVGeneralException(u"The swap of the table files is described outside its bounds");
    const std::string extension = ToUtf8(kind.Extension);
    out.push_back(uint8_t((kind.Replaced ? WYV_SWAP_KIND_REPLACED : 0) | (kind.HadOld ? WYV_SWAP_KIND_HAD_OLD : 0) |
                          (kind.HasNew ? WYV_SWAP_KIND_HAS_NEW : 0) | (kind.KeepCopy ? WYV_SWAP_KIND_KEEP_COPY : 0)));
    out.push_back(uint8_t(extension.size()));
    PutName(out, extension);
  }
  // The CRC is computed before PutUInt32 appends it, so it covers everything up to but not
  // including itself.
  PutUInt32(out, UpdateCRC32(WYV_CRC32_PRESET, out.data(), out.size()));
  return out;
}

bool DecodeTableSwapIntent(const uint8_t* Data, size_t Size, TWYVTableSwapIntent& Intent) {
  // The smallest size let through is 17 + 4 = 21 bytes, which makes the fixed offsets read below
  // valid. The largest intent the fields allow takes 17 + 255 + 255 + 32 + 4 * (2 + 32) + 4 = 699
  // bytes, well under the limit.
  if (Data == nullptr || Size < size_t(WYV_SWAP_FIXED_SIZE) + 4 || Size > size_t(WYV_SWAP_MAX_SIZE)) return false;
  if (std::memcmp(Data, WYV_SWAP_MAGIC, 4) != 0 || GetUInt32(Data + 4) != uint32_t(WYV_SWAP_VERSION)) return false;
  // Everything after this is measured against body, so that no name or kind can run into the CRC
  // bytes.
  const size_t body = Size - 4;
  if (UpdateCRC32(WYV_CRC32_PRESET, Data, body) != GetUInt32(Data + body)) return false;
  const uint8_t flags = Data[12];
  const uint8_t kinds = Data[13];
  // Unknown flag bits are refused rather than ignored, as are those of a kind further down.
  if ((flags & ~WYV_SWAP_FLAG_CATALOG) != 0 || kinds < 1 || kinds > WYV_SWAP_MAX_KINDS) return false;
  size_t at = size_t(WYV_SWAP_FIXED_SIZE);
  // Takes the next Length bytes as a name and moves on. At never passes body, since each advance
  // is checked against the bytes left; that keeps the unsigned subtraction from wrapping round.
  auto name = [&](size_t Length, size_t Max, std::u16string& Out) {
    if (Length < 1 || Length > Max || Length > body - at) return false;
    const std::string_view raw(reinterpret_cast<const char*>(Data + at), Length);
    Out = FromUtf8(raw);
    at += Length;
    // Only well-formed UTF-8: the name must be the bytes that were written.
    return ValidName(Out, Max) && ToUtf8(Out) == raw;
  };
  // Parsed into a local and moved out only at the end, so the caller's Intent is unchanged
  // whenever the answer is false.
  TWYVTableSwapIntent read;
  read.CheckSum = GetUInt32(Data + 8);
  read.CatalogChange = (flags & WYV_SWAP_FLAG_CATALOG) != 0;
  if (!name(Data[14], WYV_SWAP_MAX_STEM, read.TargetStem) || !name(Data[15], WYV_SWAP_MAX_STEM, read.SourceStem) ||
      !name(Data[16], WYV_SWAP_MAX_EXTENSION, read.CopyExtension))
    return false;
  for (uint8_t k = 0; k < kinds; ++k) {
    // Flags and length need two bytes; the extension after them is checked by name().
    if (body - at < 2) return false;
    const uint8_t kindFlags = Data[at];
    const size_t length = Data[at + 1];
    at += 2;
    if ((kindFlags & ~0x0F) != 0) return false;
    TWYVTableSwapKind kind;
    kind.Replaced = (kindFlags & WYV_SWAP_KIND_REPLACED) != 0;
    kind.HadOld = (kindFlags & WYV_SWAP_KIND_HAD_OLD) != 0;
    kind.HasNew = (kindFlags & WYV_SWAP_KIND_HAS_NEW) != 0;
    kind.KeepCopy = (kindFlags & WYV_SWAP_KIND_KEEP_COPY) != 0;
    if (!name(length, WYV_SWAP_MAX_EXTENSION, kind.Extension)) return false;
    read.Kinds.push_back(std::move(kind));
  }
  // The source and the target must differ, or undoing would delete the table.
  if (at != body || read.SourceStem == read.TargetStem) return false;
  Intent = std::move(read);
  return true;
}

std::u16string TableSwapFileName(std::u16string_view CatalogName, int32_t Slot) {
  return std::u16string(CatalogName) + u"-" + IntegerToString(Slot) + WYV_SWAP_EXTENSION;
}

// For the catalog "main", "main-12.WYVSwp" gives 12, while "main-old-3.WYVSwp" gives 0 because
// "old-3" is not all digits. The comparison is case-sensitive.
int32_t TableSwapSlotOfFileName(std::u16string_view Name, std::u16string_view CatalogName) {
  const std::u16string_view ext = WYV_SWAP_EXTENSION;
  // Requires at least one character between the dash and the extension, and keeps the indexing and
  // substr calls below within the name.
  if (Name.size() <= CatalogName.size() + 1 + ext.size()) return 0;
  if (Name.substr(0, CatalogName.size()) != CatalogName || Name[CatalogName.size()] != u'-') return 0;
  if (Name.substr(Name.size() - ext.size()) != ext) return 0;
  const std::u16string_view digits = Name.substr(CatalogName.size() + 1, Name.size() - CatalogName.size() - 1 - ext.size());
  // Five digits give at most 99999, so the sum below cannot overflow.
  if (digits.empty() || digits.size() > 5) return 0;
  int32_t slot = 0;
  for (char16_t c : digits) {
    if (c < u'0' || c > u'9') return 0;
    slot = slot * 10 + int32_t(c - u'0');
  }
  return slot;
}

// --- The swap --------------------------------------------------------------------------

TWYVTableFileSwap::TWYVTableFileSwap(TWYVFileManager& Files, std::u16string_view Folder,
                                     std::u16string_view IntentFileName)
    : FFiles(Files), FFolder(IncludeTrailingBackslash(Folder)), FIntentName(FFolder + std::u16string(IntentFileName)) {}

std::u16string TWYVTableFileSwap::TargetName(const TWYVTableSwapKind& Kind) const {
  return FFolder + FIntent.TargetStem + Kind.Extension;
}

// The copy extension is added after the kind's own: stem "orders", extension ".dat" and copy
// extension ".old" give "orders.dat.old". Kinds therefore never share a copy name unless they
// share an extension.
std::u16string TWYVTableFileSwap::CopyName(const TWYVTableSwapKind& Kind) const {
  return TargetName(Kind) + FIntent.CopyExtension;
}

std::u16string TWYVTableFileSwap::SourceName(const TWYVTableSwapKind& Kind) const {
  return FFolder + FIntent.SourceStem + Kind.Extension;
}

void TWYVTableFileSwap::SyncFolder() { FFiles.FlushDirectory(ExcludeTrailingBackslash(FFolder)); }

// Every rename of the swap goes through here. The sync comes before the next rename, because
// NewFilesPresent, Undo and Complete work out how far a swap got purely from which names exist.
void TWYVTableFileSwap::MoveFile(const std::u16string& From, const std::u16string& To) {
  FFiles.RenameFile(From, To);
  SyncFolder();
}

// HadOld and HasNew are taken from the disk here, whatever the caller put in them. They must be
// recorded before any rename, since afterwards the folder no longer shows what the table had at
// the start.
void TWYVTableFileSwap::Begin(TWYVTableSwapIntent Intent) {
  FIntent = std::move(Intent);
  for (TWYVTableSwapKind& kind : FIntent.Kinds) {
    kind.HadOld = FFiles.FileExists(TargetName(kind));
    kind.HasNew = FFiles.FileExists(SourceName(kind));
    // After this a backup copy of a replaced kind can only be the file the
    // swap moved aside.
    if (kind.Replaced && FFiles.FileExists(CopyName(kind))) FFiles.DeleteFile(CopyName(kind));
  }
  // Encoded after the flags are set, and before the file is created, so that fields out of bounds
  // raise without leaving an intent behind.
  const std::vector<uint8_t> bytes = EncodeTableSwapIntent(FIntent);
  try {
    std::unique_ptr<TWYVFileStream> stream =
        FFiles.CreateFile(FIntentName, /*IsExclusive=*/true, /*IsTemporary=*/false, /*IsHidden=*/false);
    if (stream->Write(bytes.data(), int32_t(bytes.size())) != int32_t(bytes.size()))
      throw EWYVGeneralException(u"The swap of the table files could not be recorded");
    stream->Flush();
    stream->Close();
  } catch (...) {
    // No file has moved: an intent that could not be written whole goes.
    TryQuietly([&] {
      if (FFiles.FileExists(FIntentName)) FFiles.DeleteFile(FIntentName);
    });
    throw;
  }
  // Flush covers the intent's contents; this covers its entry in the folder. Both must be on disk
  // before MoveOldAside renames anything, or a crash could leave moved files with no record of
  // them.
  SyncFolder();
}

// Call after Begin, which has cleared the copy names, and before MoveNewIn, which needs the
// table's names free. Kinds that are not replaced stay where they are.
void TWYVTableFileSwap::MoveOldAside() {
  for (const TWYVTableSwapKind& kind : FIntent.Kinds)
    if (kind.Replaced && FFiles.FileExists(TargetName(kind))) MoveFile(TargetName(kind), CopyName(kind));
}

// A replaced kind without a new file is skipped, so the table ends up without that file.
void TWYVTableFileSwap::MoveNewIn() {
  for (const TWYVTableSwapKind& kind : FIntent.Kinds)
    if (kind.Replaced && FFiles.FileExists(SourceName(kind))) MoveFile(SourceName(kind), TargetName(kind));
}

void TWYVTableFileSwap::Finish() {
  // The deletes are independent steps, so one that fails does not keep the others from being
  // tried. RaiseFirst then leaves before the intent is deleted.
  TWYVAllSteps steps;
  for (const TWYVTableSwapKind& kind : FIntent.Kinds) {
    steps.Run([&] {
      if (FFiles.FileExists(SourceName(kind))) FFiles.DeleteFile(SourceName(kind));
    });
    if (kind.Replaced && !kind.KeepCopy)
      steps.Run([&] {
        if (FFiles.FileExists(CopyName(kind))) FFiles.DeleteFile(CopyName(kind));
      });
  }
  // The intent goes last: until then a crash finishes the swap again.
  steps.RaiseFirst();
  if (FFiles.FileExists(FIntentName)) FFiles.DeleteFile(FIntentName);
  SyncFolder();
}

// Decides in RecoverPending whether a swap can go forward. Only kinds that are replaced and had a
// new file at Begin count. For a kind the table already had, the table's name alone proves
// nothing, since the old file bears it too until it is moved aside; the copy must be there as
// well.
bool TWYVTableFileSwap::NewFilesPresent() {
  for (const TWYVTableSwapKind& kind : FIntent.Kinds) {
    if (!kind.Replaced || !kind.HasNew) continue;
    if (FFiles.FileExists(SourceName(kind))) continue;
    // Moved in: under the table's name, with the replaced file aside.
    const bool movedIn =
        FFiles.FileExists(TargetName(kind)) && (!kind.HadOld || FFiles.FileExists(CopyName(kind)));
    if (!movedIn) return false;
  }
  return true;
}

void TWYVTableFileSwap::Undo() {
  TWYVAllSteps steps;
  for (const TWYVTableSwapKind& kind : FIntent.Kinds) {
    if (!kind.Replaced) continue;
    steps.Run([&] {
      const std::u16string target = TargetName(kind);
      const std::u16string copy = CopyName(kind);
      if (kind.HadOld) {
        // The copy exists only when the swap moved the table's file there.
        if (FFiles.FileExists(copy)) {
          // With the old file aside, whatever bears the table's name came from the new set and
          // must make way for the copy.
          if (FFiles.FileExists(target)) FFiles.DeleteFile(target);
          MoveFile(copy, target);
        }
      } else if (kind.HasNew && !FFiles.FileExists(SourceName(kind)) && FFiles.FileExists(target)) {
        // A file the table did not have, moved in from the new files.
        FFiles.DeleteFile(target);
      }
    });
  }
  // A separate pass after the first: there, a missing source is the sign that a new file was moved
  // in, so deleting sources earlier would falsify that test.
  for (const TWYVTableSwapKind& kind : FIntent.Kinds)
    steps.Run([&] {
      if (FFiles.FileExists(SourceName(kind))) FFiles.DeleteFile(SourceName(kind));
    });
  steps.RaiseFirst();
  if (FFiles.FileExists(FIntentName)) FFiles.DeleteFile(FIntentName);
  SyncFolder();
}

void TWYVTableFileSwap::Complete(const TStampCheckSum& Stamp) {
  for (const TWYVTableSwapKind& kind : FIntent.Kinds) {
    if (!kind.Replaced) continue;
    const std::u16string target = TargetName(kind);
    const std::u16string source = SourceName(kind);
    if (!FFiles.FileExists(source)) continue;  // moved in already
    // The table's name is still taken although the new file waits. The old file goes aside if it
    // has no copy yet; otherwise the name is simply cleared. Example: after a crash between two
    // old files' renames, the first kind has only a copy and goes straight to the last rename,
    // while the second is moved aside first.
    if (FFiles.FileExists(target)) {
      if (kind.HadOld && !FFiles.FileExists(CopyName(kind))) MoveFile(target, CopyName(kind));
      else FFiles.DeleteFile(target);
    }
    MoveFile(source, target);
  }
  // A replaced file the new set does not have leaves the table's name.
  for (const TWYVTableSwapKind& kind : FIntent.Kinds)
    if (kind.Replaced && !kind.HasNew && kind.HadOld && FFiles.FileExists(TargetName(kind)) &&
        !FFiles.FileExists(CopyName(kind)))
      MoveFile(TargetName(kind), CopyName(kind));
  // Stamped once the files bear their final names and while the intent still exists, so an error
  // here leaves the intent in place. An empty Stamp is allowed.
  if (Stamp) Stamp(FIntent);
  Finish();
}

int32_t TWYVTableFileSwap::RecoverPending(TWYVFileManager& Files, std::u16string_view Folder,
                                          std::u16string_view CatalogName, TWYVLockManager& LockManager,
                                          const TCatalogCarries& CatalogCarries, const TStampCheckSum& Stamp) {
  if (Files.VirtualOnly() || LockManager.FileStream() == nullptr) return 0;
  const std::u16string folder = IncludeTrailingBackslash(Folder);
  TWYVStringsList names;
  Files.GetFileNames(folder + std::u16string(CatalogName) + u"-*" + WYV_SWAP_EXTENSION, true, names);
  const int32_t own = LockManager.SessionLockSlot();
  int32_t recovered = 0;
  for (int32_t i = 0; i < names.Count(); ++i) {
    const std::u16string fileName = names.Strings(i);
    // The wildcard also matches names that merely begin alike; those answer 0 and are left alone.
    const int32_t slot = TableSwapSlotOfFileName(fileName, CatalogName);
    if (slot <= 0) continue;
    TWYVFileStream& lockFile = *LockManager.FileStream();
    // A live session holds its byte: its swap is still running.
    const bool other = slot != own;
    // Slots count from 1 and bytes from 0, so slot 3 is byte 2. The byte of this session's own
    // slot is neither taken nor released here.
    if (other && !lockFile.LockRegion(int64_t(slot) - 1, 1, true)) continue;
    auto release = [&] {
      if (other) lockFile.LockRegion(int64_t(slot) - 1, 1, false);
    };
    try {
      const std::u16string full = folder + fileName;
      std::vector<uint8_t> bytes;
      bool read = false;
      if (Files.FileExists(full)) {
        std::unique_ptr<TWYVFileStream> stream =
            Files.OpenFile(full, /*IsExclusive=*/false, /*IsReadOnly=*/true, /*IsHidden=*/false);
        const int64_t size = stream->GetSize();
        // An empty, oversized or short-read file leaves read False and is deleted below as
        // damaged.
        if (size > 0 && size <= WYV_SWAP_MAX_SIZE) {
          bytes.resize(size_t(size));
          read = stream->Read(bytes.data(), int32_t(size)) == int32_t(size);
        }
        stream->Close();
      }
      TWYVTableSwapIntent intent;
      if (read && DecodeTableSwapIntent(bytes.data(), bytes.size(), intent)) {
        TWYVTableFileSwap swap(Files, folder, fileName);
        // Set directly instead of through Begin, which would overwrite HadOld and HasNew with what
        // the folder looks like after the crash.
        swap.FIntent = std::move(intent);
        // With a catalog change, an empty CatalogCarries counts as no, and the swap is undone.
        const bool finish =
            swap.NewFilesPresent() && (!swap.FIntent.CatalogChange || (CatalogCarries && CatalogCarries(swap.FIntent)));
        if (finish) swap.Complete(Stamp);
        else swap.Undo();
        ++recovered;
      } else if (Files.FileExists(full)) {
        Files.DeleteFile(full);
      }
    } catch (...) {
      // The first failure ends the whole recovery, leaving later intents for another call; the
      // slot's byte must be given back first.
      release();
      throw;
    }
    release();
  }
  return recovered;
}

}  // namespace wyv
