// TWYVCastContainedValue: the value container of a CAST to a type with a
// length. Its text and bytes are limited to the defined length, so a longer
// result is cut to it (the evaluator switches truncation errors off).
#pragma once

#include "engine/foundation/values/wyvcontainedvalue.h"

namespace wyv {

class TWYVCastContainedValue : public TWYVContainedValue {
 public:
  explicit TWYVCastContainedValue(int32_t CharacterSetToUse) : TWYVContainedValue(CharacterSetToUse, true) {}

  // Always true: the defined length limits text and bytes.
  bool GetDefaultUseDefinedLength() const override { return true; }
};

}  // namespace wyv
