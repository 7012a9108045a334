#include "platform/wyvcollator.h"

#include "platform/wyvlocales.h"
#include "platform/wyvmutex.h"

#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>

namespace wyv::platform {

// How the options become an ICU configuration. ICU keeps case, width and the
// hiragana/katakana distinction together on its tertiary level (and some
// tailorings, Japanese among them, treat width as identical below that), so:
// - kana and width both ignored: primary (accents ignored) or secondary
//   strength, with ICU's case level on while case counts. Exact.
// - accents ignored but width or kana counting: primary strength with the
//   case level as above; texts equal there are told apart by the sequence of
//   their width forms and kana scripts (LocaleCollator::Marks).
// - accents counting: identical strength after folding away what the options
//   ignore (letter case, width forms, katakana), so that everything else
//   counts and equal means canonically equivalent.
// Accents are never stripped from the text: what is an accent and what is a
// letter of its own (Swedish o-umlaut, the phone-book u-umlaut as "ue") is the
// locale's decision, taken by ICU's secondary level.
// Punctuation and symbols always count (no "shifted" handling): they sort as
// characters, like the system's string sort. Canonically equivalent texts
// compare equal (normalisation on).
namespace {
bool IsTurkicLocale(const LocaleEntry& Entry) {
  const std::string lang = IcuLanguageOf(Entry.IcuLocale);
  return lang == "tr" || lang == "az";
}
}  // namespace

class LocaleCollator {
 public:
  LocaleCollator(UCollator* Coll, uint32_t Fold, uint32_t Marks, const LocaleEntry& Entry)
      : FColl(Coll), FFold(Fold), FMarks(Marks), FLocale(Entry.IcuLocale), FTurkic(IsTurkicLocale(Entry)) {}
  ~LocaleCollator() { ucol_close(FColl); }
  LocaleCollator(const LocaleCollator&) = delete;
  LocaleCollator& operator=(const LocaleCollator&) = delete;

  const UCollator* Coll() const { return FColl; }
  // Options folded out of the text before comparing.
  uint32_t Fold() const { return FFold; }
  // Width (coIgnoreWidth) and kana (coIgnoreKana) distinctions that break
  // ties after a primary-strength comparison.
  uint32_t Marks() const { return FMarks; }
  const char* Locale() const { return FLocale; }
  // Turkish or Azeri casing rules (dotted and dotless i).
  bool Turkic() const { return FTurkic; }

 private:
  UCollator* FColl;
  uint32_t FFold;
  uint32_t FMarks;
  const char* FLocale;
  bool FTurkic;
};

namespace {

UCollator* OpenConfigured(const LocaleEntry& Entry, uint32_t Options, uint32_t& Fold, uint32_t& Marks) {
  UErrorCode status = U_ZERO_ERROR;
  UCollator* coll = ucol_open(Entry.IcuLocale, &status);
  if (U_FAILURE(status) || coll == nullptr) {
    if (coll != nullptr) ucol_close(coll);
    return nullptr;
  }
  const bool ci = Options & coIgnoreCase, ai = Options & coIgnoreAccents;
  const bool ki = Options & coIgnoreKana, wi = Options & coIgnoreWidth;
  UColAttributeValue strength;
  UColAttributeValue caseLevel = UCOL_OFF;
  Fold = 0;
  Marks = 0;
  if (ki && wi) {
    strength = ai ? UCOL_PRIMARY : UCOL_SECONDARY;
    if (!ci) caseLevel = UCOL_ON;
  } else if (ai) {
    strength = UCOL_PRIMARY;
    if (!ci) caseLevel = UCOL_ON;
    Marks = (ki ? 0 : coIgnoreKana) | (wi ? 0 : coIgnoreWidth);
  } else {
    strength = UCOL_IDENTICAL;
    Fold = Options & (coIgnoreCase | coIgnoreKana | coIgnoreWidth);
  }
  ucol_setAttribute(coll, UCOL_STRENGTH, strength, &status);
  ucol_setAttribute(coll, UCOL_CASE_LEVEL, caseLevel, &status);
  ucol_setAttribute(coll, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
  ucol_setAttribute(coll, UCOL_NORMALIZATION_MODE, UCOL_ON, &status);
  if (U_FAILURE(status)) {
    ucol_close(coll);
    return nullptr;
  }
  return coll;
}

struct CollatorCache {
  TWYVSharedMutex Lock;
  std::unordered_map<uint64_t, std::unique_ptr<LocaleCollator>> Items WYV_GUARDED_BY(Lock);  // nullptr: cannot be created
};

// Never destroyed: comparisons may still run while static objects are torn down.
CollatorCache& Cache() {
  static CollatorCache* cache = new CollatorCache;
  return *cache;
}

uint64_t KeyOf(int32_t LocaleID, uint32_t Options) {
  return (uint64_t(uint32_t(LocaleID)) << 4) | (Options & coAllOptions);
}

// Scratch buffers for folding, one set per thread, reused between calls.
struct FoldBuffers {
  std::u16string A, B, Tmp;
};
thread_local FoldBuffers tFold;

void AppendWidthFolded(const char16_t* S, int32_t N, std::u16string& Out) {
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfkc = unorm2_getNFKCInstance(&status);
  Out.clear();
  for (int32_t i = 0; i < N; ++i) {
    char16_t c = S[i];
    if ((c >= 0xFF01 && c <= 0xFFEE) || c == 0x3000) {
      UChar buf[8];
      UErrorCode st = U_ZERO_ERROR;
      int32_t n = U_SUCCESS(status) ? unorm2_getDecomposition(nfkc, c, buf, 8, &st) : -1;
      if (U_SUCCESS(st) && n > 0) {
        Out.append(reinterpret_cast<const char16_t*>(buf), size_t(n));
        continue;
      }
    }
    Out.push_back(c);
  }
}

void LowerCase(std::u16string& Text, std::u16string& Tmp, const char* Locale, bool Turkic) {
  // Plain ASCII lower-cases letter by letter, except under the Turkic rules
  // (where I becomes dotless i).
  if (!Turkic && std::all_of(Text.begin(), Text.end(), [](char16_t c) { return c < 0x80; })) {
    for (char16_t& c : Text)
      if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
    return;
  }
  Tmp.resize(Text.size() * 2 + 16);
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = u_strToLower(reinterpret_cast<UChar*>(Tmp.data()), int32_t(Tmp.size()),
                             reinterpret_cast<const UChar*>(Text.data()), int32_t(Text.size()), Locale, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      Tmp.resize(size_t(n));
      continue;
    }
    if (U_SUCCESS(status)) Text.assign(Tmp.data(), size_t(n));
    return;
  }
}

void KatakanaToHiragana(std::u16string& Text) {
  for (char16_t& c : Text) {
    if ((c >= 0x30A1 && c <= 0x30F6) || c == 0x30FD || c == 0x30FE) c = char16_t(c - 0x60);
  }
}

void FoldText(const LocaleCollator& C, const char16_t* S, int32_t N, std::u16string& Out, std::u16string& Tmp) {
  uint32_t fold = C.Fold();
  if (fold & coIgnoreWidth) AppendWidthFolded(S, N, Out);
  else Out.assign(S, size_t(N));
  if (fold & coIgnoreCase) LowerCase(Out, Tmp, C.Locale(), C.Turkic());
  if (fold & coIgnoreKana) KatakanaToHiragana(Out);
}

// Width form of a code point: 1 full width, 2 half width, 0 neither.
int32_t WidthMark(UChar32 c) {
  if (c == 0x3000 || (c >= 0xFF01 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6)) return 1;
  if ((c >= 0xFF61 && c <= 0xFFDC) || (c >= 0xFFE8 && c <= 0xFFEE)) return 2;
  return 0;
}

// Kana script of a code point: 1 hiragana, 2 katakana, 0 neither.
int32_t KanaMark(UChar32 c) {
  if (c >= 0x3041 && c <= 0x309F) return 1;
  if ((c >= 0x30A0 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF) || (c >= 0xFF66 && c <= 0xFF9D)) return 2;
  return 0;
}

// The next marked code point's mark at or after I (advancing I past it), or
// -1 at the end of the text.
int32_t NextMark(const char16_t* S, int32_t N, int32_t& I, uint32_t Marks) {
  while (I < N) {
    UChar32 c;
    U16_NEXT(S, I, N, c);
    int32_t m = ((Marks & coIgnoreWidth) ? WidthMark(c) * 3 : 0) + ((Marks & coIgnoreKana) ? KanaMark(c) : 0);
    if (m != 0) return m;
  }
  return -1;
}

// Compares the sequences of width and kana marks of two texts.
int32_t CompareMarks(const char16_t* A, int32_t AN, const char16_t* B, int32_t BN, uint32_t Marks) {
  int32_t i = 0, j = 0;
  for (;;) {
    int32_t ma = NextMark(A, AN, i, Marks), mb = NextMark(B, BN, j, Marks);
    if (ma != mb) return ma < mb ? -1 : 1;
    if (ma < 0) return 0;
  }
}

int32_t Sign(UCollationResult r) { return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0); }

bool IsTurkic(int32_t LocaleID) {
  const LocaleEntry* e = FindLocale(LocaleID);
  return e != nullptr && IsTurkicLocale(*e);
}

std::u16string MapCase(int32_t LocaleID, std::u16string_view Text, bool Upper) {
  const bool turkic = IsTurkic(LocaleID);
  std::u16string out(Text);
  const int32_t n = int32_t(Text.size());
  int32_t i = 0;
  while (i < n) {
    int32_t start = i;
    UChar32 c;
    U16_NEXT(Text.data(), i, n, c);
    UChar32 m;
    if (turkic && Upper && c == 0x69) m = 0x130;
    else if (turkic && !Upper && c == 0x49) m = 0x131;
    else m = Upper ? u_toupper(c) : u_tolower(c);
    if (m == c || U16_LENGTH(m) != i - start) continue;
    int32_t j = start;
    U16_APPEND_UNSAFE(out.data(), j, m);  // same length as the unit(s) it replaces
  }
  return out;
}

}  // namespace

const LocaleCollator* GetLocaleCollator(int32_t LocaleID, uint32_t Options) {
  Options &= coAllOptions;
  // The last collator this thread used answers most calls without a lock.
  thread_local uint64_t lastKey = ~uint64_t(0);
  thread_local const LocaleCollator* lastCollator = nullptr;
  const uint64_t key = KeyOf(LocaleID, Options);
  if (key == lastKey) return lastCollator;

  const LocaleEntry* entry = FindLocale(LocaleID);
  if (entry == nullptr) return nullptr;
  CollatorCache& cache = Cache();
  const LocaleCollator* result = nullptr;
  bool found = false;
  {
    TWYVSharedLockGuard lock(cache.Lock);
    auto it = cache.Items.find(key);
    if (it != cache.Items.end()) {
      result = it->second.get();
      found = true;
    }
  }
  if (!found) {
    TWYVLockGuard<TWYVSharedMutex> lock(cache.Lock);
    auto it = cache.Items.find(key);
    if (it == cache.Items.end()) {
      uint32_t fold = 0, marks = 0;
      UCollator* coll = OpenConfigured(*entry, Options, fold, marks);
      std::unique_ptr<LocaleCollator> made;
      if (coll != nullptr) made = std::make_unique<LocaleCollator>(coll, fold, marks, *entry);
      it = cache.Items.emplace(key, std::move(made)).first;
    }
    result = it->second.get();
  }
  lastKey = key;
  lastCollator = result;
  return result;
}

int32_t CompareWithCollator(const LocaleCollator& Collator, const char16_t* A, int32_t ALength,
                            const char16_t* B, int32_t BLength) {
  if (ALength < 0 || A == nullptr) ALength = 0;
  if (BLength < 0 || B == nullptr) BLength = 0;
  static const char16_t kEmpty[1] = {0};
  if (ALength == 0) A = kEmpty;
  if (BLength == 0) B = kEmpty;
  if (Collator.Fold() == 0) {
    int32_t r = Sign(ucol_strcoll(Collator.Coll(), reinterpret_cast<const UChar*>(A), ALength,
                                  reinterpret_cast<const UChar*>(B), BLength));
    if (r != 0 || Collator.Marks() == 0) return r;
    return CompareMarks(A, ALength, B, BLength, Collator.Marks());
  }
  FoldBuffers& f = tFold;
  FoldText(Collator, A, ALength, f.A, f.Tmp);
  FoldText(Collator, B, BLength, f.B, f.Tmp);
  return Sign(ucol_strcoll(Collator.Coll(), reinterpret_cast<const UChar*>(f.A.data()), int32_t(f.A.size()),
                           reinterpret_cast<const UChar*>(f.B.data()), int32_t(f.B.size())));
}

std::string CollatorVersion(const LocaleCollator& Collator) {
  UVersionInfo v;
  ucol_getVersion(Collator.Coll(), v);
  char text[U_MAX_VERSION_STRING_LENGTH + 1] = {};
  u_versionToString(v, text);
  return text;
}

std::u16string UpperCaseForLocale(int32_t LocaleID, std::u16string_view Text) { return MapCase(LocaleID, Text, true); }
std::u16string LowerCaseForLocale(int32_t LocaleID, std::u16string_view Text) { return MapCase(LocaleID, Text, false); }

}  // namespace wyv::platform
