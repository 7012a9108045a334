// A configuration with its built-in users and roles and a real catalog
// root below it, with helpers that add tables, views and routines to the
// catalog's Default schema.
// Shared by the catalog and exec tests (tests/support/: the helpers more than
// one test folder uses).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalog/schema/wyvcatalog.h"
#include "engine/catalog/schema/wyvschema.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "tests/support/config.h"

namespace wyv::cattest {

struct CatalogRootFixture {
  explicit CatalogRootFixture(int32_t CharacterSet = csUnicode) : Catalog(MakeConfig(B, CharacterSet)) {}

  TWYVSchema& Default() { return *Catalog.DefaultSchema(); }

  TWYVBaseTable* AddTable(std::u16string_view Name, int32_t LockSlot = 0) {
    auto table = std::make_unique<TWYVBaseTable>(&B.Config, &Catalog);
    table->SetName(Name);
    table->CreateSystemColumns();
    table->SetLockSlot(LockSlot != 0 ? LockSlot : Catalog.GetNewVirtualTableLockSlot());
    return Default().Tables()->Add(std::move(table));
  }
  TWYVView* AddView(std::u16string_view Name, std::u16string_view Query = u"SELECT * FROM T", int32_t LockSlot = 0) {
    auto view = std::make_unique<TWYVView>(&B.Config, &Catalog);
    view->SetName(Name);
    view->SetDefinitionText(Query);
    view->CreateSystemColumns();
    view->SetLockSlot(LockSlot != 0 ? LockSlot : Catalog.GetNewVirtualTableLockSlot());
    return Default().Views()->Add(std::move(view));
  }
  template <typename TRoutine>
  TRoutine* AddRoutine(std::u16string_view Name, std::u16string_view Body = u"BEGIN END", int32_t LockSlot = 0) {
    auto routine = std::make_unique<TRoutine>(&B.Config, &Catalog);
    routine->SetName(Name);
    routine->SetDefinitionText(Body);
    routine->SetLockSlot(LockSlot != 0 ? LockSlot : Catalog.GetNewRoutineLockSlot());
    if constexpr (std::is_same_v<TRoutine, TWYVProcedure>)
      return Default().Procedures()->Add(std::move(routine));
    else
      return Default().Functions()->Add(std::move(routine));
  }

  // The catalog body as Save writes it.
  std::vector<uint8_t> SaveBody() {
    TWYVMemoryStream stream(B.Config.CharacterSet());
    Catalog.Save(stream, false);
    return {stream.Memory(), stream.Memory() + stream.Size()};
  }
  void LoadBody(const std::vector<uint8_t>& Bytes) {
    TWYVMemoryStream stream(B.Config.CharacterSet());
    stream.Write(Bytes.data(), int32_t(Bytes.size()));
    stream.Position(0);
    Catalog.Load(stream);
  }

  BuiltinConfig B;
  TWYVCatalog Catalog;

 private:
  static TWYVConfig* MakeConfig(BuiltinConfig& Config, int32_t CharacterSet) {
    Config.Config.SetCharacterSet(CharacterSet);
    return &Config.Config;
  }
};

}  // namespace wyv::cattest
