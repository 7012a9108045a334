// The framework's component base: a name, an owner that frees the components
// it owns, the loading and destroying states, and removal notifications.
//
// A component with an owner is freed by that owner, so give an owner only to
// components made with new. A derived class whose destructor needs its own
// members while owned components or watchers react calls Destroying() first
// thing in its destructor.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wyv {

enum TComponentState : uint32_t {
  csLoading = 1u << 0,
  csDesigning = 1u << 1,
  csDestroying = 1u << 2,
};

enum TOperation : int32_t { opInsert = 0, opRemove = 1 };

class TComponent {
 public:
  explicit TComponent(TComponent* AOwner);
  virtual ~TComponent();
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const noexcept { return FOwner; }
  const std::u16string& Name() const noexcept { return FName; }
  virtual void SetName(std::u16string_view NewName);

  uint32_t ComponentState() const noexcept { return FComponentState; }
  bool Loading() const noexcept { return (FComponentState & csLoading) != 0; }
  bool Designing() const noexcept { return (FComponentState & csDesigning) != 0; }
  bool IsDestroying() const noexcept { return (FComponentState & csDestroying) != 0; }
  void SetDesigning(bool Value);

  // The components this one owns, in creation order.
  int32_t ComponentCount() const noexcept { return int32_t(FComponents.size()); }
  TComponent* Components(int32_t Index) const { return FComponents.at(size_t(Index)); }

  // Loading: BeginLoading marks the component as being loaded (its setters
  // only store); EndLoading clears the mark and calls Loaded.
  void BeginLoading();
  void EndLoading();

  // Asks to be told (Notification with opRemove) when AComponent goes.
  void FreeNotification(TComponent* AComponent);
  void RemoveFreeNotification(TComponent* AComponent);

 protected:
  // Called when loading ends.
  virtual void Loaded() {}
  // A watched component is being destroyed (opRemove).
  virtual void Notification(TComponent* AComponent, TOperation Operation) {
    (void)AComponent;
    (void)Operation;
  }
  // Marks the component as being destroyed, tells its watchers and frees the
  // components it owns. Safe to call more than once.
  void Destroying();
  // Only the mark (IsDestroying), for a destructor that still has work to do
  // with its owned components before Destroying.
  void SetDestroyingState() noexcept { FComponentState |= csDestroying; }

 private:
  void RemoveComponent(TComponent* AComponent);

  TComponent* FOwner;
  std::u16string FName;
  uint32_t FComponentState = 0;
  std::vector<TComponent*> FComponents;
  // Components that watch this one, and those this one watches.
  std::vector<TComponent*> FFreeNotifies;
  std::vector<TComponent*> FWatching;
  bool FDestroyed = false;
};

}  // namespace wyv
