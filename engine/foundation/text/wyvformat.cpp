/*
 * Fills message templates with text arguments and writes integers in decimal, with one scanning
 * loop behind both formatter overloads and one digit loop behind both integer functions.
 */
#include "engine/foundation/text/wyvformat.h"

#include <vector>

namespace wyv {

namespace {

template <typename ArgAt>
std::u16string FormatImpl(std::u16string_view Template, size_t Count, ArgAt argAt) {
  std::u16string result;
  result.reserve(Template.size() + 16 * Count);
  size_t arg = 0;
  for (size_t i = 0; i < Template.size(); ++i) {
    char16_t c = Template[i];
    // A placeholder is replaced only while arguments last: "%s-%s" with the one argument "a" gives
    // "a-%s". There is no escape: in "%%s" the first "%" is copied and "%s" is replaced.
    if (c == u'%' && i + 1 < Template.size() && (Template[i + 1] == u's' || Template[i + 1] == u'S') &&
        arg < Count) {
      result.append(argAt(arg++));
      ++i;
    } else {
      result.push_back(c);
    }
  }
  return result;
}

template <typename T>
std::u16string SignedToString(T Value) {
  // Work on the unsigned magnitude so that the minimum value needs no special case.
  using U = std::make_unsigned_t<T>;
  // Unsigned subtraction wraps, so -2147483648 gives the magnitude 2147483648.
  U mag = Value < 0 ? U(0) - U(Value) : U(Value);
  // Filled from the end; the 64-bit minimum needs 20 units.
  char16_t buf[24];
  size_t pos = sizeof(buf) / sizeof(buf[0]);
  // The body runs once even for zero, which gives "0".
  do {
    buf[--pos] = char16_t(u'0' + mag % 10);
    mag /= 10;
  } while (mag != 0);
  if (Value < 0) buf[--pos] = u'-';
  return std::u16string(buf + pos, buf + sizeof(buf) / sizeof(buf[0]));
}

}  // namespace

std::u16string FormatPlaceholders(std::u16string_view Template, std::span<const std::u16string> Args) {
  return FormatImpl(Template, Args.size(), [&](size_t i) { return std::u16string_view(Args[i]); });
}

std::u16string FormatPlaceholders(std::u16string_view Template,
                                  std::initializer_list<std::u16string_view> Args) {
  const std::u16string_view* a = Args.begin();
  return FormatImpl(Template, Args.size(), [&](size_t i) { return a[i]; });
}

std::u16string IntegerToString(int32_t Value) { return SignedToString(Value); }
std::u16string LargeIntToString(int64_t Value) { return SignedToString(Value); }

}  // namespace wyv
