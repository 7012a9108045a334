// Lists of metadata objects: the configuration's users, roles and databases,
// a table's columns, a schema's tables. A list is itself a metadata object
// whose parent is the object that owns it. It either owns its members (it
// creates, saves, loads and frees them; each member's Parent is the list and
// its Position its index) or only refers to objects owned elsewhere
// (selections, reference lists). Which of the two is fixed when the list is
// made, never asked of a virtual in the constructor.
//
// Stored form of an owning list (a non-owning list stores nothing):
//   Int32 N  the members that are not system objects
//   N records, in list order (each object's record, base record first)
// Loading into a populated list merges by ID: members whose IDs are still
// stored stay the same instances, in stored order after the system members;
// the others are reported to the configuration's OnObjectRemoved and freed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalog/sql/wyvinfotable.h"
#include "engine/foundation/managers/wyvconfigobject.h"

namespace wyv {

// Three-way comparison of two members (negative, 0, positive).
using TWYVConfigObjectCompare = std::function<int(TWYVConfigObject* A, TWYVConfigObject* B)>;

class TWYVConfigObjects : public TWYVConfigObject {
 public:
  // Smallest stored record of a member: its ID and two flags.
  static constexpr int32_t MinMemberRecordSize = 6;
  // The largest number of members of the base list.
  static constexpr int32_t DefaultMaxCount = 2147483647;

  TWYVConfigObjects(TWYVConfigObject* OwnerConfig, bool OwnsObjects);
  // An owning list frees its members, the last first.
  ~TWYVConfigObjects() override;

  int32_t Count() const noexcept { return int32_t(FObjects.size()); }
  // Shrinking an owning list frees the members past Value (the last first),
  // growing it creates members with GetNewObject; an owning list is then
  // marked modified. A reference list can only shrink (growing raises
  // EWYVGeneralException).
  void SetCount(int32_t Value);
  // Allocated slots, a multiple of 8.
  int32_t Capacity() const noexcept { return FCapacity; }
  // The member at Index (EWYVGeneralException outside 0..Count-1).
  TWYVConfigObject* Objects(int32_t Index) const;
  bool OwnsObjects() const noexcept { return FOwnsObjects; }
  int32_t LastLocalID() const noexcept { return FLastLocalID; }

  // --- Kinds of list override these ---------------------------------------
  // A new member of the list's item class (null here).
  virtual std::unique_ptr<TWYVConfigObject> CreateObject() { return nullptr; }
  // 400 with the first member that IsDuplicate of NewObject.
  virtual void CheckDuplicate(TWYVConfigObject* NewObject);
  // Names (GetName) equal ignoring case.
  virtual bool IsDuplicate(TWYVConfigObject* NewObject, TWYVConfigObject* Member);
  [[noreturn]] virtual void AlreadyExistsError(TWYVConfigObject* AnObject);
  [[noreturn]] virtual void IDNotFoundError(int32_t SearchID);
  [[noreturn]] virtual void NameNotFoundError(std::u16string_view SearchName);
  [[noreturn]] virtual void MaxCountError();
  virtual int32_t GetMaxCount() { return DefaultMaxCount; }
  // Called at the end of Add, Insert, Delete, Clear, Assign and Load.
  virtual void ObjectsChanged() {}
  // The list's information table (null: none).
  virtual const TWYVInfoTable* GetInfoTable() { return nullptr; }
  // The text between two members' SQL texts: "," and a line break.
  virtual std::u16string GetCreateSQLSeparator() { return u",\r\n"; }

  // --- Look-ups (first match; null, or 401 when RaiseException) ------------
  virtual TWYVConfigObject* FindByID(int32_t SearchID, bool RaiseException);
  virtual TWYVConfigObject* FindByName(std::u16string_view SearchName, bool RaiseException);
  virtual TWYVConfigObject* FindByInternalName(std::u16string_view SearchName, bool RaiseException);

  // --- Changes ------------------------------------------------------------------
  // Owning: frees every member (the last first) and marks the list modified;
  // reference list: forgets them.
  virtual void Clear();
  // CreateObject with the list as parent and the list's system, temporary
  // and session flags; not added.
  virtual std::unique_ptr<TWYVConfigObject> GetNewObject();
  // Owning list: maximum (405), duplicate (400), parent and flags, ID,
  // Validate, append, modified. The list owns NewObject only when Add
  // succeeds; a failed Add leaves the list unchanged. A reference list only
  // appends.
  virtual void Add(TWYVConfigObject* NewObject);
  // Add of an owning list that hands over ownership (the object is freed
  // when Add fails). EWYVGeneralException on a reference list.
  template <typename T>
  T* Add(std::unique_ptr<T> NewObject) {
    if (!FOwnsObjects) RaiseNotOwning();
    Add(static_cast<TWYVConfigObject*>(NewObject.get()));
    return NewObject.release();
  }
  // As Add, at InsertPos (0..Count); later members move up one place.
  virtual void Insert(int32_t InsertPos, TWYVConfigObject* NewObject);
  // NewName must be an identifier (406) and, in an owning list, no other
  // member's name (400).
  virtual void CheckRename(TWYVConfigObject* ObjectToRename, std::u16string_view NewName);
  // Takes the member at DeletePos out without freeing it and returns it
  // (the caller owns what an owning list gave up).
  virtual TWYVConfigObject* Delete(int32_t DeletePos);
  // Owning: Delete at the object's Position and mark it Removed; reference
  // list: drops the last slot that holds it. Nothing is freed.
  void Remove(TWYVConfigObject* ObjectToRemove);
  // Orders the members by Compare (ties keep their order); positions are
  // renumbered in an owning list.
  void Sort(const TWYVConfigObjectCompare& Compare);
  // Prefix followed by the smallest i >= 1 that no member's name equals
  // (ignoring case).
  std::u16string GetUniqueName(std::u16string_view Prefix);
  // Prefix followed by the next value of one process-wide counter, made a
  // valid identifier, drawn again while a member's InternalName equals it.
  std::u16string GetUniqueInternalName(std::u16string_view Prefix);

  // The information table's name (empty: none).
  std::u16string GetTableName();
  // Defines the information table through Builder (nothing without one).
  void BuildTable(int32_t CharacterSet, TWYVInfoTableBuilder& Builder);

  // --- TWYVConfigObject -----------------------------------------------------------
  void SetSystemObject(bool Value) override;
  void SetTemporary(bool Value) override;
  void SetTemporaryForSession(bool Value) override;
  bool GetNameRequired() override { return false; }
  void AssignID() override {}
  void Reset() override;
  void Compile() override;
  void Decompile() override;
  void ResetID() override;
  bool DependencyExists(TWYVConfigObject* SourceObject, bool OrderedOnly) override;
  void AddDependency(TWYVConfigObject* SourceObject) override;
  void AlterReferenceID(TWYVConfigObject* SourceObject, int32_t NewID) override;
  void AlterReference(TWYVConfigObject* SourceObject, std::u16string_view NewName) override;
  void DropReference(TWYVConfigObject* SourceObject) override;
  void AddToSelection(TWYVSelectionTarget& Selection) override;
  void Assign(TWYVConfigObject* FromObject, bool CopyReferences) override;
  bool Compare(TWYVConfigObject* ObjectToCompare, bool CompareID) override;
  // Owning list: the count of non-system members and their records.
  void Save(TWYVMemoryStream& Stream, bool CRCOnly) override;
  // Owning list: refuses a count below 0, above GetMaxCount or beyond what
  // the remaining bytes can hold (100) before anything changes; then creates
  // or merges as described above.
  void Load(TWYVMemoryStream& Stream) override;
  // 405 only above GetMaxCount; validates every member.
  void Validate() override;
  std::u16string GetCreateSQL(bool IncludeDependentObjects = true, bool DependentObjectsOnly = false,
                              bool Restricted = false) override;
  std::u16string GetDropSQL(bool IncludeDependentObjects = true, bool DependentObjectsOnly = false) override;
  int64_t GetMemorySize() override;
  int64_t GetMemoryCount() override;

 protected:
  std::u16string NameAsParent() override { return GetParentName(); }
  std::u16string TypeNameAsParent() override { return GetParentTypeName(); }
  // Steps 1 to 5 of Add (everything before the object is placed).
  void PrepareAdd(TWYVConfigObject* NewObject);
  [[noreturn]] static void RaiseNotOwning();
  void Renumber(int32_t From);
  // Capacity at least Needed (in steps of 8); the member slots at least
  // Needed, growing by doubling.
  void Reserve(int32_t Needed);
  void FreeMembers();
  void LoadMerge(TWYVMemoryStream& Stream, int32_t StoredCount);
  // The index (From .. Count - 1) of the member that the stored record at the
  // stream's position reloads, -1 when none; the position does not move.
  // Here: the first member with the record's ID.
  virtual int32_t FindMergeMember(TWYVMemoryStream& Stream, int32_t From);

  std::vector<TWYVConfigObject*> FObjects;
  int32_t FCapacity = 0;
  const bool FOwnsObjects;
  int32_t FLastLocalID = 0;
};

}  // namespace wyv
