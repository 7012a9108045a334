// The framework's reading of a SELECT statement's text for the provider
// operations of a query: the index definition its ORDER BY clause gives and
// the one table it reads. Neither parses the language: both walk the
// statement's tokens (comments and quoted text passed over as the foundation's
// SQL scanner reads them) at the outermost level of parentheses, so clauses
// of subqueries count for nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wyv {

class TDataSet;

// An index over fields of a dataset, as the provider's default order: field
// names separated by ";", those sorted descending repeated in DescFields.
struct TIndexDef {
  std::u16string Fields;
  std::u16string DescFields;
};

// The order of the outermost ORDER BY clause of SQL as an index over
// DataSet's fields. Each item is a field name (quoted or not; a qualifier
// such as "t." is dropped) or a 1-based column position, then optionally
// COLLATE with its argument, then ASC, ASCENDING, DESC or DESCENDING; the
// list ends at ";", ")", the end of the text or a word that starts another
// clause. No value when there is no such clause, or when an item is an
// expression or names no field of DataSet.
std::optional<TIndexDef> GetIndexForOrderBy(std::u16string_view SQL, const TDataSet& DataSet);

// The one table a SELECT or DELETE reads (after the outermost FROM), an
// INSERT fills (after INTO) or an UPDATE changes, without its quotes; empty
// when the statement reads more than one table (a "," or a JOIN after it), a
// subquery or nothing recognisable.
std::u16string GetTableNameFromSQL(std::u16string_view SQL);

}  // namespace wyv
