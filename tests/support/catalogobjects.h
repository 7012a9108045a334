// Test doubles of the metadata object model: an item with one field of its
// own and a list of the items it references, an owning list of items under a
// named owner, and a selection that collects a list's items and copies them
// for differences.
// Shared by the catalog tests and, through columns.h, the other folders
// (tests/support/: the helpers more than one test folder uses).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/config/wyvconfigobjects.h"
#include "engine/catalog/config/wyvselectedobjects.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "tests/support/errors.h"

namespace wyv::cattest {

// An object that owns lists (stands in for a database or table).
class TestOwner : public TWYVConfigObject {
 public:
  TestOwner(TWYVConfigObject* Config, std::u16string Name, std::u16string TypeName)
      : TWYVConfigObject(Config), FTypeText(std::move(TypeName)) {
    FName = std::move(Name);
  }
  std::u16string GetTypeName() override { return FTypeText; }

 private:
  std::u16string FTypeText;
};

// An item: the base record, then Int32 Value. It references the items in
// References (a selection whose parent is the item).
class TestItem : public TWYVConfigObject {
 public:
  explicit TestItem(TWYVConfigObject* Config) : TWYVConfigObject(Config), References(Config) {
    References.SetParent(this);
  }

  std::u16string GetTypeName() override { return u"item"; }
  void Save(TWYVMemoryStream& Stream, bool CRCOnly) override {
    TWYVConfigObject::Save(Stream, CRCOnly);
    Stream.WriteInteger(Value);
  }
  void Load(TWYVMemoryStream& Stream) override {
    TWYVConfigObject::Load(Stream);
    Value = Stream.ReadInteger();
  }
  void Assign(TWYVConfigObject* FromObject, bool CopyReferences) override {
    TWYVConfigObject::Assign(FromObject, CopyReferences);
    if (auto* from = dynamic_cast<TestItem*>(FromObject)) Value = from->Value;
  }
  bool Compare(TWYVConfigObject* ObjectToCompare, bool CompareID) override {
    auto* other = dynamic_cast<TestItem*>(ObjectToCompare);
    return other != nullptr && TWYVConfigObject::Compare(other, CompareID) && other->Value == Value;
  }
  // The list that may hold items referencing this one is its own list.
  void FindDependencies() override {
    if (FParent != nullptr) FParent->AddDependency(this);
  }
  void AddDependency(TWYVConfigObject* SourceObject) override { References.AddDependency(SourceObject); }
  void AlterIDReferences(int32_t NewID) override {
    ++AlterIDCalls;
    if (FailAlterIDReferences) RaiseError(9999, u"references refused %s", {IntegerToString(NewID)});
  }
  void BuildAlterSQL(int32_t DifferenceType, TWYVConfigObject* OtherObject, char16_t Terminator) override {
    FAlterSQL.clear();
    if (DifferenceType == dtCreate) FAlterSQL = u"CREATE ITEM " + FName + Terminator;
    if (DifferenceType == dtDrop) FAlterSQL = u"DROP ITEM " + FName + Terminator;
    if (DifferenceType == dtAlter) {
      auto* target = dynamic_cast<TestItem*>(OtherObject);
      if (target != nullptr && target->Value != Value) FAlterSQL = u"ALTER ITEM " + FName + Terminator;
    }
  }
  std::u16string GetAlterSQL() override { return FAlterSQL; }
  std::u16string GetCreateSQL(bool, bool, bool) override { return u"CREATE ITEM " + FName; }
  TWYVConfigObject* GetDependencyParentObject() override { return StandIn; }
  // Makes this item reference Other.
  void Reference(TWYVConfigObject* Other) { References.Add(Other); }

  int32_t Value = 0;
  bool FailAlterIDReferences = false;
  int32_t AlterIDCalls = 0;
  TWYVConfigObject* StandIn = nullptr;
  TWYVSelectedConfigObjects References;

 private:
  std::u16string FAlterSQL;
};

// An owning list of items with a settable maximum.
class TestItems : public TWYVConfigObjects {
 public:
  explicit TestItems(TWYVConfigObject* Config, int32_t MaxCount = DefaultMaxCount)
      : TWYVConfigObjects(Config, true), FMax(MaxCount) {}

  std::unique_ptr<TWYVConfigObject> CreateObject() override { return std::make_unique<TestItem>(FConfig); }
  std::u16string GetTypeName() override { return u"item"; }
  int32_t GetMaxCount() override { return FMax; }
  void ObjectsChanged() override { ++ChangeCount; }

  TestItem* Item(int32_t Index) const { return static_cast<TestItem*>(Objects(Index)); }
  // Adds a new item named Name (the list owns it).
  TestItem* AddItem(std::u16string_view Name, int32_t Value = 0) {
    auto item = std::make_unique<TestItem>(FConfig);
    item->SetName(Name);
    item->Value = Value;
    return Add(std::move(item));
  }
  // Adds a system item (never stored).
  TestItem* AddSystemItem(std::u16string_view Name) {
    auto item = std::make_unique<TestItem>(FConfig);
    item->SetName(Name);
    item->SetSystemObject(true);
    return Add(std::move(item));
  }

  int32_t ChangeCount = 0;

 private:
  int32_t FMax;
};

// A selection of every item of Source; copies are new TestItems.
class TestSelection : public TWYVSelectedConfigObjects {
 public:
  TestSelection(TWYVConfigObject* Config, TestItems* Source) : TWYVSelectedConfigObjects(Config), FSource(Source) {}

  void SelectObjects() override {
    if (FSource != nullptr) FSource->AddToSelection(*this);
  }
  std::unique_ptr<TWYVConfigObject> CreateCopy(TWYVConfigObject* /*SourceObject*/) override {
    return std::make_unique<TestItem>(FConfig);
  }

 private:
  TestItems* FSource;
};

// Names of a list's members in order.
inline std::vector<std::u16string> NamesOf(const TWYVConfigObjects& List) {
  std::vector<std::u16string> names;
  for (int32_t i = 0; i < List.Count(); ++i) names.push_back(List.Objects(i)->GetName());
  return names;
}

}  // namespace wyv::cattest
