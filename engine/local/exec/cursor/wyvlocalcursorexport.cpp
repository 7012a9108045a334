// The local cursor's text export (see wyvlocalcursor.h), and what import and
// export share (wyvlocalcursortext.h).
#include <cstring>
#include <string>
#include <vector>

#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/catalog/schema/wyvcolumns.h"
#include "engine/foundation/managers/wyvsessionmgr.h"
#include "engine/foundation/streams/wyvstream.h"
#include "engine/foundation/text/wyvcodepageconv.h"
#include "engine/foundation/text/wyvstring.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/values/wyvvalue.h"
#include "engine/local/exec/cursor/wyvlocalcursor.h"
#include "engine/local/exec/cursor/wyvlocalcursortext.h"
#include "engine/local/exec/cursor/wyvlocalcursortexts.h"
#include "engine/local/storage/cursor/wyvcursorcolumns.h"
#include "engine/local/storage/cursor/wyvcursorrow.h"
#include "engine/local/storage/services/wyvlocalsessionservices.h"
#include "engine/local/storage/table/wyvtablemgr.h"

namespace wyv {

namespace cursortext {

// Both patterns are parsed once here, so ExportText formats each date and time from ready masks
// instead of reading the option strings again for each value.
TMasks::TMasks(const TWYVImportExportOptions& Options) {
  ParseDateFormat(Options.DateFormatStr, Date);
  ParseTimeFormat(Options.TimeFormatStr, Options.AMStr, Options.PMStr, Time);
}

// With no names given, the columns are the cursor's own, in the order it shows them, each mapped
// to its source column. With names, the result follows the list as given, so a name listed twice
// is transferred twice. The pointers are borrowed from the cursor's column lists.
std::vector<TWYVColumn*> TransferColumns(TWYVLocalCursor& Cursor, const std::vector<std::u16string>& Names) {
  std::vector<TWYVColumn*> columns;
  if (Names.empty()) {
    TWYVCursorColumns& shown = Cursor.CursorColumns();
    for (int32_t i = 0; i < shown.Count(); ++i) columns.push_back(shown.GetCursorColumn(i)->SourceColumn());
    return columns;
  }
  // An unknown name raises here, so the result needs no null check, and ExportTo fails before it
  // has written a byte.
  for (const std::u16string& name : Names)
    columns.push_back(static_cast<TWYVColumn*>(Cursor.Columns().FindByName(name, /*RaiseException=*/true)));
  return columns;
}

// Session may be null: no progress is then started or ended, and Check lets the work go on.
TProgress::TProgress(TWYVSessionManager* Session) : FSession(Session) {
  if (FSession != nullptr) FSession->StartProgress();
}

TProgress::~TProgress() {
  if (FSession == nullptr) return;
  try {
    FSession->EndProgress();
  } catch (...) {
    // The operation's own outcome is the one reported.
  }
}

// False asks the caller to stop; ExportTo then ends its walk and returns false.
bool TProgress::Check(int32_t PercentDone) { return FSession == nullptr || FSession->CheckProgressInterval(PercentDone); }

}  // namespace cursortext

namespace {

bool IsCharacterText(const TWYVColumn& Column) {
  return Column.DataType() == tcCharacter || (Column.DataType() == tcLob && Column.SubType() == subClob);
}

// The text of Value in a delimited or tagged export.
std::u16string ExportText(TWYVValue& Value, const TWYVColumn& Column, const TWYVImportExportOptions& Options,
                          const cursortext::TMasks& Masks) {
  // A null leaves before the quoting below, so it becomes an empty field without quotes, while an
  // empty character value still goes through QuoteText.
  if (Value.Null()) return std::u16string();
  // The types formatted by the options return directly, neither escaped nor quoted; the rest fall
  // through to their plain string form.
  switch (Column.DataType()) {
    case tcBoolean: return BooleanToStringWithStrings(Value.AsBoolean(), Options.TrueStr, Options.FalseStr);
    case tcFloat: return FloatToStringWithDecimalChar(Options.DecimalChar, Value.AsDouble());
    case tcDecimal: return DecimalToStringWithDecimalChar(Options.DecimalChar, Value.AsCurrency());
    case tcDate: return DateToStringWithFormat(Value.AsDate(), Masks.Date);
    case tcTime: return TimeToStringWithFormat(Value.AsTime(), Masks.Time);
    case tcTimestamp: return TimestampToStringWithFormat(Masks.Date, Masks.Time, Value.AsTimeStamp());
    default: break;
  }
  std::u16string text = Value.AsString();
  // Escaping comes before quoting, so the enclosing quotes are added around text that is already
  // escaped.
  if (Options.Format == WYV_TEXT_TAGGED) text = EscapeXMLText(text);
  if (IsCharacterText(Column) && Options.QuoteChar != 0) text = QuoteText(text, Options.QuoteChar);
  return text;
}

}  // namespace

// Returns false only when the progress check stops the walk; rows gathered until then are still
// written. Reaching MaxRows counts as completed, and failures are thrown. The walk moves the
// cursor itself and does not restore its position.
bool TWYVLocalCursor::ExportTo(TWYVStream& ExportFileStream, std::u16string_view FileName,
                               const TWYVImportExportOptions& Options) {
  bool completed = true;
  {
    // 1.
    const std::vector<TWYVColumn*> columns = cursortext::TransferColumns(*this, Options.Columns);
    const cursortext::TMasks masks(Options);
    TWYVLocalSessionServices* session = Session();
    cursortext::TProgress progress(session != nullptr ? session->GetSessionManager() : nullptr);
    // 2.
    int32_t encoding = Options.Encoding;
    if (encoding == WYV_TEXT_AUTOMATIC) encoding = FCharacterSet == csUnicode ? WYV_TEXT_UNICODE : WYV_TEXT_ANSI;
    const int32_t charSize = encoding == WYV_TEXT_UNICODE ? 2 : 1;
    std::u16string buffer;
    // Converts the gathered text to the chosen encoding, writes it and empties the buffer. A short
    // write raises an error.
    const auto flush = [&] {
      if (buffer.empty()) return;
      if (encoding == WYV_TEXT_UNICODE) {
        const int32_t bytes = int32_t(buffer.size() * 2);
        std::string raw(size_t(bytes), '\0');
        for (size_t i = 0; i < buffer.size(); ++i) {
          // Low byte first, whatever the machine's byte order, to match the mark written ahead of
          // the text: U+20AC goes out as AC 20.
          raw[2 * i] = char(buffer[i] & 0xFF);
          raw[2 * i + 1] = char(buffer[i] >> 8);
        }
        if (ExportFileStream.Write(raw.data(), bytes) != bytes) RaiseExportError(FileName, SExportWriteFailed);
      } else {
        const std::string raw = UnicodeToAnsi(buffer, 0);
        if (ExportFileStream.Write(raw.data(), int32_t(raw.size())) != int32_t(raw.size()))
          RaiseExportError(FileName, SExportWriteFailed);
      }
      buffer.clear();
    };
    if (encoding == WYV_TEXT_UNICODE) {
      // The UTF-16 little-endian byte order mark goes straight to the stream, before anything
      // buffered, so even an export without rows starts with it.
      const uint8_t mark[2] = {0xFF, 0xFE};
      if (ExportFileStream.Write(mark, 2) != 2) RaiseExportError(FileName, SExportWriteFailed);
    }
    const bool tagged = Options.Format == WYV_TEXT_TAGGED;
    const auto quoted = [&](std::u16string_view Text) {
      return Options.QuoteChar != 0 ? QuoteText(Text, Options.QuoteChar) : std::u16string(Text);
    };
    // 3.
    if (Options.Headers) {
      if (tagged) {
        buffer += u"<columns>\r\n";
        for (TWYVColumn* column : columns) buffer += u"<column>" + quoted(column->GetName()) + u"</column>\r\n";
        buffer += u"</columns>\r\n";
      } else {
        for (size_t i = 0; i < columns.size(); ++i) {
          if (i > 0) buffer += Options.DelimiterChar;
          buffer += quoted(columns[i]->GetName());
        }
        buffer += u"\r\n";
      }
    }
    // 4. A limit of 0 counts as 100 per cent done once a row is written.
    const int32_t limit = Options.MaxRows == -1 ? GetRowCount() : Options.MaxRows;
    // 5.
    const bool locked = FTableManager.LockObject(ltRead);
    // Releases the read lock on every way out, but only if LockObject reported it as taken. It
    // lasts past the final flush.
    struct TUnlock {
      TWYVTableManager& Manager;
      bool Locked;
      ~TUnlock() {
        if (!Locked) return;
        try {
          Manager.UnlockObject(ltRead);
        } catch (...) {
          // The export's own outcome is the one reported.
        }
      }
    } unlock{FTableManager, locked};
    // One row object is reused for the whole walk; each GetCurrentRow overwrites its values.
    std::unique_ptr<TWYVCursorRow> row = CreateRow(/*CreateComputedColumns=*/true);
    int32_t count = 0;
    bool goOn = true;
    First();
    while (goOn && !EoF()) {
      GetCurrentRow(*row, /*LockIt=*/false);
      // Status 1 is what Delete sets on a row. Such rows are neither written nor counted towards
      // MaxRows, though progress is still checked for them.
      if (row->Status() != 1) {
        if (tagged) {
          buffer += u"<row>\r\n";
          for (TWYVColumn* column : columns) {
            const std::u16string& name = column->GetName();
            buffer += u"<" + name + u">" + ExportText(*row->Values().Items(column->Position()), *column, Options, masks) +
                      u"</" + name + u">\r\n";
          }
          buffer += u"</row>\r\n";
        } else {
          for (size_t i = 0; i < columns.size(); ++i) {
            if (i > 0) buffer += Options.DelimiterChar;
            buffer += ExportText(*row->Values().Items(columns[i]->Position()), *columns[i], Options, masks);
          }
          buffer += u"\r\n";
        }
        // Tested only between rows, so a row is never split over two flushes and the buffer may
        // outgrow the piece size by part of a row.
        if (int64_t(charSize) * int64_t(buffer.size()) > TextTransferPieceSize - 1) flush();
        ++count;
      }
      // 50 rows of 200 give 100 * 50 / 200 = 25. The product is 64-bit because 100 times 30
      // million rows would overflow 32 bits.
      const int32_t percent = limit <= 0 ? 100 : int32_t(int64_t(100) * count / limit);
      goOn = progress.Check(percent);
      if (Options.MaxRows != -1 && count >= Options.MaxRows) break;
      Next();
    }
    if (!goOn) completed = false;
    // 6.
    flush();
  }
  return completed;
}

}  // namespace wyv
