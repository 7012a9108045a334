// The local cursor's stream: SaveToStream writes the cursor's rows in the
// cursor stream form, LoadFromStream reads one and inserts its rows
// (layout and reading rules: engine/local/storage/cursor/wyvcursorstreamformat.h).
//
// A load reads and checks the whole stream before it inserts anything: the
// chunk framing against the data and BytesToLoad, the header, the column
// names, and every row against the types of the columns it names, so a cut
// or damaged stream inserts no row (also inside a transaction, where the
// batch cannot be undone). The rows then go in as one batch through Insert,
// which makes every check of a row change; any failure aborts the batch.
#include <cstring>
#include <memory>
#include <vector>

#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/catalog/schema/wyvcolumns.h"
#include "engine/foundation/managers/wyvenginesettings.h"
#include "engine/foundation/streams/wyvdigest.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/text/wyvcodepageconv.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/values/wyvvalue.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/local/exec/cursor/wyvlocalcursor.h"
#include "engine/local/exec/cursor/wyvlocalcursortexts.h"
#include "engine/local/storage/cursor/wyvcursorrow.h"
#include "engine/local/storage/cursor/wyvcursorstreamformat.h"
#include "engine/local/storage/services/wyvlocalsessionservices.h"
#include "engine/local/storage/table/wyvtablemgr.h"

namespace wyv {

namespace {

// The chunks of a stream as a load may read them: no byte beyond the data
// that remains in the source nor beyond the count the caller asked for.
class TCursorStreamChunks {
 public:
  TCursorStreamChunks(TWYVLocalCursor& Cursor, TWYVStream& Source, int32_t BytesToLoad)
      : FCursor(Cursor), FSource(Source) {
    const int64_t remaining = Source.Size() - Source.Position();
    FAvailable = remaining > 0 ? remaining : 0;
    if (BytesToLoad < 0) Cursor.RaiseStreamError(SStreamTruncated);
    FLimit = BytesToLoad == 0 ? FAvailable : BytesToLoad;
  }

  bool Empty() const noexcept { return FAvailable == 0; }
  bool AtEnd() const noexcept { return FConsumed >= FLimit; }

  // The next chunk's body into Chunk (emptied first), its length and body
  // checked against both bounds before anything is allocated.
  void Next(TWYVMemoryStream& Chunk) {
    Chunk.SetSize(0);
    Chunk.Position(0);
    int32_t length = 0;
    Take(&length, CursorStreamLengthSize);
    if (length < 0 || int64_t(length) > Room()) FCursor.RaiseStreamError(SStreamTruncated);
    if (length == 0) return;
    Chunk.SetSize(length);
    Take(Chunk.Memory(), length);
    Chunk.Position(0);
  }

 private:
  int64_t Room() const noexcept {
    const int64_t byLimit = FLimit - FConsumed;
    const int64_t byData = FAvailable - FConsumed;
    return byLimit < byData ? byLimit : byData;
  }
  void Take(void* Buffer, int32_t Count) {
    if (int64_t(Count) > Room() || FSource.Read(Buffer, Count) != Count) FCursor.RaiseStreamError(SStreamTruncated);
    FConsumed += Count;
  }

  TWYVLocalCursor& FCursor;
  TWYVStream& FSource;
  int64_t FAvailable = 0;
  int64_t FLimit = 0;
  int64_t FConsumed = 0;
};

// One byte that a writer only ever sets to 0 or 1 (a null flag, a Boolean);
// false when the chunk ends or the byte is anything else.
bool ReadFlagByte(TWYVMemoryStream& Chunk, bool& Value) {
  if (Chunk.Available() < 1) return false;
  uint8_t flag = 0;
  Chunk.Read(&flag, 1);
  Value = flag == 1;
  return flag <= 1;
}

// Skips one value of a column of DataType in its stream form; false when the
// chunk ends inside it or a flag byte is neither 0 nor 1.
bool SkipStreamValue(TWYVMemoryStream& Chunk, int32_t DataType) {
  bool isNull = false;
  if (!ReadFlagByte(Chunk, isNull)) return false;
  if (isNull) return true;
  if (DataType == tcBoolean) return ReadFlagByte(Chunk, isNull);
  int64_t width = 0;
  switch (DataType) {
    case tcCharacter:
    case tcBytes:
    case tcLob: {
      if (Chunk.Available() < 4) return false;
      const int32_t count = Chunk.ReadInteger();
      if (count < 0) return false;
      const int64_t unit = DataType == tcCharacter && Chunk.CharacterSet() == csUnicode ? 2 : 1;
      width = int64_t(count) * unit;
      break;
    }
    case tcSmallInt: width = 2; break;
    case tcInteger:
    case tcDate:
    case tcTime:
    case tcYearMonthInterval: width = 4; break;
    case tcBigInt:
    case tcTimestamp:
    case tcDayTimeInterval:
    case tcFloat:
    case tcDecimal: width = 8; break;
    default: width = 0; break;
  }
  if (width > Chunk.Available()) return false;
  Chunk.Position(Chunk.Position() + int32_t(width));
  return true;
}

}  // namespace

// ---- Save ---------------------------------------------------------------------------------------

void TWYVLocalCursor::SaveToStream(TWYVStream& DestinationStream, bool WriteSize) {
  RunOperation(WYV_FC_SAVE_TO_STREAM, [&] {
    TWYVMemoryStream chunk(FCharacterSet);
    chunk.SetCapacity(CursorStreamChunkThreshold);
    int64_t total = 0;
    const auto write = [&](const void* Buffer, int32_t Count) {
      if (Count > 0 && DestinationStream.Write(Buffer, Count) != Count) RaiseStreamError(SStreamNotWritten);
    };
    const auto flush = [&] {
      const int32_t size = chunk.Size();
      write(&size, CursorStreamLengthSize);
      write(chunk.Memory(), size);
      total += int64_t(size) + CursorStreamLengthSize;
      chunk.SetSize(0);
      chunk.Position(0);
    };
    const int64_t prefixAt = DestinationStream.Position();
    if (WriteSize) {
      const int32_t placeholder = 0;
      write(&placeholder, CursorStreamLengthSize);
    }
    StreamSignatureDigest().Save(chunk);
    chunk.WriteCurrency(CursorStreamVersion);
    flush();
    const int32_t columns = FColumns->Count();
    chunk.WriteInteger(columns - 1);
    for (int32_t i = 1; i < columns; ++i) chunk.WriteString(FColumns->GetColumn(i)->GetName());
    flush();
    std::unique_ptr<TWYVCursorRow> row = CreateRow(/*CreateComputedColumns=*/false);
    First();
    while (!EoF()) {
      while (chunk.Size() <= CursorStreamChunkThreshold && !EoF()) {
        GetCurrentRow(*row, /*LockIt=*/false);
        for (int32_t i = 1; i < columns; ++i) row->Values().Items(FColumns->GetColumn(i)->Position())->Save(chunk);
        Next();
      }
      flush();
    }
    if (!WriteSize) return;
    const int64_t end = DestinationStream.Position();
    struct TBackToEnd {
      TWYVStream& Stream;
      int64_t End;
      ~TBackToEnd() {
        try {
          Stream.Seek(End, orBeginning);
        } catch (...) {
          // The prefix's own failure is the one reported.
        }
      }
    } backToEnd{DestinationStream, end};
    DestinationStream.Seek(prefixAt, orBeginning);
    const int32_t size = int32_t(total);
    write(&size, CursorStreamLengthSize);
  });
}

// ---- Load ---------------------------------------------------------------------------------------

void TWYVLocalCursor::LoadFromStream(TWYVStream& SourceStream, int32_t BytesToLoad) {
  try {
    RunOperation(WYV_FC_LOAD_FROM_STREAM, [&] {
      CheckReadOnly();
      TCursorStreamChunks chunks(*this, SourceStream, BytesToLoad);
      TWYVMemoryStream chunk(FCharacterSet);
      // An empty source has no header: its digest is nobody's signature.
      if (chunks.Empty()) RaiseStreamError(SStreamSignatureInvalid);
      chunks.Next(chunk);
      if (chunk.Size() != CursorStreamHeaderSize) RaiseStreamError(SStreamTruncated);
      TWYVDigest digest;
      digest.Load(chunk);
      if (!StreamSignatureValid(digest)) RaiseStreamError(SStreamSignatureInvalid);

      // The columns: each name is one of this cursor's (401 otherwise).
      if (chunks.AtEnd()) RaiseStreamError(SStreamTruncated);
      chunks.Next(chunk);
      if (chunk.Available() < 4) RaiseStreamError(SStreamTruncated);
      const int32_t count = chunk.ReadInteger();
      if (count < 1) RaiseStreamError(SStreamColumnCountInvalid);
      if (count > chunk.Available() / 4) RaiseStreamError(SStreamTruncated);
      std::vector<TWYVColumn*> targets;
      targets.reserve(size_t(count));
      const int32_t unit = FCharacterSet == csUnicode ? 2 : 1;
      for (int32_t i = 0; i < count; ++i) {
        if (chunk.Available() < 4) RaiseStreamError(SStreamTruncated);
        const int32_t length = chunk.ReadInteger();
        if (length < 0 || int64_t(length) * unit > chunk.Available()) RaiseStreamError(SStreamTruncated);
        chunk.Position(chunk.Position() - 4);
        const std::u16string name = chunk.ReadString();
        targets.push_back(static_cast<TWYVColumn*>(FColumns->FindByName(name, /*RaiseException=*/true)));
      }
      if (chunk.Available() != 0) RaiseStreamError(SStreamTruncated);

      // The rows: every chunk used up exactly by whole rows of these types.
      TWYVMemoryStream rows(FCharacterSet);
      while (!chunks.AtEnd()) {
        chunks.Next(chunk);
        if (chunk.Size() == 0) RaiseStreamError(SStreamTruncated);
        while (chunk.Available() > 0)
          for (TWYVColumn* column : targets)
            if (!SkipStreamValue(chunk, column->DataType())) RaiseStreamError(SStreamTruncated);
        rows.Write(chunk.Memory(), chunk.Size());
      }
      rows.Position(0);

      BeginUpdate();
      try {
        std::unique_ptr<TWYVCursorRow> row = CreateRow(/*CreateComputedColumns=*/false);
        while (rows.Available() > 0) {
          row->Initialize();
          for (TWYVColumn* column : targets) row->Values().Items(column->Position())->Load(rows);
          Insert(*row);
        }
        ReloadCurrentRow();
        EndUpdate();
      } catch (...) {
        try {
          AbortUpdate();
        } catch (...) {
          // The load's own failure is the one reported.
        }
        throw;
      }
    });
  } catch (...) {
    try {
      ApplyFilterRow(0);
    } catch (...) {
      // The load's own failure is the one reported.
    }
    throw;
  }
  ApplyFilterRow(0);
}

// ---- Signatures ---------------------------------------------------------------------------------

const TWYVDigest& TWYVLocalCursor::StreamSignatureDigest() {
  if (TWYVLocalSessionServices* session = Session()) return session->GetSessionSettings().SignatureDigest();
  if (!FDefaultDigest) {
    FDefaultDigest = std::make_unique<TWYVDigest>();
    if (FCharacterSet == csUnicode)
      FDefaultDigest->SetAsString(WYV_DEFAULT_SIGNATURE);
    else
      FDefaultDigest->SetAsAnsiString(UnicodeToAnsi(WYV_DEFAULT_SIGNATURE, 0));
  }
  return *FDefaultDigest;
}

bool TWYVLocalCursor::StreamSignatureValid(const TWYVDigest& Digest) {
  if (TWYVLocalSessionServices* session = Session()) return session->GetSessionSettings().ValidateSignature(Digest);
  return Digest.Compare(StreamSignatureDigest());
}

}  // namespace wyv
