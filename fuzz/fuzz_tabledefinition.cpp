// Feeds arbitrary bytes to the loaders of a table's index, constraint and
// trigger lists, in a Unicode and an ANSI catalog at the newest and an old
// body version. Every failure must be the engine's coded error; whatever
// loads and validates must answer its SQL text, sizes and look-ups without
// fault, and save and load again.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/catalog/schema/wyvcatalog.h"
#include "engine/catalog/schema/wyvcolumns.h"
#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/schema/wyvconstraint.h"
#include "engine/catalog/schema/wyvindex.h"
#include "engine/catalog/schema/wyvtablehooks.h"
#include "engine/catalog/schema/wyvtrigger.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/foundation/text/wyvwords.h"
#include "engine/sql/wyvexprtoken.h"
#include "engine/sql/wyvtokentypes.h"
#include "fuzz/fuzztarget.h"

namespace {

using namespace wyv;

// A bare table that stands in as the owner of its own column, index, constraint and trigger lists,
// so those lists can load and validate without a real table or database behind them. The schema it
// reports holds one table, itself, and no temporary tables.
class DefinitionTable : public TWYVConfigObject, public TWYVTableDefinitionOwner {
 public:
  DefinitionTable(TWYVConfig* Config, TWYVCatalog* Catalog)
      : TWYVConfigObject(Config),
        Columns(Config, Catalog),
        Indexes(Config, Catalog),
        Constraints(Config, Catalog),
        Triggers(Config, Catalog),
        Tables(Config, false) {
    FName = u"T";
    FID = 3;
    // Each list needs its parent before it loads, since the lists reach the table's columns and
    // other definitions through it.
    Columns.SetParent(this);
    Indexes.SetParent(this);
    Constraints.SetParent(this);
    Triggers.SetParent(this);
    Tables.Add(this);
  }
  ~DefinitionTable() override {
    // Cleared here, dependents first, while the table and all its lists still exist. Left to
    // member destruction, Tables would go first and the rest would follow in reverse order of
    // declaration.
    Triggers.Clear();
    Constraints.Clear();
    Indexes.Clear();
  }
  TWYVConfigObject* DefinitionObject() override { return this; }
  TWYVColumns* DefinitionColumns() override { return &Columns; }
  TWYVIndexes* DefinitionIndexes() override { return &Indexes; }
  TWYVConstraints* DefinitionConstraints() override { return &Constraints; }
  bool IsBaseTable() override { return true; }
  int32_t IndexPageSize() override { return 8192; }
  bool InMaintenance() override { return false; }
  TWYVConfigObjects* SchemaTables() override { return &Tables; }
  TWYVConfigObjects* SchemaTemporaryTables() override { return nullptr; }

  TWYVColumns Columns;
  TWYVIndexes Indexes;
  TWYVConstraints Constraints;
  TWYVTriggers Triggers;
  TWYVConfigObjects Tables;
};

void AddDefinitionColumn(DefinitionTable& Table, TWYVConfig& Config, TWYVCatalog& Catalog, const char16_t* Name, int32_t DataType,
               int32_t Length) {
  auto column = std::make_unique<TWYVColumn>(&Config, &Catalog);
  column->SetName(Name);
  column->SetDataType(DataType);
  column->SetLength(Length);
  Table.Columns.Add(std::move(column));
}

// Loads the list, validates it and exercises what loaded; true when it did.
template <typename TList>
bool LoadDefinitionList(TList& List, const uint8_t* Data, size_t Size, int32_t CharacterSet) {
  TWYVMemoryStream in(CharacterSet);
  in.Write(Data, int32_t(Size));
  // Writing leaves the stream at its end, so it is rewound before the load reads it.
  in.Position(0);
  try {
    List.Load(in);
    List.Validate();
    // The SQL text is built only to prove that a validated list can produce it; the result is
    // dropped.
    List.GetCreateSQL(true, false);
    List.GetDropSQL(true, false);
  } catch (const EWYVException&) {
    return false;
  }
  TWYVMemoryStream out(CharacterSet);
  try {
    List.Save(out, false);
  } catch (const EWYVException&) {
    // A coded refusal to save is allowed. The list did load and validate, so the caller still runs
    // its look-ups.
    return true;
  }
  out.Position(0);
  try {
    List.Load(out);
  } catch (const EWYVException&) {
    __builtin_trap();  // what saved must load
  }
  return true;
}

// Each call builds its own config, catalog and table, so nothing carries over from the Unicode
// pass to the ANSI one.
void Run(const uint8_t* Data, size_t Size, int32_t CharacterSet, int64_t Version) {
  TWYVConfig config;
  config.SetCharacterSet(CharacterSet);
  config.CreateDefaultWordGenerator();
  TWYVCatalog catalog(&config);
  catalog.SetVersion(Currency::FromRaw(Version));
  DefinitionTable table(&config, &catalog);
  AddDefinitionColumn(table, config, catalog, u"A", tcInteger, 0);
  AddDefinitionColumn(table, config, catalog, u"B", tcCharacter, 20);

  if (LoadDefinitionList(table.Indexes, Data, Size, CharacterSet)) {
    // The look-ups get a reference to B, the character column, and their results are ignored: only
    // a fault counts.
    TWYVExprToken reference;
    reference.SetTokenType(ttCOLUMNREF);
    reference.SetName(u"B");
    table.Indexes.GetIndexNumberForToken(&reference);
    table.Indexes.GetTextIndexNumberForToken(&reference);
    for (int32_t i = 0; i < table.Indexes.Count(); ++i) {
      TWYVIndex* index = table.Indexes.GetIndex(i);
      // A key may be zero bytes long but not negative, and the required page must hold at least
      // one key; equal sizes pass.
      if (index->KeySize() < 0 || index->RequiredPageSize() < index->KeySize()) __builtin_trap();
      if (index->IndexType() == WYV_INDEX_TEXT) index->BuildWordList(u"some words of text to index", false);
    }
  }
  // The same bytes go to the other two lists of the same table, which by now may hold loaded
  // indexes.
  LoadDefinitionList(table.Constraints, Data, Size, CharacterSet);
  LoadDefinitionList(table.Triggers, Data, Size, CharacterSet);
}

}  // namespace

WYV_FUZZ_TARGET(fuzz_tabledefinition) {
  // The shift binds before the comparison, so the limit is 1048576 bytes and that size itself
  // still runs. It also keeps the cast of Size to int32_t in range.
  if (Size > 1 << 20) return 0;
  Run(Data, Size, csUnicode, 20500);
  Run(Data, Size, csAnsi, 20200);
  return 0;
}
