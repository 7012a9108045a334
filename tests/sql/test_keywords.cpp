// The keyword tables: order, look-up, the operators they give, and the rule
// tables that the operators index.
#include <gtest/gtest.h>

#include <set>
#include <span>
#include <string>
#include <vector>

#include "engine/foundation/wyverror.h"
#include "engine/foundation/text/wyvstring.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/sql/wyvcompiledexpr.h"
#include "engine/sql/wyvexprparser.h"
#include "engine/sql/wyvkeywords.h"

namespace wyv {
namespace {

// Holds the three keyword tables against the comparison they are sorted by and against the
// operators they give. The early loops take their rows from Tables(): entries must ascend,
// FindKeyword must return an entry's own index, and LookupKeyword must return the operator stored
// at that index. The later tests start from the operators instead, checking that the keywords of a
// table stay inside its operator range, that the range is as long as its rule table, and that the
// operators left without a word are the ones in WithoutKeyword. The parser is brought in last of
// all layers, to show that it looks up its current token and answers null or throws where no rule
// exists.
struct TTable {
  const char* Name;
  std::span<const TWYVKeywordEntry> Entries;
  // The expected size is kept apart from Entries.size(), so an entry added to or dropped from a
  // table fails the size check until this number changes too.
  size_t Count;
};

std::vector<TTable> Tables() {
  return {{"functions", FunctionKeywords, 88}, {"statements", StatementKeywords, 32}, {"controls", ControlKeywords, 27}};
}

TEST(Keywords, TablesHaveTheirSizesAndAreStrictlyAscending) {
  for (const TTable& t : Tables()) {
    EXPECT_EQ(t.Entries.size(), t.Count) << t.Name;
    // Starts at 1 so that each entry has a predecessor. The comparison must be strictly below
    // zero, which rules out duplicates as well as wrong order; with two equal words the index
    // returned by the search would be ambiguous.
    for (size_t i = 1; i < t.Entries.size(); ++i) {
      EXPECT_LT(CompareTextCaseInsensitive(t.Entries[i - 1].Keyword, t.Entries[i].Keyword), 0)
          << t.Name << ": " << ToUtf8(t.Entries[i - 1].Keyword) << " / " << ToUtf8(t.Entries[i].Keyword);
    }
  }
}

TEST(Keywords, EveryKeywordIsFoundInAnyCase) {
  for (const TTable& t : Tables()) {
    for (size_t i = 0; i < t.Entries.size(); ++i) {
      const std::u16string word(t.Entries[i].Keyword);
      EXPECT_EQ(FindKeyword(t.Entries, word), int32_t(i)) << ToUtf8(word);
      EXPECT_EQ(FindKeyword(t.Entries, MapLowerCase(word)), int32_t(i)) << ToUtf8(word);
      EXPECT_EQ(LookupKeyword(t.Entries, word), t.Entries[i].Operator) << ToUtf8(word);
    }
    // CEILINGS and SELECTED run on past real keywords and A is the beginning of ABORTED, so a
    // search that accepted a partial match would fail here.
    for (const std::u16string missing : {u"", u"A", u"ZZZZ", u"CEILINGS", u"SELECTED", u"_"}) {
      EXPECT_EQ(FindKeyword(t.Entries, missing), -1) << t.Name << ": " << ToUtf8(missing);
      EXPECT_EQ(LookupKeyword(t.Entries, missing), toNONE);
    }
  }
}

// The look-up answers as the comparison does, whatever the first letter
// and the length: trailing blanks are ignored, a word a letter longer or
// shorter than a keyword is another word, and a first letter that the
// upper-case map takes to the keyword's letter matches it.
TEST(Keywords, LengthAndFirstLetterDecideAsTheComparisonDoes) {
  for (const TTable& t : Tables()) {
    // Adding or cutting a letter may by chance give another keyword, so this upper-cased set
    // decides whether the changed word has to be found or not.
    std::set<std::u16string> words;
    for (const TWYVKeywordEntry& entry : t.Entries) words.insert(MapUpperCase(entry.Keyword));
    for (size_t i = 0; i < t.Entries.size(); ++i) {
      const std::u16string word(t.Entries[i].Keyword);
      EXPECT_EQ(FindKeyword(t.Entries, word + u"  "), int32_t(i)) << ToUtf8(word);
      for (const std::u16string& other : {word + u"X", word.substr(0, word.size() - 1)}) {
        const bool keyword = words.count(MapUpperCase(other)) != 0;
        EXPECT_EQ(FindKeyword(t.Entries, other) >= 0, keyword) << t.Name << ": " << ToUtf8(other);
      }
    }
  }
  // Whatever the map makes of a first letter outside A-Z, the search agrees
  // with the comparison (here: the Kelvin sign and the long s).
  for (const char16_t* word : {u"\u212AEY", u"\u017FELECT", u"\u00C9TAT"}) {
    // The expected index comes from a plain scan of the table with the comparison itself. It stays
    // -1 when no entry compares equal, so the test fixes no opinion on how these letters are
    // mapped, only that both ways agree.
    int32_t expected = -1;
    for (size_t i = 0; i < StatementKeywords.size(); ++i)
      if (CompareTextCaseInsensitive(StatementKeywords[i].Keyword, word) == 0) expected = int32_t(i);
    EXPECT_EQ(FindKeyword(StatementKeywords, word), expected);
  }
}

TEST(Keywords, UnderscoreSortsAfterLetters) {
  // The words part at the fifth character, A (U+0041) against the underscore (U+005F). In upper
  // case the underscore comes later; in lower case, with a at U+0061, the order would turn round
  // and the table would no longer be ascending.
  EXPECT_LT(FindKeyword(FunctionKeywords, u"CHARACTER_LENGTH"), FindKeyword(FunctionKeywords, u"CHAR_LENGTH"));
  EXPECT_LT(FindKeyword(FunctionKeywords, u"LOG"), FindKeyword(FunctionKeywords, u"LOG10"));
}

TEST(Keywords, WordsGiveTheirOperators) {
  struct TCase {
    std::span<const TWYVKeywordEntry> Table;
    std::u16string Word;
    TWYVTokenOperator Operator;
  };
  // The table decides as much as the word: SET gives toSETDYN as a statement but toSET as a
  // control, and CASE, IF, REPEAT and DELETE differ in the same way. Within one table several
  // words may share an operator, as CEIL and CEILING do.
  const std::vector<TCase> cases = {
      {FunctionKeywords, u"ceil", toCEILING},         {FunctionKeywords, u"CEIL", toCEILING},
      {FunctionKeywords, u"Ceiling", toCEILING},      {FunctionKeywords, u"ALLTRIM", toTRIMBOTH},
      {FunctionKeywords, u"CASE", toICASE},           {FunctionKeywords, u"CHAR_LENGTH", toLENGTH},
      {FunctionKeywords, u"CHARACTER_LENGTH", toLENGTH}, {FunctionKeywords, u"COLUMNCOUNT", toCOLCOUNT},
      {FunctionKeywords, u"CURRENT_TIMESTAMP", toCURTIMESTAMP}, {FunctionKeywords, u"IF", toIIF},
      {FunctionKeywords, u"INTRANSACTION", toINTRANS}, {FunctionKeywords, u"LCASE", toLOWER},
      {FunctionKeywords, u"LN", toLOG},               {FunctionKeywords, u"LOG10", toLOG10},
      {FunctionKeywords, u"LTRIM", toTRIMLEADING},    {FunctionKeywords, u"POSITION", toPOS},
      {FunctionKeywords, u"REPEAT", toREPEATSTR},     {FunctionKeywords, u"RTRIM", toTRIMTRAILING},
      {FunctionKeywords, u"SUBSTR", toSUBSTRING},     {FunctionKeywords, u"TRUNC", toTRUNCATE},
      {FunctionKeywords, u"UCASE", toUPPER},          {FunctionKeywords, u"ABORTED", toABORTED},
      {StatementKeywords, u"TABLE", toSELECT},        {StatementKeywords, u"select", toSELECT},
      {StatementKeywords, u"SET", toSETDYN},          {StatementKeywords, u"DELETE", toDELETE},
      {StatementKeywords, u"DISCONNECT", toDISCONNECTSESSION}, {StatementKeywords, u"LOAD", toLOADDBUPDATES},
      {StatementKeywords, u"REMOVE", toREMOVESESSION}, {StatementKeywords, u"VERIFY", toVERIFYTABLE},
      {ControlKeywords, u"SET", toSET},               {ControlKeywords, u"DELETE", toDELETECURSOR},
      {ControlKeywords, u"CASE", toCASE},             {ControlKeywords, u"IF", toIF},
      {ControlKeywords, u"REPEAT", toREPEAT},         {ControlKeywords, u"START", toSTARTTRANS},
      {ControlKeywords, u"USE", toUSEDB},             {ControlKeywords, u"WHILE", toWHILE},
  };
  for (const TCase& c : cases) EXPECT_EQ(LookupKeyword(c.Table, c.Word), c.Operator) << ToUtf8(c.Word);
}

TEST(Keywords, TheParserLooksUpTheCurrentTokensText) {
  TWYVCompiledExpr expr;
  expr.SetExpression(u"ceiling set x");
  TWYVExprParser parser;
  // Initialize already leaves the parser on the first token, so a look-up works before any
  // NextToken.
  parser.Initialize(&expr);
  EXPECT_EQ(parser.LookupFunctionKeyword(), toCEILING);
  EXPECT_EQ(parser.LookupStatementKeyword(), toNONE);
  parser.NextToken();
  // Looking up does not advance the parser: both this call and the next one see the word set.
  EXPECT_EQ(parser.LookupStatementKeyword(), toSETDYN);
  EXPECT_EQ(parser.LookupControlKeyword(), toSET);
  parser.NextToken();
  EXPECT_EQ(parser.LookupControlKeyword(), toNONE);
}

// The operators that no keyword names: their rule entries stay empty for good.
const std::set<TWYVTokenOperator> WithoutKeyword = {
    toCASEOPTION,       toCASERESULT,      toEXTRACTDAY,     toEXTRACTDAYOFWEEK, toEXTRACTDAYOFYEAR,
    toEXTRACTHOUR,      toEXTRACTMINUTE,   toEXTRACTMONTH,   toEXTRACTMSECOND,   toEXTRACTSECOND,
    toEXTRACTWEEK,      toEXTRACTYEAR,     toSUMSQUARE,      toUDF,              toBACKUPSSTORE,
    toDELETEFILE,       toFILESSTORE,      toGRANTPRIVILEGES, toGRANTROLES,      toINFOCOLLATE,
    toRENAMEFILE,       toREVOKEPRIVILEGES, toREVOKEROLES,   toSETMIGRATOR,      toUPDATESSTORE,
    toEXECUTEIMMEDIATE, toFOR,             toRETURN,         toSETLOGMSG,        toSETPROGRESS,
    toSETSTATUSMSG,
};

TEST(Keywords, EveryRuleOperatorHasAKeywordOrNoneByDesign) {
  struct TGroup {
    std::span<const TWYVKeywordEntry> Table;
    int32_t First, Last, RuleCount;
  };
  const std::vector<TGroup> groups = {{FunctionKeywords, toFunctionsFirst, toFunctionsLast, FunctionRuleCount},
                                      {StatementKeywords, toStatementsFirst, toStatementsLast, StatementRuleCount},
                                      {ControlKeywords, toControlsFirst, toControlsLast, ControlRuleCount}};
  EXPECT_EQ(FunctionRuleCount, 93);
  EXPECT_EQ(StatementRuleCount, 42);
  EXPECT_EQ(ControlRuleCount, 33);
  size_t without = 0;
  for (const TGroup& g : groups) {
    EXPECT_EQ(g.Last - g.First + 1, g.RuleCount);
    // A set, because synonyms repeat an operator. The three tables hold 88 + 32 + 27 = 147 words,
    // while the ranges hold 93 + 42 + 33 = 168 operators, of which 31 have no keyword; the 147
    // words therefore name 137 different operators.
    std::set<int32_t> named;
    for (const TWYVKeywordEntry& e : g.Table) {
      EXPECT_GE(int32_t(e.Operator), g.First) << ToUtf8(e.Keyword);
      EXPECT_LE(int32_t(e.Operator), g.Last) << ToUtf8(e.Keyword);
      named.insert(e.Operator);
    }
    for (int32_t op = g.First; op <= g.Last; ++op) {
      const bool by_design = WithoutKeyword.count(TWYVTokenOperator(op)) != 0;
      // Comparing two booleans for inequality demands exactly one of them: an operator has a
      // keyword or is listed in WithoutKeyword, not both and not neither. Giving a listed operator
      // a keyword means taking it off the list.
      EXPECT_NE(named.count(op) != 0, by_design) << "operator " << op;
      without += by_design ? 1 : 0;
    }
  }
  // An operator in the set that lies in none of the three ranges would not be counted by the loop,
  // and the totals would differ.
  EXPECT_EQ(without, WithoutKeyword.size());
}

TEST(Keywords, RuleTablesAnswerOnlyInsideTheirRange) {
  // Operators outside a table's range have no rule there.
  EXPECT_EQ(TWYVExprParser::FunctionRule(toADD), nullptr);
  EXPECT_EQ(TWYVExprParser::FunctionRule(toBETWEEN), nullptr);
  // WHILE is a word of the control table, so the statement table has to answer null for its
  // operator.
  EXPECT_EQ(TWYVExprParser::StatementRule(toWHILE), nullptr);
  EXPECT_EQ(TWYVExprParser::ControlRule(toALTER), nullptr);
  EXPECT_EQ(TWYVExprParser::ControlRule(toUNIQUE), nullptr);
  // Entries without a keyword stay empty, and calling one is a programming error.
  for (TWYVTokenOperator op : WithoutKeyword) {
    // Asking all three tables spares the test from knowing which range an operator belongs to.
    EXPECT_TRUE(TWYVExprParser::FunctionRule(op) == nullptr && TWYVExprParser::StatementRule(op) == nullptr &&
                TWYVExprParser::ControlRule(op) == nullptr)
        << int(op);
  }
  TWYVExprParser parser;
  // toUDF and toFOR have empty entries while toADD lies outside the ranges, and both cases must
  // throw alike. The parser was given no expression, so the error has to come before any token is
  // needed.
  EXPECT_THROW(parser.CallFunctionRule(toUDF, 0), EWYVGeneralException);
  EXPECT_THROW(parser.CallStatementRule(toADD, 0), EWYVGeneralException);
  EXPECT_THROW(parser.CallControlRule(toFOR, 0, u""), EWYVGeneralException);
}

}  // namespace
}  // namespace wyv
