// A small catalog stand-in and the objects around a column list: a table
// that owns the list (and records what its columns ask of it), indexes and
// constraints that depend on columns, and helpers that make columns.
// Shared by the catalog tests and, through basetables.h, the other folders
// (tests/support/: the helpers more than one test folder uses).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/schema/wyvcatalog.h"
#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/catalog/schema/wyvcolumnhooks.h"
#include "engine/catalog/schema/wyvcolumns.h"
#include "engine/catalog/config/wyvconfig.h"
#include "engine/foundation/values/wyvtype.h"
#include "tests/support/catalogobjects.h"

namespace wyv::cattest {

// The catalog with a Default schema reduced to a list of functions and a
// list of tables and views.
class StandInCatalog : public TWYVCatalog {
 public:
  using TWYVCatalog::TWYVCatalog;
  TWYVConfigObject* GetDefaultSchemaFunction(int32_t Position) override {
    return Position >= 0 && Position < int32_t(Functions.size()) ? Functions[size_t(Position)] : nullptr;
  }
  std::vector<TWYVConfigObject*> GetDefaultSchemaVirtualTables() override { return VirtualTables; }

  std::vector<TWYVConfigObject*> Functions;
  std::vector<TWYVConfigObject*> VirtualTables;
};

// An index or constraint on one column (by ID).
class FakeDependent : public TWYVConfigObject, public TWYVColumnDependent {
 public:
  FakeDependent(bool Constraint, int32_t Type, int32_t ColumnID, int32_t OwnID)
      : ColumnID(ColumnID), FConstraint(Constraint), FType(Type) {
    FID = OwnID;
  }
  bool IsColumnConstraint() override { return FConstraint; }
  int32_t ColumnDependentType() override { return FType; }
  void SetAltered(bool Value) override { Altered = Value; }
  void ResetCollation(TWYVColumn& Column) override { CollationResetFrom = &Column; }

  int32_t ColumnID;
  bool Altered = false;
  TWYVColumn* CollationResetFrom = nullptr;

 private:
  bool FConstraint;
  int32_t FType;
};

// A table of a catalog: owns its column list and answers dependencies on
// its columns through its indexes and constraints.
class FakeTable : public TWYVConfigObject, public TWYVColumnsOwner {
 public:
  FakeTable(TWYVConfigObject* Config, TWYVCatalog* Catalog, std::u16string Name)
      : TWYVConfigObject(Config), Columns(Config, Catalog) {
    FName = std::move(Name);
    Columns.SetParent(this);
  }
  std::u16string GetTypeName() override { return TemporaryView ? u"view" : u"table"; }
  void UpdateKeyIndexCollations(TWYVColumn& Column) override { CollationUpdates.push_back(&Column); }
  bool IsTemporaryView() override { return TemporaryView; }
  void AddDependency(TWYVConfigObject* SourceObject) override {
    for (auto& dependent : Dependents)
      if (dependent->ColumnID == SourceObject->ID()) SourceObject->RegisterDependent(dependent.get());
  }
  FakeDependent* AddDependent(bool Constraint, int32_t Type, int32_t ColumnID) {
    Dependents.push_back(
        std::make_unique<FakeDependent>(Constraint, Type, ColumnID, 1000 + int32_t(Dependents.size())));
    return Dependents.back().get();
  }

  TWYVColumns Columns;
  std::vector<std::unique_ptr<FakeDependent>> Dependents;
  std::vector<TWYVColumn*> CollationUpdates;
  bool TemporaryView = false;
};

// A Unicode configuration, its catalog and a table "T" of that catalog.
struct CatalogFixture {
  explicit CatalogFixture(int32_t CharacterSet = 1) : Catalog(&Config), Table(&Config, &Catalog, u"T") {
    Config.SetCharacterSet(CharacterSet);
    Catalog.SetParent(&Config);
    Catalog.VirtualTables.push_back(&Table);
    Config.OnGetCollationName = [](int32_t Collation) {
      return Collation == 0 ? std::u16string(u"UNI") : u"C" + IntegerToString(Collation & 0xFFFFF);
    };
  }

  // A new column of the table's list, not yet added.
  std::unique_ptr<TWYVColumn> NewColumn(std::u16string_view Name, int32_t DataType, int32_t Length = 0,
                                        int32_t SubType = subNone) {
    auto column = std::make_unique<TWYVColumn>(&Config, &Catalog);
    column->SetName(Name);
    column->SetDataType(DataType);
    column->SetSubType(SubType);
    column->SetLength(Length);
    return column;
  }
  TWYVColumn* AddColumn(std::u16string_view Name, int32_t DataType, int32_t Length = 0, int32_t SubType = subNone) {
    return Table.Columns.Add(NewColumn(Name, DataType, Length, SubType));
  }

  TWYVConfig Config;
  StandInCatalog Catalog;
  FakeTable Table;
};

}  // namespace wyv::cattest
