/*
 * Keeps one column's type, constraints and up to three expressions, with setters that bring
 * dependent fields in line and mark the change. Expressions call back into the column as they
 * compile, filling selections of the columns and functions they name, and those selections then
 * serve the dependency calls. Generate and compute expressions share one pair of selections, while
 * a default has its own pair. Save and Load must agree field by field under the same version
 * gates, and Load ends with the two checks that Validate also runs. GetAlterState compares the
 * column with its older form and collects what has to be rebuilt.
 */
#include "engine/catalog/schema/wyvcolumn.h"

#include <limits>
#include <vector>

#include "engine/catalog/schema/wyvcatalog.h"
#include "engine/catalog/schema/wyvcolumnexpr.h"
#include "engine/catalog/schema/wyvcolumnformat.h"
#include "engine/catalog/schema/wyvcolumnhooks.h"
#include "engine/catalog/schema/wyvcolumns.h"
#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/schema/wyvdefinitiontext.h"
#include "engine/foundation/text/wyvcollation.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/text/wyvstring.h"
#include "engine/foundation/values/wyvtype.h"
#include "engine/sql/wyvtokentypes.h"

namespace wyv {

namespace {

// Collation flag bits.
constexpr int32_t IgnoreCaseBit = 20;
constexpr int32_t IgnoreAccentBit = 21;
constexpr int32_t IgnoreKanaBit = 22;
constexpr int32_t IgnoreWidthBit = 23;


// Both missing, or both present with equal texts (case counts inside
// string literals only).
bool SameExpr(const TWYVColumnExpr* A, const TWYVColumnExpr* B) {
  // With at least one side null, the pointers are equal only when both are, so a missing
  // expression never equals a present one.
  if (A == nullptr || B == nullptr) return A == B;
  return A->Compare(*B);
}

std::u16string ExprText(const TWYVColumnExpr* Expr) {
  return Expr != nullptr ? TWYVConfigObject::TrimSQLText(Expr->Expression()) : std::u16string();
}



// The first member with Object's ID leaves Selection.
void RemoveByID(TWYVSelectedConfigObjects* Selection, TWYVConfigObject* Object) {
  // Matches by ID and not by pointer, so another object with the same ID counts as the member to
  // remove. Returning right after the delete means the shifted indexes are never used.
  if (Selection == nullptr) return;
  for (int32_t i = 0; i < Selection->Count(); ++i) {
    if (Selection->Objects(i)->ID() == Object->ID()) {
      Selection->Delete(i);
      return;
    }
  }
}

void ClearSelection(TWYVSelectedConfigObjects* Selection) {
  if (Selection != nullptr) Selection->Clear();
}

// Copies From's members (not owned) into a selection made when needed, or
// frees it when From has none.
template <typename TSelection, typename TMake>
void CopySelection(std::unique_ptr<TSelection>& Into, const TSelection* From, TMake Make) {
  // A null source frees the target instead of emptying it, so a caller that needs a selection
  // afterwards has to make it again, as Assign does.
  if (From == nullptr) {
    Into.reset();
    return;
  }
  // Make lets the caller choose the selection type and its parent. An existing selection is reused
  // and cleared first, so old members do not mix with the copied ones.
  if (Into == nullptr) Into = Make();
  Into->Clear();
  for (int32_t i = 0; i < From->Count(); ++i) Into->Add(From->Objects(i));
}

}  // namespace

// --- TWYVSelectedColumns -------------------------------------------------------------

TWYVColumn* TWYVSelectedColumns::GetColumn(int32_t Index) const { return static_cast<TWYVColumn*>(Objects(Index)); }

// --- Construction ------------------------------------------------------------------------

TWYVColumn::TWYVColumn(TWYVConfigObject* OwnerConfig, TWYVCatalog* OwnerCatalog)
    : TWYVCatalogObject(OwnerConfig, OwnerCatalog) {}

TWYVColumn::~TWYVColumn() {
  // The expressions report to this column while they go: they go first.
  FDefaultExpr.reset();
  FComputeExpr.reset();
  FGenerateExpr.reset();
}

// Null when the column has no parent or sits in another kind of list, so every caller tests the
// result.
TWYVColumns* TWYVColumn::OwnerList() const { return dynamic_cast<TWYVColumns*>(FParent); }

// The list is asked first because a column of a cursor has no catalog: GetConfigVersion would
// answer 0 there, while the list knows the version its owner set. Save and Load both take their
// version gates from here.
Currency TWYVColumn::RecordVersion() {
  if (TWYVColumns* list = OwnerList()) return list->CatalogVersion();
  return GetConfigVersion();
}

// Accepts any catalog list as parent, not just a column list, and prefers its character set for
// the same reason. The type rules work out sizes with this value, so it must be settled before a
// type or length is set.
int32_t TWYVColumn::GetConfigCharacterSet() {
  if (auto* list = dynamic_cast<TWYVCatalogObjects*>(FParent)) return list->CatalogCharacterSet();
  return TWYVCatalogObject::GetConfigCharacterSet();
}

// --- Definition ------------------------------------------------------------------------------

void TWYVColumn::SetDataType(int32_t Value) {
  if (Value == FDataType) return;
  // The dependent fields go in along with the new type and may be changed by it. Set the type
  // first, then subtype, length and scale, which is also the order CheckTypeAttributes replays.
  ApplyDataType(GetConfigCharacterSet(), Value, FDataType, FSubType, FLength, FSize, FScale, FCollation);
  MarkModified();
}

void TWYVColumn::SetSubType(int32_t Value) {
  if (Value == FSubType) return;
  ApplySubType(GetConfigCharacterSet(), FDataType, Value, FSubType, FLength, FSize, FScale, FCollation);
  MarkModified();
}

void TWYVColumn::SetLength(int32_t Value) {
  if (Value == FLength) return;
  // The size is passed along with the length because it is derived from it. Nothing sets FSize
  // directly through a setter here.
  ApplyLength(GetConfigCharacterSet(), FDataType, FSubType, Value, true, FLength, FSize);
  MarkModified();
}

void TWYVColumn::SetScale(int32_t Value) {
  if (Value == FScale) return;
  ApplyScale(FDataType, FSubType, Value, FScale);
  MarkModified();
}

void TWYVColumn::SetCollation(int32_t Value) {
  if (Value == FCollation) return;
  ApplyCollation(FDataType, FSubType, Value, FCollation);
  MarkModified();
  // Runs after FCollation holds the new value, since the owner reads the collation from this
  // column.
  CollationChanged();
}

// Tells the owner of the column list to bring its key and index collations in line. A column
// outside a list, or in a list whose parent is no TWYVColumnsOwner, has nobody to tell and the
// call does nothing.
void TWYVColumn::CollationChanged() {
  TWYVColumns* list = OwnerList();
  if (list == nullptr) return;
  if (auto* owner = dynamic_cast<TWYVColumnsOwner*>(list->Parent())) owner->UpdateKeyIndexCollations(*this);
}

bool TWYVColumn::IgnoreCase() const { return IsBitSet(FCollation, IgnoreCaseBit); }
bool TWYVColumn::IgnoreAccent() const { return IsBitSet(FCollation, IgnoreAccentBit); }
bool TWYVColumn::IgnoreKana() const { return IsBitSet(FCollation, IgnoreKanaBit); }
bool TWYVColumn::IgnoreWidth() const { return IsBitSet(FCollation, IgnoreWidthBit); }
void TWYVColumn::SetIgnoreCase(bool Value) { SetCollationBit(IgnoreCaseBit, Value); }
void TWYVColumn::SetIgnoreAccent(bool Value) { SetCollationBit(IgnoreAccentBit, Value); }
void TWYVColumn::SetIgnoreKana(bool Value) { SetCollationBit(IgnoreKanaBit, Value); }
void TWYVColumn::SetIgnoreWidth(bool Value) { SetCollationBit(IgnoreWidthBit, Value); }

void TWYVColumn::SetCollationBit(int32_t Bit, bool Value) {
  if (Value)
    IncludeBit(FCollation, Bit);
  else
    ExcludeBit(FCollation, Bit);
  MarkModified();
}

std::u16string TWYVColumn::DataTypeName() const { return GetDataTypeName(FDataType, FSubType); }

void TWYVColumn::SetRequired(bool Value) {
  // The plain setters return early on an equal value, so writing back what is already there does
  // not mark the catalog as modified.
  if (Value == FRequired) return;
  FRequired = Value;
  MarkModified();
}

void TWYVColumn::SetErrorCode(int32_t Value) {
  if (Value == FErrorCode) return;
  FErrorCode = Value;
  MarkModified();
}

void TWYVColumn::SetErrorMessage(std::u16string_view Value) {
  if (Value == FErrorMessage) return;
  FErrorMessage = Value;
  MarkModified();
}

void TWYVColumn::SetIdentity(bool Value) {
  if (Value == FIdentity) return;
  FIdentity = Value;
  MarkModified();
}

void TWYVColumn::SetDefaultIdentity(bool Value) {
  if (Value == FDefaultIdentity) return;
  FDefaultIdentity = Value;
  MarkModified();
}

void TWYVColumn::SetSeedValue(int32_t Value) {
  if (Value == FSeedValue) return;
  FSeedValue = Value;
  MarkModified();
}

void TWYVColumn::SetIncrementValue(int32_t Value) {
  if (Value == FIncrementValue) return;
  FIncrementValue = Value;
  MarkModified();
}

void TWYVColumn::SetBlobCompression(int32_t Value) {
  if (Value == FBlobCompression) return;
  FBlobCompression = Value;
  MarkModified();
}

void TWYVColumn::SetOrigin(std::u16string_view Value) {
  // A text that differs only in letter case counts as equal and the old spelling stays. The origin
  // is also set without marking the catalog as modified.
  if (SameTextCaseInsensitive(Value, FOrigin)) return;
  FOrigin = Value;
}

void TWYVColumn::SetAlterRestartIdentity(bool Value) {
  // Only an identity column can ask for a restart, so FIdentity has to be set before this is.
  // Clearing the request is accepted for every column.
  if (Value && !FIdentity) RestartIdentityError();
  FAlterRestartIdentity = Value;
}

void TWYVColumn::SetHidden(bool Value) {
  if (Value == FHidden) return;
  FHidden = Value;
  MarkModified();
}

void TWYVColumn::SetReadOnly(bool Value) {
  if (Value == FReadOnly) return;
  FReadOnly = Value;
  MarkModified();
}

// --- Expressions ---------------------------------------------------------------------------

std::unique_ptr<TWYVSelectedColumns> TWYVColumn::NewColumnSelection() {
  auto selection = std::make_unique<TWYVSelectedColumns>(FConfig);
  selection->SetParent(this);
  return selection;
}

std::unique_ptr<TWYVSelectedConfigObjects> TWYVColumn::NewFunctionSelection() {
  auto selection = std::make_unique<TWYVSelectedConfigObjects>(FConfig);
  selection->SetParent(this);
  return selection;
}

// Makes or frees the selections that generate and compute expressions share, going by the two
// flags and not by the expression pointers. Callers must therefore update FGenerated and FComputed
// before they create or free an expression, or the wrong selections survive.
void TWYVColumn::UpdateSharedSelections() {
  if (FGenerated || FComputed) {
    if (FReferencedColumns == nullptr) FReferencedColumns = NewColumnSelection();
    if (FReferencedFunctions == nullptr) FReferencedFunctions = NewFunctionSelection();
  } else {
    // With neither expression left, the function flag goes too, as it describes only these two
    // kinds of expression.
    FReferencedColumns.reset();
    FReferencedFunctions.reset();
    FReferencesFunctions = false;
  }
}

void TWYVColumn::CreateGenerateExpr() {
  // An existing expression object is kept, so a repeated call loses no text.
  if (FGenerateExpr == nullptr) FGenerateExpr = std::make_unique<TWYVGeneratedColumnExpr>(this);
  UpdateSharedSelections();
}

void TWYVColumn::FreeGenerateExpr() {
  // The expression goes before the selections, because it can still report to this column while it
  // is destroyed.
  FGenerateExpr.reset();
  UpdateSharedSelections();
}

void TWYVColumn::CreateComputeExpr() {
  if (FComputeExpr == nullptr) FComputeExpr = std::make_unique<TWYVComputedColumnExpr>(this);
  UpdateSharedSelections();
}

void TWYVColumn::FreeComputeExpr() {
  FComputeExpr.reset();
  UpdateSharedSelections();
}

// The default keeps separate selections, so recompiling or freeing it leaves the references of a
// generate or compute expression alone.
void TWYVColumn::CreateDefaultExpr() {
  if (FDefaultExpr == nullptr) FDefaultExpr = std::make_unique<TWYVDefaultColumnExpr>(this);
  if (FReferencedDefaultColumns == nullptr) FReferencedDefaultColumns = NewColumnSelection();
  if (FReferencedDefaultFunctions == nullptr) FReferencedDefaultFunctions = NewFunctionSelection();
}

void TWYVColumn::FreeDefaultExpr() {
  FDefaultExpr.reset();
  FReferencedDefaultColumns.reset();
  FReferencedDefaultFunctions.reset();
}

void TWYVColumn::SetGenerated(bool Value) {
  if (Value == FGenerated) return;
  if (Value) {
    // Generated and computed exclude each other here. Clearing FComputed before freeing its
    // expression leaves both flags false for a moment, so the shared selections are dropped, and
    // CreateGenerateExpr then starts with empty ones. No reference of the old compute expression
    // is carried over.
    FComputed = false;
    FreeComputeExpr();
    // The flag must be true before the expression is created, otherwise UpdateSharedSelections
    // would free the selections the new expression needs.
    FGenerated = true;
    CreateGenerateExpr();
    SetReadOnly(true);
  } else {
    FGenerated = false;
    FreeGenerateExpr();
  }
  MarkModified();
}

void TWYVColumn::SetComputed(bool Value) {
  if (Value == FComputed) return;
  if (Value) {
    // Mirrors SetGenerated: the old kind is switched off completely, shared selections included,
    // before the new flag and expression are put in place.
    FGenerated = false;
    FreeGenerateExpr();
    FComputed = true;
    CreateComputeExpr();
    SetReadOnly(true);
  } else {
    FComputed = false;
    FreeComputeExpr();
  }
  MarkModified();
}

void TWYVColumn::SetDefaulted(bool Value) {
  if (Value == FDefaulted) return;
  FDefaulted = Value;
  if (Value)
    CreateDefaultExpr();
  else
    FreeDefaultExpr();
  MarkModified();
}

std::u16string TWYVColumn::GenerateExpression() const {
  return FGenerateExpr != nullptr ? FGenerateExpr->Expression() : std::u16string();
}

void TWYVColumn::SetGenerateExpression(std::u16string_view Value) {
  // Without an expression object the text is silently ignored, so SetGenerated(true) has to come
  // first. The compute and default texts depend on SetComputed and SetDefaulted in the same way.
  if (FGenerateExpr == nullptr || Value == FGenerateExpr->Expression()) return;
  FGenerateExpr->SetExpression(Value);
  MarkModified();
}

std::u16string TWYVColumn::ComputeExpression() const {
  return FComputeExpr != nullptr ? FComputeExpr->Expression() : std::u16string();
}

void TWYVColumn::SetComputeExpression(std::u16string_view Value) {
  if (FComputeExpr == nullptr || Value == FComputeExpr->Expression()) return;
  FComputeExpr->SetExpression(Value);
  MarkModified();
}

std::u16string TWYVColumn::DefaultExpression() const {
  return FDefaultExpr != nullptr ? FDefaultExpr->Expression() : std::u16string();
}

void TWYVColumn::SetDefaultExpression(std::u16string_view Value) {
  if (FDefaultExpr == nullptr || Value == FDefaultExpr->Expression()) return;
  FDefaultExpr->SetExpression(Value);
  MarkModified();
}

TWYVColumnExpr* TWYVColumn::GenerateExprBase() { return FGenerateExpr.get(); }
TWYVColumnExpr* TWYVColumn::ComputeExprBase() { return FComputeExpr.get(); }
TWYVColumnExpr* TWYVColumn::DefaultExprBase() { return FDefaultExpr.get(); }

// --- References ------------------------------------------------------------------------------

TWYVSelectedColumns* TWYVColumn::GetReferencingColumns() {
  if (FReferencingColumns == nullptr) FReferencingColumns = NewColumnSelection();
  return FReferencingColumns.get();
}

bool TWYVColumn::HasReferencingColumns() const noexcept {
  return FReferencingColumns != nullptr && FReferencingColumns->Count() > 0;
}

// Callback of the shared expressions for each column they name. The position is an index into this
// column's own list, so a token with a source token is passed over.
void TWYVColumn::ExprColumnReferenced(TWYVExprToken* Token) {
  TWYVColumns* list = OwnerList();
  if (Token == nullptr || Token->SourceToken() != nullptr || list == nullptr || FReferencedColumns == nullptr) return;
  const int32_t position = Token->Position();
  // With three columns in the list, positions 0 to 2 go on, while -1 and 3 are dropped without an
  // error.
  if (position < 0 || position >= list->Count()) return;
  TWYVColumn* column = list->GetColumn(position);
  // A column that names itself is not recorded as its own reference. Repeated mentions are left
  // for ExprCompiled to sort out.
  if (column != this) FReferencedColumns->Add(column);
}

void TWYVColumn::ExprFunctionReferenced(TWYVExprToken* Token) {
  if (Token == nullptr) return;
  // Set for every function token, before the test that narrows things down to toUDF. The flag can
  // thus be true while FReferencedFunctions stays empty, for instance when the column has no
  // catalog.
  FReferencesFunctions = true;
  if (Token->TokenOperator() != toUDF || FCatalog == nullptr || FReferencedFunctions == nullptr) return;
  if (TWYVConfigObject* function = FCatalog->GetDefaultSchemaFunction(Token->Position()))
    FReferencedFunctions->Add(function);
}

// Works like ExprColumnReferenced but fills the default's own selection, so the two kinds of
// reference stay apart.
void TWYVColumn::DefaultExprColumnReferenced(TWYVExprToken* Token) {
  TWYVColumns* list = OwnerList();
  if (Token == nullptr || Token->SourceToken() != nullptr || list == nullptr || FReferencedDefaultColumns == nullptr)
    return;
  const int32_t position = Token->Position();
  if (position < 0 || position >= list->Count()) return;
  TWYVColumn* column = list->GetColumn(position);
  if (column != this) FReferencedDefaultColumns->Add(column);
}

void TWYVColumn::DefaultExprFunctionReferenced(TWYVExprToken* Token) {
  // Unlike ExprFunctionReferenced, this leaves FReferencesFunctions alone, because that flag
  // speaks for generate and compute expressions only.
  if (Token == nullptr || Token->TokenOperator() != toUDF || FCatalog == nullptr ||
      FReferencedDefaultFunctions == nullptr)
    return;
  if (TWYVConfigObject* function = FCatalog->GetDefaultSchemaFunction(Token->Position()))
    FReferencedDefaultFunctions->Add(function);
}

// Called once the tokens have been reported: an expression that names the same column twice ends
// up with one entry for it.
void TWYVColumn::ExprCompiled() {
  SortUnique(FReferencedColumns.get());
  SortUnique(FReferencedFunctions.get());
}

void TWYVColumn::DefaultExprCompiled() {
  SortUnique(FReferencedDefaultColumns.get());
  SortUnique(FReferencedDefaultFunctions.get());
}

void TWYVColumn::ExprDecompiled() {
  // Takes back the links from the other side first. Each column this one refers to drops it from
  // its FReferencingColumns, and this needs FReferencedColumns intact, so the clearing below has
  // to come last.
  if (FReferencedColumns != nullptr) {
    for (int32_t i = 0; i < FReferencedColumns->Count(); ++i) {
      TWYVColumn* column = FReferencedColumns->GetColumn(i);
      // Reads the field directly, because GetReferencingColumns would create an empty selection
      // just to remove nothing from it.
      RemoveByID(column->FReferencingColumns.get(), this);
    }
  }
  ClearSelection(FReferencedColumns.get());
  ClearSelection(FReferencedFunctions.get());
  FReferencesFunctions = false;
}

// Default expressions have no back links to remove here, so clearing both selections is enough.
void TWYVColumn::DefaultExprDecompiled() {
  ClearSelection(FReferencedDefaultColumns.get());
  ClearSelection(FReferencedDefaultFunctions.get());
}

// --- Dependencies ------------------------------------------------------------------------------

void TWYVColumn::FindDependencies() {
  if (FCatalog == nullptr) return;
  // The search is turned round: every virtual table of the default schema is handed this column
  // and adds the dependency itself if it has one. Without a catalog there are no tables to ask.
  for (TWYVConfigObject* table : FCatalog->GetDefaultSchemaVirtualTables()) table->AddDependency(this);
}

void TWYVColumn::AlterReferences(std::u16string_view NewName) {
  if (FCatalog == nullptr) return;
  for (TWYVConfigObject* table : FCatalog->GetDefaultSchemaVirtualTables()) table->AlterReference(this, NewName);
}

void TWYVColumn::AddDependency(TWYVConfigObject* SourceObject) {
  // Compiling comes first because the callbacks fill the selections; on an uncompiled column they
  // could be empty and a real dependency would be missed.
  Compile();
  // Anything that is not a column is looked up among the functions. The flags then decide which
  // pairs are asked, and a column with a default as well as a shared expression asks both.
  const bool isColumn = dynamic_cast<TWYVColumn*>(SourceObject) != nullptr;
  if (FGenerated || FComputed) {
    if (isColumn && FReferencedColumns != nullptr) FReferencedColumns->AddDependency(SourceObject);
    if (!isColumn && FReferencedFunctions != nullptr) FReferencedFunctions->AddDependency(SourceObject);
  }
  if (FDefaulted) {
    if (isColumn && FReferencedDefaultColumns != nullptr) FReferencedDefaultColumns->AddDependency(SourceObject);
    if (!isColumn && FReferencedDefaultFunctions != nullptr) FReferencedDefaultFunctions->AddDependency(SourceObject);
  }
}

void TWYVColumn::AlterReferenceID(TWYVConfigObject* SourceObject, int32_t NewID) {
  // The expressions are compiled before the new ID is passed on, so that the selections already
  // contain the object whose ID changes.
  Compile();
  const bool isColumn = dynamic_cast<TWYVColumn*>(SourceObject) != nullptr;
  if (FGenerated || FComputed) {
    if (isColumn && FReferencedColumns != nullptr) FReferencedColumns->AlterReferenceID(SourceObject, NewID);
    if (!isColumn && FReferencedFunctions != nullptr) FReferencedFunctions->AlterReferenceID(SourceObject, NewID);
  }
  if (FDefaulted) {
    if (isColumn && FReferencedDefaultColumns != nullptr)
      FReferencedDefaultColumns->AlterReferenceID(SourceObject, NewID);
    if (!isColumn && FReferencedDefaultFunctions != nullptr)
      FReferencedDefaultFunctions->AlterReferenceID(SourceObject, NewID);
  }
}

void TWYVColumn::Compile() {
  TWYVColumns* list = OwnerList();
  // A generate expression compiles only in a list that has a parent. Compute and default
  // expressions compile without that condition, so a detached column may have some expressions
  // compiled and the generate expression not.
  if (FGenerateExpr != nullptr && list != nullptr && list->Parent() != nullptr) FGenerateExpr->Compile();
  if (FComputeExpr != nullptr) FComputeExpr->Compile();
  if (FDefaultExpr != nullptr) FDefaultExpr->Compile();
}

void TWYVColumn::Decompile() {
  if (FGenerateExpr != nullptr) FGenerateExpr->Decompile();
  if (FComputeExpr != nullptr) FComputeExpr->Decompile();
  if (FDefaultExpr != nullptr) FDefaultExpr->Decompile();
}

void TWYVColumn::CheckSystemObject() {
  TWYVCatalogObject::CheckSystemObject();
  // The row ID column is protected by its name, in whatever letter case, even if the base check
  // lets the object pass.
  if (SameTextCaseInsensitive(GetName(), WYV_ROWID_COLUMN_NAME)) SystemObjectError();
}

// --- Alter state ----------------------------------------------------------------------------------

TWYVAlterStates TWYVColumn::GetAlterState(TWYVColumn* OldColumn) {
  // A column without an older form yields just these two states and leaves FOldPosition as it was.
  TWYVAlterStates states{asColumnsAltered, asColumnAltered};
  if (OldColumn == nullptr) return states;
  // A text comparison makes sense only when both sides are generated. Turning generation on or off
  // is caught by layoutChanged instead.
  const bool bothGenerated = FGenerated && OldColumn->FGenerated;
  const bool generateChanged = bothGenerated && !SameExpr(FGenerateExpr.get(), OldColumn->FGenerateExpr.get());
  const bool computeChanged =
      FComputed && OldColumn->FComputed && !SameExpr(FComputeExpr.get(), OldColumn->FComputeExpr.get());
  const bool layoutChanged = FDataType != OldColumn->FDataType || FLength != OldColumn->FLength ||
                             FSize != OldColumn->FSize || FGenerated != OldColumn->FGenerated ||
                             FComputed != OldColumn->FComputed;
  // A changed compute expression is not among the reasons to rebuild rows; it matters only for the
  // dependents further down.
  if (layoutChanged || generateChanged) states.Include({asRebuild, asRebuildRows});
  if (FDataType == tcLob && FBlobCompression != OldColumn->FBlobCompression) states.Include({asRebuild, asRebuildRows});
  // Only the step from nullable to NOT NULL asks for a check of the constraint. Dropping NOT NULL
  // adds nothing here.
  if (FRequired && !OldColumn->FRequired) states.Include({asConstraintsAltered, asCheckConstraintAltered});
  if (layoutChanged || FCollation != OldColumn->FCollation || generateChanged || computeChanged) {
    // Dependencies are brought up to date before they are read. The loop walks a copy, so its
    // iterators stay valid even if a call in the body changes the original list.
    UpdateDependencies();
    for (TWYVConfigObject* object : std::vector<TWYVConfigObject*>(Dependencies())) {
      auto* dependent = dynamic_cast<TWYVColumnDependent*>(object);
      if (dependent == nullptr) continue;
      const int32_t type = dependent->ColumnDependentType();
      if (dependent->IsColumnConstraint()) {
        dependent->SetAltered(true);
        // For constraints, types 1 to 3 are handled as key constraints, which need their indexes
        // rebuilt, and type 4 as a check constraint, which needs no rebuild. Any other type is
        // marked as altered but adds no state.
        if (type >= 1 && type <= 3)
          states.Include({asRebuild, asRebuildIndexes, asConstraintsAltered, asKeyConstraintAltered});
        else if (type == 4)
          states.Include({asConstraintsAltered, asCheckConstraintAltered});
      } else if (type == 0 || type == 4) {
        // Among dependents that are not constraints, types 0 and 4 count as indexes. They take
        // over the column's collation before the rebuild, so the order of their entries follows
        // the new one.
        dependent->SetAltered(true);
        dependent->ResetCollation(*this);
        states.Include({asRebuild, asRebuildIndexes, asIndexesAltered});
      }
    }
  }
  // Values of a changed generate expression are generated anew, not copied.
  FOldPosition = generateChanged ? -1 : OldColumn->FOldPosition;
  return states;
}

// --- SQL text -----------------------------------------------------------------------------------------

std::u16string TWYVColumn::GetDefinitionSQL(bool IncludeDescription) {
  std::u16string sql = GetDataTypeSQL(FDataType, FSubType, FLength, FScale);
  if (HasCollation(FDataType, FSubType)) {
    // Without a configuration the collation name is empty, and the clause is written with an empty
    // quoted name.
    TWYVConfig* config = Config();
    sql += u" COLLATE " + QuoteName(config != nullptr ? config->GetCollationName(FCollation) : std::u16string());
  }
  if (FDataType == tcLob && FBlobCompression != 0) sql += u" COMPRESSION " + IntegerToString(FBlobCompression);
  // At most one of these clauses is written, tested in the order generated, identity, computed,
  // default. A column with several flags set shows only the first of them.
  if (FGenerated) {
    sql += u" GENERATED ALWAYS AS " + ExprText(FGenerateExpr.get());
  } else if (FIdentity) {
    // Seed 10 and increment 5 without FDefaultIdentity give GENERATED ALWAYS AS IDENTITY (START
    // WITH 10, INCREMENT BY 5).
    sql += FDefaultIdentity ? u" GENERATED BY DEFAULT AS IDENTITY (START WITH "
                            : u" GENERATED ALWAYS AS IDENTITY (START WITH ";
    sql += IntegerToString(FSeedValue) + u", INCREMENT BY " + IntegerToString(FIncrementValue) + u")";
  } else if (FComputed) {
    sql += u" COMPUTED ALWAYS AS " + ExprText(FComputeExpr.get());
  } else if (FDefaulted) {
    sql += u" DEFAULT " + ExprText(FDefaultExpr.get());
  }
  if (FRequired) {
    sql += u" NOT NULL";
    // Code and message belong to NOT NULL, so they are left out for a nullable column, and a
    // message with code 0 is left out too.
    if (FErrorCode != 0)
      sql += u" ERROR CODE " + IntegerToString(FErrorCode) + u" MESSAGE " + QuoteString(FErrorMessage);
  }
  if (IncludeDescription && !Description().empty()) sql += u" DESCRIPTION " + QuoteString(Description());
  return sql;
}

std::u16string TWYVColumn::GetCreateSQL(bool /*IncludeDependentObjects*/, bool /*DependentObjectsOnly*/,
                                        bool /*Restricted*/) {
  return QuoteName(GetName()) + u" " + GetDefinitionSQL(true);
}

std::u16string TWYVColumn::GetDropSQL(bool /*IncludeDependentObjects*/, bool /*DependentObjectsOnly*/) {
  return u"DROP COLUMN " + QuoteName(GetName());
}

void TWYVColumn::BuildAlterSQL(int32_t DifferenceType, TWYVConfigObject* OtherObject,
                               char16_t /*StatementTerminator*/) {
  // Starts from an empty text, which is also the result when there is nothing to alter, so callers
  // can test for that.
  FAlterSQL.clear();
  switch (DifferenceType) {
    case dtCreate:
      FAlterSQL = u"ADD COLUMN " + GetCreateSQL();
      break;
    case dtAlter: {
      auto* other = dynamic_cast<TWYVColumn*>(OtherObject);
      // This column is the present state and OtherObject the wanted one. IDs are left out of the
      // comparison, so two columns that differ only in ID produce no statement.
      if (other == nullptr || Compare(other, false)) break;
      // The name comes from this column and the definition from the other. The description is
      // added separately and always, even when empty, so that removing one also shows up in the
      // statement; GetDefinitionSQL(false) keeps it from appearing twice.
      FAlterSQL = u"ALTER COLUMN " + QuoteName(GetName()) + u" AS " + other->GetDefinitionSQL(false) +
                  u" DESCRIPTION " + QuoteString(other->Description());
      break;
    }
    case dtDrop:
      FAlterSQL = GetDropSQL();
      break;
    default:
      break;
  }
}

// --- Errors --------------------------------------------------------------------------------------------

void TWYVColumn::RaiseDefinitionError(std::u16string_view Message) {
  // The builtin below makes any return from MetadataError undefined behaviour, so that function
  // must go on raising in every case.
  MetadataError(Message);
  __builtin_unreachable();  // MetadataError always raises
}

void TWYVColumn::InvalidDataTypeError() {
  RaiseDefinitionError(FormatPlaceholders(SColumnInvalidDataType, {DataTypeName()}));
}

void TWYVColumn::MinSizeError() {
  // The message names the limit, not the length that was rejected.
  RaiseDefinitionError(FormatPlaceholders(SColumnMinSize, {IntegerToString(WYV_COLUMN_MIN_LENGTH)}));
}

void TWYVColumn::MaxSizeError() {
  RaiseDefinitionError(FormatPlaceholders(SColumnMaxSize, {IntegerToString(WYV_COLUMN_MAX_LENGTH)}));
}

void TWYVColumn::MinScaleError() { RaiseDefinitionError(FormatPlaceholders(SColumnMinScale, {IntegerToString(0)})); }

void TWYVColumn::MaxScaleError() {
  RaiseDefinitionError(FormatPlaceholders(SColumnMaxScale, {IntegerToString(MaxDecimalScale)}));
}

void TWYVColumn::InvalidIdentityTypeError() {
  RaiseDefinitionError(FormatPlaceholders(SColumnInvalidIdentityType, {DataTypeName()}));
}

void TWYVColumn::IdentityDefaultError() { RaiseDefinitionError(SColumnIdentityDefault); }

void TWYVColumn::RestartIdentityError() { RaiseDefinitionError(SColumnRestartIdentity); }

void TWYVColumn::InvalidCompressionError() {
  RaiseDefinitionError(FormatPlaceholders(SColumnInvalidCompression, {IntegerToString(FBlobCompression)}));
}

void TWYVColumn::IdentityGeneratedError() { RaiseDefinitionError(SColumnIdentityGenerated); }

void TWYVColumn::GeneratedDefaultError() { RaiseDefinitionError(SColumnGeneratedDefault); }

// --- Validation ------------------------------------------------------------------------------------------

void TWYVColumn::ValidateDefinition() {
  // Codes outside the table would leave Size as it was, whatever it holds.
  if (FDataType < tcCharacter || FDataType > tcDayTimeInterval) InvalidDataTypeError();
  // Length limits apply to these two types only, and both limits are themselves allowed lengths.
  if (FDataType == tcCharacter || FDataType == tcBytes) {
    if (FLength < WYV_COLUMN_MIN_LENGTH) MinSizeError();
    if (FLength > WYV_COLUMN_MAX_LENGTH) MaxSizeError();
  }
  if (FDataType == tcDecimal) {
    if (FScale < 0) MinScaleError();
    if (FScale > MaxDecimalScale) MaxScaleError();
  }
  // Compression must be exactly 0 for every type but tcLob, where it may run from 0 to
  // WYV_COLUMN_MAX_COMPRESSION. A value of 3 on an integer column is therefore refused, although
  // the same number could be valid on a LOB.
  if (FDataType != tcLob ? FBlobCompression != 0
                         : (FBlobCompression < 0 || FBlobCompression > WYV_COLUMN_MAX_COMPRESSION))
    InvalidCompressionError();
  // Identity needs tcInteger and excludes a default, since both would supply the value of a new
  // row. The block below applies the same idea to generated columns.
  if (FIdentity) {
    if (FDataType != tcInteger) InvalidIdentityTypeError();
    if (FDefaulted) IdentityDefaultError();
  }
  if (FGenerated) {
    if (FIdentity) IdentityGeneratedError();
    if (FDefaulted) GeneratedDefaultError();
  }
}

void TWYVColumn::CheckTypeAttributes() {
  // What the type rules give for this type, subtype and length, in the
  // character set the row is laid out in.
  const int32_t characterSet = GetConfigCharacterSet();
  // Replays the type rules on local variables, in the order the setters use, and compares the
  // outcome with the stored fields. The column itself is not changed.
  int32_t dataType = tcNone, subType = subNone, length = 0, size = 0, scale = 0, collation = 0;
  ApplyDataType(characterSet, FDataType, dataType, subType, length, size, scale, collation);
  ApplySubType(characterSet, dataType, FSubType, subType, length, size, scale, collation);
  // The stored length is fed in only for types whose length can be chosen. For all others the
  // length given by the type rules stands, so a different stored length fails the comparison
  // below.
  if ((dataType == tcCharacter || dataType == tcBytes || dataType == tcLob) && subType != subGuid)
    ApplyLength(characterSet, dataType, subType, FLength, true, length, size);
  ApplyScale(dataType, subType, FScale, scale);
  // Size is derived and never chosen, so this is the place where a stored size that does not fit
  // its type and length is caught. The collation is worked out as well but not compared.
  if (subType != FSubType || length != FLength || size != FSize || scale != FScale)
    RaiseDefinitionError(
        FormatPlaceholders(SColumnTypeAttributes, {IntegerToString(FSubType), IntegerToString(FLength),
                                                   IntegerToString(FSize), IntegerToString(FScale), DataTypeName()}));
}

void TWYVColumn::Validate() {
  TWYVCatalogObject::Validate();
  // The range checks come first, so the type rules in CheckTypeAttributes only see a known type
  // code and lengths within their limits.
  ValidateDefinition();
  CheckTypeAttributes();
}

// --- Assign and Compare -------------------------------------------------------------------------------------

void TWYVColumn::Assign(TWYVConfigObject* FromObject, bool CopyReferences) {
  TWYVCatalogObject::Assign(FromObject, CopyReferences);
  auto* from = dynamic_cast<TWYVColumn*>(FromObject);
  // Assigning a column to itself has to stop here: CopySelection would clear the very selection it
  // is about to read.
  if (from == nullptr || from == this) return;
  FRowOffset = from->FRowOffset;
  FDataType = from->FDataType;
  FSubType = from->FSubType;
  FLength = from->FLength;
  FSize = from->FSize;
  FScale = from->FScale;
  FCollation = from->FCollation;
  FRequired = from->FRequired;
  FErrorCode = from->FErrorCode;
  FErrorMessage = from->FErrorMessage;
  // Both flags are copied before any expression is made or freed, because UpdateSharedSelections
  // reads the two together. When a generated column becomes a computed one, freeing the generate
  // expression then already sees FComputed and keeps the shared selections.
  FGenerated = from->FGenerated;
  FComputed = from->FComputed;
  if (FGenerated) {
    CreateGenerateExpr();
    FGenerateExpr->Assign(*from->FGenerateExpr, CopyReferences);
  } else {
    FreeGenerateExpr();
  }
  if (FComputed) {
    CreateComputeExpr();
    FComputeExpr->Assign(*from->FComputeExpr, CopyReferences);
  } else {
    FreeComputeExpr();
  }
  // Copied after the expressions, as UpdateSharedSelections may have cleared it in the steps
  // above.
  FReferencesFunctions = from->FReferencesFunctions;
  if (FGenerated || FComputed) {
    // The copied members are still the source's columns and functions, not their counterparts in
    // this column's own list.
    CopySelection(FReferencedColumns, from->FReferencedColumns.get(), [this] { return NewColumnSelection(); });
    CopySelection(FReferencedFunctions, from->FReferencedFunctions.get(), [this] { return NewFunctionSelection(); });
    // Replaces a selection that CopySelection freed because the source had none, so later
    // callbacks find one to fill.
    UpdateSharedSelections();
  }
  FIdentity = from->FIdentity;
  FDefaultIdentity = from->FDefaultIdentity;
  FSeedValue = from->FSeedValue;
  FIncrementValue = from->FIncrementValue;
  CopySelection(FReferencingColumns, from->FReferencingColumns.get(), [this] { return NewColumnSelection(); });
  FDefaulted = from->FDefaulted;
  if (FDefaulted) {
    CreateDefaultExpr();
    FDefaultExpr->Assign(*from->FDefaultExpr, CopyReferences);
    CopySelection(FReferencedDefaultColumns, from->FReferencedDefaultColumns.get(),
                  [this] { return NewColumnSelection(); });
    CopySelection(FReferencedDefaultFunctions, from->FReferencedDefaultFunctions.get(),
                  [this] { return NewFunctionSelection(); });
    // The same repair for the default: its callbacks skip a reference when the selection is
    // missing.
    if (FReferencedDefaultColumns == nullptr) FReferencedDefaultColumns = NewColumnSelection();
    if (FReferencedDefaultFunctions == nullptr) FReferencedDefaultFunctions = NewFunctionSelection();
  } else {
    FreeDefaultExpr();
  }
  FBlobCompression = from->FBlobCompression;
  FOrigin = from->FOrigin;
  FOriginUnique = from->FOriginUnique;
  FOriginKey = from->FOriginKey;
  // The collation was written without its setter, so the owner is told here, once all fields are
  // in place.
  CollationChanged();
}

bool TWYVColumn::Compare(TWYVConfigObject* ObjectToCompare, bool CompareID) {
  auto* other = dynamic_cast<TWYVColumn*>(ObjectToCompare);
  // Row offset, origin and the reference selections take no part in the comparison, so columns
  // that differ only in those are equal.
  if (other == nullptr || !TWYVCatalogObject::Compare(other, CompareID)) return false;
  return FDataType == other->FDataType && FSubType == other->FSubType && FLength == other->FLength &&
         FSize == other->FSize && FScale == other->FScale && FCollation == other->FCollation &&
         FRequired == other->FRequired && FErrorCode == other->FErrorCode && FErrorMessage == other->FErrorMessage &&
         FGenerated == other->FGenerated && SameExpr(FGenerateExpr.get(), other->FGenerateExpr.get()) &&
         FIdentity == other->FIdentity && FDefaultIdentity == other->FDefaultIdentity &&
         FSeedValue == other->FSeedValue && FIncrementValue == other->FIncrementValue &&
         FComputed == other->FComputed && SameExpr(FComputeExpr.get(), other->FComputeExpr.get()) &&
         FDefaulted == other->FDefaulted && SameExpr(FDefaultExpr.get(), other->FDefaultExpr.get()) &&
         FBlobCompression == other->FBlobCompression;
}

// --- Stored form ------------------------------------------------------------------------------------------------

void TWYVColumn::Save(TWYVMemoryStream& Stream, bool CRCOnly) {
  TWYVCatalogObject::Save(Stream, CRCOnly);
  Stream.WriteInteger(FDataType);
  Stream.WriteInteger(FSubType);
  Stream.WriteInteger(FLength);
  Stream.WriteInteger(FSize);
  Stream.WriteInteger(FScale);
  // A checksum covers the base record, the five type fields and the three values below. Collation,
  // NOT NULL, default and expression texts are left out, so changing them does not change what
  // this column contributes.
  if (CRCOnly) {
    Stream.WriteBoolean(FIdentity);
    Stream.WriteBoolean(FComputed);
    Stream.WriteInteger(FBlobCompression);
    return;
  }
  const int64_t version = RecordVersion().Raw;
  Stream.WriteInteger(FCollation);
  Stream.WriteBoolean(FRequired);
  if (version >= WYV_COLUMN_ERROR_CODE_VERSION_RAW) {
    Stream.WriteInteger(FErrorCode);
    Stream.WriteString(FErrorMessage);
  }
  // This gate is strict while the others are not: a body at exactly this version has no generated
  // flag. Load uses the same test, and the two have to change together or every later field is
  // read from the wrong place.
  if (version > WYV_COLUMN_GENERATED_VERSION_RAW) {
    Stream.WriteBoolean(FGenerated);
    // The expression follows its flag directly, so a reader knows from the flag whether one is
    // there.
    if (FGenerated) FGenerateExpr->Save(Stream);
  }
  Stream.WriteBoolean(FIdentity);
  Stream.WriteBoolean(FDefaultIdentity);
  Stream.WriteInteger(FSeedValue);
  Stream.WriteInteger(FIncrementValue);
  Stream.WriteBoolean(FComputed);
  if (FComputed) FComputeExpr->Save(Stream);
  Stream.WriteBoolean(FDefaulted);
  if (FDefaulted) FDefaultExpr->Save(Stream);
  Stream.WriteInteger(FBlobCompression);
  Stream.WriteString(FOrigin);
  if (version >= WYV_COLUMN_ORIGIN_FLAGS_VERSION_RAW) {
    Stream.WriteBoolean(FOriginUnique);
    Stream.WriteBoolean(FOriginKey);
  }
}

void TWYVColumn::ReadExpressionFlag(TWYVMemoryStream& Stream, bool& Flag, TWYVColumnExpr* (TWYVColumn::*Expr)(),
                                    void (TWYVColumn::*Create)(), void (TWYVColumn::*Free)()) {
  // Writes the flag before calling Create or Free, because both consult the flags through
  // UpdateSharedSelections. Create must run before Expr, which would otherwise return null for a
  // column that had no such expression.
  Flag = Stream.ReadBoolean();
  if (Flag) {
    (this->*Create)();
    (this->*Expr)()->Load(Stream);
  } else {
    (this->*Free)();
  }
}

void TWYVColumn::Load(TWYVMemoryStream& Stream) {
  TWYVCatalogObject::Load(Stream);
  // Read from the list or catalog and not from the record, so the column must be in its list
  // before it is loaded.
  const int64_t version = RecordVersion().Raw;
  FDataType = Stream.ReadInteger();
  FSubType = Stream.ReadInteger();
  FLength = Stream.ReadInteger();
  FSize = Stream.ReadInteger();
  FScale = Stream.ReadInteger();
  FCollation = Stream.ReadInteger();
  FRequired = Stream.ReadBoolean();
  if (version >= WYV_COLUMN_ERROR_CODE_VERSION_RAW) {
    FErrorCode = Stream.ReadInteger();
    Stream.ReadString(FErrorMessage);
  } else {
    // Fields missing from an older body are reset and not left alone, as the object may have held
    // another definition before.
    FErrorCode = 0;
    FErrorMessage.clear();
  }
  if (version > WYV_COLUMN_GENERATED_VERSION_RAW) {
    ReadExpressionFlag(Stream, FGenerated, &TWYVColumn::GenerateExprBase, &TWYVColumn::CreateGenerateExpr,
                       &TWYVColumn::FreeGenerateExpr);
  } else {
    FGenerated = false;
    FreeGenerateExpr();
  }
  FIdentity = Stream.ReadBoolean();
  FDefaultIdentity = Stream.ReadBoolean();
  FSeedValue = Stream.ReadInteger();
  FIncrementValue = Stream.ReadInteger();
  // Freeing the compute expression here does no harm to a generated column: FGenerated is already
  // loaded, so the shared selections stay.
  ReadExpressionFlag(Stream, FComputed, &TWYVColumn::ComputeExprBase, &TWYVColumn::CreateComputeExpr,
                     &TWYVColumn::FreeComputeExpr);
  ReadExpressionFlag(Stream, FDefaulted, &TWYVColumn::DefaultExprBase, &TWYVColumn::CreateDefaultExpr,
                     &TWYVColumn::FreeDefaultExpr);
  FBlobCompression = Stream.ReadInteger();
  Stream.ReadString(FOrigin);
  if (version >= WYV_COLUMN_ORIGIN_FLAGS_VERSION_RAW) {
    FOriginUnique = Stream.ReadBoolean();
    FOriginKey = Stream.ReadBoolean();
  } else {
    FOriginUnique = false;
    FOriginKey = false;
  }
  // The list lays out the row from these sizes as they stand: a damaged
  // record stops here, before any offset is computed from it, and leaves a
  // column without a type behind.
  try {
    ValidateDefinition();
    CheckTypeAttributes();
  } catch (...) {
    // Only these five fields are reset. The others keep what the record held, and the caller still
    // gets the original exception.
    FDataType = tcNone;
    FSubType = subNone;
    FLength = 0;
    FSize = 0;
    FScale = 0;
    throw;
  }
}

// --- Memory -------------------------------------------------------------------------------------------------------

int64_t TWYVColumn::GetMemorySize() {
  // The base class has counted its own part, so only the bytes this class adds are included here.
  int64_t size = TWYVCatalogObject::GetMemorySize() + int64_t(sizeof(TWYVColumn) - sizeof(TWYVCatalogObject));
  // Each UTF-16 unit takes two bytes: a message of 10 units and an origin of 5 add 30. Lengths are
  // counted, not the capacity the strings have reserved.
  size += 2 * int64_t(FErrorMessage.size() + FOrigin.size() + FAlterSQL.size());
  for (TWYVColumnExpr* expr : {GenerateExprBase(), ComputeExprBase(), DefaultExprBase()})
    if (expr != nullptr) size += expr->MemorySize();
  for (TWYVConfigObjects* selection : {static_cast<TWYVConfigObjects*>(FReferencedColumns.get()),
                                       static_cast<TWYVConfigObjects*>(FReferencingColumns.get()),
                                       static_cast<TWYVConfigObjects*>(FReferencedFunctions.get()),
                                       static_cast<TWYVConfigObjects*>(FReferencedDefaultColumns.get()),
                                       static_cast<TWYVConfigObjects*>(FReferencedDefaultFunctions.get())})
    if (selection != nullptr) size += selection->GetMemorySize();
  return size;
}

}  // namespace wyv
