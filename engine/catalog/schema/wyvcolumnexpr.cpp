/*
 * Ties the SQL expressions of a column to the place where their names are looked up and to the
 * column that reacts to them. FCatalog decides the route: when it is set, the TWYVCatalogExpr base
 * supplies the parser, validater, builder and name resolution; when it is null, the list holding
 * the column does, reached through FColumn->Parent(). The generated, computed and default classes
 * add the reporting side and forward each hook to FColumn. A null FColumn is tolerated throughout
 * and yields empty names, null pointers, zero types or a hook that does nothing.
 */
#include "engine/catalog/schema/wyvcolumnexpr.h"

#include "engine/catalog/schema/wyvcatalog.h"
#include "engine/catalog/schema/wyvcolumn.h"
#include "engine/catalog/schema/wyvcolumns.h"
#include "engine/catalog/schema/wyvschema.h"
#include "engine/catalog/schema/wyvvirtualtable.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/sql/wyvexprtoken.h"

namespace wyv {

TWYVColumnExpr::TWYVColumnExpr(TWYVColumn* ParentColumn) : TWYVCatalogExpr(ParentColumn), FColumn(ParentColumn) {
  // For a column without a catalog SetCatalog is not called, and the later tests of FCatalog then
  // pick the column list as the source of parser and names.
  if (ParentColumn != nullptr && ParentColumn->Catalog() != nullptr) SetCatalog(ParentColumn->Catalog());
}

TWYVColumnExpr::~TWYVColumnExpr() {
  try {
    Clear();
  } catch (...) {
    // A destructor never throws; Clear frees the tree in any case.
  }
}

std::u16string TWYVColumnExpr::GetTypeName() const {
  // KindName is virtual, so a column Total with a generate expression reads "Total generated
  // column expression". Without a column the text starts with the blank.
  std::u16string name = FColumn != nullptr ? FColumn->GetName() : std::u16string();
  return name + u" " + KindName();
}

// Each derived class overrides this, so that the new object has the same class and hooks. It
// shares the column but starts empty, with FOwnsExprTokens back at true.
std::unique_ptr<TWYVCompiledExpr> TWYVColumnExpr::Create() const { return std::make_unique<TWYVColumnExpr>(FColumn); }

TWYVParseOptions TWYVColumnExpr::ParseOptions() const { return ParseOptionBit(poNoUDFs); }

TWYVColumns* TWYVColumnExpr::OwnColumns() const {
  // Null both for a column without a parent and for one whose parent is some other kind of object.
  return FColumn != nullptr ? dynamic_cast<TWYVColumns*>(FColumn->Parent()) : nullptr;
}

TWYVVirtualTable* TWYVColumnExpr::GetParentTable() {
  TWYVColumns* columns = OwnColumns();
  return columns != nullptr ? dynamic_cast<TWYVVirtualTable*>(columns->Parent()) : nullptr;
}

std::u16string TWYVColumnExpr::GetFirstTableSchemaName(TWYVExprToken* /*Token*/) {
  if (FCatalog == nullptr) return u"Default";
  // The climb starts at the table itself and follows Parent() until a schema turns up. A column
  // outside a table gives a null start, so the loop is skipped and "Default" is returned.
  for (TWYVConfigObject* owner = GetParentTable(); owner != nullptr; owner = owner->Parent())
    if (auto* schema = dynamic_cast<TWYVSchema*>(owner)) return schema->GetName();
  return u"Default";
}

std::u16string TWYVColumnExpr::GetFirstTableName(TWYVExprToken* /*Token*/) {
  if (FCatalog == nullptr) return u"";
  TWYVVirtualTable* table = GetParentTable();
  return table != nullptr ? table->GetName() : std::u16string();
}

TWYVExprParser* TWYVColumnExpr::SharedParser() const {
  // Null here means either that the column is outside a list or that the list was given no parser.
  // The validater and the builder below follow the same pattern.
  if (FCatalog != nullptr) return TWYVCatalogExpr::SharedParser();
  TWYVColumns* columns = OwnColumns();
  return columns != nullptr ? columns->Parser() : nullptr;
}

TWYVExprValidater* TWYVColumnExpr::SharedValidater() const {
  if (FCatalog != nullptr) return TWYVCatalogExpr::SharedValidater();
  TWYVColumns* columns = OwnColumns();
  return columns != nullptr ? columns->Validater() : nullptr;
}

TWYVExprBuilder* TWYVColumnExpr::SharedBuilder() const {
  if (FCatalog != nullptr) return TWYVCatalogExpr::SharedBuilder();
  TWYVColumns* columns = OwnColumns();
  return columns != nullptr ? columns->Builder() : nullptr;
}

void TWYVColumnExpr::RequiredType(int32_t& DataType, int32_t& SubType) const {
  DataType = FColumn != nullptr ? FColumn->DataType() : 0;
  SubType = FColumn != nullptr ? FColumn->SubType() : 0;
}

void TWYVColumnExpr::ResolveReference(TWYVExprToken* Token, TWYVTokenType TokenType) {
  if (FCatalog != nullptr) {
    TWYVCatalogExpr::ResolveReference(Token, TokenType);
    return;
  }
  if (Token == nullptr || TokenType != ttCOLUMNREF) return;
  // The lookup runs inside AtToken so that an error raised in it is reported at this token.
  AtToken(Token, [&] {
    TWYVColumns* columns = OwnColumns();
    // RaiseError must not return, because columns is used unchecked on the next line.
    if (columns == nullptr) RaiseError(WYV_ERR_DOES_NOT_EXIST, SDoesNotExist, {u"column", Token->Name()});
    // The true argument makes a missing name an error. The result is therefore used without a null
    // test.
    auto* column = static_cast<TWYVColumn*>(columns->FindByName(Token->Name(), true));
    // An OriginPosition of 0 counts as none. With origin 5 and position 2 the token gets 5; with
    // origin 0 it gets 2.
    Token->SetPosition(column->OriginPosition() != 0 ? column->OriginPosition() : column->Position());
    Token->SetDataType(column->DataType());
    Token->SetSubType(column->SubType());
    Token->SetLength(column->Length());
    Token->SetScale(column->Scale());
    Token->SetCollation(column->Collation());
  });
}

// --- Generated -------------------------------------------------------------------

TWYVGeneratedColumnExpr::~TWYVGeneratedColumnExpr() {
  try {
    // Virtual calls made during destruction go no further down than the class being destroyed.
    // Clearing here lets any hook that Clear calls still reach the overrides of this class; in the
    // base destructor they would be out of reach. The base destructor calls Clear again, so Clear
    // must accept an expression that is already empty. The hooks use FColumn, which must still be
    // able to take the call.
    Clear();
  } catch (...) {
  }
}

std::unique_ptr<TWYVCompiledExpr> TWYVGeneratedColumnExpr::Create() const {
  return std::make_unique<TWYVGeneratedColumnExpr>(FColumn);
}

void TWYVGeneratedColumnExpr::ColumnReferenced(TWYVExprToken* Token) {
  if (FColumn != nullptr) FColumn->ExprColumnReferenced(Token);
}

void TWYVGeneratedColumnExpr::FunctionReferenced(TWYVExprToken* Token) {
  if (FColumn != nullptr) FColumn->ExprFunctionReferenced(Token);
}

void TWYVGeneratedColumnExpr::AfterCompile() {
  // Same column method as for a computed expression, so the column is not told which of the two
  // kinds was compiled.
  if (FColumn != nullptr) FColumn->ExprCompiled();
}

void TWYVGeneratedColumnExpr::AfterDecompile() {
  if (FColumn != nullptr) FColumn->ExprDecompiled();
}

// --- Computed --------------------------------------------------------------------

TWYVComputedColumnExpr::~TWYVComputedColumnExpr() {
  try {
    // Cleared here for the same reason as in the generated expression: the hooks below are
    // reachable only until this body ends.
    Clear();
  } catch (...) {
  }
}

std::unique_ptr<TWYVCompiledExpr> TWYVComputedColumnExpr::Create() const {
  return std::make_unique<TWYVComputedColumnExpr>(FColumn);
}

void TWYVComputedColumnExpr::ColumnReferenced(TWYVExprToken* Token) {
  if (FColumn != nullptr) FColumn->ExprColumnReferenced(Token);
}

void TWYVComputedColumnExpr::FunctionReferenced(TWYVExprToken* Token) {
  if (FColumn != nullptr) FColumn->ExprFunctionReferenced(Token);
}

void TWYVComputedColumnExpr::AfterCompile() {
  if (FColumn != nullptr) FColumn->ExprCompiled();
}

void TWYVComputedColumnExpr::AfterDecompile() {
  if (FColumn != nullptr) FColumn->ExprDecompiled();
}

// --- Default ---------------------------------------------------------------------

TWYVDefaultColumnExpr::~TWYVDefaultColumnExpr() {
  try {
    // Must stay in this class, or the default hooks could no longer be reached from Clear.
    Clear();
  } catch (...) {
  }
}

TWYVExprToken* TWYVDefaultColumnExpr::ParseExpression() {
  // Tested before the base is called, because SharedParser would otherwise offer the column list's
  // parser for a default too.
  if (FCatalog == nullptr) return nullptr;
  return TWYVColumnExpr::ParseExpression();
}

std::unique_ptr<TWYVCompiledExpr> TWYVDefaultColumnExpr::Create() const {
  return std::make_unique<TWYVDefaultColumnExpr>(FColumn);
}

void TWYVDefaultColumnExpr::ColumnReferenced(TWYVExprToken* Token) {
  // Defaults report through their own set of column methods, which keeps what a default reads
  // apart from what a generate or compute expression reads.
  if (FColumn != nullptr) FColumn->DefaultExprColumnReferenced(Token);
}

void TWYVDefaultColumnExpr::FunctionReferenced(TWYVExprToken* Token) {
  if (FColumn != nullptr) FColumn->DefaultExprFunctionReferenced(Token);
}

void TWYVDefaultColumnExpr::AfterCompile() {
  if (FColumn != nullptr) FColumn->DefaultExprCompiled();
}

void TWYVDefaultColumnExpr::AfterDecompile() {
  if (FColumn != nullptr) FColumn->DefaultExprDecompiled();
}

}  // namespace wyv
