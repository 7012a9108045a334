// The local object factory and the evaluator's session hook (see
// wyvlocalobjects.h).
#include "engine/local/managers/wyvlocalobjects.h"

#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/catalog/schema/wyvindex.h"
#include <cstring>

#include "engine/foundation/managers/wyvprocmgr.h"
#include "engine/foundation/managers/wyvstoremgr.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/streams/wyvstream.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/local/exec/cursor/wyvlocalcursor.h"
#include "engine/foundation/managers/wyvscriptmgr.h"
#include "engine/foundation/managers/wyvstmtmgr.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/wyvrememberedcast.h"
#include "engine/local/exec/cursor/wyvindexedlocalcursor.h"
#include "engine/local/exec/filters/wyvlocalfilters.h"
#include "engine/local/managers/statements/wyvlocalprocmgr.h"
#include "engine/local/managers/statements/wyvlocalscriptmgr.h"
#include "engine/local/managers/statements/wyvlocalstmtmgr.h"
#include "engine/local/managers/wyvlocaldb.h"
#include "engine/local/managers/wyvlocalsession.h"
#include "engine/local/storage/schema/wyvviewmgr.h"
#include "engine/local/storage/table/wyvtablemgr.h"

namespace wyv {

namespace {

// Makes and prepares the cursors, statements, procedures and scripts of a local database, moves
// rows between a cursor and a store file, and answers the evaluator's questions about databases.
// The factory methods take general types, cast them to the local classes and raise through
// RaiseNotAvailable, which does not return, when the cast fails. Import and export wrap the store
// manager in a small stream class for the length of one call, so the cursor sees an ordinary
// stream that can only move forward. The factory has one shared object; the evaluator's hook
// belongs to one session and forwards to it.
[[noreturn]] void RaiseNotAvailable(std::u16string_view Kind, std::u16string_view Name, std::u16string_view What) {
  RaiseError(WYV_ERR_STATEMENT, SObjectNotAvailable, {Kind, Name, What});
}

// The store file being read as a stream that only moves forward: Size is
// the file's size, every Read takes the next bytes through ReadFile.
class TStoreFileReader : public TWYVStream {
 public:
  // A negative size is taken as 0.
  TStoreFileReader(TWYVStoreManager& Store, int64_t FileSize) : FStore(Store), FSize(FileSize < 0 ? 0 : FileSize) {}
  int64_t GetPosition() override { return FPosition; }
  void SetPosition(int64_t Value) override { Seek(Value, orBeginning); }
  int64_t GetSize() override { return FSize; }
  void SetSize(int64_t) override { throw EWYVGeneralException(u"A store file being read has a fixed size"); }
  int64_t Seek(int64_t Offset, TWYVStreamOrigin Origin) override {
    // Works out where the seek would lead and accepts it only if that is the present position. At
    // position 512, an offset of 0 from the current position returns 512, while an offset of 0
    // from the beginning raises.
    const int64_t target = Origin == orBeginning ? Offset : Origin == orCurrent ? FPosition + Offset : FSize + Offset;
    if (target != FPosition) throw EWYVGeneralException(u"A store file is read from its start to its end");
    return FPosition;
  }
  int32_t Read(TWYVBytes& Buffer, int32_t Offset, int32_t Count) override {
    // The sum is formed in size_t, because two large int32_t values could overflow. A range
    // outside the buffer reads nothing and returns 0, the same answer as at the end of the file.
    if (Offset < 0 || Count < 0 || size_t(Offset) + size_t(Count) > Buffer.size()) return 0;
    return Read(Buffer.data() + Offset, Count);
  }
  int32_t Read(void* Buffer, int32_t Count) override {
    if (Count <= 0) return 0;
    TWYVMemoryStream piece(csAnsi);
    const int32_t got = FStore.ReadFile(piece, Count);
    // ReadFile's answer is brought into the range from 0 to what piece holds, so the copy does not
    // read past piece. An answer of 1000 with 600 bytes in piece gives 600; a negative answer
    // gives 0 and leaves the position alone.
    const int32_t taken = got < 0 ? 0 : got > piece.Size() ? piece.Size() : got;
    if (taken > 0) std::memcpy(Buffer, piece.Memory(), size_t(taken));
    FPosition += taken;
    return taken;
  }
  int32_t Write(const TWYVBytes&, int32_t, int32_t) override { return 0; }
  int32_t Write(const void*, int32_t) override { return 0; }

 private:
  TWYVStoreManager& FStore;
  int64_t FSize;
  int64_t FPosition = 0;
};

// The store file being written as a stream: every Write goes through
// WriteFile.
class TStoreFileWriter : public TWYVStream {
 public:
  explicit TStoreFileWriter(TWYVStoreManager& Store) : FStore(Store) {}
  int64_t GetPosition() override { return FPosition; }
  void SetPosition(int64_t Value) override { Seek(Value, orBeginning); }
  int64_t GetSize() override { return FPosition; }
  void SetSize(int64_t) override { throw EWYVGeneralException(u"A store file is written from its start to its end"); }
  int64_t Seek(int64_t Offset, TWYVStreamOrigin Origin) override {
    // While writing, the end of the file is the current position, so offsets from the current
    // position and from the end are worked out alike.
    const int64_t target = Origin == orBeginning ? Offset : FPosition + Offset;
    if (target != FPosition) throw EWYVGeneralException(u"A store file is written from its start to its end");
    return FPosition;
  }
  int32_t Read(TWYVBytes&, int32_t, int32_t) override { return 0; }
  int32_t Read(void*, int32_t) override { return 0; }
  int32_t Write(const TWYVBytes& Buffer, int32_t Offset, int32_t Count) override {
    if (Offset < 0 || Count < 0 || size_t(Offset) + size_t(Count) > Buffer.size()) return 0;
    return Write(Buffer.data() + Offset, Count);
  }
  int32_t Write(const void* Buffer, int32_t Count) override {
    if (Count <= 0) return 0;
    TWYVMemoryStream piece(csAnsi);
    piece.Write(Buffer, Count);
    // Back to the start, because filling piece has left its position behind the bytes that
    // WriteFile is to take.
    piece.Position(0);
    const int32_t written = FStore.WriteFile(piece, Count);
    // Moves on by what was really written, which may be less than Count. A negative answer does
    // not move the position but is still returned to the caller.
    if (written > 0) FPosition += written;
    return written;
  }

 private:
  TWYVStoreManager& FStore;
  int64_t FPosition = 0;
};

}  // namespace

TWYVLocalObjects& TWYVLocalObjects::Shared() {
  // Made at the first call and kept until the program ends, so the database managers can hold its
  // plain address.
  static TWYVLocalObjects factory;
  return factory;
}

TWYVCursor* TWYVLocalObjects::OpenCursor(TWYVLocalDatabaseManager& /*Database*/, TWYVSchemaObjectManager& Manager,
                                         std::u16string_view TableName, bool OpenReadOnly, bool Indexed,
                                         bool OpenExclusive) {
  // Views are tried first and bring their own cursor. In both branches release hands the cursor to
  // the caller, who then owns it.
  if (auto* view = dynamic_cast<TWYVViewManager*>(&Manager))
    return view->OpenCursor(TableName, OpenReadOnly, Indexed).release();
  auto* table = dynamic_cast<TWYVTableManager*>(&Manager);
  // For a table named Orders the message reads "An error occurred with the table Orders (A cursor
  // on this kind of object is not available)".
  if (table == nullptr) RaiseNotAvailable(u"table", TableName, u"A cursor on this kind of object");
  const bool readOnly = OpenReadOnly || table->BaseTable().ReadOnly();
  std::unique_ptr<TWYVLocalCursor> cursor;
  if (Indexed) {
    cursor = std::make_unique<TWYVIndexedLocalCursor>(*table, TableName, readOnly, OpenExclusive,
                                                      &TWYVLocalFilterMaker::Shared());
    const int32_t primary = table->BaseTable().Indexes()->GetIndexNumberForType(WYV_INDEX_PRIMARY_KEY);
    // The primary key's index number is used as it is, 0 included; a negative number means that
    // the table has no primary key, and 0 is set instead.
    cursor->SetActiveIndex(primary >= 0 ? primary : 0);
  } else {
    cursor = std::make_unique<TWYVLocalCursor>(*table, TableName, readOnly, OpenExclusive,
                                               &TWYVLocalFilterMaker::Shared());
  }
  cursor->MapDefaultTableColumns();
  // Until this line the unique_ptr owns the cursor, so an error while the index is set or the
  // columns are mapped frees it.
  return cursor.release();
}

std::unique_ptr<TWYVStatementManager> TWYVLocalObjects::CreateStatement(TWYVLocalDatabaseManager& Database) {
  auto statement = std::make_unique<TWYVLocalStatementManager>(Database);
  // Init runs when the unique_ptr already owns the manager, so a failing Init does not leak it.
  // The procedure and script versions work the same way.
  statement->Init();
  return statement;
}

std::unique_ptr<TWYVProcedureManager> TWYVLocalObjects::CreateProcedure(TWYVLocalDatabaseManager& Database) {
  auto procedure = std::make_unique<TWYVLocalProcedureManager>(Database);
  procedure->Init();
  return procedure;
}

std::unique_ptr<TWYVScriptManager> TWYVLocalObjects::CreateScript(TWYVLocalDatabaseManager& Database) {
  auto script = std::make_unique<TWYVLocalScriptManager>(Database);
  script->Init();
  return script;
}

void TWYVLocalObjects::PrepareStatement(TWYVStatementManager& Statement, std::u16string_view Text, int32_t StartLine,
                                        int32_t StartColumn) {
  auto* local = dynamic_cast<TWYVLocalStatementManager*>(&Statement);
  if (local == nullptr) RaiseNotAvailable(u"statement", Text, u"PREPARE STATEMENT");
  // Line and column have to be set before Prepare, which compiles the text and needs them for its
  // error positions.
  local->Statement().SetStartLine(StartLine);
  local->Statement().SetStartColumn(StartColumn);
  local->Prepare(Text);
}

void TWYVLocalObjects::PrepareProcedure(TWYVProcedureManager& Procedure, std::u16string_view Text) {
  auto* local = dynamic_cast<TWYVLocalProcedureManager*>(&Procedure);
  if (local == nullptr) RaiseNotAvailable(u"procedure", Text, u"PREPARE PROCEDURE");
  local->Prepare(Text);
}

void TWYVLocalObjects::PrepareScript(TWYVScriptManager& Script, std::u16string_view Text) {
  auto* local = dynamic_cast<TWYVLocalScriptManager*>(&Script);
  if (local == nullptr) RaiseNotAvailable(u"script", Text, u"PREPARE SCRIPT");
  local->Prepare(Text);
}

bool TWYVLocalObjects::ImportRows(TWYVCursor& Cursor, TWYVStoreManager& Store, std::u16string_view FileName,
                                  int64_t FileSize, const TWYVImportExportOptions& Options) {
  auto* local = dynamic_cast<TWYVLocalCursor*>(&Cursor);
  if (local == nullptr) RaiseNotAvailable(u"table", Cursor.Name(), u"IMPORT TABLE");
  // The stream lives on the stack and borrows Store, so the cursor must not keep it after
  // ImportFrom returns.
  TStoreFileReader file(Store, FileSize);
  return local->ImportFrom(file, FileName, Options);
}

bool TWYVLocalObjects::ExportRows(TWYVCursor& Cursor, TWYVStoreManager& Store, std::u16string_view FileName,
                                  const TWYVImportExportOptions& Options) {
  auto* local = dynamic_cast<TWYVLocalCursor*>(&Cursor);
  if (local == nullptr) RaiseNotAvailable(u"table", Cursor.Name(), u"EXPORT TABLE");
  TStoreFileWriter file(Store);
  return local->ExportTo(file, FileName, Options);
}

void TWYVLocalObjects::ResetObject(TWYVHandleObject& Object) {
  // Indexed cursors are caught by this first test too, since OpenCursor holds them as a
  // TWYVLocalCursor. An object of a kind not listed here is left untouched, without an error.
  if (auto* cursor = dynamic_cast<TWYVLocalCursor*>(&Object))
    cursor->Reset();
  else if (auto* statement = dynamic_cast<TWYVLocalStatementManager*>(&Object))
    statement->Reset();
  else if (auto* procedure = dynamic_cast<TWYVLocalProcedureManager*>(&Object))
    procedure->Reset();
  else if (auto* script = dynamic_cast<TWYVLocalScriptManager*>(&Object))
    script->Reset();
}

// ---- The evaluator's session --------------------------------------------------------------------

TWYVDatabaseManager* TWYVLocalEvaluatorSession::OpenDatabase(std::u16string_view DatabaseName) {
  return FSession.OpenDatabase(DatabaseName, ltShared);
}

std::u16string TWYVLocalEvaluatorSession::DatabaseName(TWYVDatabaseManager* Manager) {
  // A null Manager makes the cast give null as well, so no separate test is needed; Catalog relies
  // on the same.
  auto* local = dynamic_cast<TWYVLocalDatabaseManager*>(Manager);
  return local != nullptr ? local->GetDatabaseName() : std::u16string();
}

bool TWYVLocalEvaluatorSession::CheckProgress() { return FSession.CheckProgressInterval(); }

TWYVCatalog* TWYVLocalEvaluatorSession::Catalog(TWYVDatabaseManager* Manager) {
  auto* local = dynamic_cast<TWYVLocalDatabaseManager*>(Manager);
  return local != nullptr ? local->Catalog() : nullptr;
}

TWYVQueryDatabase* TWYVLocalEvaluatorSession::QueryDatabase(TWYVDatabaseManager* Manager) {
  return WYVExactOrDynamicCast<TWYVLocalDatabaseManager>(Manager);
}

}  // namespace wyv
