// Pieces of the SQL definition text that catalog objects write of
// themselves (CREATE, ALTER, DROP), shared so that every object quotes and
// breaks its text the same way.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/catalog/config/wyvselectedobjects.h"
#include "engine/catalog/schema/wyvtablehooks.h"
#include "engine/foundation/managers/wyvconfigobject.h"
#include "engine/foundation/text/wyvstring.h"
#include "engine/foundation/values/wyvtype.h"

namespace wyv {

// The line break between the clauses of a definition.
inline constexpr char16_t LineEnd[] = u"\r\n";

// A name in double quotes, a quote inside it doubled.
inline std::u16string QuoteName(std::u16string_view Name) { return QuoteText(Name, u'"'); }

// A text (description, message, attributes) trimmed as stored SQL text is,
// in single quotes.
inline std::u16string QuoteString(std::u16string_view Text) {
  return QuoteText(TWYVConfigObject::TrimSQLText(Text), u'\'');
}

// Whether a column of this type carries a collation: characters and CLOBs.
inline bool HasCollation(int32_t DataType, int32_t SubType) {
  return DataType == tcCharacter || (DataType == tcLob && SubType == subClob);
}

// Sorts a selection by ID and keeps each object once; a null selection is left alone.
inline void SortUnique(TWYVSelectedConfigObjects* Selection) {
  if (Selection == nullptr) return;
  Selection->SortByID();
  Selection->RemoveDuplicates();
}

// The columns a table definition holds; null for no table.
inline TWYVColumns* ColumnsOf(TWYVTableDefinitionOwner* Table) {
  return Table != nullptr ? Table->DefinitionColumns() : nullptr;
}

}  // namespace wyv
