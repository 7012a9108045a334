// Information tables of metadata lists. Every list class that has a system
// table describes it once, as a constant descriptor: the table's name, its
// columns in order (type, length, case rule) and the columns that get one
// plain index each (named like the column, holding only it). One routine,
// ApplyInfoTable, turns a descriptor into a table through a builder, so
// every list defines its table the same way. Column 0 of every table is the
// row identifier "__RowID", added by the table itself; the first described
// column is column 1.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "engine/foundation/values/wyvtype.h"

namespace wyv {

struct TWYVInfoColumn {
  std::u16string_view Name;
  int32_t DataType = tcNone;
  int32_t SubType = subNone;
  // Characters of a VARCHAR column; 0 for every other type.
  int32_t Length = 0;
  // Comparisons of text ignore case.
  bool CaseInsensitive = false;
  // Decimals of a DECIMAL column; 0 for every other type.
  int32_t Scale = 0;
};

// VARCHAR(Length), compared without case unless CaseSensitive.
constexpr TWYVInfoColumn InfoVarChar(std::u16string_view Name, int32_t Length, bool CaseSensitive = false) {
  return {Name, tcCharacter, subNone, Length, !CaseSensitive};
}
// CLOB, compared with case unless CaseInsensitive.
constexpr TWYVInfoColumn InfoClob(std::u16string_view Name, bool CaseInsensitive = false) {
  return {Name, tcLob, subClob, 0, CaseInsensitive};
}
// DECIMAL with Scale decimals.
constexpr TWYVInfoColumn InfoDecimal(std::u16string_view Name, int32_t Scale) {
  return {Name, tcDecimal, subNone, 0, false, Scale};
}
// A column of a type without length or case (tcInteger, tcBoolean ...).
constexpr TWYVInfoColumn InfoColumn(std::u16string_view Name, int32_t DataType) {
  return {Name, DataType, subNone, 0, false};
}

struct TWYVInfoTable {
  std::u16string_view Name;
  std::span<const TWYVInfoColumn> Columns;
  // Each named column gets one plain index.
  std::span<const std::u16string_view> IndexedColumns;
};

// The index of the tables keyed by their Name column alone.
inline constexpr std::u16string_view InfoNameIndex[] = {u"Name"};

// The privileges tables of databases, stores, routines and views: one row per grant.
inline constexpr TWYVInfoColumn InfoPrivilegesColumns[] = {InfoVarChar(u"Name", 40), InfoVarChar(u"Privilege", 15),
                                                           InfoVarChar(u"GrantedTo", 40), InfoVarChar(u"GrantedBy", 40)};
inline constexpr std::u16string_view InfoPrivilegesIndexes[] = {u"Name", u"GrantedTo"};

// Buffer sizes shared by every information table.
inline constexpr int32_t InfoTableMaxRowBufferSize = 4096;
inline constexpr int32_t InfoTableIndexBufferSize = 8192;
inline constexpr int32_t InfoTableBlobBufferSize = 4096;

// What ApplyInfoTable defines a table through (the catalog's base table).
class TWYVInfoTableBuilder {
 public:
  virtual ~TWYVInfoTableBuilder() = default;
  virtual void SetBufferSizes(int32_t BlobBlockSize, int32_t MaxRowBufferSize, int32_t IndexBufferSize,
                              int32_t BlobBufferSize) = 0;
  // Appends a column after those already added.
  virtual void AddColumn(const TWYVInfoColumn& Column) = 0;
  // A plain index (type 0) named IndexName on the one column.
  virtual void AddIndex(std::u16string_view IndexName, std::u16string_view ColumnName) = 0;
};

// Sets the buffer sizes (the BLOB block is the character set's smallest), adds the columns in order and
// then one plain index per indexed column.
void ApplyInfoTable(const TWYVInfoTable& Table, int32_t CharacterSet, TWYVInfoTableBuilder& Builder);

}  // namespace wyv
