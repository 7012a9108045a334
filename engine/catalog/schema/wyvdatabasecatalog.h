// What a database entry needs of its database's open catalog. The entry
// shares its locks and object states with the catalog's Default schema, and
// a user or role may own or hold privileges on the tables, views,
// procedures and functions of that schema, so renaming or dropping one
// reaches into those lists. The catalog root implements this; the entry
// knows nothing else of it, and the database manager that opens the
// database sets and frees it (the entry never owns it).
#pragma once

#include <vector>

namespace wyv {

class TWYVConfigObject;
class TWYVPrivilegedConfigObject;

class TWYVDatabaseCatalog {
 public:
  virtual ~TWYVDatabaseCatalog() = default;
  // The Default schema (never null while the catalog exists): it receives
  // the entry's Lock, Unlock, transaction counts and transaction states.
  virtual TWYVPrivilegedConfigObject* GetDefaultSchema() = 0;
  // The Default schema's tables, views, procedures and functions lists, in
  // that order: they receive the entry's AddDependency, AlterReference and
  // DropReference calls for an authorization.
  virtual std::vector<TWYVConfigObject*> GetAuthorizationReferrers() = 0;
};

}  // namespace wyv
