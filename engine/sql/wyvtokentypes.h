// The three enumerations that every parse tree uses: the kind of a node
// (TWYVTokenType), what it does (TWYVTokenOperator) and the parse options
// that decide what a kind of SQL text may contain (TWYVParseOption, held as a
// 32-bit mask in TWYVParseOptions).
//
// The numbers are fixed. The operators form seven groups; inside each group
// the names are in alphabetical order and the values consecutive, so that a
// table of a group is indexed by the operator minus the group's first value
// (the toXxxFirst constants below).
#pragma once

#include <cstdint>
#include <initializer_list>

namespace wyv {

// The kind of a parse-tree node (one byte).
enum TWYVTokenType : uint8_t {
  ttNONE = 0,
  ttARRAY = 1,
  ttARRAYREF = 2,
  ttARRAYELEMENTREF = 3,
  ttAUTHORIZATION = 4,
  ttBACKUP = 5,
  ttBINARY = 6,
  ttBLOCK = 7,
  ttBLOCKCLAUSE = 8,
  ttCLAUSE = 9,
  ttCOLLATION = 10,
  ttCOLLATIONREF = 11,
  ttCOLUMN = 12,
  ttCOLUMNREF = 13,
  ttCONST = 14,
  ttCONSTRAINT = 15,
  ttCONTROL = 16,
  ttCURSOR = 17,
  ttCURSORREF = 18,
  ttDATABASE = 19,
  ttDATATYPE = 20,
  ttDYNPARAM = 21,
  ttDYNPARAMREF = 22,
  ttDYNSTATEMENT = 23,
  ttEXTBINARY = 24,
  ttFILE = 25,
  ttFUNCREF = 26,
  ttFUNCTION = 27,
  ttINDEX = 28,
  ttJOB = 29,
  ttJOIN = 30,
  ttLINKEDCOLUMNREF = 31,
  ttMIGRATOR = 32,
  ttMODULE = 33,
  ttPARAM = 34,
  ttPARAMREF = 35,
  ttPRIVILEGE = 36,
  ttPROCEDURE = 37,
  ttPROCREF = 38,
  ttQUERY = 39,
  ttROLE = 40,
  ttROWCOLUMNREF = 41,
  ttROWVALUE = 42,
  ttROWVARIABLE = 43,
  ttSCRIPT = 44,
  ttSELECTCOLUMN = 45,
  ttSELECTCOLUMNREF = 46,
  ttSTATEMENT = 47,
  ttSTATEMENTREF = 48,
  ttSTORE = 49,
  ttTABLE = 50,
  ttTABLEREF = 51,
  ttTEXTFILTER = 52,
  ttTRIGGER = 53,
  ttUNARY = 54,
  ttUPDATES = 55,
  ttUSER = 56,
  ttVARIABLE = 57,
  ttVARIABLEREF = 58,
  ttVIEW = 59,
  ttWORDGEN = 60,
};
inline constexpr int32_t TokenTypeCount = 61;

// What a node does: operator, function, predicate, clause, option, control or
// statement; toNONE where the node type needs none (one byte).
enum TWYVTokenOperator : uint8_t {
  toNONE = 0,
  // Operators (binary and unary) 1..16.
  toADD = 1,
  toAND = 2,
  toDIV = 3,
  toEQ = 4,
  toGE = 5,
  toGT = 6,
  toLE = 7,
  toLT = 8,
  toMOD = 9,
  toMUL = 10,
  toNE = 11,
  toNEGATE = 12,
  toNOT = 13,
  toOR = 14,
  toSUB = 15,
  toSUBINTERVAL = 16,
  // Built-in functions 17..109.
  toABORTED = 17,
  toABS = 18,
  toACOS = 19,
  toASIN = 20,
  toATAN = 21,
  toATAN2 = 22,
  toAVG = 23,
  toBOF = 24,
  toCARDINALITY = 25,
  toCASEOPTION = 26,
  toCASERESULT = 27,
  toCAST = 28,
  toCEILING = 29,
  toCOALESCE = 30,
  toCOLCOUNT = 31,
  toCOLNAME = 32,
  toCONCAT = 33,
  toCOS = 34,
  toCOT = 35,
  toCOUNT = 36,
  toCURCOMPUTER = 37,
  toCURDATABASE = 38,
  toCURDATE = 39,
  toCURGUID = 40,
  toCURTIME = 41,
  toCURTIMESTAMP = 42,
  toCURUSER = 43,
  toCURVERSION = 44,
  toDEGREES = 45,
  toEOF = 46,
  toERRORCODE = 47,
  toERRORMSG = 48,
  toEXISTS = 49,
  toEXP = 50,
  toEXTRACT = 51,
  toEXTRACTDAY = 52,
  toEXTRACTDAYOFWEEK = 53,
  toEXTRACTDAYOFYEAR = 54,
  toEXTRACTHOUR = 55,
  toEXTRACTMINUTE = 56,
  toEXTRACTMONTH = 57,
  toEXTRACTMSECOND = 58,
  toEXTRACTSECOND = 59,
  toEXTRACTWEEK = 60,
  toEXTRACTYEAR = 61,
  toFLOOR = 62,
  toICASE = 63,
  toIFNULL = 64,
  toIIF = 65,
  toINTRANS = 66,
  toLASTIDENTITY = 67,
  toLEFT = 68,
  toLENGTH = 69,
  toLIST = 70,
  toLOADINGUPDATES = 71,
  toLOG = 72,
  toLOG10 = 73,
  toLOWER = 74,
  toMAX = 75,
  toMIN = 76,
  toNULLIF = 77,
  toOCCURS = 78,
  toOPERATION = 79,
  toPI = 80,
  toPOS = 81,
  toPOWER = 82,
  toQUOTEDSTR = 83,
  toRADIANS = 84,
  toRAND = 85,
  toREPEATSTR = 86,
  toREPLACE = 87,
  toRIGHT = 88,
  toROUND = 89,
  toROWCOUNT = 90,
  toROWSAFFECTED = 91,
  toRUNSUM = 92,
  toSENSITIVE = 93,
  toSIGN = 94,
  toSIN = 95,
  toSQRT = 96,
  toSTDDEV = 97,
  toSTMTRESULT = 98,
  toSUBSTRING = 99,
  toSUM = 100,
  toSUMSQUARE = 101,
  toTAN = 102,
  toTRIM = 103,
  toTRIMBOTH = 104,
  toTRIMLEADING = 105,
  toTRIMTRAILING = 106,
  toTRUNCATE = 107,
  toUDF = 108,
  toUPPER = 109,
  // Predicates of ttextbinary nodes 110..121.
  toBETWEEN = 110,
  toCONTAINS = 111,
  toCONTAINSANY = 112,
  toIN = 113,
  toISNOTNULL = 114,
  toISNULL = 115,
  toLIKE = 116,
  toNOTBETWEEN = 117,
  toNOTCONTAINS = 118,
  toNOTCONTAINSANY = 119,
  toNOTIN = 120,
  toNOTLIKE = 121,
  // Query clauses and options 122..143.
  toALL = 122,
  toASC = 123,
  toCOLLATE = 124,
  toCORRELATED = 125,
  toCROSSJOIN = 126,
  toDERIVED = 127,
  toDESC = 128,
  toDISTINCT = 129,
  toEXCEPT = 130,
  toEXCEPTALL = 131,
  toINNERJOIN = 132,
  toINTERSECT = 133,
  toINTERSECTALL = 134,
  toJOININDEXTHRESHHOLD = 135,
  toJOINOPTIMIZECOSTS = 136,
  toLEFTOUTERJOIN = 137,
  toNOJOINOPTIMIZE = 138,
  toRANGE = 139,
  toRIGHTOUTERJOIN = 140,
  toUNION = 141,
  toUNIONALL = 142,
  toUNCORRELATED = 143,
  // Definition options 144..172.
  toAFTER = 144,
  toBEFORE = 145,
  toCASCADE = 146,
  toCHECK = 147,
  toCOMPUTED = 148,
  toDEFAULT = 149,
  toDEFAULTIDENTITY = 150,
  toDROPDEFAULT = 151,
  toERROR = 152,
  toFOREIGNKEY = 153,
  toGENERATED = 154,
  toIDENTITY = 155,
  toIFOPTION = 156,
  toIFRESULT = 157,
  toINPUT = 158,
  toINPUTOUTPUT = 159,
  toINSTEADOF = 160,
  toMOVECOLUMN = 161,
  toNAMED = 162,
  toNOBACKUPFILES = 163,
  toOUTPUT = 164,
  toPRIMARYKEY = 165,
  toRESTARTIDENTITY = 166,
  toRESTRICT = 167,
  toRESULT = 168,
  toSETDESC = 169,
  toSETDEFAULT = 170,
  toSETNULL = 171,
  toUNIQUE = 172,
  // Procedural statements 173..205.
  toABORT = 173,
  toCALL = 174,
  toCASE = 175,
  toCLOSE = 176,
  toCOMMIT = 177,
  toDECLARE = 178,
  toDELETECURSOR = 179,
  toEXECUTE = 180,
  toEXECUTEIMMEDIATE = 181,
  toFETCH = 182,
  toFOR = 183,
  toIF = 184,
  toINSERTCURSOR = 185,
  toITERATE = 186,
  toLEAVE = 187,
  toLOOP = 188,
  toOPEN = 189,
  toPREPARE = 190,
  toRAISE = 191,
  toREFRESH = 192,
  toREPEAT = 193,
  toRETRY = 194,
  toRETURN = 195,
  toROLLBACK = 196,
  toSET = 197,
  toSETLOGMSG = 198,
  toSETPROGRESS = 199,
  toSETSTATUSMSG = 200,
  toSTARTTRANS = 201,
  toUNPREPARE = 202,
  toUPDATECURSOR = 203,
  toUSEDB = 204,
  toWHILE = 205,
  // Statements 206..247.
  toALTER = 206,
  toBACKUPDB = 207,
  toBACKUPSSTORE = 208,
  toCOMPAREDB = 209,
  toCOPYFILE = 210,
  toCREATE = 211,
  toDELETE = 212,
  toDELETEFILE = 213,
  toDISABLE = 214,
  toDISCONNECTSESSION = 215,
  toDROP = 216,
  toEMPTYTABLE = 217,
  toENABLE = 218,
  toEXPORTTABLE = 219,
  toFILESSTORE = 220,
  toGRANT = 221,
  toGRANTPRIVILEGES = 222,
  toGRANTROLES = 223,
  toIMPORTTABLE = 224,
  toINFOCOLLATE = 225,
  toINSERT = 226,
  toLOADDBUPDATES = 227,
  toMIGRATEDB = 228,
  toOPTIMIZETABLE = 229,
  toPUBLISH = 230,
  toREMOVESESSION = 231,
  toRENAME = 232,
  toRENAMEFILE = 233,
  toREPAIRTABLE = 234,
  toRESET = 235,
  toRESTOREDB = 236,
  toREVOKE = 237,
  toREVOKEPRIVILEGES = 238,
  toREVOKEROLES = 239,
  toSAVEDBUPDATES = 240,
  toSELECT = 241,
  toSETDYN = 242,
  toSETMIGRATOR = 243,
  toUNPUBLISH = 244,
  toUPDATE = 245,
  toUPDATESSTORE = 246,
  toVERIFYTABLE = 247,
};
inline constexpr int32_t TokenOperatorCount = 248;

// First and last value of each operator group.
inline constexpr TWYVTokenOperator toOperatorsFirst = toADD;
inline constexpr TWYVTokenOperator toOperatorsLast = toSUBINTERVAL;
inline constexpr TWYVTokenOperator toFunctionsFirst = toABORTED;
inline constexpr TWYVTokenOperator toFunctionsLast = toUPPER;
inline constexpr TWYVTokenOperator toPredicatesFirst = toBETWEEN;
inline constexpr TWYVTokenOperator toPredicatesLast = toNOTLIKE;
inline constexpr TWYVTokenOperator toClausesFirst = toALL;
inline constexpr TWYVTokenOperator toClausesLast = toUNCORRELATED;
inline constexpr TWYVTokenOperator toOptionsFirst = toAFTER;
inline constexpr TWYVTokenOperator toOptionsLast = toUNIQUE;
inline constexpr TWYVTokenOperator toControlsFirst = toABORT;
inline constexpr TWYVTokenOperator toControlsLast = toWHILE;
inline constexpr TWYVTokenOperator toStatementsFirst = toALTER;
inline constexpr TWYVTokenOperator toStatementsLast = toVERIFYTABLE;

// One parse option; bit n of a TWYVParseOptions mask stands for value n.
enum TWYVParseOption : uint8_t {
  poAllowAggregates = 0,
  poAllowAllColumns = 1,
  poAllowParameters = 2,
  poAllowOutParameters = 3,
  poNoParameters = 4,
  poAllowQueryParameters = 5,
  poAllowQueries = 6,
  poAllowDatabaseUse = 7,
  poAllowExceptionHandling = 8,
  poAllowDatabaseQualifier = 9,
  poAllowSchemaQualifier = 10,
  poAllowTableQualifier = 11,
  poAllowCursorReturn = 12,
  poColumnsRequired = 13,
  poColumnsNotAllowed = 14,
  poAllowDirection = 15,
  poAllowDeclarations = 16,
  poRequireLineTerm = 17,
  poRequireReturn = 18,
  poNoUDFs = 19,
  poNoOrderBy = 20,
  poRequireNamedBlock = 21,
  poNoCollationRef = 22,
  poAllowContains = 23,
  poCheckEndRoutine = 24,
  poAllowRetry = 25,
  poAllowInto = 26,
  poCheckForNotNull = 27,
  poNoRange = 28,
  poAllowRowValues = 29,
  poForceRowValues = 30,
  poConvertDynamic = 31,
};

// A set of parse options: bit n set when option n is in the set.
using TWYVParseOptions = uint32_t;

// The mask of one option.
constexpr TWYVParseOptions ParseOptionBit(TWYVParseOption Option) { return TWYVParseOptions(1) << Option; }
// The mask of the listed options.
constexpr TWYVParseOptions MakeParseOptions(std::initializer_list<TWYVParseOption> Options) {
  TWYVParseOptions Result = 0;
  for (TWYVParseOption Option : Options) Result |= ParseOptionBit(Option);
  return Result;
}
// True when Option is in Options.
constexpr bool HasParseOption(TWYVParseOptions Options, TWYVParseOption Option) {
  return (Options & ParseOptionBit(Option)) != 0;
}
// Options with Option added.
constexpr TWYVParseOptions WithParseOption(TWYVParseOptions Options, TWYVParseOption Option) {
  return Options | ParseOptionBit(Option);
}
// Options with Option removed.
constexpr TWYVParseOptions WithoutParseOption(TWYVParseOptions Options, TWYVParseOption Option) {
  return Options & ~ParseOptionBit(Option);
}

// Options with the listed options removed.
constexpr TWYVParseOptions WithoutParseOptions(TWYVParseOptions Options, std::initializer_list<TWYVParseOption> Removed) {
  return Options & ~MakeParseOptions(Removed);
}

// The comparison operators toEQ, toGE, toGT, toLE, toLT, toNE.
constexpr bool IsComparisonOperator(TWYVTokenOperator Operator) {
  return Operator == toEQ || Operator == toGE || Operator == toGT || Operator == toLE || Operator == toLT ||
         Operator == toNE;
}
// The aggregate functions AVG, COUNT, LIST, MAX, MIN, RUNSUM, STDDEV, SUM and
// the validater's SUMSQUARE.
constexpr bool IsAggregateOperator(TWYVTokenOperator Operator) {
  return Operator == toAVG || Operator == toCOUNT || Operator == toLIST || Operator == toMAX || Operator == toMIN ||
         Operator == toRUNSUM || Operator == toSTDDEV || Operator == toSUM || Operator == toSUMSQUARE;
}

}  // namespace wyv
