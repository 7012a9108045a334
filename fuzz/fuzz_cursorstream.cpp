// Loads arbitrary bytes as a cursor stream (LoadFromStream) into a fixed
// table of a real local session: an integer key, a VarChar, a CLOB, a
// Boolean, a SmallInt and a Decimal. The first byte chooses the engine's
// character set (bit 0) and whether the load is bounded by a count taken
// from the next four bytes (bit 1). Every failure must be the engine's
// coded error; a load that fails must leave the table as it was; the table
// is emptied now and then so that it stays small.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <utility>

#include "engine/foundation/managers/wyvenginesettings.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/foundation/wyverror.h"
#include "engine/local/exec/cursor/wyvlocalcursor.h"
#include "tests/managers/querytestsupport.h"

namespace {

using namespace wyv;

// A logged-in session of an engine in one character set with the table
// Target in the database "Shop".
struct Harness {
  explicit Harness(int32_t CharacterSet) {
    std::filesystem::create_directories(Dir.File("config"));
    Engine = testsession::MakeEngine();
    Engine->Settings().SetCharacterSet(CharacterSet);
    Engine->Settings().SetConfigPath(FromUtf8(Dir.File("config")));
    Session = localtx::NewSession(*Engine, u"Fuzz");
    localtx::AddDatabase(*Session, u"Shop", u"Shop");
    Db = localtx::OpenDb(*Session, u"Shop");
    querytest::TCompiledSQL sql(nullptr);
    sql.SetCatalog(Db->Catalog());
    sql.SetExpression(u"CREATE TABLE Target (Id INTEGER, Name VARCHAR(20), Note CLOB, Flag BOOLEAN, S SMALLINT, "
                      u"D DECIMAL(10,2), PRIMARY KEY (Id))");
    sql.Compile();
    TWYVLocalExprEvaluator& evaluator = *Session->Evaluator();
    TWYVEvaluatorContext owner;
    owner.SetDatabaseManager(Db);
    std::unique_ptr<TWYVEvaluatorContext> previous = evaluator.PushContext(owner);
    evaluator.ExecuteStatement(*sql.Tokens());
    evaluator.Reset(sql.Tokens());
    evaluator.PopContext(std::move(previous));
    Cursor.reset(dynamic_cast<TWYVLocalCursor*>(Db->OpenTable(u"", u"Target", false, false)));
    if (Cursor == nullptr) __builtin_trap();
  }
  ~Harness() { Cursor.reset(); }
  testfiles::TempDirectory Dir;
  std::unique_ptr<TWYVEngineManager> Engine;
  std::unique_ptr<testsession::TestSession> Session;
  TWYVLocalDatabaseManager* Db = nullptr;
  std::unique_ptr<TWYVLocalCursor> Cursor;
  int32_t Runs = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static Harness ansi(csAnsi);
  static Harness unicode(csUnicode);
  if (Size < 1) return 0;
  const uint8_t mode = Data[0];
  Harness& h = (mode & 1) != 0 ? unicode : ansi;
  ++Data;
  --Size;
  int32_t bytesToLoad = 0;
  if ((mode & 2) != 0 && Size >= 4) {
    std::memcpy(&bytesToLoad, Data, 4);
    Data += 4;
    Size -= 4;
  }
  if (++h.Runs % 256 == 0) h.Cursor->Empty(/*IgnoreConstraints=*/true);
  TWYVMemoryStream source(h.Cursor->CharacterSet());
  if (Size > 0) source.Write(Data, int32_t(Size));
  source.Position(0);
  const int32_t before = h.Cursor->TotalRowCount();
  try {
    h.Cursor->LoadFromStream(source, bytesToLoad);
  } catch (const EWYVException&) {
    if (h.Cursor->TotalRowCount() != before) __builtin_trap();
  }
  return 0;
}
