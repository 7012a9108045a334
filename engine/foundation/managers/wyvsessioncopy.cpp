// Copies between store files and streams: the session's SaveStoreFileToStream
// and SaveStreamToStoreFile.
#include <algorithm>
#include <cmath>

#include "engine/foundation/wyverror.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/files/wyvguards.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/managers/wyvsessionmgr.h"
#include "engine/foundation/managers/wyvstoremgr.h"

namespace wyv {

namespace {

// Done of Total in percent, rounded to the nearest integer with halves to
// even, kept within 0..100 whatever a store reports.
int32_t PercentOf(int64_t Done, int64_t Total) {
  if (Total <= 0) return 100;
  // The eighths show the ties under the default rounding mode: 1 of 8 is 12.5 and gives 12, 3 of 8
  // is 37.5 and gives 38.
  const long double percent = std::nearbyint((long double)Done / (long double)Total * 100.0L);
  return int32_t(std::clamp<long double>(percent, 0.0L, 100.0L));
}

// Clean-up on a failure path: its own failure must not replace the one that
// is passing.
TWYVStoreManager* CheckedStore(TWYVStoreManager* Store) {
  if (!Store) throw EWYVGeneralException(u"OpenStore returned no store manager");
  return Store;
}

// Swallows whatever Run throws, so the bare throw that follows each call in a catch block still
// passes on the original exception.
template <class Action>
void Quietly(Action&& Run) noexcept {
  try {
    Run();
  } catch (...) {
  }
}

}  // namespace

// The frame both copies share: it opens the store, announces the copy, lends Body a buffer inside
// the progress bracket and reports the outcome. Body returns false when progress asked to stop;
// that ends with the not-completed status but without an exception, so the caller of the copy sees
// a normal return.
void TWYVSessionManager::RunStoreFileCopy(std::u16string_view StoreName, std::u16string_view FileName,
                                          const TWYVStoreCopyBody& Body) {
  TWYVStoreManager* store = CheckedStore(OpenStore(StoreName, ltShared, false));
  const std::u16string notCompleted =
      FormatPlaceholders(SFileNotCompletedStatus, {u"copy", FileName, u"store", StoreName});
  RunThenRelease(
      [&] {
        StatusMessage(FormatPlaceholders(SCopyingFileStatus, {u"Copying", FileName, u"store", StoreName}), false);
        bool cont = true;
        try {
          // Stands before the inner RunThenRelease, so a StartProgress that throws is not paired
          // with EndProgress, yet the not-completed status is still sent.
          StartProgress();
          RunThenRelease(
              [&] {
                TWYVMemoryStream buffer(GetCharacterSet());
                buffer.SetCapacity(CopyBufferSize);
                cont = Body(*store, buffer);
              },
              [&] { EndProgress(); });
        } catch (...) {
          Quietly([&] { StatusMessage(notCompleted, false); });
          throw;
        }
        if (cont) {
          StatusMessage(FormatPlaceholders(SFileCompletedStatus, {FileName, u"store", StoreName, u"copied"}), false);
        } else {
          StatusMessage(notCompleted, false);
        }
      },
      [&] { CloseStore(store); });
}

void TWYVSessionManager::SaveStoreFileToStream(std::u16string_view StoreName, std::u16string_view FileName,
                                               TWYVStream& DestStream) {
  RunStoreFileCopy(StoreName, FileName, [&](TWYVStoreManager& store, TWYVMemoryStream& buffer) {
    bool cont = true;
    // Outside the try: if BeginReadFile throws, no read was begun and CancelReadFile is not
    // called. A size of 0 skips the loop and goes straight to EndReadFile.
    const int64_t fileSize = store.BeginReadFile(FileName);
    try {
      int64_t done = 0;
      while (cont && done < fileSize) {
        buffer.SetSize(0);
        const int32_t n = store.ReadFile(buffer, CopyBufferSize);
        // The count must be bytes the store really put into the buffer.
        if (n <= 0 || n > CopyBufferSize || n > buffer.Size()) RaiseStreamReadError(StoreName, FileName);
        done += n;
        // A stop takes effect only at the loop test, so the chunk already read is still written to
        // DestStream.
        cont = CheckProgressInterval(PercentOf(done, fileSize));
        buffer.Position(0);
        if (DestStream.CopyFrom(buffer, n) != n) RaiseStreamWriteError(StoreName, FileName);
      }
    } catch (...) {
      Quietly([&] { store.CancelReadFile(); });
      throw;
    }
    // A stopped copy also ends here, since only exceptions cancel the read; DestStream keeps the
    // chunks written so far.
    store.EndReadFile();
    return cont;
  });
}

void TWYVSessionManager::SaveStreamToStoreFile(std::u16string_view StoreName, std::u16string_view FileName,
                                               TWYVStream& SourceStream) {
  RunStoreFileCopy(StoreName, FileName, [&](TWYVStoreManager& store, TWYVMemoryStream& buffer) {
    bool cont = true;
    // The copy starts at the source's current position.
    const int64_t total = SourceStream.Size() - SourceStream.Position();
    store.BeginWriteFile(FileName);
    try {
      int64_t done = 0;
      while (cont && done < total) {
        buffer.SetSize(0);
        // Capped at what is left of the total measured at the start. If CopyBufferSize were 100, a
        // total of 250 would go in chunks of 100, 100 and 50, reported as 40, 80 and 100 percent.
        const int64_t want = std::min<int64_t>(CopyBufferSize, total - done);
        const int32_t n = int32_t(buffer.CopyFrom(SourceStream, want));
        // A source that runs dry before the total raises, which cancels the write instead of
        // storing a shortened file.
        if (n <= 0) RaiseStreamReadError(StoreName, FileName);
        done += n;
        cont = CheckProgressInterval(PercentOf(done, total));
        buffer.Position(0);
        if (store.WriteFile(buffer, n) != n) RaiseStreamWriteError(StoreName, FileName);
      }
    } catch (...) {
      Quietly([&] { store.CancelWriteFile(); });
      throw;
    }
    // A stopped copy leaves no partial file under the final name.
    if (cont) {
      store.EndWriteFile();
    } else {
      // Not wrapped in Quietly: no other exception is passing here, so a failing cancel may reach
      // the caller. A stop answered on the last chunk also lands here, although all bytes were
      // handed over.
      store.CancelWriteFile();
    }
    return cont;
  });
}

}  // namespace wyv
