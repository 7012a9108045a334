// What the lists of a schema's tables and views ask of the schema that owns
// them. A schema keeps four lists whose names must be unique together
// (tables, temporary tables, views, temporary views) and a combined list of
// its tables and views that it rebuilds when one of them changes. The
// schema implements this; a list finds it as its parent.
#pragma once

namespace wyv {

class TWYVConfigObject;
class TWYVConfigObjects;

class TWYVSchemaTablesOwner {
 public:
  virtual ~TWYVSchemaTablesOwner() = default;
  // Raises the asking list's duplicate error (400) when one of the
  // schema's other three lists holds a member named as NewObject.
  virtual void CheckDuplicateInOtherLists(TWYVConfigObjects* Asking, TWYVConfigObject* NewObject) = 0;
  // Rebuilds the combined list of tables and views.
  virtual void RebuildVirtualTables() = 0;
  // The schema's tables.
  virtual TWYVConfigObjects* Tables() = 0;
  // The schema's session-temporary tables (maintenance copies live there);
  // null when the schema has none.
  virtual TWYVConfigObjects* TemporaryTables() = 0;
  // Raises 405 when the schema's tables and views leave no room for one
  // more (Asking is about to add it); nothing here.
  virtual void CheckVirtualTableRoom(TWYVConfigObjects* /*Asking*/) {}
};

}  // namespace wyv
