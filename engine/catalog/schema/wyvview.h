// Views: virtual tables whose rows come from a stored SELECT query. The
// query is held by the view's definition as text and compiled on demand
// (deriving the columns, indexes and whether the view is updateable belongs
// to the compiler). A view records the tables, views and functions its query
// names, so that dropping or renaming them can be refused or carried into
// its text. Session-temporary views, among them those made for derived
// tables, live in their own list and share the tokens of the query that made
// them.
//
// Stored record (after the virtual table's record, wyvvirtualtable.h):
//   string definition text, Boolean WithCheck, Boolean Updateable
// The checksum form writes the same after the virtual table's checksum form.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/catalog/sql/wyvcatalogexpr.h"
#include "engine/catalog/schema/wyvroutine.h"
#include "engine/catalog/schema/wyvvirtualtable.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/sql/wyvcompiledexpr.h"

namespace wyv {

class TWYVBaseTable;
class TWYVView;

inline constexpr char16_t SUpdateableViewIndex[] = u"You cannot create an index on an updateable view";

// The query of a view; reports the tables, views and functions it names.
class TWYVViewDefinition : public TWYVCatalogExpr {
 public:
  // Bound to the view's catalog.
  explicit TWYVViewDefinition(TWYVView* ParentView);
  ~TWYVViewDefinition() override;
  TWYVView* Parent() const noexcept { return FParent; }
  // A query, with schema and table qualifiers.
  TWYVCatalogParseEntry ParseEntry() const override { return TWYVCatalogParseEntry::Query; }
  TWYVParseOptions ParseOptions() const override {
    return ParseOptionMask({poAllowQueries, poAllowSchemaQualifier, poAllowTableQualifier});
  }
  // The view's name followed by " view".
  std::u16string GetTypeName() const override;
  // False for a temporary view: its tokens belong to the query that made it.
  bool GetOwnsTokens() const override;
  void TableReferenced(TWYVExprToken* Token) override;
  void FunctionReferenced(TWYVExprToken* Token) override;
  void AfterCompile() override;
  void AfterDecompile() override;
  std::unique_ptr<TWYVCompiledExpr> Create() const override;

 private:
  TWYVView* FParent = nullptr;
};

class TWYVView : public TWYVVirtualTable {
 public:
  TWYVView(TWYVConfigObject* OwnerConfig, TWYVCatalog* OwnerCatalog, TWYVUser* OwnerUser = nullptr);
  ~TWYVView() override;

  TWYVViewDefinition* Definition() const noexcept { return FDefinition.get(); }
  const std::u16string& DefinitionText() const noexcept { return FDefinition->Expression(); }
  // A changed text marks the view modified.
  void SetDefinitionText(std::u16string_view Value);
  bool WithCheck() const noexcept { return FWithCheck; }
  // Both setters store a different value and mark the view modified.
  void SetWithCheck(bool Value);
  bool Updateable() const noexcept { return FUpdateable; }
  void SetUpdateable(bool Value);
  TWYVReferencedVirtualTables* ReferencedTables() const noexcept { return FReferencedTables.get(); }
  TWYVSelectedFunctions* ReferencedFunctions() const noexcept { return FReferencedFunctions.get(); }

  // Compile hooks: a named table or view (not a derived table) is looked up
  // among the Default schema's tables and views (401 when missing) and
  // recorded; a user-defined function call records the function at the
  // token's position. Temporary views record nothing.
  void TableFound(TWYVExprToken* Token);
  void FunctionFound(TWYVExprToken* Token);
  // Sorted by ID, duplicates removed / both lists emptied.
  void SortReferences();
  // After the definition compiled: the references are sorted; the stored
  // columns stay when they still match the query's visible select items
  // (name, type) and Updateable matches whether the query is a live result;
  // otherwise columns and indexes are rebuilt from the query (the catalog's
  // Modified flag kept as it was); then the computed columns of an
  // updateable view are numbered after the base table's columns.
  void DefinitionCompiled();
  void ClearReferences();

  // Copies every index of the view that is not hidden onto ResultTable (a
  // table holding the view's result): same name; each key column on the
  // result column of the same name (401 when none) with the view's explicit
  // collation and direction; the table's index page grows to fit. A copy
  // that fails is freed and the error passes on.
  void CreateResultTableIndexes(TWYVBaseTable& ResultTable);

  // "VIEW "name" AS", a line break and the trimmed query; with clauses the
  // WITH CHECK OPTION, DESCRIPTION, VERSION and ATTRIBUTES lines.
  std::u16string GetViewText(bool IncludeClauses);
  // The clauses of OtherView that differ from this view's.
  std::u16string GetAlterClauses(TWYVView* OtherView);
  // 902 "You cannot create an index on an updateable view".
  [[noreturn]] void UpdateableViewIndexError();

  // --- TWYVVirtualTable ---------------------------------------------------
  // Updateable views refuse indexes (902).
  void CheckIndexable() override;

  // --- TWYVConfigObject ---------------------------------------------------
  // "derived table" for a temporary view, else "view".
  std::u16string GetTypeName() override;
  void AddDependency(TWYVConfigObject* SourceObject) override;
  void AlterReferenceID(TWYVConfigObject* SourceObject, int32_t NewID) override;
  void AlterReference(TWYVConfigObject* SourceObject, std::u16string_view NewName) override;
  void BuildAlterSQL(int32_t DifferenceType, TWYVConfigObject* OtherObject, char16_t StatementTerminator) override;
  int64_t GetMemorySize() override;
  void Assign(TWYVConfigObject* FromObject, bool CopyReferences) override;
  bool Compare(TWYVConfigObject* ObjectToCompare, bool CompareID) override;
  void Save(TWYVMemoryStream& Stream, bool CRCOnly) override;
  void Load(TWYVMemoryStream& Stream) override;
  // A temporary view runs its after-compile step on its shared tokens; any
  // other view compiles its definition.
  void Compile() override;
  // Nothing for a temporary view.
  void Decompile() override;
  std::u16string GetCreateSQL(bool IncludeDependentObjects = true, bool DependentObjectsOnly = false,
                              bool Restricted = false) override;
  std::u16string GetAlterSQL() override { return FAlterSQL; }
  std::u16string GetDropSQL(bool IncludeDependentObjects = true, bool DependentObjectsOnly = false) override;
  // Select, Insert, Update, Delete, Create, Alter, Drop / the first four.
  void GrantAllPrivileges(TWYVUser* EffectiveUser, TWYVAuthorization* GrantTo) override;
  void GrantRestrictedPrivileges(TWYVUser* EffectiveUser, TWYVAuthorization* GrantTo) override;

 private:
  std::unique_ptr<TWYVViewDefinition> FDefinition;
  bool FWithCheck = false;
  bool FUpdateable = false;
  std::unique_ptr<TWYVReferencedVirtualTables> FReferencedTables;
  std::unique_ptr<TWYVSelectedFunctions> FReferencedFunctions;
  std::u16string FAlterSQL;
};

// A schema's views: names are unique among its tables, temporary tables,
// views and temporary views; a new view is refused while the schema's
// tables and views fill their lock slots (405).
class TWYVViews : public TWYVPrivilegedCatalogObjects {
 public:
  TWYVViews(TWYVConfigObject* OwnerConfig, TWYVCatalog* OwnerCatalog)
      : TWYVPrivilegedCatalogObjects(OwnerConfig, OwnerCatalog, true) {}
  TWYVView* GetView(int32_t Index) const { return static_cast<TWYVView*>(Objects(Index)); }
  std::u16string GetTypeName() override { return u"view"; }
  std::unique_ptr<TWYVConfigObject> CreateObject() override;
  std::unique_ptr<TWYVConfigObject> CreateOwnedObject(TWYVUser* OwnerUser) override;
  void CheckDuplicate(TWYVConfigObject* NewObject) override;
  // The schema rebuilds its combined list.
  void ObjectsChanged() override;
  const TWYVInfoTable* GetInfoTable() override;

 protected:
  bool FCheckingDuplicates = false;
};

// A schema's session-temporary views; changes never mark the catalog.
class TWYVTemporaryViews : public TWYVViews {
 public:
  using TWYVViews::TWYVViews;
  std::u16string GetTypeName() override { return u"derived table"; }
  void SetModified(bool /*Value*/) override {}
  // 400 "The %s %s already exists" without the schema's name.
  [[noreturn]] void AlreadyExistsError(TWYVConfigObject* AnObject) override;
  // The list and the schema's other three lists; no room check (temporary
  // views take no lock slot of the schema).
  void CheckDuplicate(TWYVConfigObject* NewObject) override;
  void ObjectsChanged() override {}
  const TWYVInfoTable* GetInfoTable() override;
};

// The information tables of a view's columns, indexes, index columns and
// grants.
class TWYVViewColumns : public TWYVColumns {
 public:
  using TWYVColumns::TWYVColumns;
  const TWYVInfoTable* GetInfoTable() override;
};

class TWYVViewIndexes : public TWYVIndexes {
 public:
  using TWYVIndexes::TWYVIndexes;
  const TWYVInfoTable* GetInfoTable() override;
};

class TWYVViewIndexColumns : public TWYVIndexes {
 public:
  using TWYVIndexes::TWYVIndexes;
  const TWYVInfoTable* GetInfoTable() override;
};

class TWYVViewPrivileges : public TWYVPrivileges {
 public:
  using TWYVPrivileges::TWYVPrivileges;
  const TWYVInfoTable* GetInfoTable() override;
};

}  // namespace wyv
