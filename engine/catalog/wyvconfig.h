// The configuration root: the object that every configuration object names
// as its root. It answers the character set, body version, modified flag and
// next ID for its whole tree, and tells its owner which objects a reload
// removed. It grows with the catalog: users, roles, databases and the rest
// hang below it as their lists arrive.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/foundation/wyvconfigobject.h"
#include "engine/foundation/wyvcurrency.h"

namespace wyv {

// Called with an object that a reload no longer holds, before it is freed.
using TWYVConfigObjectEvent = std::function<void(TWYVConfigObject* AnObject)>;

class TWYVConfig : public TWYVLockableConfigObject {
 public:
  // The root has ID 1; the IDs it gives out start at 3.
  static constexpr int32_t RootID = 1;
  static constexpr int32_t FirstLastID = 2;

  TWYVConfig();

  TWYVConfig* AsConfig() override { return this; }

  int32_t LastID() const noexcept { return FLastID; }
  void SetLastID(int32_t Value) noexcept { FLastID = Value; }
  // LastID + 1, 2,147,483,647 wrapping to 1; becomes the new LastID.
  int32_t GetNextID() override;

  Currency Version() const noexcept { return FVersion; }
  void SetVersion(Currency Value) noexcept { FVersion = Value; }
  int32_t CharacterSet() const noexcept { return FCharacterSet; }
  void SetCharacterSet(int32_t Value) noexcept { FCharacterSet = Value; }
  bool Modified() const noexcept { return FModified; }

  int32_t GetConfigCharacterSet() override { return FCharacterSet; }
  Currency GetConfigVersion() override { return FVersion; }
  bool GetModified() override { return FModified; }
  void SetModified(bool Value) override { FModified = Value; }
  std::u16string GetTypeName() override { return u"configuration"; }

  // Reports an object that a reload removed (OnObjectRemoved, when set).
  void ObjectRemoved(TWYVConfigObject* AnObject);

  TWYVConfigObjectEvent OnObjectRemoved;

 private:
  int32_t FLastID = FirstLastID;
  Currency FVersion = Currency::FromRaw(WYV_CONFIG_VERSION_RAW);
  int32_t FCharacterSet = 1;
  bool FModified = false;
};

}  // namespace wyv
