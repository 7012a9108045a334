// The Information schema of a database manager: the 25 tables that
// describe the catalog's own objects, registered at the first open and
// filled on first use for the reading session's effective user.
//
// Every table is defined by its list class's descriptor (BuildTable) and
// filled through the generic walks of wyvinfotablefill.h (one row per
// visible object, per member of a visible owner, per grant), so a table's
// fill only says which list gives its rows and which value goes into which
// column. Empty texts stay NULL. The visibility rules:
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
#include "engine/foundation/managers/wyvenginemgr.h"
#include "engine/foundation/text/wyvstring.h"
#include "engine/foundation/values/wyvcurrency.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/local/managers/wyvinfotablefill.h"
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

// What every fill is given: the row writer, the reader, the catalog's
// Default schema and the session (for collation names).
struct TInformationFill {
  TWYVInfoRowWriter& Row;
  const TWYVInfoReader& Reader;
  TWYVSchema& Schema;
  TWYVLocalSessionManager& Session;
};

std::u16string ExpressionText(const TWYVColumnExpr* Expr) {
  return Expr != nullptr ? Expr->Expression() : std::u16string();
}

// The columns shared by Tables and TemporaryTables.
void WriteTableSizes(TWYVInfoRowWriter& Row, TWYVBaseTable& Table) {
  Row.Text(u"Name", Table.GetName());
  Row.Text(u"Description", Table.Description());
  Row.Text(u"Attributes", Table.Attributes());
  Row.Version(u"Version", Table.UserVersion());
  Row.Boolean(u"ReadOnly", Table.ReadOnly());
  Row.Boolean(u"Encrypted", Table.Encrypted());
  Row.Integer(u"RowSize", Table.RowsetRowSize());
  Row.Integer(u"IndexPageSize", Table.IndexPageSize());
  Row.Integer(u"BlobBlockSize", Table.BlobBlockSize());
  Row.Integer(u"MaxRowBufferSize", Table.MaxRowBufferSize());
  Row.Integer(u"MaxIndexBufferSize", Table.MaxIndexBufferSize());
  Row.Integer(u"MaxBlobBufferSize", Table.MaxBlobBufferSize());
}

void FillTables(const TInformationFill& F) {
  InfoRowPerVisible<TWYVBaseTable>(F.Row, F.Reader, *F.Schema.Tables(), [&](TWYVBaseTable& table) {
    WriteTableSizes(F.Row, table);
    F.Row.Integer(u"PublishBlockSize", table.PublishBlockSize());
    F.Row.Integer(u"PublishCompression", table.PublishCompression());
    F.Row.Integer(u"MaxPublishBufferSize", table.MaxPublishBufferSize());
    F.Row.Boolean(u"Published", table.IsPublished());
    if (table.IsPublished()) {
      F.Row.TimeStamp(u"PublishedOn", table.PublishedOn());
      F.Row.Text(u"PublishID", table.PublishID());
    }
    F.Row.Text(u"CreateSQL", table.GetCreateSQL(true, false, false));
    F.Row.Text(u"DropSQL", table.GetDropSQL(true, false));
  });
}

// Only the tables a session created for itself; the engine's own
// temporary tables are not listed.
void FillTemporaryTables(const TInformationFill& F) {
  ForEachVisible<TWYVBaseTable>(F.Reader, *F.Schema.TemporaryTables(), [&](TWYVBaseTable& table) {
    if (!table.TemporaryForSession()) return;
    F.Row.Begin();
    WriteTableSizes(F.Row, table);
    F.Row.Insert();
  });
}

// Columns of tables and views: the hidden row identifier is position 0,
// so the first shown column counts 1.
template <typename Owner>
void FillColumnsOf(const TInformationFill& F, TWYVConfigObjects& Owners, std::u16string_view Parent,
                   void (*More)(TWYVInfoRowWriter&, TWYVColumn&)) {
  InfoRowPerMember<Owner, TWYVColumn>(
      F.Row, F.Reader, Owners, [](Owner& owner) -> TWYVConfigObjects& { return *owner.Columns(); },
      [&](Owner& owner, TWYVColumn& column, int32_t position) {
        if (column.Hidden()) return false;
        F.Row.Text(Parent, owner.GetName());
        F.Row.Text(u"Name", column.GetName());
        F.Row.Text(u"Type", GetDataTypeName(column.DataType(), column.SubType()));
        WriteInfoTypedSize(F.Row, F.Session, column.DataType(), column.SubType(), column.Length(), column.Scale(),
                           column.Collation());
        F.Row.Integer(u"OrdinalPos", position);
        More(F.Row, column);
        return true;
      });
}

void WriteTableColumn(TWYVInfoRowWriter& Row, TWYVColumn& Column) {
  Row.Text(u"Description", Column.Description());
  if (Column.DataType() == tcLob) Row.Integer(u"BlobCompression", Column.BlobCompression());
  Row.Boolean(u"Nullable", !Column.Required());
  if (Column.ErrorCode() != 0) {
    Row.Integer(u"ErrorCode", Column.ErrorCode());
    Row.Text(u"ErrorMessage", Column.ErrorMessage());
  }
  if (Column.Generated()) {
    Row.Boolean(u"Generated", true);
    Row.Text(u"GeneratedWhen", u"Always");
    Row.Text(u"GenerateExpr", ExpressionText(Column.GenerateExpr()));
  } else if (Column.Identity()) {
    Row.Boolean(u"Generated", true);
    Row.Text(u"GeneratedWhen", Column.DefaultIdentity() ? u"By Default" : u"Always");
    Row.Boolean(u"Identity", true);
    Row.Integer(u"IdentitySeed", Column.SeedValue());
    Row.Integer(u"IdentityIncrement", Column.IncrementValue());
  } else if (Column.Computed()) {
    Row.Boolean(u"Computed", true);
    Row.Text(u"ComputeExpr", ExpressionText(Column.ComputeExpr()));
  } else if (Column.Defaulted()) {
    Row.Text(u"DefaultExpr", ExpressionText(Column.DefaultExpr()));
  }
  Row.Text(u"CreateSQL", Column.GetCreateSQL(true, false, false));
  Row.Text(u"DropSQL", Column.GetDropSQL(true, false));
}

void WriteViewColumn(TWYVInfoRowWriter& Row, TWYVColumn& Column) { Row.Text(u"Origin", Column.Origin()); }

void FillViews(const TInformationFill& F, TWYVViews& Views, bool Temporary) {
  InfoRowPerVisible<TWYVView>(F.Row, F.Reader, Views, [&](TWYVView& view) {
    const bool owner = F.Reader.Owns(view);
    F.Row.Text(u"Name", Temporary ? view.InternalName() : view.GetName());
    F.Row.Text(u"Description", view.Description());
    if (owner && view.Definition() != nullptr) F.Row.Text(u"Definition", view.Definition()->Expression());
    F.Row.Boolean(u"Updateable", view.Updateable());
    if (Temporary) return;
    F.Row.Text(u"Attributes", view.Attributes());
    F.Row.Version(u"Version", view.UserVersion());
    F.Row.Boolean(u"WithCheck", view.WithCheck());
    if (owner) {
      F.Row.Text(u"CreateSQL", view.GetCreateSQL(true, false, false));
      F.Row.Text(u"DropSQL", view.GetDropSQL(true, false));
    }
  });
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
void FillIndexes(const TInformationFill& F, TWYVConfigObjects& Owners, std::u16string_view Parent) {
  InfoRowPerMember<TWYVVirtualTable, TWYVIndex>(
      F.Row, F.Reader, Owners, [](TWYVVirtualTable& owner) -> TWYVConfigObjects& { return *owner.Indexes(); },
      [&](TWYVVirtualTable& owner, TWYVIndex& index, int32_t) {
        if (index.Hidden()) return false;
        F.Row.Text(Parent, owner.GetName());
        F.Row.Text(u"Name", index.GetName());
        F.Row.Text(u"Description", index.Description());
        F.Row.Text(u"Type", IndexTypeName(index.IndexType()));
        if (index.IndexType() >= 1 && index.IndexType() <= 3) {
          if (TWYVConstraint* constraint = index.GetOwnerConstraint())
            F.Row.Text(u"OwnerConstraint", constraint->GetName());
        } else if (index.IndexType() == 4) {
          F.Row.Integer(u"IndexedWordLength", index.TextWordLength());
          if (TWYVColumn* column = index.GetTextFilterTypeColumn()) F.Row.Text(u"FilterTypeColumn", column->GetName());
          F.Row.Text(u"WordGenerator", index.WordGeneratorName());
        }
        F.Row.Text(u"CreateSQL", index.GetCreateSQL(true, false, false));
        F.Row.Text(u"DropSQL", index.GetDropSQL(true, false));
        return true;
      });
}

// The columns of a member list (index, constraint or trigger columns),
// counted from 0: one row per column of every shown member of every
// visible owner. Members(owner) lists the members, Shown(member) says
// whether a member is listed, Columns(member) its column list and
// ColumnOf(column) the table column it names.
template <typename Owner, typename Member, typename ColumnEntry, typename MembersOf, typename ShownMember, typename ColumnsOf,
          typename ColumnOf, typename More>
void FillMemberColumns(const TInformationFill& F, TWYVConfigObjects& Owners, std::u16string_view Parent,
                       std::u16string_view MemberColumn, MembersOf&& Members, ShownMember&& Shown,
                       ColumnsOf&& Columns, ColumnOf&& SourceOf, More&& MoreColumns) {
  ForEachVisible<Owner>(F.Reader, Owners, [&](Owner& owner) {
    ForEachInfoMember<Member>(Members(owner), [&](Member& member, int32_t) {
      if (!Shown(member)) return;
      ForEachInfoMember<ColumnEntry>(Columns(member), [&](ColumnEntry& entry, int32_t position) {
        TWYVColumn* column = SourceOf(entry);
        F.Row.Begin();
        F.Row.Text(Parent, owner.GetName());
        F.Row.Text(MemberColumn, member.GetName());
        if (column != nullptr) F.Row.Text(u"ColumnName", column->GetName());
        F.Row.Integer(u"OrdinalPos", position);
        MoreColumns(entry, column);
        F.Row.Insert();
      });
    });
  });
}

void FillIndexColumns(const TInformationFill& F, TWYVConfigObjects& Owners, std::u16string_view Parent) {
  FillMemberColumns<TWYVVirtualTable, TWYVIndex, TWYVIndexColumn>(
      F, Owners, Parent, u"IndexName",
      [](TWYVVirtualTable& owner) -> TWYVConfigObjects& { return *owner.Indexes(); },
      [](TWYVIndex& index) { return !index.Hidden(); },
      [](TWYVIndex& index) -> TWYVConfigObjects& { return *index.IndexColumns(); },
      [](TWYVIndexColumn& entry) { return entry.GetSourceColumn(); },
      [&](TWYVIndexColumn& entry, TWYVColumn* source) {
        F.Row.Boolean(u"Descending", entry.Descending());
        if (source != nullptr && (source->DataType() == tcCharacter ||
                                  (source->DataType() == tcLob && source->SubType() == subClob)))
          F.Row.Text(u"Collation", F.Session.GetInformationCollationName(entry.Collation()));
      });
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

void FillConstraints(const TInformationFill& F) {
  InfoRowPerMember<TWYVBaseTable, TWYVConstraint>(
      F.Row, F.Reader, *F.Schema.Tables(),
      [](TWYVBaseTable& table) -> TWYVConfigObjects& { return *table.Constraints(); },
      [&](TWYVBaseTable& table, TWYVConstraint& constraint, int32_t) {
        if (constraint.Hidden()) return false;
        const int32_t type = constraint.ConstraintType();
        F.Row.Text(u"TableName", table.GetName());
        F.Row.Text(u"Name", constraint.GetName());
        F.Row.Text(u"Description", constraint.Description());
        F.Row.Text(u"Type", ConstraintTypeName(type));
        if (type >= 1 && type <= 3) {
          if (TWYVIndex* index = constraint.GetEnforcingIndex()) F.Row.Text(u"EnforcingIndex", index->GetName());
        }
        if (type == 2) {
          if (TWYVTableDefinitionOwner* target = constraint.GetTargetTable())
            F.Row.Text(u"TargetTable", target->DefinitionObject()->GetName());
          if (TWYVConstraint* key = constraint.GetTargetTableConstraint())
            F.Row.Text(u"TargetTableConstraint", key->GetName());
          F.Row.Text(u"UpdateAction", TWYVConstraint::GetCreateActionName(constraint.UpdateAction()));
          F.Row.Text(u"DeleteAction", TWYVConstraint::GetCreateActionName(constraint.DeleteAction()));
        } else if (type == 4) {
          F.Row.Text(u"CheckExpr", constraint.CheckExpression());
        }
        if (constraint.ErrorCode() != 0) {
          F.Row.Integer(u"ErrorCode", constraint.ErrorCode());
          F.Row.Text(u"ErrorMessage", constraint.ErrorMessage());
        }
        F.Row.Text(u"CreateSQL", constraint.GetCreateSQL(true, false, false));
        F.Row.Text(u"DropSQL", constraint.GetDropSQL(true, false));
        return true;
      });
}

void FillConstraintColumns(const TInformationFill& F) {
  FillMemberColumns<TWYVBaseTable, TWYVConstraint, TWYVConstraintColumn>(
      F, *F.Schema.Tables(), u"TableName", u"ConstraintName",
      [](TWYVBaseTable& table) -> TWYVConfigObjects& { return *table.Constraints(); },
      [](TWYVConstraint& constraint) { return !constraint.Hidden() && constraint.ConstraintType() != 4; },
      [](TWYVConstraint& constraint) -> TWYVConfigObjects& { return *constraint.ConstraintColumns(); },
      [](TWYVConstraintColumn& entry) { return entry.GetColumn(); }, [](TWYVConstraintColumn&, TWYVColumn*) {});
}

void FillTriggers(const TInformationFill& F) {
  InfoRowPerMember<TWYVBaseTable, TWYVTrigger>(
      F.Row, F.Reader, *F.Schema.Tables(), [](TWYVBaseTable& table) -> TWYVConfigObjects& { return *table.Triggers(); },
      [&](TWYVBaseTable& table, TWYVTrigger& trigger, int32_t position) {
        F.Row.Text(u"TableName", table.GetName());
        F.Row.Text(u"Name", trigger.GetName());
        F.Row.Text(u"Description", trigger.Description());
        F.Row.Text(u"ActionTime", trigger.ActionTimeName());
        F.Row.Text(u"ActionType", trigger.ActionTypeName());
        F.Row.Text(u"Condition", TWYVConfigObject::TrimSQLText(trigger.Condition()));
        F.Row.Text(u"Definition", trigger.Body());
        F.Row.Boolean(u"Enabled", trigger.Enabled());
        F.Row.Integer(u"OrdinalPos", position);
        F.Row.Text(u"CreateSQL", trigger.GetCreateSQL(true, false, false));
        F.Row.Text(u"DropSQL", trigger.GetDropSQL(true, false));
        return true;
      });
}

void FillTriggerColumns(const TInformationFill& F) {
  FillMemberColumns<TWYVBaseTable, TWYVTrigger, TWYVTriggerColumn>(
      F, *F.Schema.Tables(), u"TableName", u"TriggerName",
      [](TWYVBaseTable& table) -> TWYVConfigObjects& { return *table.Triggers(); },
      [](TWYVTrigger&) { return true; },
      [](TWYVTrigger& trigger) -> TWYVConfigObjects& { return *trigger.TriggerColumns(); },
      [](TWYVTriggerColumn& entry) { return entry.GetColumn(); }, [](TWYVTriggerColumn&, TWYVColumn*) {});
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
void FillRoutines(const TInformationFill& F, TWYVConfigObjects& Routines, bool Functions) {
  InfoRowPerVisible<TWYVRoutine>(F.Row, F.Reader, Routines, [&](TWYVRoutine& routine) {
    const bool owner = F.Reader.Owns(routine);
    F.Row.Text(u"Name", routine.GetName());
    F.Row.Text(u"Description", routine.Description());
    F.Row.Text(u"Attributes", routine.Attributes());
    F.Row.Version(u"Version", routine.UserVersion());
    if (routine.ImplementationType() == 1) {
      F.Row.Text(u"Implementation", u"External");
      F.Row.Text(u"ModuleName", routine.ModuleName());
    } else {
      F.Row.Text(u"Implementation", u"SQL");
    }
    if (owner) F.Row.Text(u"Definition", routine.DefinitionText());
    F.Row.Integer(u"NumParams", routine.Params()->Count());
    if (Functions) {
      if (TWYVRoutineParam* result = routine.ResultParam()) {
        F.Row.Text(u"Type", GetDataTypeName(result->DataType(), result->SubType()));
        WriteInfoTypedSize(F.Row, F.Session, result->DataType(), result->SubType(), result->Length(), result->Scale(),
                           result->Collation(), /*IntegerScale=*/false);
      }
    }
    if (owner) {
      F.Row.Text(u"CreateSQL", routine.GetCreateSQL(true, false, false));
      F.Row.Text(u"DropSQL", routine.GetDropSQL(true, false));
    }
  });
}

void FillRoutineParams(const TInformationFill& F, TWYVConfigObjects& Routines, std::u16string_view Parent) {
  InfoRowPerMember<TWYVRoutine, TWYVRoutineParam>(
      F.Row, F.Reader, Routines, [](TWYVRoutine& routine) -> TWYVConfigObjects& { return *routine.Params(); },
      [&](TWYVRoutine& routine, TWYVRoutineParam& param, int32_t position) {
        F.Row.Text(Parent, routine.GetName());
        F.Row.Text(u"Name", param.GetName());
        F.Row.Text(u"Description", param.Description());
        F.Row.Text(u"Mode", ParamModeName(param.ParamType()));
        F.Row.Text(u"Type", GetDataTypeName(param.DataType(), param.SubType()));
        WriteInfoTypedSize(F.Row, F.Session, param.DataType(), param.SubType(), param.Length(), param.Scale(),
                           param.Collation());
        F.Row.Integer(u"OrdinalPos", position);
        return true;
      });
}

// Name and type of an object and of its parent, as the schema tables list
// them (types with every word capitalised).
void WriteObjectNames(TWYVInfoRowWriter& Row, TWYVConfigObject& Object, std::u16string_view Prefix = u"") {
  const std::u16string prefix(Prefix);
  Row.Text(prefix + u"ParentName", Object.GetParentName());
  Row.Text(prefix + u"ParentType", CapitalizeWords(Object.GetParentTypeName()));
  Row.Text(prefix + u"Name", Object.GetName());
  Row.Text(prefix + u"Type", CapitalizeWords(Object.GetTypeName()));
}

// A privileged object must be visible; any other object is shown when its
// parent is a visible privileged object.
bool SeesSchemaObject(const TWYVInfoReader& Reader, TWYVConfigObject& Object) {
  if (Reader.Administrator) return true;
  if (auto* privileged = dynamic_cast<TWYVPrivilegedConfigObject*>(&Object)) return Reader.Sees(*privileged);
  auto* parent = dynamic_cast<TWYVPrivilegedConfigObject*>(Object.GetDependencyParentObject());
  return parent != nullptr && Reader.Sees(*parent);
}

// One row per object of a selection the reader sees.
template <typename Fill>
void FillSelection(const TInformationFill& F, TWYVConfigObjects& Objects, Fill&& Columns) {
  ForEachInfoMember<TWYVConfigObject>(Objects, [&](TWYVConfigObject& object, int32_t) {
    if (!SeesSchemaObject(F.Reader, object)) return;
    F.Row.Begin();
    WriteObjectNames(F.Row, object);
    Columns(object);
    F.Row.Insert();
  });
}

void FillSchemaObjects(const TInformationFill& F) {
  TWYVSchemaObjects& objects = *F.Schema.SchemaObjects();
  objects.Clear();
  objects.Build();
  FillSelection(F, objects, [&](TWYVConfigObject& object) {
    F.Row.Text(u"CreateSQL", object.GetCreateSQL(!object.GetHasMutualDependencies(), false, false));
    F.Row.Text(u"PostCreateSQL", object.GetPostCreateSQL());
    F.Row.Text(u"PreDropSQL", object.GetPreDropSQL());
    F.Row.Text(u"DropSQL", object.GetDropSQL(true, false));
  });
}

void FillSchemaDifference(const TInformationFill& F) {
  FillSelection(F, *F.Schema.SchemaDifference(),
                [&](TWYVConfigObject& object) { F.Row.Text(u"AlterSQL", object.GetAlterSQL()); });
}

// One row per object and each object that references it.
void WriteDependencies(const TInformationFill& F, TWYVConfigObject& Object) {
  Object.UpdateDependencies();
  for (TWYVConfigObject* dependent : Object.Dependencies()) {
    if (auto* privileged = dynamic_cast<TWYVPrivilegedConfigObject*>(dependent))
      if (!F.Reader.Sees(*privileged)) continue;
    F.Row.Begin();
    WriteObjectNames(F.Row, Object);
    WriteObjectNames(F.Row, *dependent, u"Dependent");
    F.Row.Insert();
  }
}

// The dependencies of each member of List from position First on.
template <typename T>
void WriteMemberDependencies(const TInformationFill& F, TWYVConfigObjects& List, int32_t First = 0) {
  ForEachInfoMember<T>(List, [&](T& member, int32_t position) {
    if (position >= First) WriteDependencies(F, member);
  });
}

void FillDependencies(const TInformationFill& F) {
  ForEachVisible<TWYVBaseTable>(F.Reader, *F.Schema.Tables(), [&](TWYVBaseTable& table) {
    WriteDependencies(F, table);
    WriteMemberDependencies<TWYVColumn>(F, *table.Columns(), 1);
    WriteMemberDependencies<TWYVConstraint>(F, *table.Constraints());
    ForEachInfoMember<TWYVIndex>(*table.Indexes(), [&](TWYVIndex& index, int32_t) {
      if (index.IndexType() == 0 || index.IndexType() == 4) WriteDependencies(F, index);
    });
  });
  ForEachVisible<TWYVView>(F.Reader, *F.Schema.Views(), [&](TWYVView& view) {
    WriteDependencies(F, view);
    WriteMemberDependencies<TWYVColumn>(F, *view.Columns(), 1);
    WriteMemberDependencies<TWYVIndex>(F, *view.Indexes());
  });
  for (TWYVConfigObjects* routines : {static_cast<TWYVConfigObjects*>(F.Schema.Procedures()),
                                      static_cast<TWYVConfigObjects*>(F.Schema.Functions())})
    ForEachVisible<TWYVRoutine>(F.Reader, *routines, [&](TWYVRoutine& routine) { WriteDependencies(F, routine); });
}

// The fill of each table, in registration order.
using TInformationFillRoutine = void (*)(const TInformationFill&);
constexpr TInformationFillRoutine InformationFills[itInformationTableCount] = {
    FillSchemaObjects,
    FillSchemaDifference,
    FillDependencies,
    FillTables,
    FillTemporaryTables,
    [](const TInformationFill& F) { FillInfoPrivileges(F.Row, F.Reader, *F.Schema.Tables()); },
    [](const TInformationFill& F) { FillColumnsOf<TWYVBaseTable>(F, *F.Schema.Tables(), u"TableName", WriteTableColumn); },
    FillConstraints,
    FillConstraintColumns,
    [](const TInformationFill& F) { FillIndexes(F, *F.Schema.Tables(), u"TableName"); },
    [](const TInformationFill& F) { FillIndexColumns(F, *F.Schema.Tables(), u"TableName"); },
    FillTriggers,
    FillTriggerColumns,
    [](const TInformationFill& F) { FillViews(F, *F.Schema.Views(), /*Temporary=*/false); },
    [](const TInformationFill& F) { FillViews(F, *F.Schema.TemporaryViews(), /*Temporary=*/true); },
    [](const TInformationFill& F) { FillInfoPrivileges(F.Row, F.Reader, *F.Schema.Views()); },
    [](const TInformationFill& F) { FillColumnsOf<TWYVView>(F, *F.Schema.Views(), u"ViewName", WriteViewColumn); },
    [](const TInformationFill& F) { FillIndexes(F, *F.Schema.Views(), u"ViewName"); },
    [](const TInformationFill& F) { FillIndexColumns(F, *F.Schema.Views(), u"ViewName"); },
    [](const TInformationFill& F) { FillRoutines(F, *F.Schema.Procedures(), /*Functions=*/false); },
    [](const TInformationFill& F) { FillInfoPrivileges(F.Row, F.Reader, *F.Schema.Procedures()); },
    [](const TInformationFill& F) { FillRoutineParams(F, *F.Schema.Procedures(), u"ProcedureName"); },
    [](const TInformationFill& F) { FillRoutines(F, *F.Schema.Functions(), /*Functions=*/true); },
    [](const TInformationFill& F) { FillInfoPrivileges(F.Row, F.Reader, *F.Schema.Functions()); },
    [](const TInformationFill& F) { FillRoutineParams(F, *F.Schema.Functions(), u"FunctionName"); },
};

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

void TWYVLocalDatabaseManager::StampCatalogVersion() {
  FCatalog->SetVersion(FSessionManager->EngineManager().CatalogVersion());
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
  FInformationTableManager = manager;
  struct TClear {
    TWYVTableManager*& Manager;
    ~TClear() { Manager = nullptr; }
  } clear{FInformationTableManager};
  PopulateInfoTable(*FSessionManager, *manager, [&](TWYVInfoRowWriter& Row, const TWYVInfoReader& Reader) {
    InformationFills[kind]({Row, Reader, *FCatalog->DefaultSchema(), *FSessionManager});
  });
  table.SetTableLoaded(true);
}

}  // namespace wyv
