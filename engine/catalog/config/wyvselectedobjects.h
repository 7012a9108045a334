// Selections: reference lists of metadata objects collected for SQL scripts
// and differences. Build collects the members (SelectObjects), sorts them by
// ID and then by dependency order, so that a script creates every object
// after the objects it references (objects in a reference cycle keep their ID
// order). A selection held by an object as the list of objects it references
// also answers the dependency questions for that object.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/catalog/config/wyvconfigobjects.h"

namespace wyv {

class TWYVSelectedConfigObjects : public TWYVConfigObjects, public TWYVSelectionTarget {
 public:
  explicit TWYVSelectedConfigObjects(TWYVConfigObject* OwnerConfig);

  TWYVConfigObject* GetConfigObject(int32_t Index) const { return Objects(Index); }
  bool Built() const noexcept { return FBuilt; }

  // Ascending ID, ascending DependencyOrder (ties keep their order).
  void SortByID();
  void SortByDependencyOrder();
  // After SortByID: drops every member whose ID equals the one before it.
  void RemoveDuplicates();
  // Numbers the members (sorted by ID) so that a member comes after every
  // member it references one way; members of a cycle are numbered in list
  // order once nothing else can be placed.
  void SetDependencyOrder();
  // Once until Clear: Clear, SelectObjects, SortByID, SetDependencyOrder,
  // SortByDependencyOrder.
  void Build();
  // Collects the members (nothing here).
  virtual void SelectObjects() {}
  // A new object of the right class for a create entry of a difference
  // (null here).
  virtual std::unique_ptr<TWYVConfigObject> CreateCopy(TWYVConfigObject* /*SourceObject*/) { return nullptr; }

  // TWYVSelectionTarget: appends.
  void AddSelected(TWYVConfigObject* AnObject) override { Add(AnObject); }

  void Clear() override;
  std::u16string GetTypeName() override { return u"object"; }
  const TWYVInfoTable* GetInfoTable() override;
  // A member with SourceObject's ID: the selection's parent references
  // SourceObject and is registered as its dependent.
  void AddDependency(TWYVConfigObject* SourceObject) override;
  // The member with SourceObject's ID takes NewID; sorted by ID again.
  void AlterReferenceID(TWYVConfigObject* SourceObject, int32_t NewID) override;
  void AlterReference(TWYVConfigObject* /*SourceObject*/, std::u16string_view /*NewName*/) override {}
  void DropReference(TWYVConfigObject* /*SourceObject*/) override {}

 protected:
  bool FBuilt = false;
};

}  // namespace wyv
