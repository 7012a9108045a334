// The difference between two selections: the entries of an ALTER script
// that turns the source objects into the target objects. Target objects
// missing from the source become create entries (built on copies that the
// difference owns), objects in both become alter entries when their ALTER
// text is not empty, and source objects missing from the target become drop
// entries, the last source object first. Objects are paired by Same (same
// class, names equal ignoring case); hidden objects get no entry.
#pragma once

#include <memory>
#include <vector>

#include "engine/catalog/config/wyvselectedobjects.h"

namespace wyv {

class TWYVConfigObjectsDifference : public TWYVSelectedConfigObjects {
 public:
  explicit TWYVConfigObjectsDifference(TWYVConfigObject* OwnerConfig);
  // Frees the copies, the last first.
  ~TWYVConfigObjectsDifference() override;

  // Clears the difference, builds both selections and collects the entries;
  // StatementTerminator ends every statement the objects write.
  virtual void Build(TWYVSelectedConfigObjects& SourceObjects, TWYVSelectedConfigObjects& TargetObjects,
                     char16_t StatementTerminator);
  using TWYVSelectedConfigObjects::Build;

  // Also frees the copies made for create entries (the last first).
  void Clear() override;
  const TWYVInfoTable* GetInfoTable() override;
  int32_t NewObjectCount() const noexcept { return int32_t(FNewObjects.size()); }

 private:
  void FreeNewObjects();

  std::vector<std::unique_ptr<TWYVConfigObject>> FNewObjects;
};

}  // namespace wyv
