// The catalog root of one database, as far as the objects below it need it
// today: the body version their stored records are gated on, the modified
// flag they set, and the ID counter they draw from. The catalog keeps all
// three itself (the configuration is never touched by a change inside a
// database). The schemas, the body, the lock ranges and the look-ups by
// name are still to come; until then two look-ups into the Default schema
// are virtual and answer nothing, so that a test can stand in for them.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/foundation/wyvconfigobject.h"
#include "engine/foundation/wyvcurrency.h"

namespace wyv {

class TWYVCatalog : public TWYVLockableConfigObject {
 public:
  // The catalog has ID 1; the IDs it gives out start at 3.
  static constexpr int32_t RootID = 1;
  static constexpr int32_t FirstLastID = 2;

  // OwnerConfig: the configuration (not owned; may be null).
  explicit TWYVCatalog(TWYVConfigObject* OwnerConfig);

  int32_t LastID() const noexcept { return FLastID; }
  void SetLastID(int32_t Value) noexcept { FLastID = Value; }
  // LastID + 1, 2,147,483,647 wrapping to 1; becomes the new LastID and
  // marks the catalog modified.
  int32_t GetNextID() override;

  Currency Version() const noexcept { return FVersion; }
  // Stores a changed version and marks the catalog modified.
  void SetVersion(Currency Value);
  bool Modified() const noexcept { return FModified; }

  // --- Look-ups into the Default schema (nothing until schemas exist) -----
  // The function at Position of the Default schema's functions; null when
  // there is none.
  virtual TWYVConfigObject* GetDefaultSchemaFunction(int32_t Position);
  // The Default schema's tables and views: they are asked to register and
  // rename their references to a column.
  virtual std::vector<TWYVConfigObject*> GetDefaultSchemaVirtualTables();

  // --- TWYVConfigObject ---------------------------------------------------
  // The catalog's own version, not the configuration's.
  Currency GetConfigVersion() override { return FVersion; }
  bool GetModified() override { return FModified; }
  // Stores Value; the configuration is not touched.
  void SetModified(bool Value) override { FModified = Value; }
  std::u16string GetTypeName() override { return u"catalog"; }
  // The catalog's body holds no ID, name or description of its own.
  bool GetNameRequired() override { return false; }

 private:
  int32_t FLastID = FirstLastID;
  Currency FVersion = Currency::FromRaw(WYV_CONFIG_VERSION_RAW);
  bool FModified = false;
};

}  // namespace wyv
