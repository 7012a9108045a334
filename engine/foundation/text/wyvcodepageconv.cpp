/*
 * Cuts text at its first NUL, lets the platform convert it through the code page, and turns a
 * missing result into an exception.
 */
#include "engine/foundation/text/wyvcodepageconv.h"

#include "engine/foundation/wyverror.h"
#include "engine/foundation/text/wyvformat.h"
#include "platform/wyvcodepage.h"

namespace wyv {

namespace {
[[noreturn]] void RaiseUnsupported(int32_t CodePage) {
  throw EWYVGeneralException(FormatPlaceholders(u"The code page %s is not supported", {IntegerToString(CodePage)}));
}
}  // namespace

std::u16string AnsiToUnicode(std::string_view Text8, int32_t CodePage) {
  // Without a NUL, find returns npos and substr keeps the whole text.
  Text8 = Text8.substr(0, Text8.find('\0'));
  auto r = platform::MultiByteToUtf16(Text8, CodePage);
  if (!r) RaiseUnsupported(CodePage);
  return std::move(*r);
}

std::string UnicodeToAnsi(std::u16string_view Text, int32_t CodePage) {
  Text = Text.substr(0, Text.find(u'\0'));
  auto r = platform::Utf16ToMultiByte(Text, CodePage);
  if (!r) RaiseUnsupported(CodePage);
  return std::move(*r);
}

}  // namespace wyv
