// The catalog root of one database: every schema, table, view, procedure
// and function of the database hangs below it. The database manager makes
// one per open database (the database entry holds it as its catalog), the
// catalog manager keeps its body in the database's catalog file, and every
// object below answers its body version, modified flag and new IDs through
// it: the catalog keeps all three itself, and a change inside a database
// never touches the configuration.
//
// A fresh catalog has ID 1 and holds the system schema "Information" (ID 3)
// and the schema "Default" (ID 4); LastID is then 4 and the catalog is
// modified. Catalog body (wyvcatalogformat.h): Version, LastID, the schema
// list. Save always writes the newest format and makes it the catalog's
// Version first, so objects are never written in a format their body does
// not announce. A body that is refused for its version leaves the catalog,
// Version included, as it was.
//
// Lock ranges in the database's lock file:
//   ltRead, ltWrite    8,193 (0x2001)   4,096 bytes
//   ltTransaction      8,192 (0x2000)   1 byte
//   any other          0                0
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/catalog/wyvdatabasecatalog.h"
#include "engine/foundation/wyvconfigobject.h"
#include "engine/foundation/wyvcurrency.h"

namespace wyv {

class TWYVSchema;
class TWYVSchemas;
class TWYVView;

// Fired when a derived table has been turned into a temporary view / when
// such a view is no longer needed (the handler may free it and null the
// reference).
using TWYVAddTemporaryViewEvent = std::function<void(TWYVView* ViewToAdd)>;
using TWYVRemoveTemporaryViewEvent = std::function<void(TWYVView*& ViewToRemove)>;

class TWYVCatalog : public TWYVLockableConfigObject, public TWYVDatabaseCatalog {
 public:
  // The catalog has ID 1; the IDs it gives out start at 3.
  static constexpr int32_t RootID = 1;
  static constexpr int32_t FirstLastID = 2;
  // Lock ranges of the catalog.
  static constexpr int32_t TransactionLockOffset = 0x2000;
  static constexpr int32_t ReadWriteLockOffset = 0x2001;
  static constexpr int32_t ReadWriteLockRange = 4096;

  // OwnerConfig: the configuration (not owned; may be null). Makes the
  // schema list with the Information and Default schemas.
  explicit TWYVCatalog(TWYVConfigObject* OwnerConfig);
  // Decompiles every schema first, while all objects still exist.
  ~TWYVCatalog() override;

  int32_t LastID() const noexcept { return FLastID; }
  void SetLastID(int32_t Value) noexcept { FLastID = Value; }
  // LastID + 1, 2,147,483,647 wrapping to 1; becomes the new LastID and
  // marks the catalog modified.
  int32_t GetNextID() override;

  Currency Version() const noexcept { return FVersion; }
  // Stores a changed version and marks the catalog modified.
  void SetVersion(Currency Value);
  bool Modified() const noexcept { return FModified; }

  TWYVSchemas* Schemas() const noexcept { return FSchemas.get(); }
  TWYVSchema* InformationSchema() const noexcept { return FInformationSchema; }
  TWYVSchema* DefaultSchema() const noexcept { return FDefaultSchema; }
  // The parent (the database entry), null outside one.
  TWYVConfigObject* Database() const noexcept { return FParent; }

  // The smallest positive slot that no routine / no table or view of the
  // Default schema holds (tables and views share one numbering).
  int32_t GetNewRoutineLockSlot();
  int32_t GetNewVirtualTableLockSlot();

  TWYVAddTemporaryViewEvent OnAddTemporaryView;
  TWYVRemoveTemporaryViewEvent OnRemoveTemporaryView;
  // Fire the events when a handler is set.
  void DoAddTemporaryView(TWYVView* View);
  void DoRemoveTemporaryView(TWYVView*& View);

  // --- Look-ups into the Default schema -----------------------------------
  // The function at Position of the Default schema's functions; null when
  // there is none.
  virtual TWYVConfigObject* GetDefaultSchemaFunction(int32_t Position);
  // The Default schema's tables and views: they are asked to register and
  // rename their references to a column.
  virtual std::vector<TWYVConfigObject*> GetDefaultSchemaVirtualTables();

  // --- TWYVDatabaseCatalog --------------------------------------------------
  TWYVPrivilegedConfigObject* GetDefaultSchema() override;
  // The Default schema's tables, views, procedures and functions lists.
  std::vector<TWYVConfigObject*> GetAuthorizationReferrers() override;

  // --- TWYVConfigObject ---------------------------------------------------
  // The catalog's own version, not the configuration's.
  Currency GetConfigVersion() override { return FVersion; }
  bool GetModified() override { return FModified; }
  // Stores Value; the configuration is not touched.
  void SetModified(bool Value) override { FModified = Value; }
  // The inherited setter, then the Default schema's (the Information schema
  // keeps its flags).
  void SetTemporary(bool Value) override;
  void SetTemporaryForSession(bool Value) override;
  std::u16string GetTypeName() override { return u"catalog"; }
  // The catalog's body holds no ID, name or description of its own.
  bool GetNameRequired() override { return false; }
  int64_t GetMemorySize() override;
  int64_t GetMemoryCount() override;
  void Reset() override;
  // From another catalog also Version, LastID and the schemas.
  void Assign(TWYVConfigObject* FromObject, bool CopyReferences) override;
  // Also equal versions and equal schemas.
  bool Compare(TWYVConfigObject* ObjectToCompare, bool CompareID) override;
  // The body; Version becomes the newest first (not in CRC mode, which
  // writes the body as it stands). Clears Modified.
  void Save(TWYVMemoryStream& Stream, bool CRCOnly) override;
  // Reads a body (100 for a newer version, a truncated body or a count
  // beyond the bytes); merges the schemas by ID. Clears Modified.
  void Load(TWYVMemoryStream& Stream) override;
  void Validate() override;
  int32_t GetLockOffset(TWYVLockType LockType) override;
  int32_t GetLockRange(TWYVLockType LockType) override;

 private:
  // Makes the Information schema (first in the list) or the Default schema.
  TWYVSchema* AddBuiltInSchema(bool Information);
  // Points the two built-in references at the schemas the list holds: the
  // first system schema, and the stored schema named "Default" (else the
  // first stored one); a missing one is made again. False when no stored
  // schema was there.
  bool ResolveBuiltInSchemas();

  int32_t FLastID = FirstLastID;
  Currency FVersion = Currency::FromRaw(WYV_CONFIG_VERSION_RAW);
  bool FModified = false;
  std::unique_ptr<TWYVSchemas> FSchemas;
  TWYVSchema* FInformationSchema = nullptr;
  TWYVSchema* FDefaultSchema = nullptr;
};

}  // namespace wyv
