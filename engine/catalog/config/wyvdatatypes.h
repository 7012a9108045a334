// The two descriptive lists of the configuration that are never stored: the
// data types SQL offers and the collations the machine offers. The local
// session manager fills both when it opens the configuration; their
// information tables are "DataTypes" and "Collations". Neither kind draws an
// ID from the configuration: a collation's ID is its collation number, set by
// whoever fills the list.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/catalog/config/wyvconfigobjects.h"

namespace wyv {

class TWYVDataType : public TWYVConfigObject {
 public:
  using TWYVConfigObject::TWYVConfigObject;

  int32_t DataType() const noexcept { return FDataType; }
  void SetDataType(int32_t Value) noexcept { FDataType = Value; }
  int32_t SubType() const noexcept { return FSubType; }
  void SetSubType(int32_t Value) noexcept { FSubType = Value; }
  // Bytes of one value in the configuration's character set; 0 for types
  // whose size depends on a length, and for tcNone.
  int32_t BinarySize();

  std::u16string GetTypeName() override { return u"data type"; }
  void AssignID() override {}

 private:
  int32_t FDataType = 0;
  int32_t FSubType = 0;
};

class TWYVDataTypes : public TWYVConfigObjects {
 public:
  explicit TWYVDataTypes(TWYVConfigObject* OwnerConfig) : TWYVConfigObjects(OwnerConfig, true) {}

  TWYVDataType* GetDataType(int32_t Index) const { return static_cast<TWYVDataType*>(Objects(Index)); }
  std::unique_ptr<TWYVConfigObject> CreateObject() override { return std::make_unique<TWYVDataType>(FConfig); }
  std::u16string GetTypeName() override { return u"data type"; }
  const TWYVInfoTable* GetInfoTable() override;
};

class TWYVCollation : public TWYVConfigObject {
 public:
  using TWYVConfigObject::TWYVConfigObject;

  std::u16string GetTypeName() override { return u"collation"; }
  void AssignID() override {}
};

class TWYVCollations : public TWYVConfigObjects {
 public:
  explicit TWYVCollations(TWYVConfigObject* OwnerConfig) : TWYVConfigObjects(OwnerConfig, true) {}

  TWYVCollation* GetCollation(int32_t Index) const { return static_cast<TWYVCollation*>(Objects(Index)); }
  std::unique_ptr<TWYVConfigObject> CreateObject() override { return std::make_unique<TWYVCollation>(FConfig); }
  std::u16string GetTypeName() override { return u"collation"; }
  // Collations are added without the duplicate-name test.
  void CheckDuplicate(TWYVConfigObject* /*NewObject*/) override {}
  const TWYVInfoTable* GetInfoTable() override;
};

}  // namespace wyv
