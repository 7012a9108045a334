// What indexes, constraints and triggers ask of the table or view that owns
// their lists. A base table (and a view, for its indexes and triggers)
// implements TWYVTableDefinitionOwner; the lists find it as their parent.
// Everything an index, constraint or trigger resolves by ID (its columns,
// the enforcing index, the referenced table and its key, the foreign keys
// of other tables) is reached through these few calls, so the catalog
// objects below a table never need the table's own class.
#pragma once

#include <cstdint>
#include <string>

#include "engine/foundation/values/wyvcurrency.h"

namespace wyv {

class TWYVColumns;
class TWYVConfigObject;
class TWYVConfigObjects;
class TWYVConstraints;
class TWYVIndexes;
class TWYVTriggers;

class TWYVTableDefinitionOwner {
 public:
  virtual ~TWYVTableDefinitionOwner() = default;
  // The table or view itself (its name, ID and temporary flags).
  virtual TWYVConfigObject* DefinitionObject() = 0;
  // The owner's lists; a view has no constraints (null).
  virtual TWYVColumns* DefinitionColumns() = 0;
  virtual TWYVIndexes* DefinitionIndexes() = 0;
  virtual TWYVConstraints* DefinitionConstraints() = 0;
  // A base table (not a view or result set).
  virtual bool IsBaseTable() = 0;
  // The page size of the table's index file; indexes whose page would be
  // larger are refused.
  virtual int32_t IndexPageSize() = 0;
  // The table is being altered, repaired or optimized.
  virtual bool InMaintenance() = 0;
  // The tables of the owner's schema and the schema's temporary tables
  // (each member also a TWYVTableDefinitionOwner); null when unknown.
  virtual TWYVConfigObjects* SchemaTables() = 0;
  virtual TWYVConfigObjects* SchemaTemporaryTables() = 0;
};

}  // namespace wyv

// Helpers shared by the objects below a table.

namespace wyv {

class TWYVCatalog;

namespace tabledefinition {
// The version a record below a table is written and read under: the
// catalog's; without a catalog the owning list's own CatalogVersion when
// its owner set one; otherwise this engine's current version, so that an
// object without a catalog reads back every field it writes.
Currency RecordVersion(TWYVCatalog* Catalog, TWYVConfigObject* OwningList);
// The table or view that owns List (a list whose parent implements
// TWYVTableDefinitionOwner); null for any other list or none.
TWYVTableDefinitionOwner* OwnerOf(TWYVConfigObject* List);
// The name of the owner's object, empty without one.
std::u16string OwnerName(TWYVTableDefinitionOwner* Owner);
}  // namespace tabledefinition

}  // namespace wyv
