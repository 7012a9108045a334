// A catalog with one schema stand-in that owns a list of tables and a list
// of temporary tables, and helpers that make tables, columns, indexes,
// constraints and triggers.
// Shared by the catalog, storage, exec and managers tests and the benchmarks
// (tests/support/: the helpers more than one test folder uses).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/catalog/schema/wyvconstraint.h"
#include "engine/catalog/schema/wyvconstraintparts.h"
#include "engine/catalog/schema/wyvschemahooks.h"
#include "engine/foundation/text/wyvstring.h"
#include "tests/support/columns.h"
#include "tests/support/config.h"

namespace wyv::cattest {

// The schema: names are unique across its tables and temporary tables (and
// the names in OtherNames, standing in for views).
class TestSchema : public TWYVConfigObject, public TWYVSchemaTablesOwner {
 public:
  TestSchema(TWYVConfigObject* Config, TWYVCatalog* Catalog)
      : TWYVConfigObject(Config), BaseTables(Config, Catalog), Temporary(Config, Catalog) {
    FName = u"Default";
    BaseTables.SetParent(this);
    Temporary.SetParent(this);
  }
  std::u16string GetTypeName() override { return u"schema"; }
  void CheckDuplicateInOtherLists(TWYVConfigObjects* Asking, TWYVConfigObject* NewObject) override {
    for (TWYVConfigObjects* list :
         {static_cast<TWYVConfigObjects*>(&BaseTables), static_cast<TWYVConfigObjects*>(&Temporary)})
      if (list != Asking) list->CheckDuplicate(NewObject);
    for (const std::u16string& name : OtherNames)
      if (SameTextCaseInsensitive(name, NewObject->GetName())) Asking->AlreadyExistsError(NewObject);
  }
  void RebuildVirtualTables() override { ++Rebuilds; }
  TWYVConfigObjects* TemporaryTables() override { return &Temporary; }
  TWYVConfigObjects* Tables() override { return &BaseTables; }

  TWYVBaseTables BaseTables;
  TWYVTemporaryTables Temporary;
  std::vector<std::u16string> OtherNames;
  int32_t Rebuilds = 0;
};

struct TableFixture {
  explicit TableFixture(int32_t CharacterSet = csUnicode)
      : Catalog(&B.Config), Schema(&B.Config, &Catalog) {
    B.Config.SetCharacterSet(CharacterSet);
    Catalog.SetParent(&B.Config);
    B.Config.OnGetCollationName = [](int32_t Collation) {
      return Collation == 0 ? std::u16string(u"UNI") : u"C" + IntegerToString(Collation & 0xFFFFF);
    };
  }

  // A new table with "__RowID" (not yet added).
  std::unique_ptr<TWYVBaseTable> NewTable(std::u16string_view Name, bool SystemColumns = true) {
    auto table = std::make_unique<TWYVBaseTable>(&B.Config, &Catalog);
    table->SetName(Name);
    table->SetParent(&Schema.BaseTables);
    if (SystemColumns) table->CreateSystemColumns();
    return table;
  }
  // Added to the schema's tables, with the system primary key.
  TWYVBaseTable* AddTable(std::u16string_view Name, int32_t LockSlot) {
    auto table = NewTable(Name);
    table->CreateSystemConstraint(false);
    table->SetLockSlot(LockSlot);
    return Schema.BaseTables.Add(std::move(table));
  }
  static TWYVColumn* AddColumn(TWYVBaseTable& Table, std::u16string_view Name, int32_t DataType,
                               int32_t Length = 0) {
    auto column = std::make_unique<TWYVColumn>(Table.ConfigRoot(), Table.Catalog());
    column->SetName(Name);
    column->SetDataType(DataType);
    column->SetLength(Length);
    return Table.Columns()->Add(std::move(column));
  }
  // A foreign key of From on its column 0 referring to To's primary key.
  static TWYVConstraint* AddForeignKey(TWYVBaseTable& From, TWYVBaseTable& To, std::u16string_view Name) {
    auto key = std::make_unique<TWYVConstraint>(From.ConfigRoot(), From.Catalog());
    key->SetParent(From.Constraints());
    key->SetName(Name);
    key->SetConstraintType(WYV_CONSTRAINT_FOREIGN_KEY);
    auto member = key->ConstraintColumns()->GetNewObject();
    static_cast<TWYVConstraintColumn*>(member.get())->SetColumn(From.Columns()->GetColumn(0));
    key->ConstraintColumns()->Add(std::move(member));
    key->SetTargetTable(&To);
    auto target = key->TargetTableColumns()->GetNewObject();
    static_cast<TWYVTargetTableColumn*>(target.get())->SetTargetColumn(To.Columns()->GetColumn(0));
    key->TargetTableColumns()->Add(std::move(target));
    key->SetTargetTableConstraint(To.Constraints()->GetConstraint(0));
    return From.Constraints()->Add(std::move(key));
  }
  // The same key, also entered among the source constraints of To's
  // primary key (constraint 0), as a stored catalog holds it.
  static TWYVConstraint* AddReferringForeignKey(TWYVBaseTable& From, TWYVBaseTable& To, std::u16string_view Name) {
    TWYVConstraint* key = AddForeignKey(From, To, Name);
    TWYVConstraint* primary = To.Constraints()->GetConstraint(0);
    std::unique_ptr<TWYVConfigObject> entry = primary->SourceConstraints()->GetNewObject();
    auto* source = static_cast<TWYVSourceConstraint*>(entry.get());
    source->SetSourceTable(&From);
    source->SetSourceTableConstraint(key);
    primary->SourceConstraints()->Add(std::move(entry));
    return key;
  }

  BuiltinConfig B;
  StandInCatalog Catalog;
  TestSchema Schema;
};

}  // namespace wyv::cattest
