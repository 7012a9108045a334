// The framework's reading of a statement's ORDER BY clause and table.
#include "engine/components/framework/wyvfwsqlparts.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "engine/components/framework/wyvfwdataset.h"
#include "engine/components/framework/wyvfwfields.h"
#include "engine/foundation/text/wyvsqlscan.h"
#include "engine/foundation/text/wyvstring.h"

namespace wyv {
namespace {

// Searches for keywords below accept depth 0 alone, which is how subqueries are passed over. For
// "A (B)" the depths are A 0, ( 0, B 1, ) 0.
struct TSqlPartToken {
  std::u16string Text;
  int32_t Depth;  // parentheses around it; "(" and ")" count as outside
};

// Tokens of SQL up to its end or its first statement terminator.
std::vector<TSqlPartToken> SqlPartTokens(std::u16string_view SQL) {
  std::vector<TSqlPartToken> tokens;
  int32_t position = 1;
  int32_t depth = 0;
  for (;;) {
    const int32_t before = position;
    std::u16string token;
    GetNextSQLToken(SQL, position, token);
    // The position test ends the loop if the scanner answers a token without moving on, which
    // would otherwise repeat forever.
    if (token.empty() || token == u";" || position <= before) break;
    // Lowering before the push and raising after it gives both parentheses the depth outside them.
    // A surplus ")" leaves the depth at 0.
    if (token == u")" && depth > 0) --depth;
    tokens.push_back({token, depth});
    if (token == u"(") ++depth;
  }
  return tokens;
}

// Judges by the first character alone. Digits count as well, and so does everything from 0x80 up,
// which admits names starting with a non-ASCII letter.
bool IsWordToken(std::u16string_view Token) {
  if (Token.empty()) return false;
  const char16_t first = Token.front();
  return first == u'_' || (first >= u'a' && first <= u'z') || (first >= u'A' && first <= u'Z') ||
         (first >= u'0' && first <= u'9') || first >= 0x80;
}

// The length test rejects a lone quote, which is both front and back, and keeps the size() - 2 in
// Unquoted from wrapping.
bool IsQuotedName(std::u16string_view Token) {
  return Token.size() >= 2 && Token.front() == u'"' && Token.back() == u'"';
}

bool IsName(std::u16string_view Token) { return IsWordToken(Token) || IsQuotedName(Token); }

bool IsNumberToken(std::u16string_view Token) {
  // At most nine digits keep std::stoi in range: 999999999 fits an int32_t, while ten digits may
  // not.
  if (Token.empty() || Token.size() > 9) return false;
  for (char16_t ch : Token) {
    if (ch < u'0' || ch > u'9') return false;
  }
  return true;
}

// A name without its double quotes (a doubled quote inside stands for one).
std::u16string Unquoted(std::u16string_view Token) {
  if (!IsQuotedName(Token)) return std::u16string(Token);
  std::u16string name;
  const std::u16string_view inner = Token.substr(1, Token.size() - 2);
  for (size_t i = 0; i < inner.size(); ++i) {
    name += inner[i];
    if (inner[i] == u'"' && i + 1 < inner.size() && inner[i + 1] == u'"') ++i;
  }
  return name;
}

bool IsOneOf(std::u16string_view Token, std::initializer_list<std::u16string_view> Words) {
  for (std::u16string_view word : Words) {
    if (SameTextCaseInsensitive(Token, word)) return true;
  }
  return false;
}

bool IsJoinWord(std::u16string_view Token) {
  return IsOneOf(Token, {u"JOIN", u"INNER", u"LEFT", u"RIGHT", u"FULL", u"CROSS", u"NATURAL", u"OUTER"});
}

// Tells a clause word from an alias written without AS. In "FROM a JOIN b", taking JOIN as the
// alias of a would hide the second table.
bool IsClauseWord(std::u16string_view Token) {
  return IsJoinWord(Token) || IsOneOf(Token, {u"WHERE", u"GROUP", u"HAVING", u"ORDER", u"UNION", u"INTERSECT",
                                              u"EXCEPT", u"SET", u"VALUES", u"TOP", u"RANGE", u"FOR", u"LOCALE"});
}

// Reads a possibly qualified name at Tokens[Pos]; the last part, or nothing.
std::optional<std::u16string> ReadName(const std::vector<TSqlPartToken>& Tokens, size_t& Pos) {
  if (Pos >= Tokens.size() || Tokens[Pos].Depth != 0 || !IsName(Tokens[Pos].Text)) return std::nullopt;
  std::u16string name = Unquoted(Tokens[Pos].Text);
  ++Pos;
  // Each further part replaces the one before, so "s.t.Name" gives Name. A dot with no name after
  // it is left unread.
  while (Pos + 1 < Tokens.size() && Tokens[Pos].Text == u"." && IsName(Tokens[Pos + 1].Text)) {
    name = Unquoted(Tokens[Pos + 1].Text);
    Pos += 2;
  }
  return name;
}

bool WordAt(const std::vector<TSqlPartToken>& Tokens, size_t Pos, std::u16string_view Word) {
  return Pos < Tokens.size() && Tokens[Pos].Depth == 0 && SameTextCaseInsensitive(Tokens[Pos].Text, Word);
}

}  // namespace

std::optional<TIndexDef> GetIndexForOrderBy(std::u16string_view SQL, const TDataSet& DataSet) {
  const std::vector<TSqlPartToken> tokens = SqlPartTokens(SQL);
  size_t pos = tokens.size();
  // There is no break at a match, so the last ORDER BY at depth 0 wins. Writing i + 1 < size()
  // rather than size() - 1 keeps an empty list from wrapping.
  for (size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (WordAt(tokens, i, u"ORDER") && WordAt(tokens, i + 1, u"BY")) pos = i + 2;
  }
  // Covers both a missing clause, where pos kept its starting value, and an ORDER BY with nothing
  // after it. Past this test pos is a valid index whenever an item starts.
  if (pos >= tokens.size()) return std::nullopt;
  TIndexDef index;
  for (;;) {
    std::u16string name;
    if (IsNumberToken(tokens[pos].Text)) {
      const int32_t column = std::stoi(std::string(tokens[pos].Text.begin(), tokens[pos].Text.end()));
      // Positions are 1-based while Fields counts from 0: 2 reads Fields(1), and 0 or FieldCount()
      // + 1 gives no value.
      if (column < 1 || column > DataSet.FieldCount()) return std::nullopt;
      name = DataSet.Fields(column - 1).FieldName();
      ++pos;
    } else {
      std::optional<std::u16string> read = ReadName(tokens, pos);
      if (!read) return std::nullopt;
      name = std::move(*read);
    }
    const TField* field = DataSet.FindField(name);
    if (field == nullptr) return std::nullopt;
    if (WordAt(tokens, pos, u"COLLATE")) pos += 2;
    bool descending = false;
    if (WordAt(tokens, pos, u"ASC") || WordAt(tokens, pos, u"ASCENDING")) {
      ++pos;
    } else if (WordAt(tokens, pos, u"DESC") || WordAt(tokens, pos, u"DESCENDING")) {
      descending = true;
      ++pos;
    }
    // With ID as the first field, "ORDER BY Name DESC, 1" gives Fields "Name;ID" and DescFields
    // "Name". The spelling is the dataset's, not the statement's.
    if (!index.Fields.empty()) index.Fields += u';';
    index.Fields += field->FieldName();
    if (descending) {
      if (!index.DescFields.empty()) index.DescFields += u';';
      index.DescFields += field->FieldName();
    }
    if (pos >= tokens.size()) break;
    const std::u16string& next = tokens[pos].Text;
    // A comma needs a token after it; a trailing one falls through to the last return and gives no
    // value.
    if (next == u"," && tokens[pos].Depth == 0 && pos + 1 < tokens.size()) {
      ++pos;
      continue;
    }
    // A closing parenthesis or the word of another clause ends the list;
    // anything else makes the item an expression.
    if (next == u")" || IsWordToken(next)) break;
    return std::nullopt;
  }
  return index;
}

std::u16string GetTableNameFromSQL(std::u16string_view SQL) {
  const std::vector<TSqlPartToken> tokens = SqlPartTokens(SQL);
  if (tokens.empty()) return {};
  size_t pos = 1;
  if (WordAt(tokens, 0, u"SELECT") || WordAt(tokens, 0, u"DELETE")) {
    while (pos < tokens.size() && !WordAt(tokens, pos, u"FROM")) ++pos;
    // With no FROM this leaves pos beyond the end, and ReadName then answers nothing. A "(" after
    // FROM is no name either, so a subquery gives an empty result.
    ++pos;
  } else if (WordAt(tokens, 0, u"INSERT")) {
    if (!WordAt(tokens, pos, u"INTO")) return {};
    ++pos;
  } else if (!WordAt(tokens, 0, u"UPDATE")) {
    return {};
  }
  std::optional<std::u16string> name = ReadName(tokens, pos);
  if (!name) return {};
  // An alias, with or without AS.
  if (WordAt(tokens, pos, u"AS")) {
    pos += 2;
  } else if (pos < tokens.size() && tokens[pos].Depth == 0 && IsName(tokens[pos].Text) &&
             !IsClauseWord(tokens[pos].Text)) {
    ++pos;
  }
  // The alias has to be passed first: in "FROM a x, b" the comma shows up only after x.
  if (pos < tokens.size() && tokens[pos].Depth == 0 && (tokens[pos].Text == u"," || IsJoinWord(tokens[pos].Text))) {
    return {};
  }
  return *name;
}

}  // namespace wyv
