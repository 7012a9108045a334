// AnsiTextPrefix: text cut to a byte budget in an 8-bit code page.
#include "engine/local/storage/rows/wyvansitext.h"

#include "engine/foundation/text/wyvcodepageconv.h"

namespace wyv {

std::string AnsiTextPrefix(std::u16string_view Text, int32_t CodePage, int32_t MaxBytes) {
  std::string whole = UnicodeToAnsi(Text, CodePage);
  if (int32_t(whole.size()) <= MaxBytes) return whole;
  // Conversion lengths grow with the prefix: bisect over code-unit counts
  // with prefix(lo) fitting and prefix(hi) not, never cutting a surrogate
  // pair in two.
  const auto splitsPair = [&](size_t N) {
    return N > 0 && N < Text.size() && Text[N - 1] >= 0xD800 && Text[N - 1] <= 0xDBFF && Text[N] >= 0xDC00 &&
           Text[N] <= 0xDFFF;
  };
  size_t lo = 0, hi = Text.size();
  std::string best;
  while (hi - lo > 1) {
    size_t mid = lo + (hi - lo) / 2;
    if (splitsPair(mid)) {
      if (mid - 1 > lo) {
        --mid;
      } else if (mid + 1 < hi) {
        ++mid;
      } else {
        break;
      }
    }
    std::string part = UnicodeToAnsi(Text.substr(0, mid), CodePage);
    if (int32_t(part.size()) <= MaxBytes) {
      lo = mid;
      best = std::move(part);
    } else {
      hi = mid;
    }
  }
  return best;
}

}  // namespace wyv
