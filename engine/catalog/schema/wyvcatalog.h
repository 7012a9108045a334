// The catalog root of one database: every schema, table, view, procedure
// and function of the database hangs below it. The database manager makes
// one per open database (the database entry holds it as its catalog), the
// catalog manager keeps its body in the database's catalog file, and every
// object below answers its body version, modified flag and new IDs through
// it: the catalog keeps all three itself, and a change inside a database
// never touches the configuration.
//
// A fresh catalog has ID 1 and holds the system schema "Information" (ID 3)
// and the schema "Default" (ID 4); LastID is then 4 and the catalog is
// modified. Catalog body (wyvcatalogformat.h): Version, LastID, the schema
// list. Save always writes the newest format and makes it the catalog's
// Version first, so objects are never written in a format their body does
// not announce. A body that is refused for its version leaves the catalog,
// Version included, as it was.
//
// Lock ranges in the database's lock file:
//   ltRead, ltWrite    8,193 (0x2001)   4,096 bytes
//   ltTransaction      8,192 (0x2000)   1 byte
//   any other          0                0
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/catalog/schema/wyvdatabasecatalog.h"
#include "engine/foundation/managers/wyvconfigobject.h"
#include "engine/foundation/values/wyvcurrency.h"
#include "engine/sql/wyvtokentypes.h"

namespace wyv {

class TWYVBaseTable;
class TWYVColumn;
class TWYVColumns;
class TWYVExprToken;
class TWYVIndex;
class TWYVSchema;
class TWYVSchemas;
class TWYVUser;
class TWYVView;
class TWYVVirtualTable;

// Fired when a derived table has been turned into a temporary view / when
// such a view is no longer needed (the handler may free it and null the
// reference).
using TWYVAddTemporaryViewEvent = std::function<void(TWYVView* ViewToAdd)>;
using TWYVRemoveTemporaryViewEvent = std::function<void(TWYVView*& ViewToRemove)>;

class TWYVCatalog : public TWYVLockableConfigObject, public TWYVDatabaseCatalog {
 public:
  // The catalog has ID 1; the IDs it gives out start at 3.
  static constexpr int32_t RootID = 1;
  static constexpr int32_t FirstLastID = 2;
  // Lock ranges of the catalog.
  static constexpr int32_t TransactionLockOffset = 0x2000;
  static constexpr int32_t ReadWriteLockOffset = 0x2001;
  static constexpr int32_t ReadWriteLockRange = 4096;

  // OwnerConfig: the configuration (not owned; may be null). Makes the
  // schema list with the Information and Default schemas.
  explicit TWYVCatalog(TWYVConfigObject* OwnerConfig);
  // Decompiles every schema first, while all objects still exist.
  ~TWYVCatalog() override;

  int32_t LastID() const noexcept { return FLastID; }
  void SetLastID(int32_t Value) noexcept { FLastID = Value; }
  // LastID + 1, 2,147,483,647 wrapping to 1; becomes the new LastID and
  // marks the catalog modified.
  int32_t GetNextID() override;

  Currency Version() const noexcept { return FVersion; }
  // Stores a changed version and marks the catalog modified.
  void SetVersion(Currency Value);
  bool Modified() const noexcept { return FModified; }

  TWYVSchemas* Schemas() const noexcept { return FSchemas.get(); }
  TWYVSchema* InformationSchema() const noexcept { return FInformationSchema; }
  TWYVSchema* DefaultSchema() const noexcept { return FDefaultSchema; }
  // The parent (the database entry), null outside one.
  TWYVConfigObject* Database() const noexcept { return FParent; }

  // The smallest positive slot that no routine / no table or view of the
  // Default schema holds (tables and views share one numbering).
  int32_t GetNewRoutineLockSlot();
  int32_t GetNewVirtualTableLockSlot();

  TWYVAddTemporaryViewEvent OnAddTemporaryView;
  TWYVRemoveTemporaryViewEvent OnRemoveTemporaryView;
  // Fire the events when a handler is set.
  void DoAddTemporaryView(TWYVView* View);
  void DoRemoveTemporaryView(TWYVView*& View);

  // --- Look-ups into the Default schema -----------------------------------
  // The function at Position of the Default schema's functions; null when
  // there is none.
  virtual TWYVConfigObject* GetDefaultSchemaFunction(int32_t Position);
  // The Default schema's tables and views: they are asked to register and
  // rename their references to a column.
  virtual std::vector<TWYVConfigObject*> GetDefaultSchemaVirtualTables();

  // --- Name resolution (wyvcatalognames.cpp) --------------------------------
  // The table or view named TableName in Schema: with IncludeTemporary the
  // temporary tables and views first (no visibility check); then the
  // schema's tables and views, an object EffectiveUser may not see being
  // reported as missing (401). Nil when not found without RaiseException.
  TWYVVirtualTable* FindVirtualTable(TWYVSchema* Schema, std::u16string_view TableName, TWYVUser* EffectiveUser,
                                     bool RaiseException, bool IncludeTemporary);
  // The same over the temporary and the base tables only.
  TWYVBaseTable* FindTable(TWYVSchema* Schema, std::u16string_view TableName, TWYVUser* EffectiveUser,
                           bool RaiseException, bool IncludeTemporary);
  // The Default schema for a token without SourceName, else the schema of
  // that name (nil or 401).
  TWYVSchema* GetTokenSchema(TWYVExprToken* Token, bool RaiseException);
  // The table or view a column reference belongs to: its bound table token's,
  // else CurrentTable for a bare name, else SourceName (DefaultTableName for
  // none, OldRow or NewRow) in SchemaName (Default when empty). 401 on failure.
  TWYVVirtualTable* FindColumnTable(TWYVExprToken* ColumnToken, TWYVUser* EffectiveUser, bool IncludeTemporary,
                                    std::u16string_view DefaultTableName, std::u16string_view SchemaName,
                                    TWYVVirtualTable* CurrentTable);
  // A token typed like parameter Index of the Default schema's function or
  // procedure; nil for no routine or an index out of range.
  std::unique_ptr<TWYVExprToken> GetFunctionParam(std::u16string_view FunctionName, int32_t Index);
  std::unique_ptr<TWYVExprToken> GetProcedureParam(std::u16string_view ProcedureName, int32_t Index);
  // Whether the table (or derived table) of TableToken has the column; never raises.
  bool ColumnExists(TWYVExprToken* TableToken, TWYVExprToken* ColumnToken, TWYVUser* EffectiveUser);
  // Binds Token as TokenType (collation, column, function, procedure, row
  // column, table; derived tables become temporary views) and types it.
  void ResolveReference(TWYVExprToken* Token, TWYVTokenType TokenType, std::u16string_view DefaultTableName,
                        std::u16string_view SchemaName, TWYVVirtualTable* CurrentTable, TWYVUser* EffectiveUser);
  // ResolveReference of a table reference: the table or view it names (a
  // view compiled when it is not yet), nil for a derived table, which
  // becomes a temporary view.
  TWYVVirtualTable* ResolveTableReference(TWYVExprToken* Token, TWYVUser* EffectiveUser);
  // Binds column reference Token to Column of Table (its origin through an
  // updateable view, position, description and type): the column case of
  // ResolveReference once the table and column are known. View is
  // UpdateableViewOf(Table), asked once per table by the caller.
  void BindColumn(TWYVExprToken* Token, TWYVVirtualTable* Table, TWYVView* View, TWYVColumn* Column);
  // Table as an updateable view; nil for a table or another view.
  static TWYVView* UpdateableViewOf(TWYVVirtualTable* Table);
  // Hands a derived table's temporary view to DoRemoveTemporaryView.
  void ReleaseDerivedTable(TWYVExprToken* Token, TWYVUser* EffectiveUser);
  bool HasTextIndex(TWYVExprToken* ColumnToken, TWYVUser* EffectiveUser, std::u16string_view DefaultTableName,
                    std::u16string_view SchemaName, TWYVVirtualTable* CurrentTable);
  // "*" expansion: one bound copy of SelectItem per visible column of Table
  // inserted at Position (which moves past them).
  void InsertTableColumns(TWYVVirtualTable* Table, int32_t& Position, TWYVExprToken* SelectItem,
                          TWYVExprToken* TableToken);
  // The same for a derived table: its visible select items by name.
  void InsertDerivedColumns(int32_t& Position, TWYVExprToken* SelectItem, TWYVExprToken* TableToken);
  // A bound column reference per visible column appended to ListToken.
  void AddTableColumns(TWYVVirtualTable* Table, TWYVExprToken* TableToken, TWYVExprToken* ListToken);
  // The single table behind a query (nil without FROM); updateable views
  // are followed with FollowViews. Views naming each other stop at a
  // revisit or at MaxViewDepth (700).
  TWYVVirtualTable* FindQueryTable(TWYVExprToken* QueryToken, bool FollowViews);
  // The base-table column a column of an updateable view stands for (the
  // column itself for a base table); 100 past MaxViewDepth.
  TWYVColumn* GetBaseColumn(TWYVVirtualTable* Table, TWYVColumn* Column);
  // Whether the items of ListToken name the leading columns of Index in
  // order, with matching collations and directions.
  bool ListMatchesIndex(TWYVExprToken* QueryToken, TWYVColumns* Columns, TWYVExprToken* ListToken, TWYVIndex* Index);
  // Numbers the computed select items of an updateable view after its base
  // table's columns (OriginPosition); Count ends past the last one.
  void SetViewOriginPositions(TWYVView* View, int32_t& Count);
  // How deep views may name views.
  static constexpr int32_t MaxViewDepth = 100;

  // --- Result shapes (wyvcatalognames.cpp) -----------------------------------
  bool ReturnsLiveResult(TWYVExprToken* QueryToken, int32_t& LiveIndex);
  bool ReturnsNoTableResult(TWYVExprToken* QueryToken);
  bool ReturnsParamsResult(TWYVExprToken* QueryToken);
  bool ReturnsGroupedResult(TWYVExprToken* QueryToken);
  bool ReturnsOrderedResult(TWYVExprToken* QueryToken);
  bool ReturnsDistinctResult(TWYVExprToken* QueryToken);
  bool ReturnsMergedResult(TWYVExprToken* QueryToken);
  bool ReturnsMergedInputResult(TWYVExprToken* QueryToken);
  bool ReturnsSingleRowResult(TWYVExprToken* QueryToken);
  bool ReturnsFunctionResult(TWYVExprToken* QueryToken);
  bool ReturnsRangedResult(TWYVExprToken* QueryToken);

  // --- Result tables (wyvcatalogresult.cpp) --------------------------------------
  // Adds to IndexToUse one column per item of TokensToUse (at most
  // MaxColumns items, hidden ones skipped) on the result column the item
  // stands for, with its COLLATE and direction.
  void BuildResultIndex(TWYVColumns* ColumnsToUse, TWYVIndex* IndexToUse, TWYVExprToken* TokensToUse,
                        int32_t MaxColumns);
  // Orders by the select items that belong to the single table's primary
  // key (or its first index), in select-list order; else by row identifier.
  void BuildDefaultResultIndex(TWYVExprToken* QueryToken, TWYVColumns* ColumnsToUse, TWYVIndex* IndexToUse,
                               TWYVExprToken* TokensToUse);
  // Defines the table holding a query's result: system columns, one column
  // per select item, and the hidden __GroupBy, __OrderBy and __Distinct
  // indexes the query's shape asks for; then validates it. Without
  // RowIdOrderIndex, a table with the primary key and no other index gets
  // no default __OrderBy index that would order by row identifier alone:
  // the primary key's index orders its rows so already.
  void BuildResultTable(TWYVExprToken* QueryToken, TWYVVirtualTable* TableToUse, bool IncludePrimaryKey,
                        bool IncludeColumnOrigins, bool RowIdOrderIndex = true);
  // The columns of a live result over the single table (no index).
  void BuildLiveResultTable(TWYVExprToken* QueryToken, TWYVVirtualTable* TableToUse);
  // The table listing a database's published updates.
  void BuildUpdatesTable(TWYVVirtualTable* TableToUse);
  // Most key columns of the result indexes.
  static constexpr int32_t MaxGroupOrderColumns = 256;
  static constexpr int32_t MaxDistinctColumns = 128;

  // --- TWYVDatabaseCatalog --------------------------------------------------
  TWYVPrivilegedConfigObject* GetDefaultSchema() override;
  // The Default schema's tables, views, procedures and functions lists
  // made so far (a list not yet made refers to nothing).
  std::vector<TWYVConfigObject*> GetAuthorizationReferrers() override;

  // --- TWYVConfigObject ---------------------------------------------------
  // The catalog's own version, not the configuration's.
  Currency GetConfigVersion() override { return FVersion; }
  bool GetModified() override { return FModified; }
  // Stores Value; the configuration is not touched.
  void SetModified(bool Value) override { FModified = Value; }
  // The inherited setter, then the Default schema's (the Information schema
  // keeps its flags).
  void SetTemporary(bool Value) override;
  void SetTemporaryForSession(bool Value) override;
  std::u16string GetTypeName() override { return u"catalog"; }
  // The catalog's body holds no ID, name or description of its own.
  bool GetNameRequired() override { return false; }
  int64_t GetMemorySize() override;
  int64_t GetMemoryCount() override;
  void Reset() override;
  // From another catalog also Version, LastID and the schemas.
  void Assign(TWYVConfigObject* FromObject, bool CopyReferences) override;
  // Also equal versions and equal schemas.
  bool Compare(TWYVConfigObject* ObjectToCompare, bool CompareID) override;
  // The body; Version becomes the newest first and Modified is cleared
  // (neither in CRC mode, which writes the body as it stands).
  void Save(TWYVMemoryStream& Stream, bool CRCOnly) override;
  // Reads a body (100 for a newer version, a truncated body or a count
  // beyond the bytes); merges the schemas by ID. Clears Modified.
  void Load(TWYVMemoryStream& Stream) override;
  void Validate() override;
  int32_t GetLockOffset(TWYVLockType LockType) override;
  int32_t GetLockRange(TWYVLockType LockType) override;

 private:
  // Makes the Information schema (first in the list) or the Default schema.
  TWYVSchema* AddBuiltInSchema(bool Information);
  // Points the two built-in references at the schemas the list holds: the
  // first system schema, and the stored schema named "Default" (else the
  // first stored one); a missing one is made again. False when no stored
  // schema was there.
  bool ResolveBuiltInSchemas();
  // FindQueryTable and SetViewOriginPositions with the views already on
  // the way (a revisit or MaxViewDepth is error 700).
  TWYVVirtualTable* FindQueryTableFrom(TWYVExprToken* QueryToken, bool FollowViews, std::vector<TWYVView*>& Path);
  void SetViewOriginPositionsFrom(TWYVView* View, int32_t& Count, std::vector<TWYVView*>& Path);
  // The catalog that FROM table Token belongs to (this one, or its
  // database's; 401, or 100 when that database's catalog is not read).
  TWYVCatalog* TableTokenCatalog(TWYVExprToken* Token);
  // Turns a derived table token into a temporary view.
  void AddDerivedTableView(TWYVExprToken* Token, TWYVSchema* Schema, TWYVUser* EffectiveUser);

  int32_t FLastID = FirstLastID;
  Currency FVersion = Currency::FromRaw(WYV_CONFIG_VERSION_RAW);
  bool FModified = false;
  std::unique_ptr<TWYVSchemas> FSchemas;
  TWYVSchema* FInformationSchema = nullptr;
  TWYVSchema* FDefaultSchema = nullptr;
};

// Origin flags of a result column: its origin column alone makes up a
// primary key (key) or a unique index or key (unique) of OriginTable (no
// flag without a table).
void SetOriginConstraintInfo(TWYVColumn& Column, TWYVVirtualTable* OriginTable, std::u16string_view OriginName);

}  // namespace wyv
