/*
 * Turns a LIKE pattern into what an index can use: an equality key, a prefix key or a scan.
 * LikeKeyOf reads the pattern and escape values from the token and passes them to
 * ClassifyLikePattern, which walks the pattern once and builds the key on the way. A scan result
 * can leave that key half built, so its text counts for the other two kinds alone.
 */
#include "engine/local/exec/filters/wyvfilterpattern.h"

#include "engine/foundation/text/wyvlikepattern.h"
#include "engine/foundation/values/wyvvalue.h"
#include "engine/sql/wyvexprtoken.h"

namespace wyv {

TWYVLikeKeyKind ClassifyLikePattern(std::u16string_view Pattern, char16_t Escape, std::u16string& Key) {
  Key.clear();
  bool wildcard = false;
  for (size_t i = 0; i < Pattern.size(); ++i) {
    const char16_t c = Pattern[i];
    // Tested before the wildcards, so with escape "!" the pattern "a!%b" gives the literal key
    // "a%b".
    if (Escape != 0 && c == Escape) {
      if (wildcard) return lkScan;
      Key += (i + 1 < Pattern.size()) ? Pattern[++i] : c;
      continue;
    }
    if (c == u'_') return lkScan;
    if (c == u'%') {
      wildcard = true;
      continue;
    }
    // A literal after a "%": an inner wildcard.
    if (wildcard) return lkScan;
    Key += c;
  }
  if (!wildcard) return lkLiteral;
  return IsPrefixPattern(Pattern, u'%', Escape) ? lkPrefix : lkScan;
}

bool LikeKeyOf(TWYVExprToken& Token, TWYVLikeKey& Out) {
  Out = TWYVLikeKey();
  TWYVExprToken* pattern = Token.OptionalArgument(1);
  if (pattern == nullptr || pattern->Value() == nullptr || pattern->Value()->GetNull()) return false;
  Out.Pattern = pattern->Value()->AsString();
  // A missing, NULL or empty escape leaves Out.Escape at 0, which switches escape handling off.
  if (TWYVExprToken* escape = Token.OptionalArgument(2); escape != nullptr && escape->Value() != nullptr &&
                                                         !escape->Value()->GetNull()) {
    const std::u16string text = escape->Value()->AsString();
    if (!text.empty()) Out.Escape = text[0];
  }
  Out.Kind = ClassifyLikePattern(Out.Pattern, Out.Escape, Out.Key);
  return true;
}

}  // namespace wyv
