// A logged-in local session of its own engine, in one character set, with
// one table made by SQL in the database "Shop" and a local cursor on it:
// the fixture of the fuzz targets that feed a real session's cursor.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <utility>

#include "engine/foundation/managers/wyvenginesettings.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/local/exec/cursor/wyvlocalcursor.h"
#include "tests/managers/querytestsupport.h"

namespace wyv::fuzzsession {

struct Harness {
  Harness(int32_t CharacterSet, std::u16string_view CreateTable, std::u16string_view TableName) {
    std::filesystem::create_directories(Dir.File("config"));
    Engine = testsession::MakeEngine();
    Engine->Settings().SetCharacterSet(CharacterSet);
    Engine->Settings().SetConfigPath(FromUtf8(Dir.File("config")));
    Session = localtx::NewSession(*Engine, u"Fuzz");
    localtx::AddDatabase(*Session, u"Shop", u"Shop");
    Db = localtx::OpenDb(*Session, u"Shop");
    querytest::TCompiledSQL sql(nullptr);
    sql.SetCatalog(Db->Catalog());
    sql.SetExpression(CreateTable);
    sql.Compile();
    TWYVLocalExprEvaluator& evaluator = *Session->Evaluator();
    TWYVEvaluatorContext owner;
    owner.SetDatabaseManager(Db);
    std::unique_ptr<TWYVEvaluatorContext> previous = evaluator.PushContext(owner);
    evaluator.ExecuteStatement(*sql.Tokens());
    evaluator.Reset(sql.Tokens());
    evaluator.PopContext(std::move(previous));
    Cursor.reset(dynamic_cast<TWYVLocalCursor*>(Db->OpenTable(u"", TableName, false, false)));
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

}  // namespace wyv::fuzzsession
