/*
 * Describes one table constraint of the catalog and the list that holds a table's constraints. The
 * constraint type decides which parts exist: column lists for keys and foreign keys, target
 * columns for foreign keys, and a condition with its reference lists for checks. References to an
 * index, a table or another constraint are stored as IDs; the getters resolve them through the
 * owning table on first use and cache the pointers until ResetReferences drops them. Compiling a
 * check condition calls back into the constraint, which collects the columns and functions used,
 * and dependency tracking reads those lists. The same fields feed the stored form, the comparisons
 * and the SQL text for creating, altering and dropping.
 */
#include "engine/catalog/schema/wyvconstraint.h"

#include "engine/catalog/schema/wyvcatalog.h"
#include "engine/catalog/schema/wyvcolumns.h"
#include "engine/catalog/schema/wyvdefinitiontext.h"
#include "engine/catalog/schema/wyvindex.h"
#include "engine/catalog/schema/wyvtablehooks.h"
#include "engine/catalog/schema/wyvvirtualtable.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/text/wyvstring.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/sql/wyvexprtoken.h"
#include "engine/sql/wyvtokentypes.h"

namespace wyv {

namespace {

constexpr TWYVInfoColumn ConstraintsColumns[] = {
    InfoVarChar(u"TableName", 40),    InfoVarChar(u"Name", 40),
    InfoClob(u"Description"),         InfoVarChar(u"Type", 15),
    InfoVarChar(u"EnforcingIndex", 40), InfoVarChar(u"TargetTable", 40),
    InfoVarChar(u"TargetTableConstraint", 40), InfoVarChar(u"UpdateAction", 15),
    InfoVarChar(u"DeleteAction", 15), InfoClob(u"CheckExpr"),
    InfoColumn(u"ErrorCode", tcInteger), InfoClob(u"ErrorMessage"),
    InfoClob(u"CreateSQL", true),     InfoClob(u"DropSQL", true),
};
// Each name here repeats a column name from ConstraintsColumns, so renaming a column means
// changing both places.
constexpr std::u16string_view ConstraintsIndexes[] = {u"TableName", u"Name", u"Type", u"TargetTable"};
constexpr TWYVInfoTable ConstraintsTable{u"Constraints", ConstraintsColumns, ConstraintsIndexes};



// A missing condition counts as empty text, so null equals null and null equals an empty
// condition, while null against "a > 1" differs. The expression's own Compare runs only when both
// sides exist.
bool SameCheck(const TWYVCheckExpr* A, const TWYVCheckExpr* B) {
  if (A == nullptr || B == nullptr) return (A == nullptr ? std::u16string() : A->Expression()).empty() &&
                                           (B == nullptr ? std::u16string() : B->Expression()).empty();
  return A->Compare(*B);
}

TWYVConfigObject* ObjectOf(TWYVTableDefinitionOwner* Table) {
  return Table != nullptr ? Table->DefinitionObject() : nullptr;
}

}  // namespace

// --- TWYVCheckExpr -----------------------------------------------------------------

TWYVCheckExpr::TWYVCheckExpr(TWYVConstraint* ParentConstraint)
    : TWYVCatalogExpr(ParentConstraint), FConstraint(ParentConstraint) {
  // The condition takes its catalog from the constraint at construction; one created without a
  // constraint gets none here.
  if (ParentConstraint != nullptr) SetCatalog(ParentConstraint->Catalog());
}

// Walks from the constraint to its owning table and on to the object that table defines. The
// result is null when a link is missing or the object is not a virtual table, so callers must test
// it.
TWYVVirtualTable* TWYVCheckExpr::GetParentTable() {
  TWYVTableDefinitionOwner* owner = FConstraint != nullptr ? FConstraint->OwnerTable() : nullptr;
  return owner != nullptr ? dynamic_cast<TWYVVirtualTable*>(owner->DefinitionObject()) : nullptr;
}

TWYVCheckExpr::~TWYVCheckExpr() {
  try {
    Clear();
  } catch (...) {
    // A destructor never throws; Clear frees the tree in any case.
  }
}

std::u16string TWYVCheckExpr::GetTypeName() const {
  return (FConstraint != nullptr ? FConstraint->GetName() : std::u16string()) + u" check constraint expression";
}

// The compiler's callbacks end in the constraint, because the lists of referenced columns and
// functions live there and not in the expression. An expression without a constraint drops them.
void TWYVCheckExpr::ColumnReferenced(TWYVExprToken* Token) {
  if (FConstraint != nullptr) FConstraint->CheckExprColumnReferenced(Token);
}

void TWYVCheckExpr::FunctionReferenced(TWYVExprToken* Token) {
  if (FConstraint != nullptr) FConstraint->CheckExprFunctionReferenced(Token);
}

void TWYVCheckExpr::AfterCompile() {
  if (FConstraint != nullptr) FConstraint->CheckExprCompiled();
}

void TWYVCheckExpr::AfterDecompile() {
  if (FConstraint != nullptr) FConstraint->CheckExprDecompiled();
}

// The new expression is bound to the same constraint, so compiling it reports its references into
// that constraint's lists too.
std::unique_ptr<TWYVCompiledExpr> TWYVCheckExpr::Create() const { return std::make_unique<TWYVCheckExpr>(FConstraint); }

// --- Construction, owners and parts --------------------------------------------------

TWYVConstraint::~TWYVConstraint() {
  // The condition reports to this constraint while it goes: it goes first.
  FCheckExpr.reset();
}

// Null while the constraint has no parent or its parent is another kind of object.
TWYVConstraints* TWYVConstraint::OwnerList() const { return dynamic_cast<TWYVConstraints*>(FParent); }

TWYVTableDefinitionOwner* TWYVConstraint::OwnerTable() const { return tabledefinition::OwnerOf(FParent); }

// Save and Load both ask this version whether the error code and message belong to the record, so
// it must give the same answer for writing and reading the same data.
Currency TWYVConstraint::RecordVersion() { return tabledefinition::RecordVersion(FCatalog, FParent); }

// Creates only what is missing, so a column list that already exists keeps its contents when the
// type changes between key and foreign key. SetParent matters because the parts find their owner
// through this constraint.
void TWYVConstraint::CreateKeyParts() {
  if (FConstraintColumns == nullptr) {
    FConstraintColumns = std::make_unique<TWYVConstraintColumns>(FConfig, FCatalog);
    FConstraintColumns->SetParent(this);
  }
  if (FSourceConstraints == nullptr) {
    FSourceConstraints = std::make_unique<TWYVSourceConstraints>(FConfig, FCatalog);
    FSourceConstraints->SetParent(this);
  }
}

// Shares FConstraintColumns with the key parts, which is why creating and freeing it is guarded on
// both sides.
void TWYVConstraint::CreateForeignKeyParts() {
  if (FConstraintColumns == nullptr) {
    FConstraintColumns = std::make_unique<TWYVConstraintColumns>(FConfig, FCatalog);
    FConstraintColumns->SetParent(this);
  }
  if (FTargetTableColumns == nullptr) {
    FTargetTableColumns = std::make_unique<TWYVTargetTableColumns>(FConfig, FCatalog);
    FTargetTableColumns->SetParent(this);
  }
}

void TWYVConstraint::CreateCheckParts() {
  if (FCheckExpr == nullptr) FCheckExpr = std::make_unique<TWYVCheckExpr>(this);
  if (FReferencedCheckColumns == nullptr) {
    FReferencedCheckColumns = std::make_unique<TWYVSelectedColumns>(FConfig);
    FReferencedCheckColumns->SetParent(this);
  }
  if (FReferencedCheckFunctions == nullptr) {
    FReferencedCheckFunctions = std::make_unique<TWYVSelectedConfigObjects>(FConfig);
    FReferencedCheckFunctions->SetParent(this);
  }
}

// The column list also serves foreign keys, so it stays when the current type is a foreign key.
// FConstraintType must already hold the new type when this runs.
void TWYVConstraint::FreeKeyParts() {
  if (FConstraintType != WYV_CONSTRAINT_FOREIGN_KEY) FConstraintColumns.reset();
  FSourceConstraints.reset();
}

// The mirror case: a key still needs the column list, so only the target columns go.
void TWYVConstraint::FreeForeignKeyParts() {
  if (!IsKey()) FConstraintColumns.reset();
  FTargetTableColumns.reset();
}

void TWYVConstraint::FreeCheckParts() {
  FCheckExpr.reset();
  FReferencedCheckColumns.reset();
  FReferencedCheckFunctions.reset();
}

// Brings the parts in line with FConstraintType, first freeing what the type does not use and then
// creating what it lacks. Going from a key to a foreign key, the source constraints go, the column
// list stays and the target columns are added. Going from a key to a check, the column list is
// freed and the condition and its reference lists are created. Calling it again with the same type
// changes nothing.
void TWYVConstraint::SetupParts() {
  if (!IsKey()) FreeKeyParts();
  if (FConstraintType != WYV_CONSTRAINT_FOREIGN_KEY) FreeForeignKeyParts();
  if (FConstraintType != WYV_CONSTRAINT_CHECK) FreeCheckParts();
  if (IsKey()) CreateKeyParts();
  if (FConstraintType == WYV_CONSTRAINT_FOREIGN_KEY) CreateForeignKeyParts();
  if (FConstraintType == WYV_CONSTRAINT_CHECK) CreateCheckParts();
}

// Only adds the parts of the new type; parts of the former type stay until Assign or Load runs
// SetupParts. A non-null part therefore does not prove the type, and code that uses the parts has
// to test FConstraintType as well.
void TWYVConstraint::SetConstraintType(int32_t Value) {
  if (Value == FConstraintType) return;
  FConstraintType = Value;
  if (IsKey()) CreateKeyParts();
  if (Value == WYV_CONSTRAINT_FOREIGN_KEY) CreateForeignKeyParts();
  if (Value == WYV_CONSTRAINT_CHECK) CreateCheckParts();
  MarkModified();
}

std::u16string TWYVConstraint::ConstraintTypeName() const {
  switch (FConstraintType) {
    case WYV_CONSTRAINT_PRIMARY_KEY: return u"primary key constraint";
    case WYV_CONSTRAINT_FOREIGN_KEY: return u"foreign key constraint";
    case WYV_CONSTRAINT_UNIQUE: return u"unique constraint";
    case WYV_CONSTRAINT_CHECK: return u"check constraint";
    default: return {};
  }
}

// GetDefinitionSQL turns this into upper case for the SQL text, so "Foreign Key" becomes "FOREIGN
// KEY". An unknown type gives empty text and no error.
std::u16string TWYVConstraint::GetCreateConstraintTypeName() const {
  switch (FConstraintType) {
    case WYV_CONSTRAINT_PRIMARY_KEY: return u"Primary Key";
    case WYV_CONSTRAINT_FOREIGN_KEY: return u"Foreign Key";
    case WYV_CONSTRAINT_UNIQUE: return u"Unique";
    case WYV_CONSTRAINT_CHECK: return u"Check";
    default: return {};
  }
}

// Names all five actions, including those that Validate refuses, so the text of a definition can
// be built before it is validated.
std::u16string TWYVConstraint::GetCreateActionName(int32_t Action) {
  switch (Action) {
    case WYV_ACTION_NO_ACTION: return u"No Action";
    case WYV_ACTION_CASCADE: return u"Cascade";
    case WYV_ACTION_SET_NULL: return u"Set Null";
    case WYV_ACTION_SET_DEFAULT: return u"Set Default";
    case WYV_ACTION_RESTRICT: return u"Restrict";
    default: return {};
  }
}

std::u16string TWYVConstraint::CheckExpression() const {
  return FCheckExpr != nullptr ? FCheckExpr->Expression() : std::u16string();
}

void TWYVConstraint::SetCheckExpression(std::u16string_view Value) {
  // Without a condition part the text is dropped silently, so the type must be set to check before
  // the expression. Setting the same text again does not mark the constraint as modified.
  if (FCheckExpr == nullptr || Value == FCheckExpr->Expression()) return;
  FCheckExpr->SetExpression(Value);
  MarkModified();
}

// --- References --------------------------------------------------------------------------

TWYVIndex* TWYVConstraint::GetEnforcingIndex() {
  // The ID is the lasting reference and the pointer only a cache. After ResetReferences, or after
  // a change of the ID by AlterReferenceID, the next call looks the index up again.
  if (FEnforcingIndex != nullptr) return FEnforcingIndex;
  TWYVTableDefinitionOwner* table = OwnerTable();
  TWYVIndexes* indexes = table != nullptr ? table->DefinitionIndexes() : nullptr;
  if (indexes == nullptr) MetadataError(u"The table indexes are not available");
  // The static_cast relies on the index list holding nothing but TWYVIndex objects.
  FEnforcingIndex = static_cast<TWYVIndex*>(indexes->FindByID(FEnforcingIndexID, true));
  return FEnforcingIndex;
}

void TWYVConstraint::SetEnforcingIndex(TWYVIndex* Value) {
  // The pointer is replaced before the IDs are compared, so a new object with the same ID
  // refreshes the cache without marking the constraint as modified. Null is stored as ID 0.
  FEnforcingIndex = Value;
  const int32_t id = Value != nullptr ? Value->ID() : 0;
  if (id == FEnforcingIndexID) return;
  FEnforcingIndexID = id;
  MarkModified();
}

TWYVTableDefinitionOwner* TWYVConstraint::GetTargetTable() {
  if (FTargetTable != nullptr) return FTargetTable;
  TWYVTableDefinitionOwner* table = OwnerTable();
  TWYVConfigObjects* tables = table != nullptr ? table->SchemaTables() : nullptr;
  if (tables == nullptr) MetadataError(u"The tables of the schema are not available");
  auto* target = dynamic_cast<TWYVTableDefinitionOwner*>(tables->FindByID(FTargetTableID, true));
  // While the target is in maintenance, the table with the same ID in the list of temporary tables
  // takes its place, if the owner has such a list. The result is cached, so a target that enters
  // or leaves maintenance later is noticed only after ResetReferences.
  if (target != nullptr && target->InMaintenance() && table->SchemaTemporaryTables() != nullptr)
    target = dynamic_cast<TWYVTableDefinitionOwner*>(table->SchemaTemporaryTables()->FindByID(FTargetTableID, true));
  FTargetTable = target;
  return FTargetTable;
}

// A permanent and a session temporary table may be linked only while the temporary one is in
// maintenance. The test comes before any assignment, so a refused target leaves the constraint
// unchanged.
void TWYVConstraint::SetTargetTable(TWYVTableDefinitionOwner* Value) {
  TWYVConfigObject* own = ObjectOf(OwnerTable());
  TWYVConfigObject* target = ObjectOf(Value);
  // The test needs both objects; when the owner or the target is still unknown, it is skipped.
  if (own != nullptr && target != nullptr && own->TemporaryForSession() != target->TemporaryForSession()) {
    // Exactly one side is temporary at this point, so this picks that side: with a permanent owner
    // and a temporary target, it is the target that must be in maintenance.
    TWYVTableDefinitionOwner* temporary = own->TemporaryForSession() ? OwnerTable() : Value;
    if (!temporary->InMaintenance()) TemporaryTableError();
  }
  FTargetTable = Value;
  const int32_t id = target != nullptr ? target->ID() : 0;
  if (id == FTargetTableID) return;
  FTargetTableID = id;
  MarkModified();
}

void TWYVConstraint::SetTargetTableIDIfUnset(int32_t Value) {
  // ID 0 means that no target is set. An ID that is already there wins, and the constraint is not
  // marked as modified.
  if (FTargetTableID == 0) FTargetTableID = Value;
}

// Resolves in two steps, first the target table and then the constraint within it, so an error in
// finding the table surfaces here too. The ID is looked up only in the target table's own
// constraints.
TWYVConstraint* TWYVConstraint::GetTargetTableConstraint() {
  if (FTargetTableConstraint != nullptr) return FTargetTableConstraint;
  TWYVTableDefinitionOwner* target = GetTargetTable();
  TWYVConstraints* constraints = target != nullptr ? target->DefinitionConstraints() : nullptr;
  if (constraints == nullptr) MetadataError(u"The target table has no constraints");
  FTargetTableConstraint = static_cast<TWYVConstraint*>(constraints->FindByID(FTargetTableConstraintID, true));
  return FTargetTableConstraint;
}

void TWYVConstraint::SetTargetTableConstraint(TWYVConstraint* Value) {
  FTargetTableConstraint = Value;
  const int32_t id = Value != nullptr ? Value->ID() : 0;
  if (id == FTargetTableConstraintID) return;
  FTargetTableConstraintID = id;
  MarkModified();
}

void TWYVConstraint::SetUpdateAction(int32_t Value) {
  if (Value == FUpdateAction) return;
  FUpdateAction = Value;
  MarkModified();
}

void TWYVConstraint::SetDeleteAction(int32_t Value) {
  if (Value == FDeleteAction) return;
  FDeleteAction = Value;
  MarkModified();
}

void TWYVConstraint::SetErrorCode(int32_t Value) {
  if (Value == FErrorCode) return;
  FErrorCode = Value;
  MarkModified();
}

void TWYVConstraint::SetErrorMessage(std::u16string_view Value) {
  if (Value == FErrorMessage) return;
  FErrorMessage = Value;
  MarkModified();
}

// Takes a foreign key off the list that its target key keeps of the constraints pointing at it.
// Entries are matched by the foreign key's ID and not by pointer; a null argument searches for ID
// 0.
void TWYVConstraint::RemoveSourceConstraint(TWYVConstraint* ForeignKey) {
  const int32_t id = ForeignKey != nullptr ? ForeignKey->ID() : 0;
  if (FSourceConstraints == nullptr) MetadataError(u"The constraint has no source constraints");
  for (int32_t i = 0; i < FSourceConstraints->Count(); ++i) {
    if (FSourceConstraints->GetSourceConstraint(i)->SourceTableConstraintID() != id) continue;
    // Delete hands the entry over to the caller, and the unique_ptr frees it on return. Leaving at
    // once also matters because the indexes after i have shifted.
    std::unique_ptr<TWYVConfigObject> entry(FSourceConstraints->Delete(i));
    return;
  }
  // Reached only when no entry matched: a missing back reference is an error, not something to
  // ignore.
  FSourceConstraints->IDNotFoundError(id);
}

// Altering may change what a constraint contains but not its type; another type has to be made by
// dropping and creating.
void TWYVConstraint::CheckConstraintTypeAlter(int32_t NewConstraintType) {
  if (NewConstraintType != FConstraintType) MetadataError(SConstraintTypeAlter);
}

// --- Errors ---------------------------------------------------------------------------------

void TWYVConstraint::InvalidConstraintTypeError() {
  MetadataError(SConstraintInvalidType);
  // Tells the compiler that MetadataError does not return. If it ever did, going on from here
  // would be undefined behaviour, so it must always throw. The two error methods below depend on
  // the same rule.
  __builtin_unreachable();
}

void TWYVConstraint::InvalidActionError() {
  MetadataError(SConstraintInvalidAction);
  __builtin_unreachable();
}

void TWYVConstraint::TemporaryTableError() {
  MetadataError(SConstraintTemporaryTable);
  __builtin_unreachable();
}

// --- Check condition hooks --------------------------------------------------------------------

void TWYVConstraint::CheckExprColumnReferenced(TWYVExprToken* Token) {
  TWYVTableDefinitionOwner* table = OwnerTable();
  TWYVColumns* columns = table != nullptr ? table->DefinitionColumns() : nullptr;
  // Tokens with a source token are left out, as are calls that come while the table has no columns
  // or the constraint no list to fill.
  if (Token == nullptr || Token->SourceToken() != nullptr || columns == nullptr || FReferencedCheckColumns == nullptr)
    return;
  // The token's position is an index into the table's column list: with three columns, 0 to 2 are
  // accepted, and -1 or 3 is ignored.
  const int32_t position = Token->Position();
  if (position >= 0 && position < columns->Count()) FReferencedCheckColumns->Add(columns->GetColumn(position));
}

void TWYVConstraint::CheckExprFunctionReferenced(TWYVExprToken* Token) {
  // Only calls of user functions are recorded. For those tokens the position identifies a function
  // of the catalog's default schema, and a function that is not found there adds nothing.
  if (Token == nullptr || Token->TokenOperator() != toUDF || FCatalog == nullptr ||
      FReferencedCheckFunctions == nullptr)
    return;
  if (TWYVConfigObject* function = FCatalog->GetDefaultSchemaFunction(Token->Position()))
    FReferencedCheckFunctions->Add(function);
}

// Runs after the whole condition is compiled, when no further references arrive. The callbacks add
// without looking for duplicates, so a condition such as "a > 0 AND a < 10" may report column a
// twice, and the lists are put in order here.
void TWYVConstraint::CheckExprCompiled() {
  SortUnique(FReferencedCheckColumns.get());
  SortUnique(FReferencedCheckFunctions.get());
}

// Empties the lists so that the next compile starts afresh and does not add to the references of
// the former text.
void TWYVConstraint::CheckExprDecompiled() {
  if (FReferencedCheckColumns != nullptr) FReferencedCheckColumns->Clear();
  if (FReferencedCheckFunctions != nullptr) FReferencedCheckFunctions->Clear();
}

// --- Alter state and SQL text ---------------------------------------------------------------------

TWYVAlterStates TWYVConstraint::GetAlterState(TWYVConstraint* OldConstraint) {
  // Set before any comparison, so the constraint counts as altered even when nothing turns out to
  // differ.
  FAltered = true;
  // Used when the constrained columns themselves changed, the one case that asks for a rebuild of
  // the table and its indexes.
  const TWYVAlterStates keyChanged{asRebuild, asRebuildIndexes, asConstraintsAltered, asKeyConstraintAltered};
  if (OldConstraint == nullptr) return {asConstraintsAltered};
  // Columns are compared by ID here. A list missing on either side counts as a difference, so for
  // keys and foreign keys it leads to the rebuild states.
  const bool columnsEqual = FConstraintColumns != nullptr && OldConstraint->FConstraintColumns != nullptr &&
                            FConstraintColumns->Compare(OldConstraint->FConstraintColumns.get(), true);
  if (IsKey()) return columnsEqual ? TWYVAlterStates{asConstraintsAltered} : keyChanged;
  // A foreign key has two grades of change. Other columns ask for a rebuild; a different target,
  // target constraint or action only marks the key constraint as altered. If just the delete
  // action goes from no action to restrict, the result is asConstraintsAltered with
  // asKeyConstraintAltered and no rebuild.
  if (FConstraintType == WYV_CONSTRAINT_FOREIGN_KEY) {
    if (!columnsEqual) return keyChanged;
    const bool targetsEqual = FTargetTableColumns != nullptr && OldConstraint->FTargetTableColumns != nullptr &&
                              FTargetTableColumns->Compare(OldConstraint->FTargetTableColumns.get(), true);
    if (FTargetTableID == OldConstraint->FTargetTableID && targetsEqual &&
        FTargetTableConstraintID == OldConstraint->FTargetTableConstraintID &&
        FUpdateAction == OldConstraint->FUpdateAction && FDeleteAction == OldConstraint->FDeleteAction)
      return {asConstraintsAltered};
    return {asConstraintsAltered, asKeyConstraintAltered};
  }
  if (SameCheck(FCheckExpr.get(), OldConstraint->FCheckExpr.get())) return {asConstraintsAltered};
  return {asConstraintsAltered, asCheckConstraintAltered};
}

// Turns a target that cannot be resolved into an empty name, so that building SQL text or
// comparing two constraints does not fail on a dangling reference. GetTargetTable itself still
// throws.
std::u16string TWYVConstraint::TargetTableName() {
  try {
    return tabledefinition::OwnerName(GetTargetTable());
  } catch (const EWYVException&) {
    return {};
  }
}

// Builds the part after the constraint's name, which the create and the alter statement share. A
// foreign key gets its type, its columns, the REFERENCES part and then a line such as "ON UPDATE
// NO ACTION ON DELETE RESTRICT"; a check gets its type and the condition text.
std::u16string TWYVConstraint::GetDefinitionSQL(bool IncludeDescription) {
  std::u16string sql = UpperCaseText(GetCreateConstraintTypeName());
  // The range test depends on the numeric order of the type constants, so renumbering them would
  // change which types get a column list.
  if (FConstraintColumns != nullptr && FConstraintType >= WYV_CONSTRAINT_PRIMARY_KEY &&
      FConstraintType <= WYV_CONSTRAINT_UNIQUE)
    sql += u" (" + FConstraintColumns->GetCreateSQL() + u")";
  if (FConstraintType == WYV_CONSTRAINT_FOREIGN_KEY) {
    sql += u" REFERENCES " + QuoteName(TargetTableName()) + u" (" +
           (FTargetTableColumns != nullptr ? FTargetTableColumns->GetCreateSQL() : std::u16string()) + u")";
    sql += u"\r\n   ON UPDATE " + UpperCaseText(GetCreateActionName(FUpdateAction)) + u" ON DELETE " +
           UpperCaseText(GetCreateActionName(FDeleteAction));
  }
  if (FConstraintType == WYV_CONSTRAINT_CHECK) sql += u" " + CheckExpression();
  // Error code 0 means that no error of its own is set, and then the message is left out as well.
  if (FErrorCode != 0)
    sql += u"\r\nERROR CODE " + IntegerToString(FErrorCode) + u" MESSAGE " + QuoteString(FErrorMessage);
  if (IncludeDescription && !TrimSQLText(Description()).empty())
    sql += u"\r\nDESCRIPTION " + QuoteString(Description());
  return sql;
}

// Foreign keys are split off because their target table must exist first. With
// DependentObjectsOnly, only foreign keys give text, as an ADD CONSTRAINT for an existing table.
// Without either flag a foreign key gives nothing, and with IncludeDependentObjects alone every
// type is written inline as CONSTRAINT. A caller can thus create the tables in one pass and link
// them in a second.
std::u16string TWYVConstraint::GetCreateSQL(bool IncludeDependentObjects, bool DependentObjectsOnly, bool) {
  const bool foreignKey = FConstraintType == WYV_CONSTRAINT_FOREIGN_KEY;
  if (DependentObjectsOnly)
    return foreignKey ? u"ADD CONSTRAINT " + QuoteName(GetName()) + u" " + GetDefinitionSQL(true) : std::u16string();
  if (foreignKey && !IncludeDependentObjects) return {};
  return u"CONSTRAINT " + QuoteName(GetName()) + u" " + GetDefinitionSQL(true);
}

// Follows the same split as GetCreateSQL, so foreign keys can be dropped in a pass of their own
// before the constraints they point at.
std::u16string TWYVConstraint::GetDropSQL(bool IncludeDependentObjects, bool DependentObjectsOnly) {
  const bool foreignKey = FConstraintType == WYV_CONSTRAINT_FOREIGN_KEY;
  if (DependentObjectsOnly) return foreignKey ? u"DROP CONSTRAINT " + QuoteName(GetName()) : std::u16string();
  if (foreignKey && !IncludeDependentObjects) return {};
  return u"DROP CONSTRAINT " + QuoteName(GetName());
}

std::u16string TWYVConstraint::DescriptionClause(TWYVConstraint& NewConstraint) {
  // Differs from GetDefinitionSQL in writing an empty description too: when the old text was "Key"
  // and the new one is empty, the clause must appear or the old text would stay.
  if (Description() == NewConstraint.Description()) return {};
  return u"\r\nDESCRIPTION " + QuoteString(NewConstraint.Description());
}

void TWYVConstraint::BuildAlterSQL(int32_t DifferenceType, TWYVConfigObject* OtherObject, char16_t) {
  // Cleared first, so an alter without differences, an object of another class or an unknown
  // difference type leaves empty text, meaning there is nothing to do.
  FAlterSQL.clear();
  switch (DifferenceType) {
    case dtCreate:
      FAlterSQL = u"ADD " + GetCreateSQL(/*IncludeDependentObjects=*/true, /*DependentObjectsOnly=*/false);
      break;
    case dtAlter: {
      auto* other = dynamic_cast<TWYVConstraint*>(OtherObject);
      // This constraint is the present state and the other one the wanted state. IDs are left out
      // of the comparison because they may differ between two definitions of the same constraint.
      if (other == nullptr || Compare(other, false)) break;
      // The definition is taken without its description, since DescriptionClause adds that only
      // when it changed; including both would write it twice.
      const std::u16string alter =
          u" AS " + other->GetDefinitionSQL(false) + DescriptionClause(*other);
      // Same pairs two primary keys whatever their names, so only here can the names differ. Going
      // from PK_Old to PK_New, the text first renames PK_Old and then alters PK_New, because by
      // then the old name is gone.
      if (FConstraintType == WYV_CONSTRAINT_PRIMARY_KEY && !SameTextCaseInsensitive(GetName(), other->GetName()))
        FAlterSQL = u"RENAME CONSTRAINT " + QuoteName(GetName()) + u" TO " + QuoteName(other->GetName()) +
                    u",\r\nALTER CONSTRAINT " + QuoteName(other->GetName()) + alter;
      else
        FAlterSQL = u"ALTER CONSTRAINT " + QuoteName(GetName()) + alter;
      break;
    }
    case dtDrop:
      FAlterSQL = GetDropSQL(/*IncludeDependentObjects=*/true, /*DependentObjectsOnly=*/false);
      break;
    default:
      break;
  }
}

// --- Flags, references and dependencies -----------------------------------------------------------

void TWYVConstraint::SetHidden(bool Value) {
  if (Value == FHidden) return;
  FHidden = Value;
  MarkModified();
}

void TWYVConstraint::SetSystemObject(bool Value) {
  // The owned lists are catalog objects with flags of their own, so this setter and the two after
  // it pass the value down to keep them in step with the constraint.
  TWYVCatalogObject::SetSystemObject(Value);
  if (FConstraintColumns != nullptr) FConstraintColumns->SetSystemObject(Value);
  if (FSourceConstraints != nullptr) FSourceConstraints->SetSystemObject(Value);
  if (FTargetTableColumns != nullptr) FTargetTableColumns->SetSystemObject(Value);
}

void TWYVConstraint::SetTemporary(bool Value) {
  TWYVCatalogObject::SetTemporary(Value);
  if (FConstraintColumns != nullptr) FConstraintColumns->SetTemporary(Value);
  if (FSourceConstraints != nullptr) FSourceConstraints->SetTemporary(Value);
  if (FTargetTableColumns != nullptr) FTargetTableColumns->SetTemporary(Value);
}

void TWYVConstraint::SetTemporaryForSession(bool Value) {
  TWYVCatalogObject::SetTemporaryForSession(Value);
  if (FConstraintColumns != nullptr) FConstraintColumns->SetTemporaryForSession(Value);
  if (FSourceConstraints != nullptr) FSourceConstraints->SetTemporaryForSession(Value);
  if (FTargetTableColumns != nullptr) FTargetTableColumns->SetTemporaryForSession(Value);
}

// Forgets only the cached pointers. The IDs stay, so the getters find the objects again, which is
// needed whenever those objects may have been replaced or freed.
void TWYVConstraint::ResetReferences() {
  TWYVCatalogObject::ResetReferences();
  FEnforcingIndex = nullptr;
  FTargetTable = nullptr;
  FTargetTableConstraint = nullptr;
}

void TWYVConstraint::Reset() {
  TWYVCatalogObject::Reset();
  if (FConstraintColumns != nullptr) FConstraintColumns->Reset();
  if (FSourceConstraints != nullptr) FSourceConstraints->Reset();
  if (FTargetTableColumns != nullptr) FTargetTableColumns->Reset();
}

// Searches in the other direction from AddDependency: each virtual table of the default schema is
// asked to check whether it depends on this constraint.
void TWYVConstraint::FindDependencies() {
  if (FCatalog == nullptr) return;
  for (TWYVConfigObject* table : FCatalog->GetDefaultSchemaVirtualTables()) table->AddDependency(this);
}

TWYVConfigObject* TWYVConstraint::GetDependencyParentObject() { return ObjectOf(OwnerTable()); }

// Registers this constraint as a dependent of the source object if it refers to it, and does
// nothing otherwise.
void TWYVConstraint::AddDependency(TWYVConfigObject* SourceObject) {
  if (SourceObject == nullptr) return;
  // Must come first: the lists of columns and functions that a check constraint uses are filled by
  // compiling its condition. For other types the call does nothing.
  Compile();
  const bool isIndex = dynamic_cast<TWYVIndex*>(SourceObject) != nullptr;
  const bool isColumn = dynamic_cast<TWYVColumn*>(SourceObject) != nullptr;
  if (IsKey()) {
    if (isIndex && SourceObject->ID() == FEnforcingIndexID) SourceObject->RegisterDependent(this);
    if (FConstraintColumns != nullptr) FConstraintColumns->AddDependency(SourceObject);
  } else if (FConstraintType == WYV_CONSTRAINT_FOREIGN_KEY) {
    const bool isTable = dynamic_cast<TWYVTableDefinitionOwner*>(SourceObject) != nullptr;
    const bool isConstraint = dynamic_cast<TWYVConstraint*>(SourceObject) != nullptr;
    // The class is tested together with the ID because an index, a table and a constraint can
    // carry the same number; ID 5 alone would not tell which one is meant.
    if ((isIndex && SourceObject->ID() == FEnforcingIndexID) || (isTable && SourceObject->ID() == FTargetTableID) ||
        (isConstraint && SourceObject->ID() == FTargetTableConstraintID))
      SourceObject->RegisterDependent(this);
    if (FConstraintColumns != nullptr) FConstraintColumns->AddDependency(SourceObject);
  } else if (FConstraintType == WYV_CONSTRAINT_CHECK) {
    // Columns go to the column list and every other kind of object to the function list, which
    // decides for itself whether it holds the source.
    if (isColumn && FReferencedCheckColumns != nullptr) FReferencedCheckColumns->AddDependency(SourceObject);
    if (!isColumn && FReferencedCheckFunctions != nullptr) FReferencedCheckFunctions->AddDependency(SourceObject);
  }
}

void TWYVConstraint::AlterReferenceID(TWYVConfigObject* SourceObject, int32_t NewID) {
  if (SourceObject == nullptr) return;
  const bool isIndex = dynamic_cast<TWYVIndex*>(SourceObject) != nullptr;
  // The source must still carry its old ID when this is called, since that is what the stored
  // references are matched against.
  const int32_t id = SourceObject->ID();
  if (IsKey()) {
    if (isIndex && id == FEnforcingIndexID) {
      FEnforcingIndexID = NewID;
      // The cached pointer goes together with the ID, or the getter would go on returning the
      // object found under the old one.
      FEnforcingIndex = nullptr;
      MarkModified();
    }
    if (FConstraintColumns != nullptr) FConstraintColumns->AlterReferenceID(SourceObject, NewID);
    if (FSourceConstraints != nullptr) FSourceConstraints->AlterReferenceID(SourceObject, NewID);
  } else if (FConstraintType == WYV_CONSTRAINT_FOREIGN_KEY) {
    if (isIndex && id == FEnforcingIndexID) {
      FEnforcingIndexID = NewID;
      FEnforcingIndex = nullptr;
      MarkModified();
    } else if (dynamic_cast<TWYVTableDefinitionOwner*>(SourceObject) != nullptr && id == FTargetTableID) {
      FTargetTableID = NewID;
      FTargetTable = nullptr;
      MarkModified();
    } else if (dynamic_cast<TWYVConstraint*>(SourceObject) != nullptr && id == FTargetTableConstraintID) {
      FTargetTableConstraintID = NewID;
      FTargetTableConstraint = nullptr;
      MarkModified();
    }
    // The lists are told regardless of the branch taken above, because the source may be a column,
    // which none of those branches handles.
    if (FConstraintColumns != nullptr) FConstraintColumns->AlterReferenceID(SourceObject, NewID);
    if (FTargetTableColumns != nullptr) FTargetTableColumns->AlterReferenceID(SourceObject, NewID);
  } else if (FConstraintType == WYV_CONSTRAINT_CHECK) {
    if (FReferencedCheckColumns != nullptr) FReferencedCheckColumns->AlterReferenceID(SourceObject, NewID);
    if (FReferencedCheckFunctions != nullptr) FReferencedCheckFunctions->AlterReferenceID(SourceObject, NewID);
  }
}

void TWYVConstraint::AlterReference(TWYVConfigObject* /*SourceObject*/, std::u16string_view /*NewName*/) {
  // Renaming inside the condition needs its compiled tree, which the
  // catalog-bound condition provides; a text holder has nothing to rename.
}

int64_t TWYVConstraint::GetMemorySize() {
  // The base class counts its own fields, so only the size added by this class is put on top. Each
  // UTF-16 character takes two bytes: a 100 character message adds 200.
  int64_t size = TWYVCatalogObject::GetMemorySize() + int64_t(sizeof(TWYVConstraint) - sizeof(TWYVCatalogObject)) +
                 2 * int64_t(FErrorMessage.size() + FAlterSQL.size());
  if (FConstraintColumns != nullptr) size += FConstraintColumns->GetMemorySize();
  if (FTargetTableColumns != nullptr) size += FTargetTableColumns->GetMemorySize();
  if (FSourceConstraints != nullptr) size += FSourceConstraints->GetMemorySize();
  if (FCheckExpr != nullptr) size += FCheckExpr->MemorySize();
  return size;
}

int64_t TWYVConstraint::GetMemoryCount() {
  // Starts at one for the constraint itself; the lists add their own counts.
  int64_t count = 1;
  if (FConstraintColumns != nullptr) count += FConstraintColumns->GetMemoryCount();
  if (FTargetTableColumns != nullptr) count += FTargetTableColumns->GetMemoryCount();
  if (FSourceConstraints != nullptr) count += FSourceConstraints->GetMemoryCount();
  return count;
}

// --- Assign, Compare, Same ---------------------------------------------------------------------------

void TWYVConstraint::Assign(TWYVConfigObject* FromObject, bool CopyReferences) {
  TWYVCatalogObject::Assign(FromObject, CopyReferences);
  auto* from = dynamic_cast<TWYVConstraint*>(FromObject);
  // A source of another class, or the constraint itself, gets no further than the base class copy.
  if (from == nullptr || from == this) return;
  FConstraintType = from->FConstraintType;
  // The type has to be copied before this call, which builds the parts from it. The lines below
  // use FSourceConstraints, FTargetTableColumns and FCheckExpr without a null test and rely on it.
  SetupParts();
  if (FConstraintColumns != nullptr && from->FConstraintColumns != nullptr) {
    FConstraintColumns->Assign(from->FConstraintColumns.get(), CopyReferences);
    FEnforcingIndexID = from->FEnforcingIndexID;
  }
  if (IsKey() && from->FSourceConstraints != nullptr)
    FSourceConstraints->Assign(from->FSourceConstraints.get(), CopyReferences);
  if (FConstraintType == WYV_CONSTRAINT_FOREIGN_KEY) {
    FTargetTableID = from->FTargetTableID;
    if (from->FTargetTableColumns != nullptr)
      FTargetTableColumns->Assign(from->FTargetTableColumns.get(), CopyReferences);
    FTargetTableConstraintID = from->FTargetTableConstraintID;
    FUpdateAction = from->FUpdateAction;
    FDeleteAction = from->FDeleteAction;
  }
  if (FConstraintType == WYV_CONSTRAINT_CHECK && from->FCheckExpr != nullptr)
    FCheckExpr->Assign(*from->FCheckExpr, CopyReferences);
  FErrorCode = from->FErrorCode;
  FErrorMessage = from->FErrorMessage;
  // Pointers are not taken over from the source, which may belong to another table or catalog. The
  // copied IDs are resolved again through this constraint's own table.
  ResetReferences();
}

// With CompareID, references must match by ID. Without it, two definitions from different catalogs
// can be equal although their IDs differ: the target table is compared by name, and the IDs of the
// enforcing index and the target constraint are ignored.
bool TWYVConstraint::Compare(TWYVConfigObject* ObjectToCompare, bool CompareID) {
  auto* other = dynamic_cast<TWYVConstraint*>(ObjectToCompare);
  if (other == nullptr || !TWYVCatalogObject::Compare(other, CompareID)) return false;
  if (FConstraintType != other->FConstraintType || FErrorCode != other->FErrorCode ||
      !SameTextCaseInsensitive(FErrorMessage, other->FErrorMessage))
    return false;
  auto columnsEqual = [&] {
    // Two missing lists are equal, and one missing list is a difference.
    if (FConstraintColumns == nullptr || other->FConstraintColumns == nullptr)
      return FConstraintColumns == other->FConstraintColumns;
    return FConstraintColumns->Compare(other->FConstraintColumns.get(), CompareID);
  };
  if (IsKey()) return columnsEqual() && (!CompareID || FEnforcingIndexID == other->FEnforcingIndexID);
  if (FConstraintType == WYV_CONSTRAINT_FOREIGN_KEY) {
    if (!columnsEqual()) return false;
    if (CompareID) {
      if (FEnforcingIndexID != other->FEnforcingIndexID || FTargetTableID != other->FTargetTableID ||
          FTargetTableConstraintID != other->FTargetTableConstraintID)
        return false;
    } else if (!SameTextCaseInsensitive(TargetTableName(), other->TargetTableName())) {
      return false;
    }
    // Stricter than the test for the constraint's own columns: a target list missing on either
    // side makes the foreign keys unequal, even if both lack it.
    const bool targetsEqual = FTargetTableColumns != nullptr && other->FTargetTableColumns != nullptr &&
                              FTargetTableColumns->Compare(other->FTargetTableColumns.get(), CompareID);
    return targetsEqual && FUpdateAction == other->FUpdateAction && FDeleteAction == other->FDeleteAction;
  }
  if (FConstraintType == WYV_CONSTRAINT_CHECK) return SameCheck(FCheckExpr.get(), other->FCheckExpr.get());
  return true;
}

// Decides whether two constraints are the same one in an old and a new definition, not whether
// their contents are equal. A table has at most one primary key, so two of them match whatever
// their names; other constraints match by name, ignoring case.
bool TWYVConstraint::Same(TWYVConfigObject* ObjectToCompare) {
  auto* other = dynamic_cast<TWYVConstraint*>(ObjectToCompare);
  if (other == nullptr) return false;
  if (FConstraintType == WYV_CONSTRAINT_PRIMARY_KEY && other->FConstraintType == WYV_CONSTRAINT_PRIMARY_KEY)
    return true;
  return SameTextCaseInsensitive(GetName(), other->GetName());
}

// --- Stored form and validation -------------------------------------------------------------------------

void TWYVConstraint::Save(TWYVMemoryStream& Stream, bool CRCOnly) {
  TWYVCatalogObject::Save(Stream, CRCOnly);
  // The type goes ahead of the other fields because Load must know it to create the parts before
  // reading them. The order of writes from here on is the stored format, and Load has to follow it
  // exactly.
  Stream.WriteInteger(FConstraintType);
  if (IsKey()) {
    // The parts are used without a null test, so the type must have been set in a way that creates
    // them.
    FConstraintColumns->Save(Stream, CRCOnly);
    Stream.WriteInteger(FEnforcingIndexID);
    FSourceConstraints->Save(Stream, CRCOnly);
  } else if (FConstraintType == WYV_CONSTRAINT_FOREIGN_KEY) {
    FConstraintColumns->Save(Stream, CRCOnly);
    Stream.WriteInteger(FEnforcingIndexID);
    Stream.WriteInteger(FTargetTableID);
    FTargetTableColumns->Save(Stream, CRCOnly);
    Stream.WriteInteger(FTargetTableConstraintID);
    Stream.WriteInteger(FUpdateAction);
    Stream.WriteInteger(FDeleteAction);
  } else if (FConstraintType == WYV_CONSTRAINT_CHECK) {
    // Only the text of the condition is stored; the lists of references are rebuilt by compiling.
    Stream.WriteString(CheckExpression());
  }
  if (RecordVersion().Raw >= WYV_CONSTRAINT_ERROR_CODE_VERSION_RAW) {
    Stream.WriteInteger(FErrorCode);
    Stream.WriteString(FErrorMessage);
  }
}

void TWYVConstraint::Load(TWYVMemoryStream& Stream) {
  TWYVCatalogObject::Load(Stream);
  FConstraintType = Stream.ReadInteger();
  SetupParts();
  // Only the fields of the stored type are read below, so the others are cleared first. Otherwise
  // a constraint loaded a second time as a check would keep the target table of its former foreign
  // key.
  FEnforcingIndexID = 0;
  FTargetTableID = 0;
  FTargetTableConstraintID = 0;
  FUpdateAction = WYV_ACTION_NO_ACTION;
  FDeleteAction = WYV_ACTION_NO_ACTION;
  if (IsKey()) {
    FConstraintColumns->Load(Stream);
    FEnforcingIndexID = Stream.ReadInteger();
    FSourceConstraints->Load(Stream);
  } else if (FConstraintType == WYV_CONSTRAINT_FOREIGN_KEY) {
    FConstraintColumns->Load(Stream);
    FEnforcingIndexID = Stream.ReadInteger();
    FTargetTableID = Stream.ReadInteger();
    FTargetTableColumns->Load(Stream);
    FTargetTableConstraintID = Stream.ReadInteger();
    FUpdateAction = Stream.ReadInteger();
    FDeleteAction = Stream.ReadInteger();
  } else if (FConstraintType == WYV_CONSTRAINT_CHECK) {
    FCheckExpr->Load(Stream);
  }
  // Must be the same test as in Save, or the stream would be read out of step. Older records hold
  // neither field, and they load with code 0 and an empty message.
  if (RecordVersion().Raw >= WYV_CONSTRAINT_ERROR_CODE_VERSION_RAW) {
    FErrorCode = Stream.ReadInteger();
    Stream.ReadString(FErrorMessage);
  } else {
    FErrorCode = 0;
    FErrorMessage.clear();
  }
  ResetReferences();
}

void TWYVConstraint::Validate() {
  TWYVCatalogObject::Validate();
  // Relies on the primary key having the lowest and the check the highest type number; a type
  // added outside that range would be refused here.
  if (FConstraintType < WYV_CONSTRAINT_PRIMARY_KEY || FConstraintType > WYV_CONSTRAINT_CHECK)
    InvalidConstraintTypeError();
  // A check may still hold a column list from a former type, so the type is tested along with the
  // pointer.
  if (FConstraintColumns != nullptr && FConstraintType != WYV_CONSTRAINT_CHECK) FConstraintColumns->Validate();
  if (IsKey() && FSourceConstraints != nullptr) FSourceConstraints->Validate();
  if (FConstraintType == WYV_CONSTRAINT_FOREIGN_KEY) {
    // Of the five actions that have names, only no action and restrict pass. A foreign key with
    // cascade on delete can be built and written as text, but ends here in InvalidActionError.
    auto accepted = [](int32_t Action) { return Action == WYV_ACTION_NO_ACTION || Action == WYV_ACTION_RESTRICT; };
    if (!accepted(FUpdateAction) || !accepted(FDeleteAction)) InvalidActionError();
  }
}

// Only check constraints have something to compile, so other types may be called freely. Compiling
// triggers the CheckExpr callbacks that fill the reference lists.
void TWYVConstraint::Compile() {
  if (FConstraintType == WYV_CONSTRAINT_CHECK && FCheckExpr != nullptr) FCheckExpr->Compile();
}

void TWYVConstraint::Decompile() {
  if (FConstraintType == WYV_CONSTRAINT_CHECK && FCheckExpr != nullptr) FCheckExpr->Decompile();
}

// --- TWYVConstraints ---------------------------------------------------------------------------------------

std::unique_ptr<TWYVConfigObject> TWYVConstraints::CreateObject() {
  return std::make_unique<TWYVConstraint>(FConfig, FCatalog);
}

// Besides what the base list treats as a duplicate, a second primary key is refused under any
// name: PK_B is a duplicate when PK_A is already in the list. Same relies on this rule.
bool TWYVConstraints::IsDuplicate(TWYVConfigObject* NewObject, TWYVConfigObject* Member) {
  if (TWYVCatalogObjects::IsDuplicate(NewObject, Member)) return true;
  auto* a = dynamic_cast<TWYVConstraint*>(NewObject);
  auto* b = dynamic_cast<TWYVConstraint*>(Member);
  return a != nullptr && b != nullptr && a->ConstraintType() == WYV_CONSTRAINT_PRIMARY_KEY &&
         b->ConstraintType() == WYV_CONSTRAINT_PRIMARY_KEY;
}

// Points to a constant that lives as long as the program, so callers may keep the pointer and must
// not free it.
const TWYVInfoTable* TWYVConstraints::GetInfoTable() { return &ConstraintsTable; }

}  // namespace wyv
