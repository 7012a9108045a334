// The decimal separator of the process's current number format settings.
#pragma once

namespace wyv::platform {

// The locale's decimal separator (RADIXCHAR of the current locale), as one
// UTF-16 code unit; "." when the locale gives none or one outside the BMP.
char16_t CurrentDecimalSeparator() noexcept;

}  // namespace wyv::platform
