/*
 * Compares two selections and collects the objects whose ALTER text turns the first into the
 * second. Build walks the target for creates and alters, then the source for drops, and each entry
 * carries its own text, written by BuildAlterSQL. Alter and drop entries are the source's own
 * objects, while create entries are copies kept in FNewObjects, so the list must let go of its
 * entries before the copies are freed.
 */
#include "engine/catalog/config/wyvobjectsdiff.h"

#include <array>

namespace wyv {

namespace {

constexpr std::array<TWYVInfoColumn, 5> DifferenceColumns{InfoVarChar(u"ParentName", 40),
                                                          InfoVarChar(u"ParentType", 30), InfoVarChar(u"Name", 40),
                                                          InfoVarChar(u"Type", 30), InfoClob(u"AlterSQL", true)};
constexpr std::array<std::u16string_view, 4> DifferenceIndexes{u"ParentName", u"ParentType", u"Name", u"Type"};
constexpr TWYVInfoTable DifferenceTable{u"ConfigDifference", DifferenceColumns, DifferenceIndexes};

TWYVConfigObject* FindSame(TWYVSelectedConfigObjects& Objects, TWYVConfigObject* Other) {
  for (int32_t i = 0; i < Objects.Count(); ++i) {
    TWYVConfigObject* member = Objects.Objects(i);
    if (member->Same(Other)) return member;
  }
  return nullptr;
}

}  // namespace

TWYVConfigObjectsDifference::TWYVConfigObjectsDifference(TWYVConfigObject* OwnerConfig)
    : TWYVSelectedConfigObjects(OwnerConfig) {}

TWYVConfigObjectsDifference::~TWYVConfigObjectsDifference() {
  FObjects.clear();
  FreeNewObjects();
}

const TWYVInfoTable* TWYVConfigObjectsDifference::GetInfoTable() { return &DifferenceTable; }

// Popping from the back fixes the order of destruction, which clearing a vector does not promise.
void TWYVConfigObjectsDifference::FreeNewObjects() {
  while (!FNewObjects.empty()) FNewObjects.pop_back();
}

void TWYVConfigObjectsDifference::Clear() {
  TWYVSelectedConfigObjects::Clear();
  FreeNewObjects();
}

void TWYVConfigObjectsDifference::Build(TWYVSelectedConfigObjects& SourceObjects,
                                        TWYVSelectedConfigObjects& TargetObjects, char16_t StatementTerminator) {
  Clear();
  SourceObjects.Build();
  TargetObjects.Build();
  for (int32_t i = 0; i < TargetObjects.Count(); ++i) {
    TWYVConfigObject* target = TargetObjects.Objects(i);
    if (target->Hidden()) continue;
    if (TWYVConfigObject* source = FindSame(SourceObjects, target)) {
      source->BuildAlterSQL(dtAlter, target, StatementTerminator);
      if (!source->GetAlterSQL().empty()) Add(source);
      continue;
    }
    std::unique_ptr<TWYVConfigObject> copy = TargetObjects.CreateCopy(target);
    if (copy == nullptr) continue;
    TWYVConfigObject* created = copy.get();
    // The copy gets its owner before it is filled, so it is not lost if Assign or BuildAlterSQL
    // raises.
    FNewObjects.push_back(std::move(copy));
    created->Assign(target, false);
    created->BuildAlterSQL(dtCreate, nullptr, StatementTerminator);
    Add(created);
  }
  // Drops run backwards: with source A, B, C and target B, the entries are C, then A.
  for (int32_t i = SourceObjects.Count() - 1; i >= 0; --i) {
    TWYVConfigObject* source = SourceObjects.Objects(i);
    if (source->Hidden() || FindSame(TargetObjects, source) != nullptr) continue;
    source->BuildAlterSQL(dtDrop, nullptr, StatementTerminator);
    Add(source);
  }
}

}  // namespace wyv
