// The swap of a table's files for new ones (ALTER TABLE rebuilds, OPTIMIZE
// TABLE, RESTORE), made safe against a crash by a small intent file of our
// own in the database folder: "<CatalogName>-<slot>.WYVSwp", one per
// session slot, written and synced before the first rename and deleted
// (folder synced) once the catalog that goes with the new files is stored.
//
// The swap moves, for each kind of file (rows, index, BLOB, published
// updates) that it replaces, the table's file to its backup copy (the name
// + CopyExtension) and then the new file (the work copy's name) to the
// table's name; the folder is synced after every rename, so the order of
// the renames is the order a crash finds them in.
//
// A database's next Open (after its journals were replayed) finishes or
// undoes every swap left by a session that is gone (RecoverPending): it
// finishes one whose new files are all there (under either name) and,
// when the catalog changes with the swap, whose checksum the stored catalog
// carries; otherwise it puts the backup copies back and deletes the new
// files. Either way the table has a whole set of files afterwards.
//
// Stored form of the intent, little-endian:
//
//   offset  width  field
//   ------  -----  -------------------------------------------------------
//        0      4  Magic          "WSWP"
//        4      4  Version        Int32, 1
//        8      4  CheckSum       UInt32, checksum of the definition the new files belong to
//       12      1  Flags          bit 0: the catalog changes with the swap
//       13      1  KindCount      1 .. 4
//       14      1  TargetLength   bytes of the table's file stem, 1 .. 255
//       15      1  SourceLength   bytes of the new files' stem, 1 .. 255
//       16      1  CopyLength     bytes of the copy extension, 1 .. 32
//       17      -  Target stem, source stem, copy extension (UTF-8)
//                  then KindCount times: Flags (1 byte: bit 0 replaced,
//                  bit 1 the table had the file, bit 2 the new file
//                  exists, bit 3 its backup copy is kept), ExtensionLength
//                  (1 byte, 1 .. 32), the extension (UTF-8)
//   end - 4     4  CRC32 of every byte before it (UpdateCRC32 from the preset)
//
// An intent that is torn, too long, or names a path instead of a file is
// dropped: it was written whole and synced before the first rename, so a
// damaged one means no file was moved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace wyv {

class TWYVFileManager;
class TWYVLockManager;

inline constexpr char16_t WYV_SWAP_EXTENSION[] = u".WYVSwp";
inline constexpr char WYV_SWAP_MAGIC[4] = {'W', 'S', 'W', 'P'};
inline constexpr int32_t WYV_SWAP_VERSION = 1;
inline constexpr int32_t WYV_SWAP_FIXED_SIZE = 17;
inline constexpr int32_t WYV_SWAP_MAX_KINDS = 4;
inline constexpr int32_t WYV_SWAP_MAX_STEM = 255;
inline constexpr int32_t WYV_SWAP_MAX_EXTENSION = 32;
// Larger than any intent the fields allow; a longer file is refused unread.
inline constexpr int32_t WYV_SWAP_MAX_SIZE = 1024;
inline constexpr uint8_t WYV_SWAP_FLAG_CATALOG = 0x01;
inline constexpr uint8_t WYV_SWAP_KIND_REPLACED = 0x01;
inline constexpr uint8_t WYV_SWAP_KIND_HAD_OLD = 0x02;
inline constexpr uint8_t WYV_SWAP_KIND_HAS_NEW = 0x04;
inline constexpr uint8_t WYV_SWAP_KIND_KEEP_COPY = 0x08;

// One kind of table file in a swap.
struct TWYVTableSwapKind {
  std::u16string Extension;
  bool Replaced = false;   // the new file takes the table file's place
  bool HadOld = false;     // the table had this file when the swap began
  bool HasNew = false;     // the new file existed when the swap began
  bool KeepCopy = false;   // the replaced file stays as its backup copy
};

struct TWYVTableSwapIntent {
  uint32_t CheckSum = 0;
  bool CatalogChange = false;
  std::u16string TargetStem;
  std::u16string SourceStem;
  std::u16string CopyExtension;
  std::vector<TWYVTableSwapKind> Kinds;
};

// The stored form above. EncodeTableSwapIntent raises EWYVGeneralException
// for fields outside their bounds; DecodeTableSwapIntent answers false for
// any input that is not a whole, valid intent (never reads past Size).
std::vector<uint8_t> EncodeTableSwapIntent(const TWYVTableSwapIntent& Intent);
bool DecodeTableSwapIntent(const uint8_t* Data, size_t Size, TWYVTableSwapIntent& Intent);

// "<CatalogName>-<Slot>.WYVSwp"; the slot of such a name (0 when it is not one).
std::u16string TableSwapFileName(std::u16string_view CatalogName, int32_t Slot);
int32_t TableSwapSlotOfFileName(std::u16string_view Name, std::u16string_view CatalogName);

class TWYVTableFileSwap {
 public:
  // Folder: the database folder (with or without a trailing delimiter),
  // where the table's files, the new files and the intent live. Files is
  // not owned.
  TWYVTableFileSwap(TWYVFileManager& Files, std::u16string_view Folder, std::u16string_view IntentFileName);

  // Records which files exist, deletes stale backup copies of the replaced
  // kinds, then writes and syncs the intent (and the folder). Before this
  // returns no table file has moved.
  void Begin(TWYVTableSwapIntent Intent);
  // Each replaced file the table had becomes its backup copy.
  void MoveOldAside();
  // Each replaced kind's new file takes the table file's name.
  void MoveNewIn();
  // New files that replaced nothing are deleted, so are the backup copies
  // not kept, and the intent last (folder synced).
  void Finish();
  // The replaced files are put back from their backup copies, every new
  // file is deleted, and the intent last. Each step is tried; the first
  // failure is raised afterwards.
  void Undo();
  const TWYVTableSwapIntent& Intent() const noexcept { return FIntent; }
  // Whether every new file the swap brings is there, under either name.
  bool NewFilesPresent();

  // Per intent: whether the stored catalog carries the checksum for the
  // table (only asked when the catalog changes with the swap), and the
  // checksum stamped into the finished table's files.
  using TCatalogCarries = std::function<bool(const TWYVTableSwapIntent&)>;
  using TStampCheckSum = std::function<void(const TWYVTableSwapIntent&)>;
  // Finishes or undoes every intent in Folder left by this slot or by a
  // slot whose session is gone (its byte in the lock file can be taken
  // here; it is held during the recovery). A damaged intent is deleted.
  // Answers the number of swaps finished or undone. Nothing for a file
  // manager without a disk or a lock manager without a file.
  static int32_t RecoverPending(TWYVFileManager& Files, std::u16string_view Folder, std::u16string_view CatalogName,
                                TWYVLockManager& LockManager, const TCatalogCarries& CatalogCarries,
                                const TStampCheckSum& Stamp);

 private:
  std::u16string TargetName(const TWYVTableSwapKind& Kind) const;
  std::u16string CopyName(const TWYVTableSwapKind& Kind) const;
  std::u16string SourceName(const TWYVTableSwapKind& Kind) const;
  void MoveFile(const std::u16string& From, const std::u16string& To);
  void SyncFolder();
  // Finishes a swap that a crash interrupted: the remaining renames, then
  // Stamp, then Finish.
  void Complete(const TStampCheckSum& Stamp);

  TWYVFileManager& FFiles;
  std::u16string FFolder;
  std::u16string FIntentName;
  TWYVTableSwapIntent FIntent;
};

}  // namespace wyv
