// The engine's string routines: lengths, equality under collation 0,
// search, SQL and XML quoting, case, building, trimming, padding, wrapping,
// identifier rules, qualified names, GUID text and byte-order tests.
// Texts are UTF-16; positions are 1-based unless a routine says otherwise.
// No routine raises an engine error.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/foundation/text/wyvchartables.h"
#include "engine/foundation/wyvcommon.h"

namespace wyv {

class TWYVStringBuilder;

// ---- Lengths -------------------------------------------------------------
inline int32_t GetTextLength(std::u16string_view Text) noexcept { return int32_t(Text.size()); }
inline int32_t GetUnicodeTextLength(std::u16string_view Text) noexcept { return int32_t(Text.size()); }
inline int32_t GetAnsiTextLength(std::string_view Text) noexcept { return int32_t(Text.size()); }
inline int32_t GetTextByteLength(std::u16string_view Text) noexcept { return int32_t(Text.size()) * 2; }
// Length without trailing blanks (code 32 only).
inline int32_t GetTrimmedWideLength(const char16_t* Buffer, int32_t Length) noexcept {
  while (Length > 0 && Buffer[Length - 1] == u' ') --Length;
  return Length;
}
inline int32_t GetTrimmedAnsiLength(const char* Buffer, int32_t Length) noexcept {
  while (Length > 0 && Buffer[Length - 1] == ' ') --Length;
  return Length;
}
inline int32_t GetTrimmedTextLength(std::u16string_view Text) noexcept {
  return GetTrimmedWideLength(Text.data(), int32_t(Text.size()));
}

// ---- Equality and order under collation 0 ----------------------------------
// Trailing blanks are ignored; ignoring case compares UpperCaseMap entries.
// Equal ignoring case: keywords, option words and object names.
bool SameTextCaseInsensitive(std::u16string_view A, std::u16string_view B) noexcept;
bool SameTextCaseSensitive(std::u16string_view A, std::u16string_view B) noexcept;
// -1, 0 or 1.
int32_t CompareTextCaseInsensitive(std::u16string_view A, std::u16string_view B) noexcept;
int32_t CompareTextCaseSensitive(std::u16string_view A, std::u16string_view B) noexcept;

// ---- Search and extraction ---------------------------------------------------
// 1-based position of the first (last) occurrence; 0 when absent or SubStr is empty.
int32_t FindSubstring(std::u16string_view SubStr, std::u16string_view Text) noexcept;
int32_t FindLastSubstring(std::u16string_view SubStr, std::u16string_view Text) noexcept;
// Occurrences left to right without overlap; 0 for an empty SubStr.
int32_t CountOccurrences(std::u16string_view SubStr, std::u16string_view Text) noexcept;
// Part := the text before the first Separator, Text := the text after it;
// without a Separator, Part := Text and Text := empty.
void ExtractLeadingPart(std::u16string& Text, std::u16string_view Separator, std::u16string& Part);
// The last Count characters (all of Text when Count >= its length).
std::u16string RightText(std::u16string_view Text, int32_t Count);

// ---- Quoting and escaping ------------------------------------------------------
// QuoteChar + Value with every QuoteChar doubled + QuoteChar.
std::u16string QuoteText(std::u16string_view Value, char16_t QuoteChar);
std::u16string DoubleChar(char16_t Char, std::u16string_view Value);
// Every doubled Char collapsed to one, pairs taken from the end backwards:
// a run of 2n or 2n + 1 Chars becomes n or n + 1.
std::u16string UndoubleChar(char16_t Char, std::u16string_view Value);
// An SQL string literal; control characters other than CR and LF are
// written as '+#<code>+' concatenations.
std::u16string QuoteSQLString(std::u16string_view Value);
std::u16string EscapeXMLText(std::u16string_view Value);
// Replaces the entities amp, apos, lt, gt and quot, each only with its ";";
// any other "&" stays as it is.
std::u16string UnescapeXMLText(std::u16string_view Value);

// ---- Case ----------------------------------------------------------------------
inline std::u16string UpperCaseText(std::u16string_view Text) { return MapUpperCase(Text); }
// Upper-cases the first character of every word (a word starts at the text's
// start and after every WordSeparatorChars character).
std::u16string CapitalizeWords(std::u16string_view Value);

// ---- Building ------------------------------------------------------------------
// Appends Separator unless the builder is empty, then Value.
void AppendWithSeparator(std::u16string_view Value, TWYVStringBuilder& Builder, std::u16string_view Separator);
// Every non-overlapping occurrence replaced, left to right. IgnoreCase finds
// occurrences under collation 0's case map. An empty OldPattern replaces nothing.
std::u16string ReplaceText(std::u16string_view Text, std::u16string_view OldPattern, std::u16string_view NewPattern,
                           bool IgnoreCase);
// Removes Length(OldText) characters at the 1-based Position and inserts NewText.
std::u16string ReplaceTextAt(std::u16string_view Value, std::u16string_view OldText, int32_t Position,
                             std::u16string_view NewText);
std::u16string RepeatText(std::u16string_view Value, int32_t Count);
// The first Count strings joined with CR LF.
std::u16string JoinLines(std::span<const std::u16string> Strings, int32_t Count);
// PadChar in front up to Width; a longer Value is cut to its first Width characters.
std::u16string PadLeft(std::u16string_view Value, int32_t Width, char16_t PadChar);
// "0" in front up to Width; a longer Value is returned unchanged.
std::u16string ZeroPad(std::u16string_view Value, int32_t Width);
// Zeros appended until Count characters follow the (last) Separator; the
// Separator is appended first when missing.
std::u16string PadDecimalPlaces(std::u16string_view Value, int32_t Count, char16_t Separator);

// ---- Trimming --------------------------------------------------------------------
std::u16string TrimLeadingChar(std::u16string_view Text, char16_t Char);
std::u16string TrimTrailingChar(std::u16string_view Text, char16_t Char);
std::u16string TrimLeadingText(std::u16string_view Text, std::u16string_view Pattern);
std::u16string TrimTrailingText(std::u16string_view Text, std::u16string_view Pattern);
std::u16string TrimChar(std::u16string_view Text, char16_t Char);
std::u16string TrimText(std::u16string_view Text, std::u16string_view Pattern);
// Blanks (code 32) at both ends, then CR LF pairs at both ends.
std::u16string TrimBlanks(std::u16string_view Text);
// Leading "0"s removed, the last character always kept.
std::u16string TrimLeadingZeros(std::u16string_view Text);

// ---- Wrapping --------------------------------------------------------------------
// Breaks lines longer than MaxLength at the last break character (which the
// line break replaces); with Force, a line without break character is cut.
std::u16string WrapText(std::u16string_view Text, std::u16string_view LineBreak, std::u16string_view BreakChars,
                        bool Force, int32_t MaxLength);

// ---- Identifiers -------------------------------------------------------------------
// Not empty, first character in IdentifierStartChars, the rest in IdentifierChars.
bool IsValidIdentifier(std::u16string_view Text) noexcept;
// The same with AuthorizationNameChars ("." allowed after the first character).
bool IsValidAuthorizationName(std::u16string_view Text) noexcept;
// Invalid characters replaced by "_"; the length never changes.
std::u16string MakeValidIdentifier(std::u16string_view Text);

// ---- Qualified names -----------------------------------------------------------------
std::u16string BuildQualifiedName(std::u16string_view Database, std::u16string_view Schema,
                                  std::u16string_view Table, std::u16string_view DefaultSchema,
                                  std::u16string_view Column);
// Splits at "." into at most four parts, aligned to the right.
void SplitQualifiedName(std::u16string_view Text, std::u16string& Database, std::u16string& Schema,
                        std::u16string& Table, std::u16string& Column);

// ---- Other -----------------------------------------------------------------------------
// A new GUID in its 38-character registry form {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.
std::u16string CreateGUIDString();
// At least two bytes and the first two are FF FE.
bool HasUTF16BOM(std::span<const uint8_t> Bytes) noexcept;
// At least two bytes and one of the first two is 0.
bool IsLikelyUTF16Text(std::span<const uint8_t> Bytes) noexcept;

}  // namespace wyv
