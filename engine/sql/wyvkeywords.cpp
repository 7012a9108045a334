/*
 * Defines the three keyword tables and finds a word in one of them regardless of case. The first
 * look-up builds an index for each table, kept for the life of the program, which maps a first
 * letter to its run of rows and holds the keyword lengths. FindKeyword uses that index when the
 * span it is given is one of the three tables, and falls back to a binary search for another span
 * or an index marked unusable. Both ways return a row number in the caller's table or -1, so
 * callers can't tell which one answered.
 */
#include "engine/sql/wyvkeywords.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "engine/foundation/text/wyvchartables.h"
#include "engine/foundation/text/wyvstring.h"

namespace wyv {

// Rows may share an operator, as CEIL and CEILING do. CASE, IF and REPEAT also stand in
// ControlKeywords with other operators, so the table passed decides the meaning: IF gives toIIF
// here and toIF there. If the declared count exceeds the rows, the array ends in entries with an
// empty keyword, which make the index unusable.
const std::array<TWYVKeywordEntry, FunctionKeywordCount> FunctionKeywords = {{
    {u"ABORTED", toABORTED},
    {u"ABS", toABS},
    {u"ACOS", toACOS},
    {u"ALLTRIM", toTRIMBOTH},
    {u"ASIN", toASIN},
    {u"ATAN", toATAN},
    {u"ATAN2", toATAN2},
    {u"AVG", toAVG},
    {u"BOF", toBOF},
    {u"CARDINALITY", toCARDINALITY},
    {u"CASE", toICASE},
    {u"CAST", toCAST},
    {u"CEIL", toCEILING},
    {u"CEILING", toCEILING},
    {u"CHARACTER_LENGTH", toLENGTH},
    {u"CHAR_LENGTH", toLENGTH},
    {u"COALESCE", toCOALESCE},
    {u"COLUMNCOUNT", toCOLCOUNT},
    {u"COLUMNNAME", toCOLNAME},
    {u"CONCAT", toCONCAT},
    {u"COS", toCOS},
    {u"COT", toCOT},
    {u"COUNT", toCOUNT},
    {u"CURRENT_COMPUTER", toCURCOMPUTER},
    {u"CURRENT_DATABASE", toCURDATABASE},
    {u"CURRENT_DATE", toCURDATE},
    {u"CURRENT_GUID", toCURGUID},
    {u"CURRENT_TIME", toCURTIME},
    {u"CURRENT_TIMESTAMP", toCURTIMESTAMP},
    {u"CURRENT_USER", toCURUSER},
    {u"CURRENT_VERSION", toCURVERSION},
    {u"DEGREES", toDEGREES},
    {u"EOF", toEOF},
    {u"ERRORCODE", toERRORCODE},
    {u"ERRORMSG", toERRORMSG},
    {u"EXISTS", toEXISTS},
    {u"EXP", toEXP},
    {u"EXTRACT", toEXTRACT},
    {u"FLOOR", toFLOOR},
    {u"IF", toIIF},
    {u"IFNULL", toIFNULL},
    {u"INTRANSACTION", toINTRANS},
    {u"LASTIDENTITY", toLASTIDENTITY},
    {u"LCASE", toLOWER},
    {u"LEFT", toLEFT},
    {u"LENGTH", toLENGTH},
    {u"LIST", toLIST},
    {u"LN", toLOG},
    {u"LOADINGUPDATES", toLOADINGUPDATES},
    {u"LOG", toLOG},
    {u"LOG10", toLOG10},
    {u"LOWER", toLOWER},
    {u"LTRIM", toTRIMLEADING},
    {u"MAX", toMAX},
    {u"MIN", toMIN},
    {u"NULLIF", toNULLIF},
    {u"OCCURS", toOCCURS},
    {u"OPERATION", toOPERATION},
    {u"PI", toPI},
    {u"POS", toPOS},
    {u"POSITION", toPOS},
    {u"POWER", toPOWER},
    {u"QUOTEDSTR", toQUOTEDSTR},
    {u"RADIANS", toRADIANS},
    {u"RAND", toRAND},
    {u"REPEAT", toREPEATSTR},
    {u"REPLACE", toREPLACE},
    {u"RIGHT", toRIGHT},
    {u"ROUND", toROUND},
    {u"ROWCOUNT", toROWCOUNT},
    {u"ROWSAFFECTED", toROWSAFFECTED},
    {u"RTRIM", toTRIMTRAILING},
    {u"RUNSUM", toRUNSUM},
    {u"SENSITIVE", toSENSITIVE},
    {u"SIGN", toSIGN},
    {u"SIN", toSIN},
    {u"SQRT", toSQRT},
    {u"STDDEV", toSTDDEV},
    {u"STMTRESULT", toSTMTRESULT},
    {u"SUBSTR", toSUBSTRING},
    {u"SUBSTRING", toSUBSTRING},
    {u"SUM", toSUM},
    {u"TAN", toTAN},
    {u"TRIM", toTRIM},
    {u"TRUNC", toTRUNCATE},
    {u"TRUNCATE", toTRUNCATE},
    {u"UCASE", toUPPER},
    {u"UPPER", toUPPER},
}};

const std::array<TWYVKeywordEntry, StatementKeywordCount> StatementKeywords = {{
    {u"ALTER", toALTER},
    {u"BACKUP", toBACKUPDB},
    {u"COMPARE", toCOMPAREDB},
    {u"COPY", toCOPYFILE},
    {u"CREATE", toCREATE},
    {u"DELETE", toDELETE},
    {u"DISABLE", toDISABLE},
    {u"DISCONNECT", toDISCONNECTSESSION},
    {u"DROP", toDROP},
    {u"EMPTY", toEMPTYTABLE},
    {u"ENABLE", toENABLE},
    {u"EXPORT", toEXPORTTABLE},
    {u"GRANT", toGRANT},
    {u"IMPORT", toIMPORTTABLE},
    {u"INSERT", toINSERT},
    {u"LOAD", toLOADDBUPDATES},
    {u"MIGRATE", toMIGRATEDB},
    {u"OPTIMIZE", toOPTIMIZETABLE},
    {u"PUBLISH", toPUBLISH},
    {u"REMOVE", toREMOVESESSION},
    {u"RENAME", toRENAME},
    {u"REPAIR", toREPAIRTABLE},
    {u"RESET", toRESET},
    {u"RESTORE", toRESTOREDB},
    {u"REVOKE", toREVOKE},
    {u"SAVE", toSAVEDBUPDATES},
    {u"SELECT", toSELECT},
    {u"SET", toSETDYN},
    {u"TABLE", toSELECT},
    {u"UNPUBLISH", toUNPUBLISH},
    {u"UPDATE", toUPDATE},
    {u"VERIFY", toVERIFYTABLE},
}};

// DELETE, INSERT, SET and UPDATE appear here and in StatementKeywords with different operators:
// DELETE is toDELETECURSOR here and toDELETE there. A caller has to choose the table by context
// before it looks the word up.
const std::array<TWYVKeywordEntry, ControlKeywordCount> ControlKeywords = {{
    {u"ABORT", toABORT},
    {u"CALL", toCALL},
    {u"CASE", toCASE},
    {u"CLOSE", toCLOSE},
    {u"COMMIT", toCOMMIT},
    {u"DECLARE", toDECLARE},
    {u"DELETE", toDELETECURSOR},
    {u"EXECUTE", toEXECUTE},
    {u"FETCH", toFETCH},
    {u"IF", toIF},
    {u"INSERT", toINSERTCURSOR},
    {u"ITERATE", toITERATE},
    {u"LEAVE", toLEAVE},
    {u"LOOP", toLOOP},
    {u"OPEN", toOPEN},
    {u"PREPARE", toPREPARE},
    {u"RAISE", toRAISE},
    {u"REFRESH", toREFRESH},
    {u"REPEAT", toREPEAT},
    {u"RETRY", toRETRY},
    {u"ROLLBACK", toROLLBACK},
    {u"SET", toSET},
    {u"START", toSTARTTRANS},
    {u"UNPREPARE", toUNPREPARE},
    {u"UPDATE", toUPDATECURSOR},
    {u"USE", toUSEDB},
    {u"WHILE", toWHILE},
}};

namespace {

// Where the keywords of each first letter stand in a table, and their
// lengths: most words the parser asks about (column and table names) are no
// keyword, and a scan of the few keywords with the word's first letter and
// length answers without comparing texts of other lengths.
struct TKeywordIndex {
  const TWYVKeywordEntry* Table = nullptr;
  size_t Size = 0;
  // False when a keyword does not begin with a letter A-Z (upper-cased) or
  // the keywords of one letter do not stand together.
  bool Usable = true;
  // Begin and End bound a half-open run of rows for each letter. A letter without keywords keeps 0
  // and 0, so the scan in FindKeyword does no step for it.
  std::array<int32_t, 26> Begin{};
  std::array<int32_t, 26> End{};
  // Room for 128 rows. A larger table gets an unusable index instead of a write past the end, and
  // its look-ups go through the binary search.
  std::array<int32_t, 128> Lengths{};
};

TKeywordIndex MakeKeywordIndex(std::span<const TWYVKeywordEntry> Table) {
  TKeywordIndex index;
  index.Table = Table.data();
  index.Size = Table.size();
  if (Table.size() > index.Lengths.size()) {
    index.Usable = false;
    return index;
  }
  for (size_t i = 0; i < Table.size(); ++i) {
    const std::u16string_view keyword = Table[i].Keyword;
    // FindKeyword measures the word with the same function, so the two lengths can be compared
    // directly.
    const int32_t length = GetTrimmedTextLength(keyword);
    const char16_t first = length > 0 ? UpperCaseMap[keyword[0]] : u'\0';
    index.Lengths[i] = length;
    if (first < u'A' || first > u'Z') {
      index.Usable = false;
      continue;
    }
    const size_t letter = size_t(first - u'A');
    // End is at least 1 once a keyword of the letter was seen, so 0 means the letter is new. In
    // FunctionKeywords the A words fill rows 0 to 7, which gives Begin 0 and End 8; BOF in row 8
    // then starts B with Begin 8 and End 9. A later A word in row 20 would find End 8 instead of
    // 20 and make the index unusable.
    if (index.End[letter] == 0) {
      index.Begin[letter] = int32_t(i);
    } else if (index.End[letter] != int32_t(i)) {
      index.Usable = false;
    }
    index.End[letter] = int32_t(i) + 1;
  }
  return index;
}

// Tables are recognised by address and size, so a copy or a part of a table yields nullptr, as an
// unusable index does. The static array is built once, on the first call, and is read without
// changes afterwards.
const TKeywordIndex* KeywordIndexOf(std::span<const TWYVKeywordEntry> Table) noexcept {
  static const std::array<TKeywordIndex, 3> indexes{MakeKeywordIndex(FunctionKeywords),
                                                    MakeKeywordIndex(StatementKeywords),
                                                    MakeKeywordIndex(ControlKeywords)};
  for (const TKeywordIndex& index : indexes)
    if (index.Table == Table.data() && index.Size == Table.size()) return index.Usable ? &index : nullptr;
  return nullptr;
}

}  // namespace

// For "Abs" in FunctionKeywords the scan covers rows 0 to 7, compares texts for the keywords of
// length 3 and returns 1. For "NAME" the one N keyword, NULLIF, has another length, so -1 comes
// back without a text comparison.
int32_t FindKeyword(std::span<const TWYVKeywordEntry> Table, std::u16string_view Word) noexcept {
  if (const TKeywordIndex* index = KeywordIndexOf(Table)) {
    const int32_t length = GetTrimmedTextLength(Word);
    if (length == 0) return -1;
    const char16_t first = UpperCaseMap[Word[0]];
    // In a usable index every keyword begins with A to Z, so a word that starts with a digit or an
    // underscore can't match. The test also keeps the letter inside the 26 entries.
    if (first < u'A' || first > u'Z') return -1;
    const size_t letter = size_t(first - u'A');
    for (int32_t i = index->Begin[letter]; i < index->End[letter]; ++i)
      if (index->Lengths[size_t(i)] == length && CompareTextCaseInsensitive(Table[size_t(i)].Keyword, Word) == 0)
        return i;
    return -1;
  }
  int32_t low = 0;
  // An empty table gives high = -1, so the loop is skipped and -1 returned.
  int32_t high = int32_t(Table.size()) - 1;
  while (low <= high) {
    const int32_t mid = (low + high) / 2;
    const int32_t order = CompareTextCaseInsensitive(Table[size_t(mid)].Keyword, Word);
    if (order < 0) {
      low = mid + 1;
    } else if (order > 0) {
      high = mid - 1;
    } else {
      return mid;
    }
  }
  return -1;
}

}  // namespace wyv
