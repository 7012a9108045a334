// The local cursor's text import (see wyvlocalcursor.h): a reader that
// takes the file in pieces of at most 65,536 bytes and tracks lines and
// columns, the tokens of both text forms, and the delimited and tagged
// loops inserting rows as one batch.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/catalog/schema/wyvcolumns.h"
#include "engine/foundation/streams/wyvstream.h"
#include "engine/foundation/text/wyvcodepageconv.h"
#include "engine/foundation/text/wyvformatmask.h"
#include "engine/foundation/text/wyvstring.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/values/wyvvalue.h"
#include "engine/foundation/wyverror.h"
#include "engine/local/exec/cursor/wyvlocalcursor.h"
#include "engine/local/exec/cursor/wyvlocalcursortext.h"
#include "engine/local/exec/cursor/wyvlocalcursortexts.h"
#include "engine/local/storage/cursor/wyvcursorrow.h"
#include "engine/local/storage/services/wyvlocalsessionservices.h"
#include "engine/local/storage/table/wyvtablemgr.h"

namespace wyv {

namespace {

// Reads a text file character by character and turns it into cursor rows inserted as one update.
// ImportFrom opens the batch and builds a reader and an import over the same cursor; the reader
// decodes bytes and keeps the line and column, while the import cuts tokens, converts them by
// column type and fills a single reused row. The delimited loop places values by their order, the
// tagged loop by column name. Bad input is reported through the cursor's RaiseImportError, and an
// exception that leaves the loops aborts the batch. A cancel or a reached row limit ends it
// normally.
constexpr char16_t CharCR = 13;
constexpr char16_t CharLF = 10;

// Every character up to the space counts as blank, so CR, LF and tab do too; callers that must
// stop at a line end test IsLineEnd as well.
bool IsBlank(char16_t C) { return C <= 32; }
bool IsLineEnd(char16_t C) { return C == CharCR || C == CharLF; }
// These three end a plain token in the tagged form, so a value holding one of them has to be
// quoted or escaped.
bool IsTagChar(char16_t C) { return C == u'<' || C == u'>' || C == u'/'; }

// The file as characters: read in pieces, ANSI through the system's code
// page, Unicode as UTF-16LE code units; lines counted at every LF.
class TTextReader {
 public:
  // The range to read is fixed here as what lies between the stream's position and its size, so a
  // stream already advanced is imported from where it stands.
  TTextReader(TWYVStream& Source, int32_t Encoding, TWYVLocalCursor& Cursor, std::u16string_view FileName)
      : FSource(Source), FCursor(Cursor), FFileName(FileName) {
    const int64_t remaining = Source.Size() - Source.Position();
    FToRead = remaining > 0 ? remaining : 0;
    FUnicode = Encoding == WYV_TEXT_UNICODE;
    // The first two bytes decide; when they are not a mark they are the
    // start of the first piece (the source is only read forward).
    if ((Encoding == WYV_TEXT_AUTOMATIC || Encoding == WYV_TEXT_UNICODE) && FToRead >= 2) {
      // In automatic mode a zero in either byte also means Unicode: the bytes 41 00 are UTF-16LE
      // for "A", while 41 42 are taken as ANSI. Explicit Unicode keeps its setting and only drops
      // a mark.
      uint8_t head[2] = {0, 0};
      if (Source.Read(head, 2) != 2) Fail(SImportTruncated, FColumn);
      FRead = 2;
      const bool mark = head[0] == 0xFF && head[1] == 0xFE;
      if (Encoding == WYV_TEXT_AUTOMATIC) FUnicode = mark || head[0] == 0 || head[1] == 0;
      if (mark)
        FConsumed = 2;
      else
        FPending.assign(reinterpret_cast<const char*>(head), 2);
    }
  }

  int64_t BytesToRead() const noexcept { return FToRead; }
  // The bytes before the piece in hand and the part of it taken so far
  // (in proportion: an ANSI character may take more than one byte).
  int64_t BytesConsumed() const noexcept {
    // With 1,000 bytes before the piece, 500 bytes in it and 100 of its 250 characters taken, the
    // answer is 1000 + 500 * 100 / 250 = 1200.
    if (FText.empty()) return FConsumed;
    return FConsumed + FPieceBytes * int64_t(FAt) / int64_t(FText.size());
  }
  int32_t Line() const noexcept { return FLine; }
  int32_t Column() const noexcept { return FColumn; }
  bool AtEnd() {
    Fill();
    return FAt >= FText.size();
  }
  // The next character (0 at the end).
  char16_t Peek() {
    // Filling first means that a piece boundary is never mistaken for the end. A real zero
    // character in the file looks like the end here, which is why loops ask AtEnd as well.
    Fill();
    return FAt < FText.size() ? FText[FAt] : 0;
  }
  char16_t Take() {
    Fill();
    if (FAt >= FText.size()) return 0;
    const char16_t c = FText[FAt++];
    // Only LF moves to the next line; a CR before it merely takes a column, so CR LF counts as one
    // line.
    if (c == CharLF) {
      ++FLine;
      FColumn = 1;
    } else {
      ++FColumn;
    }
    return c;
  }
  // The caller gives the column because a faulty token or tag is best reported where it began; the
  // line is the one the reader has reached.
  [[noreturn]] void Fail(std::u16string_view Reason, int32_t Column) {
    FCursor.RaiseImportError(FFileName, Reason, Column, FLine);
    // An override that returns still stops the import.
    throw EWYVGeneralException(std::u16string(Reason));
  }

 private:
  // Reads pieces until one gives characters or the file is used up.
  void Fill() {
    while (FAt >= FText.size() && (FRead < FToRead || !FPending.empty())) ReadPiece();
  }
  void ReadPiece() {
    // Called only when the piece in hand is used up, since it replaces the text and sets the index
    // back to 0.
    const int64_t left = FToRead - FRead;
    const int32_t count = left < TextTransferPieceSize ? int32_t(left > 0 ? left : 0) : TextTransferPieceSize;
    std::string bytes = std::move(FPending);
    FPending.clear();
    if (count > 0) {
      const size_t at = bytes.size();
      bytes.resize(at + size_t(count));
      // The size was known beforehand, so fewer bytes than asked for means a cut-off source, not a
      // normal end.
      if (FSource.Read(bytes.data() + at, count) != count) Fail(SImportTruncated, FColumn);
      FRead += count;
    }
    // The old piece is added to the consumed bytes before its size is overwritten. The new size is
    // taken before a carried odd byte is put in front, so that byte is counted once, in the piece
    // it was read with.
    FConsumed += FPieceBytes;
    FPieceBytes = int64_t(bytes.size());
    FText.clear();
    FAt = 0;
    if (FUnicode) {
      // FOdd holds 0 to 255, or -1 for none. The byte left over from the last piece is the low
      // half of this piece's first code unit, so it must go in front.
      if (FOdd >= 0) bytes.insert(bytes.begin(), char(FOdd));
      FOdd = -1;
      if (bytes.size() % 2 != 0) {
        FOdd = uint8_t(bytes.back());
        bytes.pop_back();
        // A lone last byte has no pair to make a character of.
        if (FRead >= FToRead) Fail(SImportTruncated, FColumn);
      }
      FText.resize(bytes.size() / 2);
      for (size_t i = 0; i < FText.size(); ++i)
        FText[i] = char16_t(uint8_t(bytes[2 * i]) | (uint8_t(bytes[2 * i + 1]) << 8));
    } else {
      FText = AnsiToUnicode(bytes, 0);
    }
  }

  TWYVStream& FSource;
  TWYVLocalCursor& FCursor;
  std::u16string FFileName;
  bool FUnicode = false;
  int64_t FToRead = 0;
  int64_t FRead = 0;
  int64_t FConsumed = 0;
  // The two bytes read while looking for a mark that turned out to be text; the first ReadPiece
  // puts them before its own bytes and empties this.
  std::string FPending;
  std::u16string FText;
  int64_t FPieceBytes = 0;
  size_t FAt = 0;
  int32_t FOdd = -1;
  int32_t FLine = 1;
  int32_t FColumn = 1;
};

// Quoted separates an explicit empty value from one left out. Line and Column give the token's
// start after leading blanks, so an error points there even when quoted text runs over several
// lines.
struct TToken {
  std::u16string Text;
  bool Quoted = false;
  int32_t Line = 1;
  int32_t Column = 1;
};

// The import's state between the loops and the rows.
class TImport {
 public:
  // The reader, options, masks and progress are held by reference and must outlive the import.
  // With headers the column list starts empty and the file fills it; without them the option's
  // columns are used.
  TImport(TWYVLocalCursor& Cursor, TTextReader& Reader, const TWYVImportExportOptions& Options,
          const cursortext::TMasks& Masks, cursortext::TProgress& Progress)
      : FCursor(Cursor), FReader(Reader), FOptions(Options), FMasks(Masks), FProgress(Progress) {
    FTagged = Options.Format == WYV_TEXT_TAGGED;
    if (!Options.Headers) FColumns = cursortext::TransferColumns(Cursor, Options.Columns);
    FRow = Cursor.CreateRow(/*CreateComputedColumns=*/false);
    FBatchSize = Cursor.TableManager().GetBatchSize();
  }

  bool Cancelled() const noexcept { return FCancelled; }

  void RunDelimited() {
    StartRow();
    while (!FStopped && !FReader.AtEnd()) {
      const char16_t c = FReader.Peek();
      // The line is noted before the line end is taken, because the LF already advances the
      // reader's count. CR followed by LF is taken as one end; otherwise the LF would look like a
      // further, empty row.
      if (c == CharCR || c == CharLF) {
        const int32_t line = FReader.Line();
        FReader.Take();
        if (c == CharCR && FReader.Peek() == CharLF) FReader.Take();
        FinishDelimitedRow(line);
        if (!FStopped) StartRow();
      } else if (c == FOptions.DelimiterChar) {
        FReader.Take();
        ++FValue;
      } else {
        const TToken token = ReadToken();
        if (token.Line == 1 && FOptions.Headers) {
          FColumns.push_back(static_cast<TWYVColumn*>(FCursor.Columns().FindByName(token.Text, false)));
        } else if (size_t(FValue) < FColumns.size()) {
          Store(FColumns[size_t(FValue)], token);
        }
        // Blanks between a closing quote and the delimiter belong to no value.
        if (token.Quoted)
          while (!FReader.AtEnd() && IsBlank(FReader.Peek()) && !IsLineEnd(FReader.Peek()) &&
                 FReader.Peek() != FOptions.DelimiterChar)
            FReader.Take();
        // The delimiter that closes a value goes with it, so the next round starts at the
        // following value and does not count an empty one.
        if (!FReader.AtEnd() && FReader.Peek() == FOptions.DelimiterChar) FReader.Take();
        ++FValue;
      }
      Step();
    }
    // A last row without a line end is inserted here. If the file did end with one, StartRow has
    // set FValue to 0 and nothing more is added.
    if (!FStopped) FinishDelimitedRow(FReader.Line());
  }

  // FInRecord is set within a row or a columns section, FInColumns tells the two apart, and
  // FInValue is set between a column's tags. The tag methods change these flags; this loop only
  // decides what the text between tags means.
  void RunTagged() {
    while (!FStopped && !FReader.AtEnd()) {
      const char16_t c = FReader.Peek();
      if (IsLineEnd(c)) {
        FReader.Take();
        // A value that spans lines keeps its line ends.
        if (FInValue && FValueStarted) FValueText += c;
      } else if (c == u'<') {
        // The column is taken before the bracket, so a tag error points at the start of the tag
        // and not at its name.
        const int32_t column = FReader.Column();
        FReader.Take();
        if (FReader.Peek() == u'/') {
          FReader.Take();
          ClosingTag(ReadToken(), column);
        } else {
          OpeningTag(ReadToken(), column);
        }
      } else if (c == u'>' || c == u'/') {
        FReader.Fail(SInvalidTagChar, FReader.Column());
      } else {
        const TToken token = ReadToken();
        if (FSkipping) {
        } else if (FInColumns) {
          // Unlike the delimited header, unknown names are dropped: tagged values are matched by
          // name, so no position has to be kept.
          if (auto* column = static_cast<TWYVColumn*>(FCursor.Columns().FindByName(Unquoted(token), false)))
            FColumns.push_back(column);
        } else if (FInValue) {
          if (token.Quoted) FValueQuoted = true;
          // A value can arrive as several tokens, one for each line. Only the first sets the
          // position, so a conversion error points at the value's start.
          if (!FValueStarted) {
            FValueLine = token.Line;
            FValueColumn = token.Column;
          }
          FValueStarted = true;
          FValueText += token.Text;
        }
      }
      Step();
    }
  }

 private:
  // ---- Tokens ------------------------------------------------------------------------------
  TToken ReadToken() {
    const char16_t quote = FOptions.QuoteChar;
    const char16_t delimiter = FOptions.DelimiterChar;
    // 1. Blanks.
    while (!FReader.AtEnd()) {
      const char16_t c = FReader.Peek();
      if (!IsBlank(c)) break;
      if (FTagged) {
        FReader.Take();
        continue;
      }
      // A delimiter that is itself blank, such as a tab, must not be skipped as one, or an empty
      // value would vanish.
      if (c == delimiter) break;
      if (quote == 0 && IsLineEnd(c)) break;
      FReader.Take();
    }
    TToken token;
    token.Line = FReader.Line();
    token.Column = FReader.Column();
    // 2. Quoted.
    if (quote != 0 && !FReader.AtEnd() && FReader.Peek() == quote) {
      FReader.Take();
      token.Quoted = true;
      while (!FReader.AtEnd()) {
        const char16_t c = FReader.Take();
        // A doubled quote stands for one quote character: with " as the quote, the input "a""b"
        // gives a"b. A single one closes the token. Delimiters, tag characters and line ends
        // inside are kept as text.
        if (c == quote) {
          if (FReader.Peek() != quote || FReader.AtEnd()) break;
          FReader.Take();
        }
        token.Text += c;
      }
      return token;
    }
    // 3. Plain.
    while (!FReader.AtEnd()) {
      const char16_t c = FReader.Peek();
      // Blanks before the end of a plain token stay in its text; only leading ones were skipped.
      if (IsLineEnd(c) || (FTagged ? IsTagChar(c) : c == delimiter)) break;
      token.Text += FReader.Take();
    }
    return token;
  }
  static std::u16string Unquoted(const TToken& Token) { return Token.Text; }

  // ---- Values ------------------------------------------------------------------------------
  void Store(TWYVColumn* Column, const TToken& Token) {
    // An empty unquoted token leaves the column as InitializeRow set it, whereas a quoted empty
    // one goes on to be converted and stored.
    if (Column == nullptr || (Token.Text.empty() && !Token.Quoted)) return;
    // The place in the row is the column's own position in the table, which may differ from its
    // order in the file.
    TWYVValue& value = *FRow->Values().Items(Column->Position());
    const std::u16string& text = Token.Text;
    const auto refuse = [&](std::u16string_view Reason) { FCursor.RaiseImportError(FileName(), Reason, Token.Column, Token.Line); };
    switch (Column->DataType()) {
      case tcBoolean: {
        bool b = false;
        if (!StringToBooleanWithStrings(text, FOptions.TrueStr, FOptions.FalseStr, b)) refuse(SBadBoolean);
        value.AsBoolean(b);
        return;
      }
      case tcFloat: {
        double d = 0;
        if (!StringToFloatWithDecimalChar(text, FOptions.DecimalChar, d)) refuse(SBadFloat);
        value.AsDouble(d);
        return;
      }
      case tcDecimal: {
        Currency d{};
        if (!StringToDecimalWithDecimalChar(text, FOptions.DecimalChar, d)) refuse(SBadDecimal);
        value.AsCurrency(d);
        return;
      }
      case tcDate: {
        int32_t d = 0;
        if (!StringToDateWithFormat(text, FMasks.Date, d)) refuse(SBadDate);
        value.AsDate(d);
        return;
      }
      case tcTime: {
        int32_t t = 0;
        if (!StringToTimeWithFormat(text, FMasks.Time, t)) refuse(SBadTime);
        value.AsTime(t);
        return;
      }
      case tcTimestamp: {
        int64_t t = 0;
        if (!StringToTimestampWithFormat(text, FMasks.Date, FMasks.Time, t)) refuse(SBadTimestamp);
        value.AsTimeStamp(t);
        return;
      }
      default: break;
    }
    try {
      // Only the tagged form escapes characters, so only there is the text unescaped. The value's
      // own exception becomes an import error carrying the token's place.
      value.AsString(FTagged ? UnescapeXMLText(text) : text);
    } catch (const EWYVException& e) {
      refuse(e.ErrorMsg());
    }
  }

  // ---- Rows --------------------------------------------------------------------------------
  void StartRow() {
    FCursor.InitializeRow(*FRow);
    FValue = 0;
  }
  void FinishDelimitedRow(int32_t Line) {
    // FValue is 0 for an empty line, which inserts nothing, and with headers the first line is
    // names and not a row.
    if ((!FOptions.Headers || Line >= 2) && FValue > 0) InsertRow(Line);
  }
  void InsertRow(int32_t Line) {
    try {
      FCursor.Insert(*FRow);
    } catch (const EWYVException& e) {
      // The failure concerns the whole row, so column 0 is given with the row's line.
      FCursor.RaiseImportError(FileName(), e.ErrorMsg(), 0, Line);
    }
    ++FInserted;
    // A MaxRows of -1 means no limit. Otherwise a full batch is flushed: with a batch size of 100,
    // after rows 100, 200 and so on.
    if (FOptions.MaxRows != -1 && FInserted >= FOptions.MaxRows)
      FStopped = true;
    else if (FBatchSize > 0 && FInserted % FBatchSize == 0)
      FCursor.FlushUpdate();
  }
  // Cancelling also stops the loop, but is kept apart from FStopped because reaching MaxRows stops
  // it too and still counts as success.
  void Step() {
    const int64_t total = FReader.BytesToRead();
    const int32_t percent = total <= 0 ? 100 : int32_t(int64_t(100) * FReader.BytesConsumed() / total);
    if (!FProgress.Check(percent)) {
      FCancelled = true;
      FStopped = true;
    }
  }

  // ---- Tags --------------------------------------------------------------------------------
  void ExpectTagEnd() {
    if (FReader.Peek() != u'>' || FReader.AtEnd()) FReader.Fail(SInvalidTagChar, FReader.Column());
    FReader.Take();
  }
  void ClosingTag(const TToken& Name, int32_t Column) {
    // The next closing tag ends the skipping whatever its name, since the skipped tag's name was
    // not kept.
    if (FSkipping) {
      FSkipping = false;
    } else if (FInRecord && FInValue) {
      if (!SameTextCaseInsensitive(Name.Text, FTag)) FReader.Fail(SInvalidEndColumnTag, Column);
      EndValue();
    } else if (FInRecord) {
      if (FInColumns && SameTextCaseInsensitive(Name.Text, u"columns")) {
        FInColumns = false;
        FInRecord = false;
      } else if (!FInColumns && SameTextCaseInsensitive(Name.Text, u"row")) {
        InsertRow(FReader.Line() - 1 > 0 ? FReader.Line() - 1 : 1);
        FInRecord = false;
      } else {
        FReader.Fail(SInvalidEndRowTag, Column);
      }
    } else {
      FReader.Fail(SInvalidEndRowTag, Column);
    }
    ExpectTagEnd();
  }
  void OpeningTag(const TToken& Name, int32_t Column) {
    if (!FInRecord) {
      // A self-closing tag outside a record opens nothing, so even an empty row tag inserts no
      // row.
      if (FReader.Peek() == u'/') {
        FReader.Take();
      } else if (FOptions.Headers && SameTextCaseInsensitive(Name.Text, u"columns")) {
        FColumns.clear();
        FInColumns = true;
        FInRecord = true;
      } else if (SameTextCaseInsensitive(Name.Text, u"row")) {
        FCursor.InitializeRow(*FRow);
        FInRecord = true;
      } else {
        FSkipping = true;
      }
    } else if (FInValue) {
      FReader.Fail(SInvalidStartColumnTag, Column);
    } else {
      FTag = Name.Text;
      if (FInColumns && !SameTextCaseInsensitive(FTag, u"column")) FReader.Fail(SInvalidStartColumnsTag, Column);
      if (FReader.Peek() == u'/') {
        FReader.Take();
        // A self-closing column tag opens no value, so the column keeps what InitializeRow gave
        // it.
        FTag.clear();
      } else {
        FInValue = true;
        FValueText.clear();
        FValueStarted = false;
        FValueQuoted = false;
      }
    }
    ExpectTagEnd();
  }
  void EndValue() {
    // Tags with nothing between them never start a value and store nothing; a quoted empty text
    // does. Text in a columns section was already used as names.
    if (!FInColumns && FValueStarted) {
      TWYVColumn* target = nullptr;
      // Only columns in the transfer list are matched; a tag naming another one leaves the target
      // null, and Store ignores it. If two entries match, the last one wins.
      for (TWYVColumn* column : FColumns)
        if (column != nullptr && SameTextCaseInsensitive(column->GetName(), FTag)) target = column;
      // Line ends after the value's last token are layout, not value.
      if (!FValueQuoted)
        while (!FValueText.empty() && IsLineEnd(FValueText.back())) FValueText.pop_back();
      TToken token;
      token.Text = FValueText;
      token.Quoted = FValueQuoted;
      token.Line = FValueLine;
      token.Column = FValueColumn;
      Store(target, token);
    }
    FInValue = false;
    FTag.clear();
  }

  const std::u16string& FileName() const { return FFileName; }

 public:
  std::u16string FFileName;

 private:
  TWYVLocalCursor& FCursor;
  TTextReader& FReader;
  const TWYVImportExportOptions& FOptions;
  const cursortext::TMasks& FMasks;
  cursortext::TProgress& FProgress;
  bool FTagged = false;
  std::vector<TWYVColumn*> FColumns;
  std::unique_ptr<TWYVCursorRow> FRow;
  int32_t FBatchSize = 0;
  int32_t FValue = 0;
  int32_t FInserted = 0;
  bool FStopped = false;
  bool FCancelled = false;
  // Tagged form.
  bool FInRecord = false;
  bool FInColumns = false;
  bool FInValue = false;
  bool FSkipping = false;
  std::u16string FTag;
  std::u16string FValueText;
  bool FValueStarted = false;
  bool FValueQuoted = false;
  int32_t FValueLine = 1;
  int32_t FValueColumn = 1;
};

}  // namespace

// Returns false only when the progress check cancelled the import. A cancel still reaches
// EndUpdate, not AbortUpdate; bad data leaves as an exception.
bool TWYVLocalCursor::ImportFrom(TWYVStream& ImportFileStream, std::u16string_view FileName,
                                 const TWYVImportExportOptions& Options) {
  // 1.
  const cursortext::TMasks masks(Options);
  TWYVLocalSessionServices* session = Session();
  cursortext::TProgress progress(session != nullptr ? session->GetSessionManager() : nullptr);
  // 2.
  if (ImportFileStream.Size() - ImportFileStream.Position() <= 0) return true;
  CheckReadOnly();
  BeginUpdate();
  bool cancelled = false;
  try {
    // 3.-4.
    TTextReader reader(ImportFileStream, Options.Encoding, *this, FileName);
    TImport import(*this, reader, Options, masks, progress);
    import.FFileName = std::u16string(FileName);
    if (Options.Format == WYV_TEXT_TAGGED)
      import.RunTagged();
    else
      import.RunDelimited();
    cancelled = import.Cancelled();
  } catch (...) {
    try {
      AbortUpdate();
    } catch (...) {
      // The import's own failure is the one reported.
    }
    throw;
  }
  EndUpdate();
  return !cancelled;
}

}  // namespace wyv
