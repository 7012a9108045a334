// A stand-in for the base tables of one schema: each table owns its
// columns, indexes, constraints and triggers and answers what they ask of
// it (TWYVTableDefinitionOwner); the schema's tables and temporary tables
// are plain reference lists the fixture fills.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/schema/wyvcolumns.h"
#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/schema/wyvconstraint.h"
#include "engine/catalog/schema/wyvindex.h"
#include "engine/catalog/schema/wyvtablehooks.h"
#include "engine/catalog/schema/wyvtrigger.h"
#include "engine/catalog/config/wyvwordgenerator.h"
#include "engine/foundation/values/wyvtype.h"
#include "tests/support/columns.h"

namespace wyv::cattest {

// Builds small in-memory schemas whose tables, columns, indexes, constraints and triggers can be
// wired together by a test. SchemaFixture owns the configuration, the catalog and the tables, and
// its helpers create objects through the lists of a DefinitionTable, which is the parent of those
// lists and answers their questions. A test adds a table first, then its columns, then the indexes
// and constraints that point to those columns. The Add helpers attach what they make and return a
// raw pointer; the New helpers return a detached object that the caller owns until it is added.
class DefinitionTable : public TWYVConfigObject, public TWYVTableDefinitionOwner, public TWYVColumnsOwner {
 public:
  // Tables and TemporaryTables are kept as plain pointers shared by the tables of the schema, so
  // both lists must outlive this object.
  DefinitionTable(TWYVConfigObject* Config, TWYVCatalog* Catalog, std::u16string Name, TWYVConfigObjects* Tables,
                  TWYVConfigObjects* TemporaryTables)
      : TWYVConfigObject(Config),
        Columns(Config, Catalog),
        Indexes(Config, Catalog),
        Constraints(Config, Catalog),
        Triggers(Config, Catalog),
        FTables(Tables),
        FTemporaryTables(TemporaryTables) {
    FName = std::move(Name);
    // The four lists were constructed with only the configuration and the catalog. Setting the
    // parent is what ties each of them to this table, so it has to happen before anything is
    // added.
    Columns.SetParent(this);
    Indexes.SetParent(this);
    Constraints.SetParent(this);
    Triggers.SetParent(this);
  }
  ~DefinitionTable() override {
    // Members refer to the columns: they go first.
    Triggers.Clear();
    Constraints.Clear();
    Indexes.Clear();
  }

  std::u16string GetTypeName() override { return u"table"; }
  // Passes the request on to the three lists whose members can refer to other objects; Columns is
  // not asked.
  void AddDependency(TWYVConfigObject* SourceObject) override {
    Indexes.AddDependency(SourceObject);
    Constraints.AddDependency(SourceObject);
    Triggers.AddDependency(SourceObject);
  }
  void SetTemporaryForSession(bool Value) override { FTemporaryForSession = Value; }
  // Source takes NewID in every list of the table.
  void AlterReferenceIDs(TWYVConfigObject* Source, int32_t NewID) {
    Indexes.AlterReferenceID(Source, NewID);
    Constraints.AlterReferenceID(Source, NewID);
    Triggers.AlterReferenceID(Source, NewID);
  }

  // From here on come the answers for the owner interfaces. They hand out the members themselves,
  // so a change made through a returned pointer is seen by the whole table.
  TWYVConfigObject* DefinitionObject() override { return this; }
  TWYVColumns* DefinitionColumns() override { return &Columns; }
  TWYVIndexes* DefinitionIndexes() override { return &Indexes; }
  TWYVConstraints* DefinitionConstraints() override { return &Constraints; }
  bool IsBaseTable() override { return true; }
  // Read at each call, so a test can change PageSize or Maintenance after the table is built and
  // the next question gets the new value.
  int32_t IndexPageSize() override { return PageSize; }
  bool InMaintenance() override { return Maintenance; }
  TWYVConfigObjects* SchemaTables() override { return FTables; }
  TWYVConfigObjects* SchemaTemporaryTables() override { return FTemporaryTables; }
  // Does nothing: index collations stay as they were when a column of this table changes.
  void UpdateKeyIndexCollations(TWYVColumn&) override {}
  bool IsTemporaryView() override { return false; }

  // Declared ahead of the lists that refer to columns. Members are destroyed in reverse order, so
  // Columns goes last of the four; moving it below the others would break that.
  TWYVColumns Columns;
  TWYVIndexes Indexes;
  TWYVConstraints Constraints;
  TWYVTriggers Triggers;
  int32_t PageSize = 4096;
  bool Maintenance = false;

 private:
  TWYVConfigObjects* FTables;
  TWYVConfigObjects* FTemporaryTables;
};

// A configuration (with its default word generator and collation names),
// a catalog and the tables of its one schema.
struct SchemaFixture {
  // Catalog and both lists take the address of Config, which works because Config is declared
  // before them. The lists only refer to tables; Owned keeps them alive.
  explicit SchemaFixture(int32_t CharacterSet = 1)
      : Catalog(&Config), Tables(&Config, false), TemporaryTables(&Config, false) {
    Config.SetCharacterSet(CharacterSet);
    Catalog.SetParent(&Config);
    Config.CreateDefaultWordGenerator();
    // Gives each collation a predictable name without a real collation table. Zero becomes "UNI";
    // otherwise the low 20 bits are printed, so 0x100007 gives "C7".
    Config.OnGetCollationName = [](int32_t Collation) {
      return Collation == 0 ? std::u16string(u"UNI") : u"C" + IntegerToString(Collation & 0xFFFFF);
    };
  }
  ~SchemaFixture() {
    // The catalog's raw pointers go before the tables they point to. The tables are then deleted
    // while Config, Catalog and both lists still exist, since the destructor body runs before any
    // member is destroyed.
    Catalog.VirtualTables.clear();
    Owned.clear();
  }

  // The returned pointer stays valid as more tables are added: when Owned grows it moves the
  // unique_ptrs, not the tables.
  DefinitionTable* AddTable(std::u16string_view Name) {
    Owned.push_back(std::make_unique<DefinitionTable>(&Config, &Catalog, std::u16string(Name), &Tables,
                                                      &TemporaryTables));
    DefinitionTable* table = Owned.back().get();
    // The ID is assigned before the table enters Tables and the catalog, so neither ever holds it
    // without one.
    table->SetID(Catalog.GetNextID());
    Tables.Add(table);
    Catalog.VirtualTables.push_back(table);
    return table;
  }
  TWYVColumn* AddColumn(DefinitionTable* Table, std::u16string_view Name, int32_t DataType, int32_t Length = 0,
                        int32_t SubType = subNone) {
    auto column = std::make_unique<TWYVColumn>(&Config, &Catalog);
    column->SetName(Name);
    column->SetDataType(DataType);
    column->SetSubType(SubType);
    column->SetLength(Length);
    // Ownership passes to the table's column list. The returned pointer is what the index,
    // constraint and foreign key helpers take, and it must not be deleted by the caller.
    return Table->Columns.Add(std::move(column));
  }
  // A new index of Table (not yet added) of Type on Columns in order.
  std::unique_ptr<TWYVIndex> NewIndex(DefinitionTable* Table, std::u16string_view Name, int32_t Type,
                                      std::initializer_list<TWYVColumn*> Columns) {
    std::unique_ptr<TWYVConfigObject> object = Table->Indexes.GetNewObject();
    // GetNewObject returns the base type, so the pointer is released and wrapped again as the
    // derived type. The cast holds because the object comes from an index list.
    std::unique_ptr<TWYVIndex> index(static_cast<TWYVIndex*>(object.release()));
    index->SetName(Name);
    index->SetIndexType(Type);
    // The order of the arguments becomes the order of the key: {b, a} puts b at position 0 and a
    // at position 1.
    for (TWYVColumn* column : Columns) AddIndexColumn(*index, column);
    return index;
  }
  TWYVIndex* AddIndex(DefinitionTable* Table, std::u16string_view Name, int32_t Type,
                      std::initializer_list<TWYVColumn*> Columns) {
    // The index gets its type and columns before it is added, so the list receives it complete.
    // Use NewIndex instead when a test must alter it first.
    return Table->Indexes.Add(NewIndex(Table, Name, Type, Columns));
  }
  static TWYVIndexColumn* AddIndexColumn(TWYVIndex& Index, TWYVColumn* Column) {
    std::unique_ptr<TWYVConfigObject> object = Index.IndexColumns()->GetNewObject();
    // Taken before the object is moved into the list, because the unique_ptr is null afterwards.
    auto* indexColumn = static_cast<TWYVIndexColumn*>(object.get());
    indexColumn->SetSourceColumn(Column);
    Index.IndexColumns()->Add(std::move(object));
    return indexColumn;
  }
  // A new constraint of Table of Type (not yet added).
  std::unique_ptr<TWYVConstraint> NewConstraint(DefinitionTable* Table, std::u16string_view Name, int32_t Type,
                                                std::initializer_list<TWYVColumn*> Columns = {}) {
    std::unique_ptr<TWYVConfigObject> object = Table->Constraints.GetNewObject();
    std::unique_ptr<TWYVConstraint> constraint(static_cast<TWYVConstraint*>(object.release()));
    constraint->SetName(Name);
    // Set before the column list is asked for below, so the constraint already has its type when
    // that list is first used.
    constraint->SetConstraintType(Type);
    for (TWYVColumn* column : Columns) {
      // A constraint may have no column list. Any columns passed for it are then left out without
      // an error, and the constraint is still returned.
      if (constraint->ConstraintColumns() == nullptr) break;
      std::unique_ptr<TWYVConfigObject> member = constraint->ConstraintColumns()->GetNewObject();
      static_cast<TWYVConstraintColumn*>(member.get())->SetColumn(column);
      constraint->ConstraintColumns()->Add(std::move(member));
    }
    return constraint;
  }
  // Call once per referenced column, in key order. ForeignKey must be a constraint that has a
  // target column list, since the result of TargetTableColumns() is used directly.
  static void AddTargetColumn(TWYVConstraint& ForeignKey, TWYVColumn* Column) {
    std::unique_ptr<TWYVConfigObject> member = ForeignKey.TargetTableColumns()->GetNewObject();
    static_cast<TWYVTargetTableColumn*>(member.get())->SetTargetColumn(Column);
    ForeignKey.TargetTableColumns()->Add(std::move(member));
  }
  // The trigger comes back with its name, time and type only; the caller adds any columns and then
  // hands it to the table's trigger list.
  std::unique_ptr<TWYVTrigger> NewTrigger(DefinitionTable* Table, std::u16string_view Name, int32_t Time,
                                          int32_t Type) {
    std::unique_ptr<TWYVConfigObject> object = Table->Triggers.GetNewObject();
    std::unique_ptr<TWYVTrigger> trigger(static_cast<TWYVTrigger*>(object.release()));
    trigger->SetName(Name);
    trigger->SetActionTime(Time);
    trigger->SetActionType(Type);
    return trigger;
  }

  TWYVConfig Config;
  StandInCatalog Catalog;
  TWYVConfigObjects Tables;
  TWYVConfigObjects TemporaryTables;
  // The sole owner of the tables; the pointers in Tables and in the catalog's VirtualTables are
  // only references to them.
  std::vector<std::unique_ptr<DefinitionTable>> Owned;
};

}  // namespace wyv::cattest
