// The query grammar of TWYVExprParser (subqueries, derived tables and the
// statement SELECT). Until it is built, a query where one is allowed is
// refused as one that is not, with error 700 at SELECT or TABLE.
#include "engine/sql/wyvexprparser.h"

namespace wyv {

TWYVExprToken* TWYVExprParser::ParseQuery(TWYVParseOptions) { RaiseInvalid(u"query expression not allowed"); }

}  // namespace wyv
