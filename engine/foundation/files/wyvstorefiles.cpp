/*
 * Turns the in-memory list of a store's files into a flat stream and back. Saving writes a count
 * and lets each entry write the fields its type calls for; loading reads the same order through a
 * reader that compares each size with what is left before it reads. An entry is loaded into a
 * local object and taken over only when complete, while a list that fails halfway is emptied. The
 * stream has no field tags, so a change to one direction needs the same change in the other.
 */
#include "engine/foundation/files/wyvstorefiles.h"

#include <algorithm>
#include <cstdint>

#include "engine/foundation/wyverror.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/streams/wyvstreamdata.h"

namespace wyv {

namespace {

constexpr std::u16string_view kListWhat = u"store file list";

// Reads checked against what remains in the stream: the list arrives from a
// peer, so a short or lying stream is an error, never a silent default or a
// large allocation.
class TStoreFileReader {
 public:
  explicit TStoreFileReader(TWYVMemoryStream& Stream) : FStream(Stream) {}

  // Runs ahead of the fixed-size reads, so the stream's own readers are not reached with too few
  // bytes. An exact fit passes: 4 bytes left are enough for an integer.
  void Need(int32_t Bytes, std::u16string_view What) {
    if (FStream.Available() < Bytes) {
      RaiseInvalidStreamData(kListWhat, FormatPlaceholders(u"the %s is missing", {What}));
    }
  }
  int32_t Integer(std::u16string_view What) {
    Need(4, What);
    return FStream.ReadInteger();
  }
  int64_t LargeInt(std::u16string_view What) {
    Need(8, What);
    return FStream.ReadLargeInt();
  }
  bool Boolean(std::u16string_view What) {
    Need(1, What);
    return FStream.ReadBoolean();
  }
  // The length is read once to check it, then the stream is set back and ReadString reads length
  // and text together. In a Unicode stream a length of 10 needs 20 bytes after it; with 18 left
  // this raises.
  std::u16string String(std::u16string_view What) {
    const int32_t cs = FStream.CharacterSet();
    if (cs != csAnsi && cs != csUnicode) return std::u16string();  // such a stream carries no text
    const int32_t at = FStream.Position();
    const int32_t length = Integer(What);
    // Widened before doubling: a length of 2,147,483,647 doubled in 32 bits would overflow and
    // could slip under the check.
    const int64_t bytes = int64_t(length) * (cs == csUnicode ? 2 : 1);
    if (length < 0 || bytes > FStream.Available()) {
      RaiseInvalidStreamData(kListWhat, FormatPlaceholders(u"the %s has a length of %s characters",
                                                           {What, IntegerToString(length)}));
    }
    // Back to the length itself, because ReadString expects to start there.
    FStream.Position(at);
    return FStream.ReadString();
  }
  // A count of items of at least MinItemBytes each.
  int32_t Count(std::u16string_view What, int32_t MinItemBytes) {
    // The product bounds the count before a caller reserves room for it: with 100 bytes left and
    // items of at least 4 bytes, 25 passes and 26 raises.
    const int32_t count = Integer(What);
    if (count < 0 || int64_t(count) * MinItemBytes > FStream.Available()) {
      RaiseInvalidStreamData(kListWhat, FormatPlaceholders(u"a %s of %s", {What, IntegerToString(count)}));
    }
    return count;
  }

 private:
  TWYVMemoryStream& FStream;
};

// The least a counted string takes in the stream (its length).
int32_t MinStringBytes(const TWYVMemoryStream& Stream) {
  // Matches the reader's String, which takes no bytes from a stream of another character set.
  const int32_t cs = Stream.CharacterSet();
  return (cs == csAnsi || cs == csUnicode) ? 4 : 0;
}

}  // namespace

// Names below the new count are kept: going from 5 to 3 drops the last two.
void TWYVStoreFile::SetNumTables(int32_t Value) {
  if (Value < 0) Value = 0;
  if (Value != NumTables()) Tables.resize(size_t(Value));
}

// Copied field by field because the copy operator is deleted; a new field has to be added here and
// to the take-over at the end of Load.
void TWYVStoreFile::Assign(const TWYVStoreFile& FromFile) {
  if (&FromFile == this) return;
  FileType = FromFile.FileType;
  Name = FromFile.Name;
  Description = FromFile.Description;
  DatabaseName = FromFile.DatabaseName;
  DatabasePath = FromFile.DatabasePath;
  CreatedOn = FromFile.CreatedOn;
  CreatedBy = FromFile.CreatedBy;
  CompressionLevel = FromFile.CompressionLevel;
  Size = FromFile.Size;
  ModifiedOn = FromFile.ModifiedOn;
  IncludesCatalog = FromFile.IncludesCatalog;
  CatalogVersion = FromFile.CatalogVersion;
  Tables = FromFile.Tables;
}

// The type goes first because Load picks the remaining fields by it. A type without a case gets
// only its type and name, and Load stops at the same point.
void TWYVStoreFile::Save(TWYVMemoryStream& Stream) const {
  Stream.WriteInteger(FileType);
  Stream.WriteString(Name);
  switch (FileType) {
    case sfPlain:
      Stream.WriteLargeInt(CreatedOn);
      Stream.WriteLargeInt(Size);
      Stream.WriteLargeInt(ModifiedOn);
      break;
    case sfBackup:
    case sfUpdate:
      Stream.WriteString(DatabaseName);
      Stream.WriteString(DatabasePath);
      Stream.WriteLargeInt(CreatedOn);
      Stream.WriteString(CreatedBy);
      Stream.WriteInteger(CompressionLevel);
      Stream.WriteLargeInt(Size);
      Stream.WriteLargeInt(ModifiedOn);
      // Load makes the same test on the type it has just read; if the two differed, the fields
      // after this would be read out of step.
      if (FileType == sfBackup) {
        Stream.WriteBoolean(IncludesCatalog);
        Stream.WriteCurrency(CatalogVersion);
      }
      Stream.WriteInteger(NumTables());
      for (const std::u16string& table : Tables) Stream.WriteString(table);
      break;
    default:
      break;
  }
}

// Reads go into a local, so an exception from the reader leaves this object as it was.
void TWYVStoreFile::Load(TWYVMemoryStream& Stream) {
  TStoreFileReader reader(Stream);
  TWYVStoreFile loaded;
  loaded.FileType = reader.Integer(u"file type");
  loaded.Name = reader.String(u"file name");
  switch (loaded.FileType) {
    case sfPlain:
      loaded.CreatedOn = reader.LargeInt(u"creation time");
      loaded.Size = reader.LargeInt(u"file size");
      loaded.ModifiedOn = reader.LargeInt(u"modification time");
      break;
    case sfBackup:
    case sfUpdate: {
      loaded.DatabaseName = reader.String(u"database name");
      loaded.DatabasePath = reader.String(u"database path");
      loaded.CreatedOn = reader.LargeInt(u"creation time");
      loaded.CreatedBy = reader.String(u"creator");
      loaded.CompressionLevel = reader.Integer(u"compression level");
      loaded.Size = reader.LargeInt(u"file size");
      loaded.ModifiedOn = reader.LargeInt(u"modification time");
      if (loaded.FileType == sfBackup) {
        loaded.IncludesCatalog = reader.Boolean(u"catalog flag");
        loaded.CatalogVersion = reader.LargeInt(u"catalog version");
      }
      // Checked before the reserve below, which would otherwise allocate for whatever number the
      // stream holds.
      const int32_t numTables = reader.Count(u"table count", MinStringBytes(Stream));
      loaded.Tables.reserve(size_t(numTables));
      for (int32_t i = 0; i < numTables; ++i) loaded.Tables.push_back(reader.String(u"table name"));
      break;
    }
    default:
      break;
  }
  // From here on nothing reads the stream: only plain values, moves and a clear are left, so the
  // object cannot end up half old and half new.
  FileType = loaded.FileType;
  Name = std::move(loaded.Name);
  // The stream has no description, and the old one belonged to the previous contents.
  Description.clear();
  DatabaseName = std::move(loaded.DatabaseName);
  DatabasePath = std::move(loaded.DatabasePath);
  CreatedOn = loaded.CreatedOn;
  CreatedBy = std::move(loaded.CreatedBy);
  CompressionLevel = loaded.CompressionLevel;
  Size = loaded.Size;
  ModifiedOn = loaded.ModifiedOn;
  IncludesCatalog = loaded.IncludesCatalog;
  CatalogVersion = loaded.CatalogVersion;
  Tables = std::move(loaded.Tables);
}

// The entries are held by pointer, so the reference survives growth of the list, but not Clear,
// Assign or Load, which free the entry.
TWYVStoreFile& TWYVStoreFilesList::StoreFiles(int32_t Index) const {
  if (Index < 0 || Index >= NumStoreFiles()) {
    throw EWYVGeneralException(
        FormatPlaceholders(u"Store file index out of bounds (%s)", {IntegerToString(Index)}));
  }
  return *FStoreFiles[size_t(Index)];
}

void TWYVStoreFilesList::Clear() {
  // The reported capacity starts over as well, so the next Reserve rounds up from its own count.
  FStoreFiles.clear();
  FCapacity = 0;
}

// Rounds up to whole steps of 64: 64 gives 127 / 64 = 1 step, so 64, and 65 gives 128 / 64 = 2
// steps, so 128.
void TWYVStoreFilesList::Reserve(int32_t Count) {
  if (Count <= FCapacity) return;
  const int64_t rounded = (int64_t(Count) + CapacityIncrement - 1) / CapacityIncrement * CapacityIncrement;
  // Rounding a count close to INT32_MAX gives 2,147,483,648, one more than the field can hold.
  FCapacity = int32_t(std::min<int64_t>(rounded, INT32_MAX));
  FStoreFiles.reserve(size_t(FCapacity));
}

void TWYVStoreFilesList::AddStoreFile(std::unique_ptr<TWYVStoreFile> Value) {
  // StoreFiles, Save and Assign follow the entries without a null test, so a null is refused at
  // the door.
  if (!Value) throw EWYVGeneralException(u"A store file list cannot hold an empty entry");
  Reserve(NumStoreFiles() + 1);
  FStoreFiles.push_back(std::move(Value));
}

void TWYVStoreFilesList::Assign(const TWYVStoreFilesList& FromFilesList) {
  // Without this, the Clear below would empty the source before it was copied.
  if (&FromFilesList == this) return;
  Clear();
  Reserve(FromFilesList.NumStoreFiles());
  for (const auto& file : FromFilesList.FStoreFiles) {
    auto copy = std::make_unique<TWYVStoreFile>();
    copy->Assign(*file);
    FStoreFiles.push_back(std::move(copy));
  }
}

void TWYVStoreFilesList::Save(TWYVMemoryStream& Stream) const {
  Stream.WriteInteger(NumStoreFiles());
  for (const auto& file : FStoreFiles) file->Save(Stream);
}

void TWYVStoreFilesList::Load(TWYVMemoryStream& Stream) {
  // Comes before the count is read, so a bad count also leaves an empty list.
  Clear();
  TStoreFileReader reader(Stream);
  // Each file takes at least its type and its name's length.
  const int32_t count = reader.Count(u"file count", 4 + MinStringBytes(Stream));
  try {
    Reserve(count);
    for (int32_t i = 0; i < count; ++i) {
      auto file = std::make_unique<TWYVStoreFile>();
      file->Load(Stream);
      // Appended only once it has loaded completely.
      FStoreFiles.push_back(std::move(file));
    }
  } catch (...) {
    // Entries already read are dropped too, so a caller never sees the first part of a broken
    // list.
    Clear();
    throw;
  }
}

}  // namespace wyv
