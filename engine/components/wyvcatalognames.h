// Name lists read from a database's catalog queries, for the session's and
// the database component's name lists.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace wyv {

class TWYVDatabaseManager;

// Runs SQL (a SELECT over an Information table) with a live result and
// appends the name of each row (its value at index 1) to Names.
void AppendCatalogNames(TWYVDatabaseManager& Database, std::u16string_view SQL, std::vector<std::u16string>& Names);

}  // namespace wyv
