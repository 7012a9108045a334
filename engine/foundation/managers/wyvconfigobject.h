// The base of every configuration and catalog object, and of every lockable
// one. The lock manager, the configuration file store and the event log work
// only through these two classes, so they live in the foundation; the object
// lists, selections, the configuration root and every concrete kind of object
// are the catalog's (engine/catalog) and derive from them.
//
// An object knows the root of its tree (the configuration, or a database's
// catalog) only as another TWYVConfigObject: the root answers the character
// set, version, modified flag and next ID for itself, and every other object
// asks its root. `Config()` gives the configuration root as the catalog's
// class without the foundation knowing it. Selections are reached through
// TWYVSelectionTarget, which the catalog's selection class implements.
//
// Stored record of every object (each subclass writes its own fields after
// it); Int32 and Boolean little-endian, strings as an Int32 count and the
// characters in the stream's character set:
//
//   order  field        full record            CRC mode
//   1      ID  Int32    written                 -
//   2      Name         when NameRequired       when NameRequired
//   3      Description  when NameRequired       -
//   4      Hidden       written                 written
//   5      ReadOnly     written                 -
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/values/wyvcurrency.h"
#include "engine/foundation/text/wyvsharedtext.h"

namespace wyv {

class TWYVMemoryStream;
class TWYVConfig;
class TWYVConfigObject;

// The operation named when a drop finds a dependent.
inline constexpr char16_t SDroppedOperation[] = u"dropped";

// Error codes of object locks.
inline constexpr int32_t WYV_ERR_LOCK = 300;
inline constexpr int32_t WYV_ERR_UNLOCK = 301;

inline constexpr char16_t SLockError[] = u"Cannot lock the %s %s for %s access";
inline constexpr char16_t SLockErrorInParent[] = u"Cannot lock the %s %s in the %s %s for %s access";
inline constexpr char16_t SUnlockError[] = u"Cannot unlock the %s %s for %s access";
inline constexpr char16_t SUnlockErrorInParent[] = u"Cannot unlock the %s %s in the %s %s for %s access";

// The newest body version this engine reads (2.05 as Currency raw).
inline constexpr int64_t WYV_CONFIG_VERSION_RAW = 20500;
// The longest name of an object that is not temporary.
inline constexpr int32_t WYV_MAX_NAME_LENGTH = 40;

// Kinds of a difference entry (BuildAlterSQL).
inline constexpr int32_t dtCreate = 0;
inline constexpr int32_t dtAlter = 1;
inline constexpr int32_t dtDrop = 2;

// The kinds of lock on an engine object (stored as one byte by peers).
enum TWYVLockType : uint8_t {
  ltNone = 0,
  ltShared = 1,
  ltExclusive = 2,
  ltRead = 3,
  ltWrite = 4,
  ltTransaction = 5,
};

// The locks a session holds on an object; lock type n (1..5) has state n - 1.
enum TWYVLockState : uint8_t {
  lsSharedLocked = 0,
  lsExclusiveLocked = 1,
  lsReadLocked = 2,
  lsWriteLocked = 3,
  lsTransactionLocked = 4,
};

// The work under way on a privileged object (storage managers set and read
// them around transactions, batch updates, repairs and checksum updates).
enum TWYVObjectState : uint8_t {
  osInTransaction = 0,
  osInBatchUpdate = 1,
  osInRepair = 2,
  osUpdatingCheckSum = 3,
};

// The first body version that stores Attributes (2.04 as Currency raw).
inline constexpr int64_t WYV_ATTRIBUTES_VERSION_RAW = 20400;

// The access word of a lock type in lock error messages ("none" ...
// "transaction"); empty for an unnamed value.
std::u16string_view LockTypeName(TWYVLockType LockType) noexcept;

// A set of lock or object states, one bit per state.
template <typename TState>
class TWYVStateSet {
 public:
  constexpr TWYVStateSet() = default;
  constexpr bool Contains(TState State) const noexcept { return (FBits & Bit(State)) != 0; }
  constexpr void Include(TState State) noexcept { FBits = uint8_t(FBits | Bit(State)); }
  constexpr void Exclude(TState State) noexcept { FBits = uint8_t(FBits & ~Bit(State)); }
  constexpr bool Empty() const noexcept { return FBits == 0; }
  constexpr uint8_t Bits() const noexcept { return FBits; }

 private:
  static constexpr uint8_t Bit(TState State) noexcept { return uint8_t(1u << (uint32_t(State) & 7u)); }
  uint8_t FBits = 0;
};
using TWYVLockStates = TWYVStateSet<TWYVLockState>;
using TWYVObjectStates = TWYVStateSet<TWYVObjectState>;

// What objects add themselves to when a selection collects them (the
// catalog's TWYVSelectedConfigObjects).
class TWYVSelectionTarget {
 public:
  virtual ~TWYVSelectionTarget() = default;
  // Appends the object (not owned).
  virtual void AddSelected(TWYVConfigObject* AnObject) = 0;
};

// The base of every configuration and catalog object.
class TWYVConfigObject {
 public:
  // OwnerConfig: the root of the tree (not owned; may be null).
  explicit TWYVConfigObject(TWYVConfigObject* OwnerConfig = nullptr) : FConfig(OwnerConfig) {}
  virtual ~TWYVConfigObject() = default;
  TWYVConfigObject(const TWYVConfigObject&) = delete;
  TWYVConfigObject& operator=(const TWYVConfigObject&) = delete;

  // --- Tree ---------------------------------------------------------------
  // The root this object asks for its character set, version, modified flag
  // and IDs.
  TWYVConfigObject* ConfigRoot() const noexcept { return FConfig; }
  // The configuration root as the catalog's class; null when the root is
  // not a configuration (or there is none).
  TWYVConfig* Config() const { return FConfig != nullptr ? FConfig->AsConfig() : nullptr; }
  // The configuration root answers itself; every other object null.
  virtual TWYVConfig* AsConfig() { return nullptr; }
  TWYVConfigObject* Parent() const noexcept { return FParent; }
  void SetParent(TWYVConfigObject* Value) noexcept { FParent = Value; }
  // Index in the owning list; -1 while in none.
  int32_t Position() const noexcept { return FPosition; }
  void SetPosition(int32_t Value) noexcept { FPosition = Value; }
  int32_t NewPosition() const noexcept { return FExtras != nullptr ? FExtras->NewPosition : 0; }
  void SetNewPosition(int32_t Value);
  bool Loaded() const noexcept { return FLoaded; }
  void SetLoaded(bool Value) noexcept { FLoaded = Value; }
  bool Removed() const noexcept { return FRemoved; }
  void SetRemoved(bool Value) noexcept { FRemoved = Value; }

  // --- Identity -----------------------------------------------------------
  int32_t ID() const noexcept { return FID; }
  // Stores a changed ID and marks the object modified.
  void SetID(int32_t Value);
  // Stores Value without trailing blanks; marks the object modified only
  // when the stored name changes.
  void SetName(std::u16string_view Value);
  const std::u16string& InternalName() const noexcept {
    return FInternalNameIsName ? FName : FExtras != nullptr ? FExtras->InternalName.Text() : EmptyText;
  }
  void SetInternalName(std::u16string_view Value);
  const std::u16string& Description() const noexcept {
    return FExtras != nullptr ? FExtras->Description.Text() : EmptyText;
  }
  // Stores a changed text and marks the object modified.
  void SetDescription(std::u16string_view Value);
  bool NameRequired() { return GetNameRequired(); }
  bool NameValidation() { return GetNameValidation(); }

  // --- Flags --------------------------------------------------------------
  bool Hidden() const noexcept { return FHidden; }
  bool ReadOnly() const noexcept { return FReadOnly; }
  bool SystemObject() const noexcept { return FSystemObject; }
  bool Temporary() const noexcept { return FTemporary; }
  bool TemporaryForSession() const noexcept { return FTemporaryForSession; }
  int32_t DependencyOrder() const noexcept { return FExtras != nullptr ? FExtras->DependencyOrder : 0; }
  void SetDependencyOrder(int32_t Value);

  // --- Root answers (the root overrides them for itself) -----------------
  // 0 ANSI, 1 Unicode; -1 without a root.
  virtual int32_t GetConfigCharacterSet();
  // The body version being read or written; 0 without a root.
  virtual Currency GetConfigVersion();
  // The root's modified flag; false without a root.
  virtual bool GetModified();
  // Passes Value to the root only for an object in a list (it has a root and
  // a parent) that is neither a system, temporary nor session object.
  virtual void SetModified(bool Value);
  // The root's next ID (2,147,483,647 wraps to 1); 0 without a root.
  virtual int32_t GetNextID();

  // --- Flag setters -------------------------------------------------------
  virtual void SetHidden(bool Value) { FHidden = Value; }
  // Also set when a lock file cannot be created or a file is marked
  // read-only.
  virtual void SetReadOnly(bool Value) { FReadOnly = Value; }
  virtual void SetSystemObject(bool Value) { FSystemObject = Value; }
  virtual void SetTemporary(bool Value) { FTemporary = Value; }
  virtual void SetTemporaryForSession(bool Value) { FTemporaryForSession = Value; }

  // --- Names and messages -------------------------------------------------
  virtual std::u16string GetName() { return FName; }
  // False for lists (they store no name).
  virtual bool GetNameRequired() { return true; }
  // False for objects whose names are free text.
  virtual bool GetNameValidation() { return true; }
  // The kind's word in messages and information tables ("object" here).
  virtual std::u16string GetTypeName() { return u"object"; }
  // The parent's name and kind; a list answers for its own parent, so a
  // column names its table. Empty without a parent.
  virtual std::u16string GetParentName();
  virtual std::u16string GetParentTypeName();
  // The identifier rule (users and roles also allow ".").
  virtual bool IsValidIdentifier(std::u16string_view Name);
  // 406 when a required name is empty, or a non-empty name is not an
  // identifier, or longer than 40 code units for an object not temporary.
  void ValidateName(std::u16string_view Name);

  // --- Errors (all raise EWYVException) -----------------------------------
  // 100, "There is an error in the metadata for the %s %s [in the %s %s] (%s)".
  [[noreturn]] virtual void MetadataError(std::u16string_view Message, int32_t Line = 0, int32_t Column = 0);
  // 406, "Invalid %s identifier '%s' [in the %s %s]".
  [[noreturn]] virtual void InvalidIdentifierError(std::u16string_view Name);
  // 200, system objects cannot be changed.
  [[noreturn]] virtual void SystemObjectError();
  // 201, still referenced by Dependent; OperationName is the refused verb.
  [[noreturn]] virtual void DependencyError(TWYVConfigObject* Dependent, std::u16string_view OperationName);
  // SystemObjectError for a system object.
  virtual void CheckSystemObject();
  // 100 "The object has been updated by a newer version of the engine" when
  // Version is above 2.05.
  void CheckVersion(Currency Version);

  // --- Dependencies -------------------------------------------------------
  // The objects that reference this one: collected on first use, sorted by
  // ID without duplicates, not owned.
  const std::vector<TWYVConfigObject*>& Dependencies() const noexcept {
    return FExtras != nullptr ? FExtras->Dependencies : NoDependencies;
  }
  // Records Dependent as referencing this object (AddDependency's answer).
  void RegisterDependent(TWYVConfigObject* Dependent) { Extras().Dependencies.push_back(Dependent); }
  // Forgets the collected dependents (and, in subclasses, resolved
  // references); IDs and names stay.
  virtual void ResetReferences();
  virtual bool GetHasDependencies() { return !Dependencies().empty(); }
  // After UpdateDependencies: some dependent's DependencyParentObject
  // depends on this object in turn.
  virtual bool GetHasMutualDependencies();
  // Asks the lists that may hold referencing objects to register them.
  virtual void FindDependencies() {}
  // Ask referencing objects to rename, re-key or drop their references.
  virtual void AlterReferences(std::u16string_view /*NewName*/) {}
  virtual void AlterIDReferences(int32_t /*NewID*/) {}
  virtual void DropReferences() {}
  // The object that stands for this one in dependency checks (a column's
  // table); null here.
  virtual TWYVConfigObject* GetDependencyParentObject() { return nullptr; }
  // The receiving side: register, re-key, rename or drop a reference to
  // SourceObject held by this object.
  virtual void AddDependency(TWYVConfigObject* /*SourceObject*/) {}
  virtual void AlterReferenceID(TWYVConfigObject* /*SourceObject*/, int32_t /*NewID*/) {}
  virtual void AlterReference(TWYVConfigObject* /*SourceObject*/, std::u16string_view /*NewName*/) {}
  virtual void DropReference(TWYVConfigObject* /*SourceObject*/) {}
  // AnObject is this object, or this object's dependency parent while this
  // object is not its own.
  virtual bool IsDependencyObject(TWYVConfigObject* AnObject);
  // Collects the dependents once (until ResetReferences or
  // DropDependencies); guarded against re-entry.
  void UpdateDependencies();
  // 201 with the first (lowest-ID) dependent when there is one.
  // OperationName is the past participle the message names, such as
  // SDroppedOperation.
  void CheckDependencies(std::u16string_view OperationName);
  void AlterDependencies(std::u16string_view NewName);
  void DropDependencies();
  // Some dependent answers IsDependencyObject(SourceObject); with
  // OrderedOnly, dependents already given a dependency order are skipped.
  // False while a dependency operation runs on this object.
  virtual bool DependencyExists(TWYVConfigObject* SourceObject, bool OrderedOnly);

  // --- Selections and SQL text --------------------------------------------
  // Unless hidden: DependencyOrder 0 and added to the selection.
  virtual void AddToSelection(TWYVSelectionTarget& Selection);
  // Fills the object's ALTER text for a difference entry (dtCreate,
  // dtAlter with the target object, dtDrop); nothing here.
  virtual void BuildAlterSQL(int32_t /*DifferenceType*/, TWYVConfigObject* /*OtherObject*/,
                             char16_t /*StatementTerminator*/) {}
  virtual std::u16string GetCreateSQL(bool /*IncludeDependentObjects*/ = true, bool /*DependentObjectsOnly*/ = false,
                                      bool /*Restricted*/ = false) {
    return {};
  }
  virtual std::u16string GetPostCreateSQL() { return {}; }
  virtual std::u16string GetAlterSQL() { return {}; }
  virtual std::u16string GetPreDropSQL() { return {}; }
  virtual std::u16string GetDropSQL(bool /*IncludeDependentObjects*/ = true, bool /*DependentObjectsOnly*/ = false) {
    return {};
  }
  // Text without trailing blanks, then without trailing "\r\n" pairs.
  static std::u16string TrimSQLText(std::u16string_view Text);

  // --- Life cycle ---------------------------------------------------------
  // A root ID when the object has a root and no ID yet.
  virtual void AssignID();
  // ResetReferences.
  virtual void Reset() { ResetReferences(); }
  // Draws a new ID and hands it to the references first; the object keeps
  // the new ID even when that raises.
  virtual void ResetID();
  // Copies Position, ID, Name, Description, Hidden, ReadOnly; marks the
  // object modified and forgets its references.
  virtual void Assign(TWYVConfigObject* FromObject, bool CopyReferences);
  // IDs equal (when asked), names equal ignoring case, descriptions equal.
  virtual bool Compare(TWYVConfigObject* ObjectToCompare, bool CompareID);
  // Same class and names equal ignoring case (pairs difference entries).
  virtual bool Same(TWYVConfigObject* ObjectToCompare);
  // The record above (a root object: its whole tree).
  virtual void Save(TWYVMemoryStream& Stream, bool CRCOnly);
  // Reads the full record; InternalName becomes Name; references reset;
  // Loaded set.
  virtual void Load(TWYVMemoryStream& Stream);
  // ValidateName(Name); subclasses add their own checks.
  virtual void Validate();
  virtual void Compile() {}
  virtual void Decompile() {}
  // The Int32 at the stream's position; the position does not move.
  static int32_t PeekID(TWYVMemoryStream& Stream);
  // CRC-32 of the CRC-mode record (initial 0xFFFFFFFF, no final
  // inversion), in the root's character set (Unicode without a root).
  uint32_t GetCRC32();
  // Bytes held by the object and its texts; 1 object.
  virtual int64_t GetMemorySize();
  virtual int64_t GetMemoryCount() { return 1; }
  // The figures of a list that is made at its first use: one not yet made
  // (null) reports what an empty list does.
  static int64_t ListMemorySize(TWYVConfigObject* List) {
    return List != nullptr ? List->GetMemorySize() : int64_t(sizeof(TWYVConfigObject));
  }
  static int64_t ListMemoryCount(TWYVConfigObject* List) { return List != nullptr ? List->GetMemoryCount() : 1; }

 protected:
  // The name and kind this object gives its members as their parent (a list
  // answers for its own parent).
  virtual std::u16string NameAsParent() { return GetName(); }
  virtual std::u16string TypeNameAsParent() { return GetTypeName(); }
  // Raises Code with InParent when this object's parent kind and name are
  // both known (they follow Leading), else with Plain; Trailing ends both.
  [[noreturn]] void RaiseNamedError(int32_t Code, std::u16string_view Plain, std::u16string_view InParent,
                                    std::initializer_list<std::u16string_view> Leading,
                                    std::initializer_list<std::u16string_view> Trailing = {});

  // What most objects never set, made at the first set: every answer is
  // the empty text, no dependents, 0 or false while there is none.
  // Its texts are shared: the descriptions of built-in objects repeat in
  // every configuration of the process and keep one copy.
  struct TExtras {
    TWYVSharedText InternalName;
    TWYVSharedText Description;
    // A lockable object's Attributes.
    TWYVSharedText Attributes;
    std::vector<TWYVConfigObject*> Dependencies;
    int32_t NewPosition = 0;
    int32_t DependencyOrder = 0;
    bool ProcessingDependencies = false;
    bool DependenciesSet = false;
  };
  static const std::u16string EmptyText;
  static const std::vector<TWYVConfigObject*> NoDependencies;
  // The side record, made when first needed; it lives as long as the object.
  TExtras& Extras();
  // Stores the name; InternalName keeps its own text when it was the name.
  void StoreName(std::u16string&& Value);
  void StoreDescription(std::u16string_view Value);
  // Reads a string of the stream into a side-record text; an empty text
  // read while there is no side record makes none.
  void ReadExtraText(TWYVMemoryStream& Stream, TWYVSharedText TExtras::*Field);

  TWYVConfigObject* FConfig = nullptr;
  TWYVConfigObject* FParent = nullptr;
  // Written only through SetName, Assign and Load (StoreName), so that an
  // InternalName that is the name keeps its text when the name changes.
  std::u16string FName;
  std::unique_ptr<TExtras> FExtras;
  int32_t FPosition = -1;
  int32_t FID = 0;
  bool FLoaded = false;
  bool FRemoved = false;
  bool FHidden = false;
  bool FReadOnly = false;
  bool FSystemObject = false;
  bool FTemporary = false;
  bool FTemporaryForSession = false;
  // InternalName answers FName (set by Load) until either changes.
  bool FInternalNameIsName = false;
};

// The base of every object that can be locked in a lock file.
class TWYVLockableConfigObject : public TWYVConfigObject {
 public:
  using TWYVConfigObject::TWYVConfigObject;

  TWYVLockStates LockState() const noexcept { return FLockState; }
  int32_t TransactionLockCount() const noexcept { return FTransactionLockCount; }
  const std::u16string& Attributes() const noexcept {
    return FExtras != nullptr ? FExtras->Attributes.Text() : EmptyText;
  }
  // Stores a changed text and marks the object modified.
  void SetAttributes(std::u16string_view Value);
  bool UseAttributes() { return GetUseAttributes(); }

  // Whether Attributes is stored (after the base record, in bodies of
  // version 2.04 and later; never in CRC mode): false here.
  virtual bool GetUseAttributes() { return false; }

  // First byte and length of the object's range for a lock type: 0 here;
  // each lockable kind answers its own fixed range.
  virtual int32_t GetLockOffset(TWYVLockType LockType);
  virtual int32_t GetLockRange(TWYVLockType LockType);
  // How often a failed lock is retried: 256 for shared and exclusive,
  // 32,768 for read, write and transaction, 0 for none.
  virtual int32_t GetLockRetries(TWYVLockType LockType);
  // The base wait between retries: 3 ms, 0 for none.
  virtual int32_t GetLockWaitTime(TWYVLockType LockType);
  // Record or forget that the session holds a lock of this type.
  virtual void Lock(TWYVLockType LockType);
  virtual void Unlock(TWYVLockType LockType);
  // Error 300 / 301 naming the object, its parent (when it has one with a
  // type name and a name) and the access word.
  [[noreturn]] virtual void LockError(TWYVLockType LockType);
  [[noreturn]] virtual void UnlockError(TWYVLockType LockType);
  virtual void IncTransactionLockCount();
  // Never below 0.
  virtual void DecTransactionLockCount();

  // Also copy Attributes (from a lockable object) / require it equal
  // ignoring case / store it as described above.
  void Assign(TWYVConfigObject* FromObject, bool CopyReferences) override;
  bool Compare(TWYVConfigObject* ObjectToCompare, bool CompareID) override;
  void Save(TWYVMemoryStream& Stream, bool CRCOnly) override;
  void Load(TWYVMemoryStream& Stream) override;
  int64_t GetMemorySize() override;

 protected:
  // Stores Attributes without marking the object modified.
  void StoreAttributes(std::u16string_view Value);

  int32_t FTransactionLockCount = 0;
  // Last: a subclass's one-byte fields take the bytes after it.
  TWYVLockStates FLockState;
};

}  // namespace wyv
