#include "platform/wyvcodepage.h"

#include <unicode/ucnv.h>

#include <map>
#include <memory>
#include <span>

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

// Single bytes that ICU's tables convert otherwise than Windows does, per
// code page, with the code unit Windows gives; they convert both ways.
// ICU's windows-932 is IBM's 943 table, which swaps 0x1A, 0x1C and 0x7F
// (U+001C, U+007F, U+001A) and leaves 0x80, 0xA0 and 0xFD..0xFF unmapped;
// its 1253, 1255 and 1257 tables leave a few holes where Windows answers
// private-use code points (0x05BA for 1255's 0xCA). None of these bytes
// can be the trail byte of a pair, except 932's 0x80 and 0xA0 (handled by
// keeping pairs whole).
struct ByteCorrection {
  uint8_t Byte;
  char16_t Unit;
};

constexpr ByteCorrection kCorrections932[] = {{0x1A, 0x001A}, {0x1C, 0x001C}, {0x7F, 0x007F}, {0x80, 0x0080},
                                              {0xA0, 0xF8F0}, {0xFD, 0xF8F1}, {0xFE, 0xF8F2}, {0xFF, 0xF8F3}};
constexpr ByteCorrection kCorrections1253[] = {{0xAA, 0xF8F9}, {0xD2, 0xF8FA}, {0xFF, 0xF8FB}};
constexpr ByteCorrection kCorrections1255[] = {{0xCA, 0x05BA}, {0xD9, 0xF88D}, {0xDA, 0xF88E}, {0xDB, 0xF88F},
                                               {0xDC, 0xF890}, {0xDD, 0xF891}, {0xDE, 0xF892}, {0xDF, 0xF893},
                                               {0xFB, 0xF894}, {0xFC, 0xF895}, {0xFF, 0xF896}};
constexpr ByteCorrection kCorrections1257[] = {{0xA1, 0xF8FC}, {0xA5, 0xF8FD}};

struct CodePageCorrections {
  std::span<const ByteCorrection> Bytes;
  bool (*IsLead)(uint8_t Byte);  // null for single-byte pages
};

bool IsLead932(uint8_t B) { return (B >= 0x81 && B <= 0x9F) || (B >= 0xE0 && B <= 0xFC); }

CodePageCorrections CorrectionsFor(int32_t CodePage) {
  switch (CodePage) {
    case 932: return {kCorrections932, &IsLead932};
    case 1253: return {kCorrections1253, nullptr};
    case 1255: return {kCorrections1255, nullptr};
    case 1257: return {kCorrections1257, nullptr};
    default: return {{}, nullptr};
  }
}

const ByteCorrection* FindByte(std::span<const ByteCorrection> Table, uint8_t Byte) {
  for (const ByteCorrection& c : Table)
    if (c.Byte == Byte) return &c;
  return nullptr;
}

const ByteCorrection* FindUnit(std::span<const ByteCorrection> Table, char16_t Unit) {
  for (const ByteCorrection& c : Table)
    if (c.Unit == Unit) return &c;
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

// ICU's conversion of whole characters, appended to Out.
bool IcuToUtf16(UConverter* c, std::string_view Text, std::u16string& Out) {
  if (Text.empty()) return true;
  ucnv_reset(c);
  const size_t at = Out.size();
  Out.resize(at + Text.size() * 2 + 4);
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = ucnv_toUChars(c, Out.data() + at, int32_t(Out.size() - at), Text.data(), int32_t(Text.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    Out.resize(at + size_t(n));
    ucnv_reset(c);
    n = ucnv_toUChars(c, Out.data() + at, n, Text.data(), int32_t(Text.size()), &status);
  }
  if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) return false;
  Out.resize(at + size_t(n));
  return true;
}

bool IcuFromUtf16(UConverter* c, std::u16string_view Text, std::string& Out) {
  if (Text.empty()) return true;
  ucnv_reset(c);
  const size_t at = Out.size();
  Out.resize(at + Text.size() * size_t(ucnv_getMaxCharSize(c)) + 4);
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = ucnv_fromUChars(c, Out.data() + at, int32_t(Out.size() - at), Text.data(), int32_t(Text.size()), &status);
  if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) return false;
  Out.resize(at + size_t(n));
  return true;
}

}  // namespace

bool IsCodePageSupported(int32_t CodePage) { return ConverterFor(CodePage) != nullptr; }

std::optional<std::u16string> MultiByteToUtf16(std::string_view Text, int32_t CodePage) {
  UConverter* c = ConverterFor(CodePage);
  if (c == nullptr) return std::nullopt;
  std::u16string out;
  if (Text.empty()) return out;
  const CodePageCorrections fix = CorrectionsFor(CodePage == 0 ? DefaultAnsiCodePage : CodePage);
  if (!fix.Bytes.empty()) {
    // Runs between corrected single bytes go to ICU whole; a pair is never
    // split, so a corrected byte that can be a trail byte stays ICU's there.
    out.reserve(Text.size());
    size_t start = 0, i = 0;
    while (i < Text.size()) {
      const auto b = uint8_t(Text[i]);
      if (fix.IsLead != nullptr && fix.IsLead(b)) {
        i += i + 1 < Text.size() ? 2 : 1;
        continue;
      }
      if (const ByteCorrection* hit = FindByte(fix.Bytes, b)) {
        if (!IcuToUtf16(c, Text.substr(start, i - start), out)) return std::nullopt;
        out.push_back(hit->Unit);
        start = ++i;
        continue;
      }
      ++i;
    }
    if (!IcuToUtf16(c, Text.substr(start), out)) return std::nullopt;
    return out;
  }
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
  const CodePageCorrections fix = CorrectionsFor(CodePage == 0 ? DefaultAnsiCodePage : CodePage);
  if (!fix.Bytes.empty()) {
    size_t start = 0;
    for (size_t i = 0; i < Text.size(); ++i) {
      const ByteCorrection* hit = FindUnit(fix.Bytes, Text[i]);
      if (hit == nullptr) continue;
      if (!IcuFromUtf16(c, Text.substr(start, i - start), out)) return std::nullopt;
      out.push_back(char(hit->Byte));
      start = i + 1;
    }
    if (!IcuFromUtf16(c, Text.substr(start), out)) return std::nullopt;
    return out;
  }
  out.resize(Text.size() * size_t(ucnv_getMaxCharSize(c)) + 4);
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = ucnv_fromUChars(c, out.data(), int32_t(out.size()), Text.data(), int32_t(Text.size()), &status);
  if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) return std::nullopt;
  out.resize(size_t(n));
  return out;
}

}  // namespace wyv::platform
