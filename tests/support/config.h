// A configuration with the built-in authorizations that the root will make
// itself once it is complete (System, Administrators, Public), a fixed clock,
// and helpers that write stored bodies field by field.
// Shared by the catalog tests and, through basetables.h and catalogroot.h, the
// other folders (tests/support/: the helpers more than one test folder uses).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/config/wyvconfig.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/catalog/config/wyvrole.h"
#include "engine/catalog/config/wyvuser.h"

namespace wyv::cattest {

inline constexpr int64_t FixedTimestamp = 63'900'000'000'123;

struct BuiltinConfig {
  BuiltinConfig() {
    Config.OnGetTimestamp = [this] { return Now; };
    System = AddUser(u"System", u"sys", 1, true);
    Config.SetSystemUser(System);
    Admins = AddRole(u"Administrators", true);
    Config.SetAdminRole(Admins);
    Public = AddRole(u"Public", true);
    Config.SetPublicRole(Public);
  }

  TWYVUser* AddUser(std::u16string_view Name, std::u16string_view Password, int32_t Slot, bool System = false) {
    auto user = std::make_unique<TWYVUser>(&Config);
    user->SetName(Name);
    user->SetPassword(Password);
    user->SetLockSlot(Slot);
    user->SetSystemObject(System);
    return Config.Users()->Add(std::move(user));
  }
  TWYVRole* AddRole(std::u16string_view Name, bool System = false) {
    auto role = std::make_unique<TWYVRole>(&Config);
    role->SetName(Name);
    role->SetSystemObject(System);
    return Config.Roles()->Add(std::move(role));
  }

  int64_t Now = FixedTimestamp;
  TWYVConfig Config;
  TWYVUser* System = nullptr;
  TWYVRole* Admins = nullptr;
  TWYVRole* Public = nullptr;
};

// Little-endian fields of a stored body, written by hand.
class BodyWriter {
 public:
  BodyWriter& Int32(int32_t V) {
    for (int i = 0; i < 4; ++i) Bytes.push_back(uint8_t(uint32_t(V) >> (8 * i)));
    return *this;
  }
  BodyWriter& Int64(int64_t V) {
    for (int i = 0; i < 8; ++i) Bytes.push_back(uint8_t(uint64_t(V) >> (8 * i)));
    return *this;
  }
  BodyWriter& Bool(bool V) {
    Bytes.push_back(V ? 1 : 0);
    return *this;
  }
  // Int32 count, then UTF-16LE code units.
  BodyWriter& Text(std::u16string_view V) {
    Int32(int32_t(V.size()));
    for (char16_t c : V) {
      Bytes.push_back(uint8_t(c & 0xFF));
      Bytes.push_back(uint8_t(c >> 8));
    }
    return *this;
  }
  // The base record of a named object: ID, Name, Description, Hidden, ReadOnly.
  BodyWriter& Named(int32_t ID, std::u16string_view Name, std::u16string_view Description = u"") {
    return Int32(ID).Text(Name).Text(Description).Bool(false).Bool(false);
  }
  // The base record of an object without a stored name.
  BodyWriter& Unnamed(int32_t ID) { return Int32(ID).Bool(false).Bool(false); }

  std::vector<uint8_t> Bytes;
};

inline void LoadBody(TWYVConfigObject& Object, const BodyWriter& Body) {
  TWYVMemoryStream stream(csUnicode);
  stream.Write(Body.Bytes.data(), int32_t(Body.Bytes.size()));
  stream.Position(0);
  Object.Load(stream);
}

}  // namespace wyv::cattest
