/*
 * Collects metadata objects and orders them so that each comes after those it references one way,
 * as far as cycles allow. Build fills the list, sorts it by ID, numbers the members and sorts by
 * that number; the ID sort comes first because it settles the order of members that do not wait
 * for each other. The reference methods find members by ID, not by address.
 */
#include "engine/catalog/config/wyvselectedobjects.h"

#include <array>

namespace wyv {

namespace {

constexpr std::array<TWYVInfoColumn, 8> ConfigObjectsColumns{
    InfoVarChar(u"ParentName", 40), InfoVarChar(u"ParentType", 30), InfoVarChar(u"Name", 40),
    InfoVarChar(u"Type", 30),       InfoClob(u"CreateSQL", true),   InfoClob(u"PostCreateSQL", true),
    InfoClob(u"PreDropSQL", true),  InfoClob(u"DropSQL", true)};
constexpr std::array<std::u16string_view, 4> ConfigObjectsIndexes{u"ParentName", u"ParentType", u"Name", u"Type"};
constexpr TWYVInfoTable ConfigObjectsTable{u"ConfigObjects", ConfigObjectsColumns, ConfigObjectsIndexes};

}  // namespace

TWYVSelectedConfigObjects::TWYVSelectedConfigObjects(TWYVConfigObject* OwnerConfig)
    : TWYVConfigObjects(OwnerConfig, false) {}

const TWYVInfoTable* TWYVSelectedConfigObjects::GetInfoTable() { return &ConfigObjectsTable; }

void TWYVSelectedConfigObjects::SortByID() {
  Sort([](TWYVConfigObject* A, TWYVConfigObject* B) { return A->ID() < B->ID() ? -1 : A->ID() > B->ID() ? 1 : 0; });
}

void TWYVSelectedConfigObjects::SortByDependencyOrder() {
  Sort([](TWYVConfigObject* A, TWYVConfigObject* B) {
    return A->DependencyOrder() < B->DependencyOrder() ? -1 : A->DependencyOrder() > B->DependencyOrder() ? 1 : 0;
  });
}

void TWYVSelectedConfigObjects::RemoveDuplicates() {
  // Going from the end keeps the indexes still to visit valid after an erase. The first of a run
  // stays: IDs 3, 5, 5 lose the entry at index 2.
  for (int32_t i = Count() - 1; i > 0; --i)
    if (FObjects[size_t(i)]->ID() == FObjects[size_t(i - 1)]->ID()) FObjects.erase(FObjects.begin() + i);
}

void TWYVSelectedConfigObjects::SetDependencyOrder() {
  // 0 means not yet placed, so old numbers are cleared and numbering starts at 1. If the first of
  // two members references the second one way, pass one gives the second 1 and pass two gives the
  // first 2.
  for (TWYVConfigObject* member : FObjects) member->SetDependencyOrder(0);
  int32_t placed = 0;
  while (placed < Count()) {
    bool numbered = false;
    for (TWYVConfigObject* j : FObjects) {
      if (j->DependencyOrder() != 0) continue;
      // J waits while it references an unplaced member one way; members
      // that reference each other do not wait for one another.
      bool waits = false;
      for (TWYVConfigObject* i : FObjects) {
        if (i == j || i->DependencyOrder() != 0) continue;
        if (i->DependencyExists(j, true) && !j->DependencyExists(i, true)) {
          waits = true;
          break;
        }
      }
      if (waits) continue;
      j->SetDependencyOrder(++placed);
      numbered = true;
    }
    if (!numbered) {
      // A cycle: what is left is placed in list order.
      for (TWYVConfigObject* member : FObjects)
        if (member->DependencyOrder() == 0) member->SetDependencyOrder(++placed);
    }
  }
}

void TWYVSelectedConfigObjects::Build() {
  if (FBuilt) return;
  Clear();
  SelectObjects();
  SortByID();
  SetDependencyOrder();
  SortByDependencyOrder();
  // Set last, so a selection that failed part way is collected anew by the next call.
  FBuilt = true;
}

void TWYVSelectedConfigObjects::Clear() {
  TWYVConfigObjects::Clear();
  FBuilt = false;
}

void TWYVSelectedConfigObjects::AddDependency(TWYVConfigObject* SourceObject) {
  if (FParent == nullptr) return;
  for (TWYVConfigObject* member : FObjects) {
    if (member->ID() == SourceObject->ID()) {
      SourceObject->RegisterDependent(FParent);
      return;
    }
  }
}

void TWYVSelectedConfigObjects::AlterReferenceID(TWYVConfigObject* SourceObject, int32_t NewID) {
  for (TWYVConfigObject* member : FObjects) {
    if (member->ID() == SourceObject->ID()) {
      member->SetID(NewID);
      SortByID();
      // The sort has moved the members, so the loop must not go on.
      return;
    }
  }
}

}  // namespace wyv
