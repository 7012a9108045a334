// The Information schema of a database manager: the 25 tables that
// describe the catalog's own objects, registered at the first open and
// filled on first use for the reading session's effective user.
//
// Every table is defined by its list class's descriptor (BuildTable) and
// filled through one row writer that finds each column by its name, so a
// table's fill routine only says which object gives a row and which value
// goes into which column. Empty texts stay NULL. The visibility rules:
// an administrator sees every object; any other user the tables, views,
// procedures and functions on which it holds Select or Execute, and of
// those only the privileges granted to it or to one of its roles, and the
// definition texts only of the objects it owns.
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/config/wyvdatabase.h"
#include "engine/catalog/config/wyvdependencies.h"
#include "engine/catalog/config/wyvprivilege.h"
#include "engine/catalog/config/wyvrole.h"
#include "engine/catalog/config/wyvselectedobjects.h"
#include "engine/catalog/config/wyvobjectsdiff.h"
#include "engine/catalog/config/wyvuser.h"
#include "engine/catalog/schema/wyvbasetable.h"
#include "engine/catalog/schema/wyvcatalog.h"
#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/catalog/schema/wyvcolumnexpr.h"
#include "engine/catalog/schema/wyvcolumns.h"
#include "engine/catalog/schema/wyvconstraint.h"
#include "engine/catalog/schema/wyvconstraintparts.h"
#include "engine/catalog/schema/wyvindex.h"
#include "engine/catalog/schema/wyvindexcolumn.h"
#include "engine/catalog/schema/wyvroutine.h"
#include "engine/catalog/schema/wyvschema.h"
#include "engine/catalog/schema/wyvtablehooks.h"
#include "engine/catalog/schema/wyvtrigger.h"
#include "engine/catalog/schema/wyvview.h"
#include "engine/catalog/schema/wyvvirtualtable.h"
#include "engine/foundation/text/wyvstring.h"
#include "engine/foundation/values/wyvcurrency.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/local/managers/wyvlocaldb.h"
#include "engine/local/managers/wyvlocalsession.h"
#include "engine/local/storage/database/wyvcatalogmgr.h"
#include "engine/local/storage/rows/wyvrowsfile.h"
#include "engine/local/storage/rows/wyvrowsfilevalues.h"
#include "engine/local/storage/rows/wyvrowvalue.h"
#include "engine/local/storage/schema/wyvschemaobjectmgrs.h"
#include "engine/local/storage/table/wyvtablemgr.h"

namespace wyv {

namespace {

// The tables in registration order.
enum TInformationTableKind : int32_t {
  itSchemaObjects,
  itSchemaDifference,
  itDependencies,
  itTables,
  itTemporaryTables,
  itTablePrivileges,
  itTableColumns,
  itConstraints,
  itConstraintColumns,
  itIndexes,
  itIndexColumns,
  itTriggers,
  itTriggerColumns,
  itViews,
  itTemporaryViews,
  itViewPrivileges,
  itViewColumns,
  itViewIndexes,
  itViewIndexColumns,
  itProcedures,
  itProcedurePrivileges,
  itProcedureParams,
  itFunctions,
  itFunctionPrivileges,
  itFunctionParams,
  itInformationTableCount
};

// One list class per table, in registration order; each only names and
// describes its table.
std::vector<std::unique_ptr<TWYVConfigObjects>> MakeInformationLists(TWYVConfig* Config, TWYVCatalog* Catalog) {
  std::vector<std::unique_ptr<TWYVConfigObjects>> lists;
  lists.reserve(itInformationTableCount);
  lists.push_back(std::make_unique<TWYVSchemaObjects>(Config, Catalog->DefaultSchema()));
  lists.push_back(std::make_unique<TWYVSchemaDifference>(Config));
  lists.push_back(std::make_unique<TWYVDependencies>(Config));
  lists.push_back(std::make_unique<TWYVBaseTables>(Config, Catalog));
  lists.push_back(std::make_unique<TWYVTemporaryTables>(Config, Catalog));
  lists.push_back(std::make_unique<TWYVTablePrivileges>(Config));
  lists.push_back(std::make_unique<TWYVColumns>(Config, Catalog));
  lists.push_back(std::make_unique<TWYVConstraints>(Config, Catalog));
  lists.push_back(std::make_unique<TWYVConstraintColumns>(Config, Catalog));
  lists.push_back(std::make_unique<TWYVIndexes>(Config, Catalog));
  lists.push_back(std::make_unique<TWYVIndexColumns>(Config, Catalog));
  lists.push_back(std::make_unique<TWYVTriggers>(Config, Catalog));
  lists.push_back(std::make_unique<TWYVTriggerColumns>(Config, Catalog));
  lists.push_back(std::make_unique<TWYVViews>(Config, Catalog));
  lists.push_back(std::make_unique<TWYVTemporaryViews>(Config, Catalog));
  lists.push_back(std::make_unique<TWYVViewPrivileges>(Config));
  lists.push_back(std::make_unique<TWYVViewColumns>(Config, Catalog));
  lists.push_back(std::make_unique<TWYVViewIndexes>(Config, Catalog));
  lists.push_back(std::make_unique<TWYVViewIndexColumns>(Config, Catalog));
  lists.push_back(std::make_unique<TWYVProcedures>(Config, Catalog));
  lists.push_back(std::make_unique<TWYVProcedurePrivileges>(Config));
  lists.push_back(std::make_unique<TWYVProcedureParams>(Config, Catalog));
  lists.push_back(std::make_unique<TWYVFunctions>(Config, Catalog));
  lists.push_back(std::make_unique<TWYVFunctionPrivileges>(Config));
  lists.push_back(std::make_unique<TWYVFunctionParams>(Config, Catalog));
  return lists;
}

// The one way rows reach an Information table: a row image over the
// table's columns, cleared to NULL for every row, values set by column
// name, inserted through the table manager.
class TInformationRowWriter {
 public:
  explicit TInformationRowWriter(TWYVTableManager& Manager)
      : FManager(Manager),
        FRow(Manager.RowsetManager()->CreateNewRow()),
        FValues(*Manager.RowsetManager(), *Manager.GetColumns()) {
    FValues.SetRow(FRow.get());
  }
  ~TInformationRowWriter() { FValues.SetRow(nullptr); }
  TInformationRowWriter(const TInformationRowWriter&) = delete;
  TInformationRowWriter& operator=(const TInformationRowWriter&) = delete;

  void Begin() { FValues.Clear(); }
  // An empty text stays NULL.
  void Text(std::u16string_view Column, std::u16string_view Value) {
    if (!Value.empty()) Slot(Column)->AsString(Value);
  }
  void Integer(std::u16string_view Column, int32_t Value) { Slot(Column)->AsInteger(Value); }
  void Boolean(std::u16string_view Column, bool Value) { Slot(Column)->AsBoolean(Value); }
  void Version(std::u16string_view Column, Currency Value) { Slot(Column)->AsCurrency(Value); }
  void TimeStamp(std::u16string_view Column, int64_t Value) { Slot(Column)->AsTimeStamp(Value); }
  void Insert() {
    int32_t number = 0;
    int32_t version = 0;
    int32_t counter = 0;
    FManager.Insert(FValues, number, version, counter, /*KeepRowID=*/false);
  }

 private:
  TWYVRowValue* Slot(std::u16string_view Column) {
    TWYVColumn* column = static_cast<TWYVColumn*>(FManager.GetColumns()->FindByName(Column, true));
    return FValues.RowValue(column->Position());
  }

  TWYVTableManager& FManager;
  std::unique_ptr<TWYVRowsetRow> FRow;
  TWYVRowsetRowValues FValues;
};

// Who reads: the effective user and what it may see.
struct TInformationReader {
  TWYVConfig* Config = nullptr;
  TWYVUser* User = nullptr;
  bool Administrator = false;

  bool Sees(TWYVPrivilegedConfigObject& Object) const {
    Object.CheckDynamicCreation();
    return Administrator || (User != nullptr && Object.ObjectVisible(User));
  }
  bool Owns(TWYVPrivilegedConfigObject& Object) const {
    if (Administrator) return true;
    TWYVUser* owner = Object.GetOwner();
    return User != nullptr && owner != nullptr && owner->ID() == User->ID();
  }
  // A privilege granted to the reader or to one of its roles; one without
  // a grantee never.
  bool SeesGrant(TWYVPrivilege& Privilege) const {
    TWYVAuthorization* grantee = Privilege.GrantedTo(Config);
    if (grantee == nullptr) return false;
    if (Administrator) return true;
    if (User == nullptr) return false;
    if (auto* user = dynamic_cast<TWYVUser*>(grantee)) return user->ID() == User->ID();
    if (auto* role = dynamic_cast<TWYVRole*>(grantee)) return User->HasBeenGrantedRole(role);
    return false;
  }
};

// Collation, Length, Precision and Scale of a typed value: character
// types name their collation and length, bytes their length, CLOBs their
// collation, integers their scale (unless IntegerScale is off), Float a
// precision of 16 and Decimal 19 with its scale.
void WriteTypedSize(TInformationRowWriter& Row, TWYVLocalSessionManager& Session, int32_t DataType, int32_t SubType,
                    int32_t Length, int32_t Scale, int32_t Collation, bool IntegerScale = true) {
  switch (DataType) {
    case tcCharacter:
      Row.Text(u"Collation", Session.GetInformationCollationName(Collation));
      Row.Integer(u"Length", Length);
      break;
    case tcBytes:
      Row.Integer(u"Length", Length);
      break;
    case tcLob:
      if (SubType == subClob) Row.Text(u"Collation", Session.GetInformationCollationName(Collation));
      break;
    case tcSmallInt:
    case tcInteger:
    case tcBigInt:
      if (IntegerScale) Row.Integer(u"Scale", Scale);
      break;
    case tcFloat:
      Row.Integer(u"Precision", 16);
      break;
    case tcDecimal:
      Row.Integer(u"Precision", 19);
      Row.Integer(u"Scale", Scale);
      break;
    default:
      break;
  }
}

std::u16string ExpressionText(const TWYVColumnExpr* Expr) {
  return Expr != nullptr ? Expr->Expression() : std::u16string();
}

void FillTables(TInformationRowWriter& Row, const TInformationReader& Reader, TWYVSchema& Schema) {
  TWYVBaseTables& tables = *Schema.Tables();
  for (int32_t i = 0; i < tables.Count(); ++i) {
    TWYVBaseTable& table = *tables.GetTable(i);
    if (!Reader.Sees(table)) continue;
    Row.Begin();
    Row.Text(u"Name", table.GetName());
    Row.Text(u"Description", table.Description());
    Row.Text(u"Attributes", table.Attributes());
    Row.Version(u"Version", table.UserVersion());
    Row.Boolean(u"ReadOnly", table.ReadOnly());
    Row.Boolean(u"Encrypted", table.Encrypted());
    Row.Integer(u"RowSize", table.RowsetRowSize());
    Row.Integer(u"IndexPageSize", table.IndexPageSize());
    Row.Integer(u"BlobBlockSize", table.BlobBlockSize());
    Row.Integer(u"PublishBlockSize", table.PublishBlockSize());
    Row.Integer(u"PublishCompression", table.PublishCompression());
    Row.Integer(u"MaxRowBufferSize", table.MaxRowBufferSize());
    Row.Integer(u"MaxIndexBufferSize", table.MaxIndexBufferSize());
    Row.Integer(u"MaxBlobBufferSize", table.MaxBlobBufferSize());
    Row.Integer(u"MaxPublishBufferSize", table.MaxPublishBufferSize());
    Row.Boolean(u"Published", table.IsPublished());
    if (table.IsPublished()) {
      Row.TimeStamp(u"PublishedOn", table.PublishedOn());
      Row.Text(u"PublishID", table.PublishID());
    }
    Row.Text(u"CreateSQL", table.GetCreateSQL(true, false, false));
    Row.Text(u"DropSQL", table.GetDropSQL(true, false));
    Row.Insert();
  }
}

void FillTableColumns(TInformationRowWriter& Row, const TInformationReader& Reader, TWYVSchema& Schema,
                      TWYVLocalSessionManager& Session) {
  TWYVBaseTables& tables = *Schema.Tables();
  for (int32_t i = 0; i < tables.Count(); ++i) {
    TWYVBaseTable& table = *tables.GetTable(i);
    if (!Reader.Sees(table)) continue;
    TWYVColumns& columns = *table.Columns();
    for (int32_t c = 0; c < columns.Count(); ++c) {
      TWYVColumn& column = *columns.GetColumn(c);
      if (column.Hidden()) continue;
      Row.Begin();
      Row.Text(u"TableName", table.GetName());
      Row.Text(u"Name", column.GetName());
      Row.Text(u"Description", column.Description());
      Row.Text(u"Type", GetDataTypeName(column.DataType(), column.SubType()));
      WriteTypedSize(Row, Session, column.DataType(), column.SubType(), column.Length(), column.Scale(),
                     column.Collation());
      if (column.DataType() == tcLob) Row.Integer(u"BlobCompression", column.BlobCompression());
      Row.Boolean(u"Nullable", !column.Required());
      if (column.ErrorCode() != 0) {
        Row.Integer(u"ErrorCode", column.ErrorCode());
        Row.Text(u"ErrorMessage", column.ErrorMessage());
      }
      if (column.Generated()) {
        Row.Boolean(u"Generated", true);
        Row.Text(u"GeneratedWhen", u"Always");
        Row.Text(u"GenerateExpr", ExpressionText(column.GenerateExpr()));
      } else if (column.Identity()) {
        Row.Boolean(u"Generated", true);
        Row.Text(u"GeneratedWhen", column.DefaultIdentity() ? u"By Default" : u"Always");
        Row.Boolean(u"Identity", true);
        Row.Integer(u"IdentitySeed", column.SeedValue());
        Row.Integer(u"IdentityIncrement", column.IncrementValue());
      } else if (column.Computed()) {
        Row.Boolean(u"Computed", true);
        Row.Text(u"ComputeExpr", ExpressionText(column.ComputeExpr()));
      } else if (column.Defaulted()) {
        Row.Text(u"DefaultExpr", ExpressionText(column.DefaultExpr()));
      }
      Row.Integer(u"OrdinalPos", c);
      Row.Text(u"CreateSQL", column.GetCreateSQL(true, false, false));
      Row.Text(u"DropSQL", column.GetDropSQL(true, false));
      Row.Insert();
    }
  }
}

// The privileges rows of one object (Name, Privilege, GrantedTo, GrantedBy).
void FillPrivilegesOf(TInformationRowWriter& Row, const TInformationReader& Reader,
                      TWYVPrivilegedConfigObject& Object) {
  TWYVPrivileges& privileges = *Object.Privileges();
  for (int32_t p = 0; p < privileges.Count(); ++p) {
    TWYVPrivilege& privilege = *privileges.GetPrivilege(p);
    if (!Reader.SeesGrant(privilege)) continue;
    Row.Begin();
    Row.Text(u"Name", Object.GetName());
    Row.Text(u"Privilege", privilege.GetName());
    Row.Text(u"GrantedTo", privilege.GrantedTo(Reader.Config)->GetName());
    if (TWYVUser* by = privilege.GrantedBy()) Row.Text(u"GrantedBy", by->GetName());
    Row.Insert();
  }
}

void FillPrivileges(TInformationRowWriter& Row, const TInformationReader& Reader, TWYVConfigObjects& Objects) {
  for (int32_t i = 0; i < Objects.Count(); ++i) {
    auto* object = dynamic_cast<TWYVPrivilegedConfigObject*>(Objects.Objects(i));
    if (object == nullptr || !Reader.Sees(*object)) continue;
    FillPrivilegesOf(Row, Reader, *object);
  }
}

void FillViews(TInformationRowWriter& Row, const TInformationReader& Reader, TWYVViews& Views, bool Temporary) {
  for (int32_t i = 0; i < Views.Count(); ++i) {
    TWYVView& view = *Views.GetView(i);
    if (!Reader.Sees(view)) continue;
    const bool owner = Reader.Owns(view);
    Row.Begin();
    Row.Text(u"Name", Temporary ? view.InternalName() : view.GetName());
    Row.Text(u"Description", view.Description());
    if (!Temporary) {
      Row.Text(u"Attributes", view.Attributes());
      Row.Version(u"Version", view.UserVersion());
    }
    if (owner && view.Definition() != nullptr) Row.Text(u"Definition", view.Definition()->Expression());
    Row.Boolean(u"Updateable", view.Updateable());
    if (!Temporary) {
      Row.Boolean(u"WithCheck", view.WithCheck());
      if (owner) {
        Row.Text(u"CreateSQL", view.GetCreateSQL(true, false, false));
        Row.Text(u"DropSQL", view.GetDropSQL(true, false));
      }
    }
    Row.Insert();
  }
}

std::u16string_view IndexTypeName(int32_t IndexType) {
  switch (IndexType) {
    case 1:
      return u"Primary Key";
    case 2:
      return u"Foreign Key";
    case 3:
      return u"Unique";
    case 4:
      return u"Text Index";
    default:
      return u"Index";
  }
}

// Indexes of visible tables or views; Parent names the owner's column
// ("TableName" or "ViewName").
void FillIndexes(TInformationRowWriter& Row, const TInformationReader& Reader, TWYVConfigObjects& Owners,
                 std::u16string_view Parent) {
  for (int32_t i = 0; i < Owners.Count(); ++i) {
    auto* owner = dynamic_cast<TWYVVirtualTable*>(Owners.Objects(i));
    if (owner == nullptr || !Reader.Sees(*owner)) continue;
    TWYVIndexes& indexes = *owner->Indexes();
    for (int32_t x = 0; x < indexes.Count(); ++x) {
      TWYVIndex& index = *indexes.GetIndex(x);
      if (index.Hidden()) continue;
      Row.Begin();
      Row.Text(Parent, owner->GetName());
      Row.Text(u"Name", index.GetName());
      Row.Text(u"Description", index.Description());
      Row.Text(u"Type", IndexTypeName(index.IndexType()));
      if (index.IndexType() >= 1 && index.IndexType() <= 3) {
        if (TWYVConstraint* constraint = index.GetOwnerConstraint()) Row.Text(u"OwnerConstraint", constraint->GetName());
      } else if (index.IndexType() == 4) {
        Row.Integer(u"IndexedWordLength", index.TextWordLength());
        if (TWYVColumn* column = index.GetTextFilterTypeColumn()) Row.Text(u"FilterTypeColumn", column->GetName());
        Row.Text(u"WordGenerator", index.WordGeneratorName());
      }
      Row.Text(u"CreateSQL", index.GetCreateSQL(true, false, false));
      Row.Text(u"DropSQL", index.GetDropSQL(true, false));
      Row.Insert();
    }
  }
}

void FillIndexColumns(TInformationRowWriter& Row, const TInformationReader& Reader, TWYVConfigObjects& Owners,
                      std::u16string_view Parent, TWYVLocalSessionManager& Session) {
  for (int32_t i = 0; i < Owners.Count(); ++i) {
    auto* owner = dynamic_cast<TWYVVirtualTable*>(Owners.Objects(i));
    if (owner == nullptr || !Reader.Sees(*owner)) continue;
    TWYVIndexes& indexes = *owner->Indexes();
    for (int32_t x = 0; x < indexes.Count(); ++x) {
      TWYVIndex& index = *indexes.GetIndex(x);
      if (index.Hidden()) continue;
      TWYVIndexColumns& columns = *index.IndexColumns();
      for (int32_t c = 0; c < columns.Count(); ++c) {
        TWYVIndexColumn& column = *columns.GetIndexColumn(c);
        TWYVColumn* source = column.GetSourceColumn();
        Row.Begin();
        Row.Text(Parent, owner->GetName());
        Row.Text(u"IndexName", index.GetName());
        if (source != nullptr) Row.Text(u"ColumnName", source->GetName());
        Row.Boolean(u"Descending", column.Descending());
        if (source != nullptr && (source->DataType() == tcCharacter ||
                                  (source->DataType() == tcLob && source->SubType() == subClob)))
          Row.Text(u"Collation", Session.GetInformationCollationName(column.Collation()));
        Row.Integer(u"OrdinalPos", c);
        Row.Insert();
      }
    }
  }
}

std::u16string_view ConstraintTypeName(int32_t ConstraintType) {
  switch (ConstraintType) {
    case 1:
      return u"Primary Key";
    case 2:
      return u"Foreign Key";
    case 3:
      return u"Unique";
    case 4:
      return u"Check";
    default:
      return u"";
  }
}

void FillConstraints(TInformationRowWriter& Row, const TInformationReader& Reader, TWYVSchema& Schema) {
  TWYVBaseTables& tables = *Schema.Tables();
  for (int32_t i = 0; i < tables.Count(); ++i) {
    TWYVBaseTable& table = *tables.GetTable(i);
    if (!Reader.Sees(table)) continue;
    TWYVConstraints& constraints = *table.Constraints();
    for (int32_t k = 0; k < constraints.Count(); ++k) {
      TWYVConstraint& constraint = *constraints.GetConstraint(k);
      if (constraint.Hidden()) continue;
      const int32_t type = constraint.ConstraintType();
      Row.Begin();
      Row.Text(u"TableName", table.GetName());
      Row.Text(u"Name", constraint.GetName());
      Row.Text(u"Description", constraint.Description());
      Row.Text(u"Type", ConstraintTypeName(type));
      if (type >= 1 && type <= 3) {
        if (TWYVIndex* index = constraint.GetEnforcingIndex()) Row.Text(u"EnforcingIndex", index->GetName());
      }
      if (type == 2) {
        if (TWYVTableDefinitionOwner* target = constraint.GetTargetTable())
          Row.Text(u"TargetTable", target->DefinitionObject()->GetName());
        if (TWYVConstraint* key = constraint.GetTargetTableConstraint())
          Row.Text(u"TargetTableConstraint", key->GetName());
        Row.Text(u"UpdateAction", TWYVConstraint::GetCreateActionName(constraint.UpdateAction()));
        Row.Text(u"DeleteAction", TWYVConstraint::GetCreateActionName(constraint.DeleteAction()));
      } else if (type == 4) {
        Row.Text(u"CheckExpr", constraint.CheckExpression());
      }
      if (constraint.ErrorCode() != 0) {
        Row.Integer(u"ErrorCode", constraint.ErrorCode());
        Row.Text(u"ErrorMessage", constraint.ErrorMessage());
      }
      Row.Text(u"CreateSQL", constraint.GetCreateSQL(true, false, false));
      Row.Text(u"DropSQL", constraint.GetDropSQL(true, false));
      Row.Insert();
    }
  }
}

void FillConstraintColumns(TInformationRowWriter& Row, const TInformationReader& Reader, TWYVSchema& Schema) {
  TWYVBaseTables& tables = *Schema.Tables();
  for (int32_t i = 0; i < tables.Count(); ++i) {
    TWYVBaseTable& table = *tables.GetTable(i);
    if (!Reader.Sees(table)) continue;
    TWYVConstraints& constraints = *table.Constraints();
    for (int32_t k = 0; k < constraints.Count(); ++k) {
      TWYVConstraint& constraint = *constraints.GetConstraint(k);
      if (constraint.Hidden() || constraint.ConstraintType() == 4) continue;
      TWYVConstraintColumns& columns = *constraint.ConstraintColumns();
      for (int32_t c = 0; c < columns.Count(); ++c) {
        TWYVColumn* column = columns.GetConstraintColumn(c)->GetColumn();
        Row.Begin();
        Row.Text(u"TableName", table.GetName());
        Row.Text(u"ConstraintName", constraint.GetName());
        if (column != nullptr) Row.Text(u"ColumnName", column->GetName());
        Row.Integer(u"OrdinalPos", c);
        Row.Insert();
      }
    }
  }
}

void FillTriggers(TInformationRowWriter& Row, const TInformationReader& Reader, TWYVSchema& Schema) {
  TWYVBaseTables& tables = *Schema.Tables();
  for (int32_t i = 0; i < tables.Count(); ++i) {
    TWYVBaseTable& table = *tables.GetTable(i);
    if (!Reader.Sees(table)) continue;
    TWYVTriggers& triggers = *table.Triggers();
    for (int32_t t = 0; t < triggers.Count(); ++t) {
      TWYVTrigger& trigger = *triggers.GetTrigger(t);
      Row.Begin();
      Row.Text(u"TableName", table.GetName());
      Row.Text(u"Name", trigger.GetName());
      Row.Text(u"Description", trigger.Description());
      Row.Text(u"ActionTime", trigger.ActionTimeName());
      Row.Text(u"ActionType", trigger.ActionTypeName());
      Row.Text(u"Condition", trigger.Condition());
      Row.Text(u"Definition", trigger.Body());
      Row.Boolean(u"Enabled", trigger.Enabled());
      Row.Integer(u"OrdinalPos", t);
      Row.Text(u"CreateSQL", trigger.GetCreateSQL(true, false, false));
      Row.Text(u"DropSQL", trigger.GetDropSQL(true, false));
      Row.Insert();
    }
  }
}

void FillTriggerColumns(TInformationRowWriter& Row, const TInformationReader& Reader, TWYVSchema& Schema) {
  TWYVBaseTables& tables = *Schema.Tables();
  for (int32_t i = 0; i < tables.Count(); ++i) {
    TWYVBaseTable& table = *tables.GetTable(i);
    if (!Reader.Sees(table)) continue;
    TWYVTriggers& triggers = *table.Triggers();
    for (int32_t t = 0; t < triggers.Count(); ++t) {
      TWYVTrigger& trigger = *triggers.GetTrigger(t);
      TWYVTriggerColumns& columns = *trigger.TriggerColumns();
      for (int32_t c = 0; c < columns.Count(); ++c) {
        TWYVColumn* column = columns.GetTriggerColumn(c)->GetColumn();
        Row.Begin();
        Row.Text(u"TableName", table.GetName());
        Row.Text(u"TriggerName", trigger.GetName());
        if (column != nullptr) Row.Text(u"ColumnName", column->GetName());
        Row.Integer(u"OrdinalPos", c);
        Row.Insert();
      }
    }
  }
}

std::u16string_view ParamModeName(int32_t ParamType) {
  switch (ParamType) {
    case 1:
      return u"In";
    case 2:
      return u"Out";
    case 3:
      return u"InOut";
    default:
      return u"Unknown";
  }
}

// Procedures or functions (a function adds its result's type and size,
// integer results without scale).
void FillRoutines(TInformationRowWriter& Row, const TInformationReader& Reader, TWYVConfigObjects& Routines,
                  bool Functions, TWYVLocalSessionManager& Session) {
  for (int32_t i = 0; i < Routines.Count(); ++i) {
    auto* routine = dynamic_cast<TWYVRoutine*>(Routines.Objects(i));
    if (routine == nullptr || !Reader.Sees(*routine)) continue;
    const bool owner = Reader.Owns(*routine);
    Row.Begin();
    Row.Text(u"Name", routine->GetName());
    Row.Text(u"Description", routine->Description());
    Row.Text(u"Attributes", routine->Attributes());
    Row.Version(u"Version", routine->UserVersion());
    if (routine->ImplementationType() == 1) {
      Row.Text(u"Implementation", u"External");
      Row.Text(u"ModuleName", routine->ModuleName());
    } else {
      Row.Text(u"Implementation", u"SQL");
    }
    if (owner) Row.Text(u"Definition", routine->DefinitionText());
    Row.Integer(u"NumParams", routine->Params()->Count());
    if (Functions) {
      if (TWYVRoutineParam* result = routine->ResultParam()) {
        Row.Text(u"Type", GetDataTypeName(result->DataType(), result->SubType()));
        WriteTypedSize(Row, Session, result->DataType(), result->SubType(), result->Length(), result->Scale(),
                       result->Collation(), /*IntegerScale=*/false);
      }
    }
    if (owner) {
      Row.Text(u"CreateSQL", routine->GetCreateSQL(true, false, false));
      Row.Text(u"DropSQL", routine->GetDropSQL(true, false));
    }
    Row.Insert();
  }
}

void FillRoutineParams(TInformationRowWriter& Row, const TInformationReader& Reader, TWYVConfigObjects& Routines,
                       std::u16string_view Parent, TWYVLocalSessionManager& Session) {
  for (int32_t i = 0; i < Routines.Count(); ++i) {
    auto* routine = dynamic_cast<TWYVRoutine*>(Routines.Objects(i));
    if (routine == nullptr || !Reader.Sees(*routine)) continue;
    TWYVRoutineParams& params = *routine->Params();
    for (int32_t p = 0; p < params.Count(); ++p) {
      TWYVRoutineParam& param = *params.GetParam(p);
      Row.Begin();
      Row.Text(Parent, routine->GetName());
      Row.Text(u"Name", param.GetName());
      Row.Text(u"Description", param.Description());
      Row.Text(u"Mode", ParamModeName(param.ParamType()));
      Row.Text(u"Type", GetDataTypeName(param.DataType(), param.SubType()));
      WriteTypedSize(Row, Session, param.DataType(), param.SubType(), param.Length(), param.Scale(),
                     param.Collation());
      Row.Integer(u"OrdinalPos", p);
      Row.Insert();
    }
  }
}

void FillViewColumns(TInformationRowWriter& Row, const TInformationReader& Reader, TWYVViews& Views,
                     TWYVLocalSessionManager& Session) {
  for (int32_t i = 0; i < Views.Count(); ++i) {
    TWYVView& view = *Views.GetView(i);
    if (!Reader.Sees(view)) continue;
    TWYVColumns& columns = *view.Columns();
    for (int32_t c = 0; c < columns.Count(); ++c) {
      TWYVColumn& column = *columns.GetColumn(c);
      if (column.Hidden()) continue;
      Row.Begin();
      Row.Text(u"ViewName", view.GetName());
      Row.Text(u"Name", column.GetName());
      Row.Text(u"Origin", column.Origin());
      Row.Text(u"Type", GetDataTypeName(column.DataType(), column.SubType()));
      WriteTypedSize(Row, Session, column.DataType(), column.SubType(), column.Length(), column.Scale(),
                     column.Collation());
      Row.Integer(u"OrdinalPos", c);
      Row.Insert();
    }
  }
}

void FillTemporaryTables(TInformationRowWriter& Row, const TInformationReader& Reader, TWYVSchema& Schema) {
  TWYVTemporaryTables& tables = *Schema.TemporaryTables();
  for (int32_t i = 0; i < tables.Count(); ++i) {
    TWYVBaseTable& table = *tables.GetTable(i);
    if (!table.TemporaryForSession() || !Reader.Sees(table)) continue;
    Row.Begin();
    Row.Text(u"Name", table.GetName());
    Row.Text(u"Description", table.Description());
    Row.Text(u"Attributes", table.Attributes());
    Row.Version(u"Version", table.UserVersion());
    Row.Boolean(u"ReadOnly", table.ReadOnly());
    Row.Boolean(u"Encrypted", table.Encrypted());
    Row.Integer(u"RowSize", table.RowsetRowSize());
    Row.Integer(u"IndexPageSize", table.IndexPageSize());
    Row.Integer(u"BlobBlockSize", table.BlobBlockSize());
    Row.Integer(u"MaxRowBufferSize", table.MaxRowBufferSize());
    Row.Integer(u"MaxIndexBufferSize", table.MaxIndexBufferSize());
    Row.Integer(u"MaxBlobBufferSize", table.MaxBlobBufferSize());
    Row.Insert();
  }
}

// Name and type of an object and of its parent, as the schema tables list
// them (types with every word capitalised).
void WriteObjectNames(TInformationRowWriter& Row, TWYVConfigObject& Object, std::u16string_view Prefix = u"") {
  const std::u16string prefix(Prefix);
  Row.Text(prefix + u"ParentName", Object.GetParentName());
  Row.Text(prefix + u"ParentType", CapitalizeWords(Object.GetParentTypeName()));
  Row.Text(prefix + u"Name", Object.GetName());
  Row.Text(prefix + u"Type", CapitalizeWords(Object.GetTypeName()));
}

// A privileged object must be visible; any other object is shown when its
// parent is a visible privileged object.
bool SeesSchemaObject(const TInformationReader& Reader, TWYVConfigObject& Object) {
  if (Reader.Administrator) return true;
  if (auto* privileged = dynamic_cast<TWYVPrivilegedConfigObject*>(&Object)) return Reader.Sees(*privileged);
  auto* parent = dynamic_cast<TWYVPrivilegedConfigObject*>(Object.GetDependencyParentObject());
  return parent != nullptr && Reader.Sees(*parent);
}

void FillSchemaObjects(TInformationRowWriter& Row, const TInformationReader& Reader, TWYVSchema& Schema) {
  TWYVSchemaObjects& objects = *Schema.SchemaObjects();
  objects.Clear();
  objects.Build();
  for (int32_t i = 0; i < objects.Count(); ++i) {
    TWYVConfigObject& object = *objects.GetConfigObject(i);
    if (!SeesSchemaObject(Reader, object)) continue;
    Row.Begin();
    WriteObjectNames(Row, object);
    Row.Text(u"CreateSQL", object.GetCreateSQL(!object.GetHasMutualDependencies(), false, false));
    Row.Text(u"PostCreateSQL", object.GetPostCreateSQL());
    Row.Text(u"PreDropSQL", object.GetPreDropSQL());
    Row.Text(u"DropSQL", object.GetDropSQL(true, false));
    Row.Insert();
  }
}

void FillSchemaDifference(TInformationRowWriter& Row, const TInformationReader& Reader, TWYVSchema& Schema) {
  TWYVSchemaDifference& objects = *Schema.SchemaDifference();
  for (int32_t i = 0; i < objects.Count(); ++i) {
    TWYVConfigObject& object = *objects.GetConfigObject(i);
    if (!SeesSchemaObject(Reader, object)) continue;
    Row.Begin();
    WriteObjectNames(Row, object);
    Row.Text(u"AlterSQL", object.GetAlterSQL());
    Row.Insert();
  }
}

// One row per object and each object that references it.
void WriteDependencies(TInformationRowWriter& Row, const TInformationReader& Reader, TWYVConfigObject& Object) {
  Object.UpdateDependencies();
  for (TWYVConfigObject* dependent : Object.Dependencies()) {
    if (auto* privileged = dynamic_cast<TWYVPrivilegedConfigObject*>(dependent))
      if (!Reader.Sees(*privileged)) continue;
    Row.Begin();
    WriteObjectNames(Row, Object);
    WriteObjectNames(Row, *dependent, u"Dependent");
    Row.Insert();
  }
}

void FillDependencies(TInformationRowWriter& Row, const TInformationReader& Reader, TWYVSchema& Schema) {
  TWYVBaseTables& tables = *Schema.Tables();
  for (int32_t i = 0; i < tables.Count(); ++i) {
    TWYVBaseTable& table = *tables.GetTable(i);
    if (!Reader.Sees(table)) continue;
    WriteDependencies(Row, Reader, table);
    for (int32_t c = 1; c < table.Columns()->Count(); ++c) WriteDependencies(Row, Reader, *table.Columns()->GetColumn(c));
    for (int32_t k = 0; k < table.Constraints()->Count(); ++k)
      WriteDependencies(Row, Reader, *table.Constraints()->GetConstraint(k));
    for (int32_t x = 0; x < table.Indexes()->Count(); ++x) {
      TWYVIndex& index = *table.Indexes()->GetIndex(x);
      if (index.IndexType() == 0 || index.IndexType() == 4) WriteDependencies(Row, Reader, index);
    }
  }
  TWYVViews& views = *Schema.Views();
  for (int32_t i = 0; i < views.Count(); ++i) {
    TWYVView& view = *views.GetView(i);
    if (!Reader.Sees(view)) continue;
    WriteDependencies(Row, Reader, view);
    for (int32_t c = 1; c < view.Columns()->Count(); ++c) WriteDependencies(Row, Reader, *view.Columns()->GetColumn(c));
    for (int32_t x = 0; x < view.Indexes()->Count(); ++x) WriteDependencies(Row, Reader, *view.Indexes()->GetIndex(x));
  }
  for (TWYVConfigObjects* routines : {static_cast<TWYVConfigObjects*>(Schema.Procedures()),
                                      static_cast<TWYVConfigObjects*>(Schema.Functions())}) {
    for (int32_t i = 0; i < routines->Count(); ++i) {
      auto* routine = dynamic_cast<TWYVRoutine*>(routines->Objects(i));
      if (routine != nullptr && Reader.Sees(*routine)) WriteDependencies(Row, Reader, *routine);
    }
  }
}

}  // namespace

// ---- Registration and marks -----------------------------------------------------------------------

void TWYVLocalDatabaseManager::CreateInformationSchema() {
  TWYVSchema* schema = FCatalog->InformationSchema();
  if (schema == nullptr || !FInformationTables.empty()) return;
  FInformationLists = MakeInformationLists(FCatalog->Config(), FCatalog.get());
  TWYVBaseTables& tables = *schema->Tables();
  for (std::unique_ptr<TWYVConfigObjects>& list : FInformationLists) {
    auto table = std::make_unique<TWYVBaseTable>(FCatalog->Config(), FCatalog.get());
    table->SetParent(&tables);
    table->SetDynamicCreation(true);
    table->SetSystemObject(true);
    table->SetTemporary(true);
    table->SetReadOnly(true);
    table->SetName(list->GetTableName());
    table->SetInternalName(list->GetTableName());
    table->SetTableLoadClass(list.get());
    table->SetAlwaysLoadTable(false);
    table->SetNonCatalogTableLoad(false);
    FInformationTables.push_back(tables.Add(std::move(table)));
  }
  // A catalog read again because another session changed it: every table
  // is filled again at its next use.
  if (TWYVCatalogManager* catalog = CatalogManager())
    catalog->ConfigObjectChanged = [this](TWYVLockableConfigObject*) { InformationTablesChanged(); };
}

void TWYVLocalDatabaseManager::InformationTablesChanged() {
  for (TWYVBaseTable* table : FInformationTables) table->SetTableLoaded(false);
  // The last comparison's entries point at this catalog's objects, which a
  // change may have freed: the difference is given up.
  if (FCatalog != nullptr && FCatalog->DefaultSchema() != nullptr) FCatalog->DefaultSchema()->SchemaDifference()->Clear();
}

void TWYVLocalDatabaseManager::SchemaDifferenceChanged() {
  if (FInformationTables.size() > size_t(itSchemaDifference))
    FInformationTables[size_t(itSchemaDifference)]->SetTableLoaded(false);
}

bool TWYVLocalDatabaseManager::GetIsConfigurationDatabase() {
  TWYVConfig* config = FSessionManager->Config();
  return config != nullptr && config->ConfigDatabase() == FDatabase;
}

void TWYVLocalDatabaseManager::RefreshCatalog() {
  TWYVCatalogManager* catalog = CatalogManager();
  if (catalog == nullptr) return;
  catalog->BeginRead();
  catalog->EndRead();
}

// ---- Filling ------------------------------------------------------------------------------------------

void TWYVLocalDatabaseManager::LoadInformationTable(TWYVPrivilegedConfigObject* Table) {
  int32_t kind = -1;
  for (size_t i = 0; i < FInformationTables.size(); ++i)
    if (FInformationTables[i] == Table) kind = int32_t(i);
  if (kind < 0) return;
  TWYVBaseTable& table = *FInformationTables[size_t(kind)];
  auto* manager = static_cast<TWYVTableManager*>(FTableManagers->Get(&table));
  if (manager == nullptr) return;

  TWYVLocalSessionManager& session = *FSessionManager;
  TInformationReader reader;
  reader.Config = session.Config();
  reader.User = session.CurrentUser();
  reader.Administrator = reader.Config != nullptr && reader.User != nullptr && reader.Config->IsAdministrator(reader.User);

  session.PushCurrentUser();
  if (reader.Config != nullptr) session.SetCurrentUser(reader.Config->SystemUser());
  FInformationTableManager = manager;
  bool loaded = false;
  try {
    manager->BeginBatchUpdate();
    try {
      manager->Empty(/*IgnoreConstraints=*/true);
      TInformationRowWriter row(*manager);
      TWYVSchema& schema = *FCatalog->DefaultSchema();
      switch (kind) {
        case itSchemaObjects:
          FillSchemaObjects(row, reader, schema);
          break;
        case itSchemaDifference:
          FillSchemaDifference(row, reader, schema);
          break;
        case itDependencies:
          FillDependencies(row, reader, schema);
          break;
        case itTables:
          FillTables(row, reader, schema);
          break;
        case itTablePrivileges:
          FillPrivileges(row, reader, *schema.Tables());
          break;
        case itTableColumns:
          FillTableColumns(row, reader, schema, session);
          break;
        case itConstraints:
          FillConstraints(row, reader, schema);
          break;
        case itConstraintColumns:
          FillConstraintColumns(row, reader, schema);
          break;
        case itTriggers:
          FillTriggers(row, reader, schema);
          break;
        case itTriggerColumns:
          FillTriggerColumns(row, reader, schema);
          break;
        case itTemporaryTables:
          FillTemporaryTables(row, reader, schema);
          break;
        case itViewColumns:
          FillViewColumns(row, reader, *schema.Views(), session);
          break;
        case itProcedures:
          FillRoutines(row, reader, *schema.Procedures(), /*Functions=*/false, session);
          break;
        case itFunctions:
          FillRoutines(row, reader, *schema.Functions(), /*Functions=*/true, session);
          break;
        case itProcedureParams:
          FillRoutineParams(row, reader, *schema.Procedures(), u"ProcedureName", session);
          break;
        case itFunctionParams:
          FillRoutineParams(row, reader, *schema.Functions(), u"FunctionName", session);
          break;
        case itIndexes:
          FillIndexes(row, reader, *schema.Tables(), u"TableName");
          break;
        case itIndexColumns:
          FillIndexColumns(row, reader, *schema.Tables(), u"TableName", session);
          break;
        case itViewIndexes:
          FillIndexes(row, reader, *schema.Views(), u"ViewName");
          break;
        case itViewIndexColumns:
          FillIndexColumns(row, reader, *schema.Views(), u"ViewName", session);
          break;
        case itViews:
          FillViews(row, reader, *schema.Views(), /*Temporary=*/false);
          break;
        case itTemporaryViews:
          FillViews(row, reader, *schema.TemporaryViews(), /*Temporary=*/true);
          break;
        case itViewPrivileges:
          FillPrivileges(row, reader, *schema.Views());
          break;
        case itProcedurePrivileges:
          FillPrivileges(row, reader, *schema.Procedures());
          break;
        case itFunctionPrivileges:
          FillPrivileges(row, reader, *schema.Functions());
          break;
        default:
          // Not filled yet: the table stays empty.
          break;
      }
      manager->EndBatchUpdate();
    } catch (...) {
      manager->AbortBatchUpdate();
      throw;
    }
    loaded = true;
  } catch (...) {
    manager->SetKeepOpen(true);
    FInformationTableManager = nullptr;
    session.PopCurrentUser();
    throw;
  }
  manager->SetKeepOpen(true);
  FInformationTableManager = nullptr;
  session.PopCurrentUser();
  table.SetTableLoaded(loaded);
}

}  // namespace wyv
