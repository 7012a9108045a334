/*
 * Compares, searches, quotes, replaces, trims, wraps and takes apart UTF-16 text, working on
 * single code units without regard to surrogate pairs. The functions read through views and either
 * return a new string or change one the caller passes in; apart from CreateGUIDString their
 * results depend on the arguments alone. The comparisons ignore trailing blanks, while searching
 * and trimming take blanks as they are. Larger operations are built from smaller ones: TrimBlanks
 * from the character and pattern trims, and the two functions for qualified names from
 * AppendWithSeparator and ExtractLeadingPart, with SameTextCaseInsensitive spotting the default
 * schema.
 */
#include "engine/foundation/text/wyvstring.h"
#include "engine/foundation/wyvcommon.h"

#include <algorithm>
#include <vector>

#include "engine/foundation/text/wyvstringbuilder.h"
#include "platform/wyvguid.h"

namespace wyv {

namespace {

// The code-unit comparison of collation 0 over whole texts without their
// trailing blanks.
inline int32_t CompareTextUnits(std::u16string_view A, std::u16string_view B, bool IgnoreCase) noexcept {
  const int32_t la = GetTrimmedTextLength(A), lb = GetTrimmedTextLength(B);
  const int32_t n = std::min(la, lb);
  for (int32_t i = 0; i < n; ++i) {
    char16_t a = A[size_t(i)], b = B[size_t(i)];
    if (a == b) continue;
    if (IgnoreCase) {
      a = UpperCaseMap[a];
      b = UpperCaseMap[b];
      if (a == b) continue;
    }
    // The first differing unit decides by its value, after mapping when case is ignored: "a" sorts
    // after "B" with case (97 against 66) but before it without (65 against 66).
    return a > b ? 1 : -1;
  }
  // One text is the start of the other here, so the longer one sorts last.
  return la == lb ? 0 : (la > lb ? 1 : -1);
}

constexpr std::u16string_view kCRLF = u"\r\n";

}  // namespace

bool SameTextCaseInsensitive(std::u16string_view A, std::u16string_view B) noexcept {
  const int32_t la = GetTrimmedTextLength(A);
  // Case is mapped unit by unit and never changes a length, so texts of different trimmed length
  // cannot be equal.
  if (la != GetTrimmedTextLength(B)) return false;
  const char16_t* a = A.data();
  const char16_t* b = B.data();
  for (int32_t i = 0; i < la; ++i) {
    if (a[i] != b[i] && UpperCaseMap[a[i]] != UpperCaseMap[b[i]]) return false;
  }
  return true;
}

bool SameTextCaseSensitive(std::u16string_view A, std::u16string_view B) noexcept {
  const int32_t la = GetTrimmedTextLength(A);
  if (la != GetTrimmedTextLength(B)) return false;
  return A.substr(0, size_t(la)) == B.substr(0, size_t(la));
}

int32_t CompareTextCaseInsensitive(std::u16string_view A, std::u16string_view B) noexcept {
  return CompareTextUnits(A, B, true);
}

int32_t CompareTextCaseSensitive(std::u16string_view A, std::u16string_view B) noexcept {
  return CompareTextUnits(A, B, false);
}

// ---- Search and extraction ---------------------------------------------------

int32_t FindSubstring(std::u16string_view SubStr, std::u16string_view Text) noexcept {
  // Positions count from 1, which leaves 0 free for "not found": "c" in "abc" gives 3. An empty
  // SubStr counts as not found.
  if (SubStr.empty()) return 0;
  const size_t p = Text.find(SubStr);
  return p == std::u16string_view::npos ? 0 : int32_t(p) + 1;
}

int32_t FindLastSubstring(std::u16string_view SubStr, std::u16string_view Text) noexcept {
  if (SubStr.empty()) return 0;
  const size_t p = Text.rfind(SubStr);
  return p == std::u16string_view::npos ? 0 : int32_t(p) + 1;
}

int32_t CountOccurrences(std::u16string_view SubStr, std::u16string_view Text) noexcept {
  // An empty SubStr would match again and again without moving on, so the loop would not end.
  // Matches do not overlap, because the search resumes behind each one: "aa" is counted twice in
  // "aaaaa".
  if (SubStr.empty()) return 0;
  int32_t n = 0;
  for (size_t p = Text.find(SubStr); p != std::u16string_view::npos; p = Text.find(SubStr, p + SubStr.size())) ++n;
  return n;
}

void ExtractLeadingPart(std::u16string& Text, std::u16string_view Separator, std::u16string& Part) {
  // Without a separator the whole text is the part. Text also ends up empty when the separator was
  // its last character, so "a" and "a." leave the same result. Text and Part must be two different
  // strings.
  const size_t p = Separator.empty() ? std::u16string::npos : Text.find(Separator);
  if (p == std::u16string::npos) {
    Part = std::move(Text);
    // A moved-from string has unspecified content, and callers loop until Text is empty, so it is
    // cleared explicitly.
    Text.clear();
    return;
  }
  Part.assign(Text, 0, p);
  Text.erase(0, p + Separator.size());
}

std::u16string RightText(std::u16string_view Text, int32_t Count) {
  if (Count <= 0) return {};
  // Asking for more than there is gives the whole text.
  if (size_t(Count) >= Text.size()) return std::u16string(Text);
  return std::u16string(Text.substr(Text.size() - size_t(Count)));
}

// ---- Quoting and escaping ------------------------------------------------------

std::u16string QuoteText(std::u16string_view Value, char16_t QuoteChar) {
  std::u16string s;
  s.reserve(Value.size() + 2);
  s.push_back(QuoteChar);
  for (char16_t c : Value) {
    s.push_back(c);
    // A quote inside is doubled so that a reader does not take it for the closing one: a"b becomes
    // "a""b" with the double quote as QuoteChar.
    if (c == QuoteChar) s.push_back(c);
  }
  s.push_back(QuoteChar);
  return s;
}

std::u16string DoubleChar(char16_t Char, std::u16string_view Value) {
  std::u16string s;
  s.reserve(Value.size());
  for (char16_t c : Value) {
    s.push_back(c);
    if (c == Char) s.push_back(c);
  }
  return s;
}

std::u16string UndoubleChar(char16_t Char, std::u16string_view Value) {
  // Pairs are taken from the end: in a run of m Chars, m div 2 are dropped.
  std::u16string s;
  s.reserve(Value.size());
  size_t i = 0;
  while (i < Value.size()) {
    if (Value[i] != Char) {
      s.push_back(Value[i++]);
      continue;
    }
    size_t run = 0;
    while (i < Value.size() && Value[i] == Char) ++run, ++i;
    // Rounds up: a single Char stays, three become two and four become two. This undoes
    // DoubleChar, which turns a run of n into 2n.
    s.append(run - run / 2, Char);
  }
  return s;
}

std::u16string QuoteSQLString(std::u16string_view Value) {
  std::u16string s;
  s.reserve(Value.size() + 2);
  s.push_back(u'\'');
  for (char16_t c : Value) {
    if (c == u'\'') {
      s += u"''";
    } else if (c < 32 && c != 10 && c != 13) {
      // A control character closes the literal, is written as # and its decimal code, and opens
      // the literal again: a, tab, b gives 'a'+#9+'b'. Line feed and carriage return stay inside
      // the literal as they are.
      s += u"'+#";
      // Codes here are below 32, so two digits are enough, and the tens digit is left out when it
      // would be zero.
      if (c >= 10) s.push_back(char16_t(u'0' + c / 10));
      s.push_back(char16_t(u'0' + c % 10));
      s += u"+'";
    } else {
      s.push_back(c);
    }
  }
  s.push_back(u'\'');
  return s;
}

std::u16string EscapeXMLText(std::u16string_view Value) {
  std::u16string s;
  s.reserve(Value.size());
  // The input is read once and the output is not looked at again, so the ampersand of an inserted
  // entity is not escaped a second time.
  for (char16_t c : Value) {
    switch (c) {
      case u'"': s += u"&quot;"; break;
      case u'&': s += u"&amp;"; break;
      case u'\'': s += u"&apos;"; break;
      case u'<': s += u"&lt;"; break;
      case u'>': s += u"&gt;"; break;
      default: s.push_back(c);
    }
  }
  return s;
}

std::u16string UnescapeXMLText(std::u16string_view Value) {
  static constexpr struct {
    std::u16string_view Entity;
    char16_t Char;
  } kEntities[] = {{u"&amp;", u'&'}, {u"&apos;", u'\''}, {u"&lt;", u'<'}, {u"&gt;", u'>'}, {u"&quot;", u'"'}};
  std::u16string s;
  s.reserve(Value.size());
  size_t i = 0;
  while (i < Value.size()) {
    if (Value[i] == u'&') {
      bool replaced = false;
      for (const auto& e : kEntities) {
        // The output is not read again, so "&amp;lt;" gives "&lt;" and not "<". An entity cut off
        // by the end of the text does not match, and its ampersand is copied like other unknown
        // ones.
        if (Value.substr(i, e.Entity.size()) == e.Entity) {
          s.push_back(e.Char);
          i += e.Entity.size();
          replaced = true;
          break;
        }
      }
      if (replaced) continue;
    }
    s.push_back(Value[i++]);
  }
  return s;
}

// ---- Case ----------------------------------------------------------------------

std::u16string CapitalizeWords(std::u16string_view Value) {
  std::u16string s(Value);
  bool wordStart = true;
  for (char16_t& c : s) {
    if (CharInClass(c, ccWordSeparatorChars)) {
      wordStart = true;
    } else if (wordStart) {
      // Only the first character of a word is changed; the rest keeps its case, so "aBC" becomes
      // "ABC".
      c = UpperCaseMap[c];
      wordStart = false;
    }
  }
  return s;
}

// ---- Building ------------------------------------------------------------------

void AppendWithSeparator(std::u16string_view Value, TWYVStringBuilder& Builder, std::u16string_view Separator) {
  // What the builder already holds decides, not Value: an empty first value leaves no separator
  // behind, while a later empty one still adds its separator.
  if (Builder.Length() > 0) Builder.Append(Separator);
  Builder.Append(Value);
}

std::u16string ReplaceText(std::u16string_view Text, std::u16string_view OldPattern, std::u16string_view NewPattern,
                           bool IgnoreCase) {
  // An empty pattern would match without moving on and keep the loops below from ending.
  if (OldPattern.empty() || Text.size() < OldPattern.size()) return std::u16string(Text);
  std::u16string s;
  s.reserve(Text.size());
  if (!IgnoreCase) {
    size_t from = 0;
    for (size_t p = Text.find(OldPattern); p != std::u16string_view::npos; p = Text.find(OldPattern, from)) {
      s.append(Text.substr(from, p - from));
      s.append(NewPattern);
      from = p + OldPattern.size();
    }
    s.append(Text.substr(from));
    return s;
  }
  // The search runs on upper-case copies while the pieces are cut from Text, so both must have the
  // same length and positions. With "x" replaced by "-", "aXbx" is searched as "AXBX", matches at
  // 1 and 3 and gives "a-b-". Inserted text is not searched again.
  const std::u16string upperText = MapUpperCase(Text);
  const std::u16string upperPattern = MapUpperCase(OldPattern);
  size_t from = 0;
  for (size_t p = upperText.find(upperPattern); p != std::u16string::npos; p = upperText.find(upperPattern, from)) {
    s.append(Text.substr(from, p - from));
    s.append(NewPattern);
    from = p + OldPattern.size();
  }
  s.append(Text.substr(from));
  return s;
}

std::u16string ReplaceTextAt(std::u16string_view Value, std::u16string_view OldText, int32_t Position,
                             std::u16string_view NewText) {
  std::u16string s(Value);
  // Position is 1-based and is brought into the text: below 1 means the start, past the end means
  // appending. The subtraction is done in 64 bits so that the smallest int32 does not overflow.
  const size_t at = size_t(std::clamp<int64_t>(int64_t(Position) - 1, 0, int64_t(s.size())));
  // Only the length of OldText is used; its content is not compared. "abcdef" with "cd" at 3 and
  // "X" gives "abXef".
  s.erase(at, std::min(OldText.size(), s.size() - at));
  s.insert(at, NewText);
  return s;
}

std::u16string RepeatText(std::u16string_view Value, int32_t Count) {
  std::u16string s;
  if (Count <= 0 || Value.empty()) return s;
  s.reserve(Value.size() * size_t(Count));
  for (int32_t i = 0; i < Count; ++i) s.append(Value);
  return s;
}

std::u16string JoinLines(std::span<const std::u16string> Strings, int32_t Count) {
  // A negative Count joins nothing, and a Count beyond the span joins all of it.
  const size_t n = std::min(Strings.size(), size_t(std::max(Count, 0)));
  size_t total = 0;
  for (size_t i = 0; i < n; ++i) total += Strings[i].size() + 2;
  std::u16string s;
  s.reserve(total);
  for (size_t i = 0; i < n; ++i) {
    // Line breaks stand only between strings, so the last one gets none.
    if (i > 0) s.append(kCRLF);
    s.append(Strings[i]);
  }
  return s;
}

std::u16string PadLeft(std::u16string_view Value, int32_t Width, char16_t PadChar) {
  if (Width <= 0) return {};
  // A value that is too long is cut to its first Width characters, unlike in ZeroPad, which
  // returns it whole.
  if (Value.size() >= size_t(Width)) return std::u16string(Value.substr(0, size_t(Width)));
  std::u16string s(size_t(Width) - Value.size(), PadChar);
  s.append(Value);
  return s;
}

std::u16string ZeroPad(std::u16string_view Value, int32_t Width) {
  if (Width <= 0 || Value.size() >= size_t(Width)) return std::u16string(Value);
  std::u16string s(size_t(Width) - Value.size(), u'0');
  s.append(Value);
  return s;
}

std::u16string PadDecimalPlaces(std::u16string_view Value, int32_t Count, char16_t Separator) {
  std::u16string s(Value);
  size_t p = s.rfind(Separator);
  // A value without a separator gets one first: "2" with Count 2 becomes "2." and then "2.00".
  // Existing decimals are never cut.
  if (p == std::u16string::npos) {
    s.push_back(Separator);
    p = s.size() - 1;
  }
  const size_t decimals = s.size() - p - 1;
  if (Count > 0 && decimals < size_t(Count)) s.append(size_t(Count) - decimals, u'0');
  return s;
}

// ---- Trimming --------------------------------------------------------------------

std::u16string TrimLeadingChar(std::u16string_view Text, char16_t Char) {
  const size_t p = Text.find_first_not_of(Char);
  return p == std::u16string_view::npos ? std::u16string() : std::u16string(Text.substr(p));
}

std::u16string TrimTrailingChar(std::u16string_view Text, char16_t Char) {
  const size_t p = Text.find_last_not_of(Char);
  return p == std::u16string_view::npos ? std::u16string() : std::u16string(Text.substr(0, p + 1));
}

std::u16string TrimLeadingText(std::u16string_view Text, std::u16string_view Pattern) {
  // An empty pattern matches everywhere and removes nothing, so the loop would not end. Only whole
  // patterns go: "ababc" without "ab" is "c".
  if (Pattern.empty()) return std::u16string(Text);
  while (Text.size() >= Pattern.size() && Text.substr(0, Pattern.size()) == Pattern) Text.remove_prefix(Pattern.size());
  return std::u16string(Text);
}

std::u16string TrimTrailingText(std::u16string_view Text, std::u16string_view Pattern) {
  if (Pattern.empty()) return std::u16string(Text);
  while (Text.size() >= Pattern.size() && Text.substr(Text.size() - Pattern.size()) == Pattern) {
    Text.remove_suffix(Pattern.size());
  }
  return std::u16string(Text);
}

std::u16string TrimChar(std::u16string_view Text, char16_t Char) {
  const size_t b = Text.find_first_not_of(Char);
  // Text made up of Char alone, or empty text, has no first other character and gives an empty
  // result.
  if (b == std::u16string_view::npos) return {};
  const size_t e = Text.find_last_not_of(Char);
  return std::u16string(Text.substr(b, e - b + 1));
}

std::u16string TrimText(std::u16string_view Text, std::u16string_view Pattern) {
  return TrimTrailingText(TrimLeadingText(Text, Pattern), Pattern);
}

// Spaces go first and line breaks second, once each, so spaces inside the outer line breaks stay:
// space, CR LF, "a", space, CR LF gives "a" with its space.
std::u16string TrimBlanks(std::u16string_view Text) { return TrimText(TrimChar(Text, u' '), kCRLF); }

std::u16string TrimLeadingZeros(std::u16string_view Text) {
  // The last character is always kept, so "000" gives "0" and not an empty text.
  size_t i = 0;
  while (i + 1 < Text.size() && Text[i] == u'0') ++i;
  return std::u16string(Text.substr(i));
}

// ---- Wrapping --------------------------------------------------------------------

std::u16string WrapText(std::u16string_view Text, std::u16string_view LineBreak, std::u16string_view BreakChars,
                        bool Force, int32_t MaxLength) {
  // Copies the text while remembering the latest break character, and turns that one into a line
  // break once the line has grown too long. With a space as break character, "|" as LineBreak and
  // MaxLength 5, "aaaa bbbb" gives "aaaa|bbbb".
  std::u16string out;
  out.reserve(Text.size() + Text.size() / 8);
  int64_t lineLength = 0;
  size_t breakIndex = 0;  // 1-based input index of the remembered break; 0 for none
  size_t breakOut = 0;    // its output position
  for (size_t i = 1; i <= Text.size(); ++i) {
    const char16_t c = Text[i - 1];
    if (c == u'\r' || c == u'\n') {
      lineLength = 0;
      breakIndex = 0;  // a break of an earlier line is never moved
    } else if (BreakChars.find(c) != std::u16string_view::npos) {
      breakIndex = i;
      // Taken before the character is written, so it is the index where it will stand. Input and
      // output positions drift apart once a LineBreak has been inserted, which is why both are
      // kept.
      breakOut = out.size();
    }
    // Without Force a line that has no break character yet runs on past the limit.
    if (lineLength < MaxLength || (!Force && breakIndex == 0)) {
      out.push_back(c);
    } else {
      if (breakIndex != 0 && breakIndex < i) {
        out.push_back(c);
        out.replace(breakOut, 1, LineBreak);
        lineLength = int64_t(i - breakIndex);
      } else if (breakIndex == i && !Force) {
        // The character at the limit is itself a break character; LineBreak takes its place.
        out.append(LineBreak);
        lineLength = 0;
      } else {
        // Force breaks behind the current character, which is kept even when it is a break
        // character.
        out.push_back(c);
        out.append(LineBreak);
        lineLength = 0;
      }
      // The remembered break is used up; replacing at breakOut again would damage the LineBreak
      // just written.
      breakIndex = 0;
    }
    ++lineLength;
  }
  return out;
}

// ---- Identifiers -------------------------------------------------------------------

namespace {
bool IsValidName(std::u16string_view Text, uint32_t LaterChars) noexcept {
  // An empty name is never valid. The first character has its own, shared class; the callers
  // differ only in what they allow after it.
  if (Text.empty() || !CharInClass(Text[0], ccIdentifierStartChars)) return false;
  for (size_t i = 1; i < Text.size(); ++i) {
    if (!CharInClass(Text[i], LaterChars)) return false;
  }
  return true;
}
}  // namespace

bool IsValidIdentifier(std::u16string_view Text) noexcept { return IsValidName(Text, ccIdentifierChars); }

bool IsValidAuthorizationName(std::u16string_view Text) noexcept {
  return IsValidName(Text, ccAuthorizationNameChars);
}

std::u16string MakeValidIdentifier(std::u16string_view Text) {
  std::u16string s(Text);
  if (s.empty()) return s;
  // Unfit characters are overwritten, not removed or prefixed, so the length stays the same, and
  // different texts may end up as the same name. Empty text stays empty and so is still not a
  // valid identifier.
  if (!CharInClass(s[0], ccIdentifierStartChars)) s[0] = u'_';
  for (size_t i = 1; i < s.size(); ++i) {
    if (!CharInClass(s[i], ccIdentifierChars)) s[i] = u'_';
  }
  return s;
}

// ---- Qualified names -----------------------------------------------------------------

std::u16string BuildQualifiedName(std::u16string_view Database, std::u16string_view Schema,
                                  std::u16string_view Table, std::u16string_view DefaultSchema,
                                  std::u16string_view Column) {
  TWYVStringBuilder b;
  if (!Database.empty()) {
    b.Append(Database);
    b.Append(u'.');
    // Behind a database the schema is written even when it is the default; otherwise
    // SplitQualifiedName would take the database for a schema. D, no schema, default S, T and C
    // give "D.S.T.C", while without D the default schema is left out: "T.C".
    b.Append(Schema.empty() ? DefaultSchema : Schema);
  } else if (!Schema.empty() && !SameTextCaseInsensitive(Schema, DefaultSchema)) {
    b.Append(Schema);
  }
  AppendWithSeparator(Table, b, u".");
  AppendWithSeparator(Column, b, u".");
  return b.ToString();
}

void SplitQualifiedName(std::u16string_view Text, std::u16string& Database, std::u16string& Schema,
                        std::u16string& Table, std::u16string& Column) {
  // Text is copied before the targets are cleared, so it may be a view of one of them. Anything
  // after the fourth part is ignored.
  std::u16string rest(Text), parts[4];
  int n = 0;
  while (!rest.empty() && n < 4) ExtractLeadingPart(rest, u".", parts[n++]);
  std::u16string* targets[4] = {&Database, &Schema, &Table, &Column};
  for (auto* t : targets) t->clear();
  // The parts fill the targets from the right: "S.T.C" has n = 3 and starts at index 1, so
  // Database stays empty, and a single name goes to Column.
  for (int i = 0; i < n; ++i) *targets[4 - n + i] = std::move(parts[i]);
}

// ---- Other -----------------------------------------------------------------------------

std::u16string CreateGUIDString() {
  const auto bytes = platform::NewGuidBytes();
  std::u16string s;
  // 32 hex digits, four hyphens and two braces.
  s.reserve(38);
  s.push_back(u'{');
  for (size_t i = 0; i < 16; ++i) {
    // Hyphens before these bytes give groups of 8, 4, 4, 4 and 12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back(u'-');
    s.push_back(char16_t(HexDigitChars[bytes[i] >> 4]));
    s.push_back(char16_t(HexDigitChars[bytes[i] & 15]));
  }
  s.push_back(u'}');
  return s;
}

bool HasUTF16BOM(std::span<const uint8_t> Bytes) noexcept {
  // Only the little-endian mark is recognized; FE FF gives false.
  return Bytes.size() >= 2 && Bytes[0] == 0xFF && Bytes[1] == 0xFE;
}

bool IsLikelyUTF16Text(std::span<const uint8_t> Bytes) noexcept {
  // A guess from the first code unit alone: an ASCII character has one zero byte in either byte
  // order, as "A" is 41 00 or 00 41. A byte order mark has no zero byte and gives false here.
  return Bytes.size() >= 2 && (Bytes[0] == 0 || Bytes[1] == 0);
}

}  // namespace wyv
