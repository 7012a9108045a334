/*
 * Keeps the ownership tree of components and the links by which one learns that another is being
 * destroyed. An owner lists its children in FComponents and deletes those that remain. Each watch
 * is stored twice, in FFreeNotifies of the watched and FWatching of the watcher, and both entries
 * are added and removed together.
 */
#include "engine/components/framework/wyvfwcomponent.h"

#include <algorithm>

namespace wyv {

namespace {
void EraseOne(std::vector<TComponent*>& List, TComponent* Item) {
  auto it = std::find(List.begin(), List.end(), Item);
  if (it != List.end()) List.erase(it);
}
}  // namespace

TComponent::TComponent(TComponent* AOwner) : FOwner(AOwner) {
  // An owner deletes its remaining children, so a component that its owner may outlive must come
  // from new.
  if (FOwner != nullptr) {
    FOwner->FComponents.push_back(this);
    // Components made on a designer's owner are being designed as well.
    if (FOwner->Designing()) FComponentState |= csDesigning;
  }
}

TComponent::~TComponent() {
  Destroying();
  if (FOwner != nullptr) FOwner->RemoveComponent(this);
}

void TComponent::SetName(std::u16string_view NewName) { FName = NewName; }

void TComponent::SetDesigning(bool Value) {
  if (Value) {
    FComponentState |= csDesigning;
  } else {
    FComponentState &= ~uint32_t(csDesigning);
  }
}

void TComponent::BeginLoading() { FComponentState |= csLoading; }

void TComponent::EndLoading() {
  // Cleared first so that an override of Loaded no longer sees csLoading.
  FComponentState &= ~uint32_t(csLoading);
  Loaded();
}

void TComponent::FreeNotification(TComponent* AComponent) {
  if (AComponent == nullptr || AComponent == this) return;
  // A repeated request adds nothing, so one EraseOne per list ends the watch.
  if (std::find(AComponent->FFreeNotifies.begin(), AComponent->FFreeNotifies.end(), this) ==
      AComponent->FFreeNotifies.end()) {
    AComponent->FFreeNotifies.push_back(this);
    FWatching.push_back(AComponent);
  }
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
  if (AComponent == nullptr) return;
  EraseOne(AComponent->FFreeNotifies, this);
  EraseOne(FWatching, AComponent);
}

void TComponent::Destroying() {
  if (FDestroyed) return;
  // Set before any callback, so that a nested call returns at once.
  FDestroyed = true;
  FComponentState |= csDestroying;
  // Stop watching others, then tell those watching this one.
  for (TComponent* watched : FWatching) EraseOne(watched->FFreeNotifies, this);
  FWatching.clear();
  while (!FFreeNotifies.empty()) {
    TComponent* watcher = FFreeNotifies.back();
    // Both entries go before the call, so a watcher may drop its watch or even delete itself in
    // Notification.
    FFreeNotifies.pop_back();
    EraseOne(watcher->FWatching, this);
    watcher->Notification(this, opRemove);
  }
  // Free the owned components, last first.
  while (!FComponents.empty()) {
    // Children A, B, C are deleted as C, B, A; the last element is read afresh because each
    // deletion shortens the list.
    TComponent* child = FComponents.back();
    delete child;  // its destructor takes it out of FComponents
  }
}

void TComponent::RemoveComponent(TComponent* AComponent) { EraseOne(FComponents, AComponent); }

}  // namespace wyv
