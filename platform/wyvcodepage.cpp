#include "platform/wyvcodepage.h"

#include <unicode/ucnv.h>

#include <map>
#include <memory>

namespace wyv::platform {

namespace {

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

ConverterPtr OpenConverter(int32_t CodePage) {
  if (CodePage == 0) CodePage = DefaultAnsiCodePage;
  if (CodePage <= 0) return nullptr;
  std::string names[4];
  if (CodePage == 65001) {
    names[0] = "UTF-8";
  } else if (CodePage == 20127) {
    names[0] = "US-ASCII";
  } else if (CodePage >= 28591 && CodePage <= 28606) {
    names[0] = "ISO-8859-" + std::to_string(CodePage - 28590);
  } else {
    names[0] = "windows-" + std::to_string(CodePage);
    names[1] = "ibm-" + std::to_string(CodePage);
    names[2] = "cp" + std::to_string(CodePage);
  }
  for (const std::string& name : names) {
    if (name.empty()) continue;
    UErrorCode status = U_ZERO_ERROR;
    UConverter* c = ucnv_open(name.c_str(), &status);
    if (U_SUCCESS(status) && c != nullptr) {
      // Windows converts unmappable characters to "?" and uses best-fit
      // mappings where the code page has them.
      UErrorCode s2 = U_ZERO_ERROR;
      if (ucnv_getMinCharSize(c) == 1 && ucnv_getMaxCharSize(c) <= 4) ucnv_setSubstChars(c, "?", 1, &s2);
      ucnv_setFallback(c, true);
      return ConverterPtr(c);
    }
    if (c != nullptr) ucnv_close(c);
  }
  return nullptr;
}

// Converters are not thread-safe: each thread keeps its own, per code page.
UConverter* ConverterFor(int32_t CodePage) {
  thread_local std::map<int32_t, ConverterPtr> cache;
  auto it = cache.find(CodePage);
  if (it == cache.end()) it = cache.emplace(CodePage, OpenConverter(CodePage)).first;
  if (it->second) ucnv_reset(it->second.get());
  return it->second.get();
}

}  // namespace

bool IsCodePageSupported(int32_t CodePage) { return ConverterFor(CodePage) != nullptr; }

std::optional<std::u16string> MultiByteToUtf16(std::string_view Text, int32_t CodePage) {
  UConverter* c = ConverterFor(CodePage);
  if (c == nullptr) return std::nullopt;
  std::u16string out;
  if (Text.empty()) return out;
  out.resize(Text.size() * 2 + 4);
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = ucnv_toUChars(c, out.data(), int32_t(out.size()), Text.data(), int32_t(Text.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    out.resize(size_t(n));
    ucnv_reset(c);
    n = ucnv_toUChars(c, out.data(), int32_t(out.size()), Text.data(), int32_t(Text.size()), &status);
  }
  if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) return std::nullopt;
  out.resize(size_t(n));
  return out;
}

std::optional<std::string> Utf16ToMultiByte(std::u16string_view Text, int32_t CodePage) {
  UConverter* c = ConverterFor(CodePage);
  if (c == nullptr) return std::nullopt;
  std::string out;
  if (Text.empty()) return out;
  out.resize(Text.size() * size_t(ucnv_getMaxCharSize(c)) + 4);
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = ucnv_fromUChars(c, out.data(), int32_t(out.size()), Text.data(), int32_t(Text.size()), &status);
  if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) return std::nullopt;
  out.resize(size_t(n));
  return out;
}

}  // namespace wyv::platform
