// One column of a table, a view or a result set: its data type, length and
// byte size, scale, collation, NOT NULL rule with its own error, and how its
// value comes about (identity sequence, generated, computed or default
// expression). The column list (wyvcolumns.h) gives every column its offset
// in the row buffer from the sizes kept here; the storage engine reads rows
// by those offsets as they stand, so a column's Size always follows from its
// type and length: the setters keep it so, Validate refuses what the row
// cannot hold, and a loaded record is checked before it is used.
//
// The stored record is described in wyvcolumnformat.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/catalog/schema/wyvalterstate.h"
#include "engine/catalog/schema/wyvcatalogobject.h"
#include "engine/catalog/schema/wyvcolumnformat.h"
#include "engine/catalog/config/wyvselectedobjects.h"
#include "engine/foundation/values/wyvtype.h"

namespace wyv {

class TWYVColumn;
class TWYVColumnExpr;
class TWYVColumns;
class TWYVComputedColumnExpr;
class TWYVDefaultColumnExpr;
class TWYVExprToken;
class TWYVGeneratedColumnExpr;

// A non-owning selection of columns.
class TWYVSelectedColumns : public TWYVSelectedConfigObjects {
 public:
  using TWYVSelectedConfigObjects::TWYVSelectedConfigObjects;
  TWYVColumn* GetColumn(int32_t Index) const;
  std::u16string GetTypeName() override { return u"column"; }
};

class TWYVColumn : public TWYVCatalogObject {
 public:
  // A tcNone column with increment 1 and no predecessor (OldPosition -1).
  TWYVColumn(TWYVConfigObject* OwnerConfig, TWYVCatalog* OwnerCatalog);
  ~TWYVColumn() override;

  // --- Definition ---------------------------------------------------------
  // Each setter does nothing for an equal value; otherwise it applies the
  // type rules in the catalog character set (VarChar and VarByte with a
  // 2-byte length prefix) and marks the column modified. Collation also
  // lets a base table update its key index columns.
  int32_t DataType() const noexcept { return FDataType; }
  void SetDataType(int32_t Value);
  int32_t SubType() const noexcept { return FSubType; }
  void SetSubType(int32_t Value);
  int32_t Length() const noexcept { return FLength; }
  void SetLength(int32_t Value);
  int32_t Size() const noexcept { return FSize; }
  int32_t Scale() const noexcept { return FScale; }
  void SetScale(int32_t Value);
  int32_t Collation() const noexcept { return FCollation; }
  void SetCollation(int32_t Value);
  // Collation bits 20 .. 23; setting always marks the column modified.
  bool IgnoreCase() const;
  void SetIgnoreCase(bool Value);
  bool IgnoreAccent() const;
  void SetIgnoreAccent(bool Value);
  bool IgnoreKana() const;
  void SetIgnoreKana(bool Value);
  bool IgnoreWidth() const;
  void SetIgnoreWidth(bool Value);
  // The type's name in messages ("VarChar", "BigInt").
  std::u16string DataTypeName() const;
  // Bytes in a row: 9 for a BLOB or CLOB, else Size + 1. Inline: every
  // access of a stored row value checks its area against it.
  int64_t RowsetSize() const noexcept {
    return FDataType == tcLob ? WYV_ROW_LOB_SIZE : int64_t(FSize) + WYV_ROW_NULL_FLAG_SIZE;
  }
  // Bytes in an index key: Size + 1.
  int64_t IndexSize() const noexcept { return int64_t(FSize) + 1; }
  // Offset of the not-null byte in a row buffer; set by the list.
  int32_t RowOffset() const noexcept { return FRowOffset; }
  void SetRowOffset(int32_t Value) noexcept { FRowOffset = Value; }

  // Stores a differing value and marks the column modified.
  bool Required() const noexcept { return FRequired; }
  void SetRequired(bool Value);
  int32_t ErrorCode() const noexcept { return FErrorCode; }
  void SetErrorCode(int32_t Value);
  const std::u16string& ErrorMessage() const noexcept { return FErrorMessage; }
  void SetErrorMessage(std::u16string_view Value);
  bool Identity() const noexcept { return FIdentity; }
  void SetIdentity(bool Value);
  bool DefaultIdentity() const noexcept { return FDefaultIdentity; }
  void SetDefaultIdentity(bool Value);
  int32_t SeedValue() const noexcept { return FSeedValue; }
  void SetSeedValue(int32_t Value);
  int32_t IncrementValue() const noexcept { return FIncrementValue; }
  void SetIncrementValue(int32_t Value);
  int32_t BlobCompression() const noexcept { return FBlobCompression; }
  void SetBlobCompression(int32_t Value);

  // --- How the value comes about -------------------------------------------
  // True: Computed cleared, the generate expression made, the column made
  // read-only. False: the expression freed.
  bool Generated() const noexcept { return FGenerated; }
  void SetGenerated(bool Value);
  TWYVGeneratedColumnExpr* GenerateExpr() const noexcept { return FGenerateExpr.get(); }
  // True: Generated cleared, the compute expression made, the column made
  // read-only (a computed column is never written). False: freed.
  bool Computed() const noexcept { return FComputed; }
  void SetComputed(bool Value);
  TWYVComputedColumnExpr* ComputeExpr() const noexcept { return FComputeExpr.get(); }
  bool Defaulted() const noexcept { return FDefaulted; }
  void SetDefaulted(bool Value);
  TWYVDefaultColumnExpr* DefaultExpr() const noexcept { return FDefaultExpr.get(); }
  // The expression texts (empty without the expression); setting a text
  // on a column without that expression does nothing.
  std::u16string GenerateExpression() const;
  void SetGenerateExpression(std::u16string_view Value);
  std::u16string ComputeExpression() const;
  void SetComputeExpression(std::u16string_view Value);
  std::u16string DefaultExpression() const;
  void SetDefaultExpression(std::u16string_view Value);

  // --- References ------------------------------------------------------------
  // Columns of the same list that the generate or compute expression reads
  // (null unless generated or computed), and the user-defined functions it
  // calls; the default expression's own two.
  TWYVSelectedColumns* ReferencedColumns() const noexcept { return FReferencedColumns.get(); }
  bool ReferencesFunctions() const noexcept { return FReferencesFunctions; }
  TWYVSelectedConfigObjects* ReferencedFunctions() const noexcept { return FReferencedFunctions.get(); }
  TWYVSelectedColumns* ReferencedDefaultColumns() const noexcept { return FReferencedDefaultColumns.get(); }
  TWYVSelectedConfigObjects* ReferencedDefaultFunctions() const noexcept {
    return FReferencedDefaultFunctions.get();
  }
  // Generated and computed columns that read this one; made on first use.
  TWYVSelectedColumns* GetReferencingColumns();
  bool HasReferencingColumns() const noexcept;

  // --- Expression hooks (called by the expressions while they compile) ---------
  // A reference to a column of the same table (no source table) adds the
  // list's column at the token's Position, unless it is this column.
  void ExprColumnReferenced(TWYVExprToken* Token);
  // Sets ReferencesFunctions; a user-defined function (toUDF) adds the
  // Default schema's function at the token's Position.
  void ExprFunctionReferenced(TWYVExprToken* Token);
  void DefaultExprColumnReferenced(TWYVExprToken* Token);
  void DefaultExprFunctionReferenced(TWYVExprToken* Token);
  // Sort the selections by ID and drop duplicates.
  void ExprCompiled();
  void DefaultExprCompiled();
  // This column leaves the ReferencingColumns of every column it read; its
  // references are cleared.
  void ExprDecompiled();
  void DefaultExprDecompiled();

  // --- Origin and ALTER ------------------------------------------------------------
  // Database, schema, table and column joined by points; a differing value
  // (ignoring case) is stored.
  const std::u16string& Origin() const noexcept { return FOrigin; }
  void SetOrigin(std::u16string_view Value);
  bool OriginUnique() const noexcept { return FOriginUnique; }
  void SetOriginUnique(bool Value) noexcept { FOriginUnique = Value; }
  bool OriginKey() const noexcept { return FOriginKey; }
  void SetOriginKey(bool Value) noexcept { FOriginKey = Value; }
  int32_t OriginPosition() const noexcept { return FOriginPosition; }
  void SetOriginPosition(int32_t Value) noexcept { FOriginPosition = Value; }
  int32_t OldPosition() const noexcept { return FOldPosition; }
  void SetOldPosition(int32_t Value) noexcept { FOldPosition = Value; }
  bool AlterRestartIdentity() const noexcept { return FAlterRestartIdentity; }
  // True on a column that is not an identity column: 100; never marks the
  // column modified.
  void SetAlterRestartIdentity(bool Value);
  // The identity value last given to a new row; never stored.
  int32_t LastValue() const noexcept { return FLastValue; }
  void SetLastValue(int32_t Value) noexcept { FLastValue = Value; }
  // What turning OldColumn into this column asks of an ALTER TABLE; tells
  // the dependent indexes and constraints when the definition changed.
  TWYVAlterStates GetAlterState(TWYVColumn* OldColumn);

  // --- SQL text ------------------------------------------------------------------------
  // Type, COLLATE, COMPRESSION, value source, NOT NULL [ERROR CODE ...
  // MESSAGE ...] and, when asked and not empty, DESCRIPTION.
  std::u16string GetDefinitionSQL(bool IncludeDescription);
  std::u16string GetCreateSQL(bool IncludeDependentObjects = true, bool DependentObjectsOnly = false,
                              bool Restricted = false) override;
  std::u16string GetDropSQL(bool IncludeDependentObjects = true, bool DependentObjectsOnly = false) override;
  // dtCreate: ADD COLUMN; dtAlter: empty when Compare finds OtherObject
  // equal, else ALTER COLUMN name AS its definition and DESCRIPTION (also
  // when empty); dtDrop: DROP COLUMN.
  void BuildAlterSQL(int32_t DifferenceType, TWYVConfigObject* OtherObject, char16_t StatementTerminator) override;
  std::u16string GetAlterSQL() override { return FAlterSQL; }

  // --- Errors (each raises error 100 through MetadataError) ---------------------------
  [[noreturn]] virtual void InvalidDataTypeError();
  [[noreturn]] virtual void MinSizeError();
  [[noreturn]] virtual void MaxSizeError();
  [[noreturn]] virtual void MinScaleError();
  [[noreturn]] virtual void MaxScaleError();
  [[noreturn]] virtual void InvalidIdentityTypeError();
  [[noreturn]] virtual void IdentityDefaultError();
  [[noreturn]] virtual void RestartIdentityError();
  [[noreturn]] virtual void InvalidCompressionError();
  [[noreturn]] virtual void IdentityGeneratedError();
  [[noreturn]] virtual void GeneratedDefaultError();

  // --- TWYVConfigObject ---------------------------------------------------------------
  // The catalog character set of the owning list.
  int32_t GetConfigCharacterSet() override;
  void SetHidden(bool Value) override;
  void SetReadOnly(bool Value) override;
  std::u16string GetTypeName() override { return u"column"; }
  // The catalog's tables and views register (rename) their references.
  void FindDependencies() override;
  void AlterReferences(std::u16string_view NewName) override;
  // Compiles, then passes Source to the referenced columns (a column) or
  // functions (anything else) of the expressions that exist.
  void AddDependency(TWYVConfigObject* SourceObject) override;
  void AlterReferenceID(TWYVConfigObject* SourceObject, int32_t NewID) override;
  int64_t GetMemorySize() override;
  void Assign(TWYVConfigObject* FromObject, bool CopyReferences) override;
  // Expressions compare through the compiled expression: names and
  // keywords without case, string literals exactly.
  bool Compare(TWYVConfigObject* ObjectToCompare, bool CompareID) override;
  void Save(TWYVMemoryStream& Stream, bool CRCOnly) override;
  // Reads under the same version gates, then checks the definition as
  // Validate does and against the type rules (Size, SubType, Scale that
  // the type and Length give): 100 before anything uses it.
  void Load(TWYVMemoryStream& Stream) override;
  void Validate() override;
  void Compile() override;
  void Decompile() override;
  // 200 also for the system column "__RowID".
  void CheckSystemObject() override;

 private:
  TWYVColumns* OwnerList() const;
  // The version the record is read and written under: the owning list's.
  Currency RecordVersion();
  void MarkModified() { SetModified(true); }
  // MetadataError (100) with Message.
  [[noreturn]] void RaiseDefinitionError(std::u16string_view Message);
  void CreateGenerateExpr();
  void FreeGenerateExpr();
  void CreateComputeExpr();
  void FreeComputeExpr();
  void CreateDefaultExpr();
  void FreeDefaultExpr();
  // The selections shared by the generate and compute expressions exist
  // while either flag needs them.
  void UpdateSharedSelections();
  std::unique_ptr<TWYVSelectedColumns> NewColumnSelection();
  std::unique_ptr<TWYVSelectedConfigObjects> NewFunctionSelection();
  void CollationChanged();
  void SetCollationBit(int32_t Bit, bool Value);
  // Validate's rules after the name.
  void ValidateDefinition();
  // 100 when SubType, Length, Size or Scale is not what the type rules give.
  void CheckTypeAttributes();
  void ReadExpressionFlag(TWYVMemoryStream& Stream, bool& Flag, TWYVColumnExpr* (TWYVColumn::*Expr)(),
                          void (TWYVColumn::*Create)(), void (TWYVColumn::*Free)());
  TWYVColumnExpr* GenerateExprBase();
  TWYVColumnExpr* ComputeExprBase();
  TWYVColumnExpr* DefaultExprBase();

  int32_t FRowOffset = 0;
  int32_t FDataType = 0;
  int32_t FSubType = 0;
  int32_t FLength = 0;
  int32_t FSize = 0;
  int32_t FScale = 0;
  int32_t FCollation = 0;
  bool FRequired = false;
  int32_t FErrorCode = 0;
  std::u16string FErrorMessage;
  bool FGenerated = false;
  std::unique_ptr<TWYVGeneratedColumnExpr> FGenerateExpr;
  bool FIdentity = false;
  bool FDefaultIdentity = false;
  int32_t FSeedValue = 0;
  int32_t FIncrementValue = 1;
  bool FComputed = false;
  std::unique_ptr<TWYVComputedColumnExpr> FComputeExpr;
  std::unique_ptr<TWYVSelectedColumns> FReferencedColumns;
  std::unique_ptr<TWYVSelectedColumns> FReferencingColumns;
  bool FReferencesFunctions = false;
  std::unique_ptr<TWYVSelectedConfigObjects> FReferencedFunctions;
  bool FDefaulted = false;
  std::unique_ptr<TWYVDefaultColumnExpr> FDefaultExpr;
  std::unique_ptr<TWYVSelectedColumns> FReferencedDefaultColumns;
  std::unique_ptr<TWYVSelectedConfigObjects> FReferencedDefaultFunctions;
  int32_t FBlobCompression = 0;
  std::u16string FOrigin;
  bool FOriginUnique = false;
  bool FOriginKey = false;
  int32_t FOriginPosition = 0;
  int32_t FOldPosition = -1;
  bool FAlterRestartIdentity = false;
  int32_t FLastValue = 0;
  std::u16string FAlterSQL;
};

}  // namespace wyv
