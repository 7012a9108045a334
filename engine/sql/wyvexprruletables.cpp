// The keyword rule tables of TWYVExprParser: one entry per operator of the
// function, statement and control groups, in operator order. An operator
// that no keyword names (the CASE lists, the EXTRACT forms, SUMSQUARE, UDF,
// the statement forms that a rule chooses after its first words, and the
// control statements that are reached by other rules) keeps an empty entry
// for good; the other entries take their rules as the grammar is built.
#include "engine/sql/wyvexprparser.h"

namespace wyv {

const std::array<TWYVParseRule, FunctionRuleCount> TWYVExprParser::FFunctionsTable = {{
    nullptr,  // 17 toABORTED: function rule
    nullptr,  // 18 toABS: function rule
    nullptr,  // 19 toACOS: function rule
    nullptr,  // 20 toASIN: function rule
    nullptr,  // 21 toATAN: function rule
    nullptr,  // 22 toATAN2: function rule
    nullptr,  // 23 toAVG: function rule
    nullptr,  // 24 toBOF: function rule
    nullptr,  // 25 toCARDINALITY: function rule
    nullptr,  // 26 toCASEOPTION: no keyword of its own
    nullptr,  // 27 toCASERESULT: no keyword of its own
    nullptr,  // 28 toCAST: function rule
    nullptr,  // 29 toCEILING: function rule
    nullptr,  // 30 toCOALESCE: function rule
    nullptr,  // 31 toCOLCOUNT: function rule
    nullptr,  // 32 toCOLNAME: function rule
    nullptr,  // 33 toCONCAT: function rule
    nullptr,  // 34 toCOS: function rule
    nullptr,  // 35 toCOT: function rule
    nullptr,  // 36 toCOUNT: function rule
    nullptr,  // 37 toCURCOMPUTER: function rule
    nullptr,  // 38 toCURDATABASE: function rule
    nullptr,  // 39 toCURDATE: function rule
    nullptr,  // 40 toCURGUID: function rule
    nullptr,  // 41 toCURTIME: function rule
    nullptr,  // 42 toCURTIMESTAMP: function rule
    nullptr,  // 43 toCURUSER: function rule
    nullptr,  // 44 toCURVERSION: function rule
    nullptr,  // 45 toDEGREES: function rule
    nullptr,  // 46 toEOF: function rule
    nullptr,  // 47 toERRORCODE: function rule
    nullptr,  // 48 toERRORMSG: function rule
    nullptr,  // 49 toEXISTS: function rule
    nullptr,  // 50 toEXP: function rule
    nullptr,  // 51 toEXTRACT: function rule
    nullptr,  // 52 toEXTRACTDAY: no keyword of its own
    nullptr,  // 53 toEXTRACTDAYOFWEEK: no keyword of its own
    nullptr,  // 54 toEXTRACTDAYOFYEAR: no keyword of its own
    nullptr,  // 55 toEXTRACTHOUR: no keyword of its own
    nullptr,  // 56 toEXTRACTMINUTE: no keyword of its own
    nullptr,  // 57 toEXTRACTMONTH: no keyword of its own
    nullptr,  // 58 toEXTRACTMSECOND: no keyword of its own
    nullptr,  // 59 toEXTRACTSECOND: no keyword of its own
    nullptr,  // 60 toEXTRACTWEEK: no keyword of its own
    nullptr,  // 61 toEXTRACTYEAR: no keyword of its own
    nullptr,  // 62 toFLOOR: function rule
    nullptr,  // 63 toICASE: function rule
    nullptr,  // 64 toIFNULL: function rule
    nullptr,  // 65 toIIF: function rule
    nullptr,  // 66 toINTRANS: function rule
    nullptr,  // 67 toLASTIDENTITY: function rule
    nullptr,  // 68 toLEFT: function rule
    nullptr,  // 69 toLENGTH: function rule
    nullptr,  // 70 toLIST: function rule
    nullptr,  // 71 toLOADINGUPDATES: function rule
    nullptr,  // 72 toLOG: function rule
    nullptr,  // 73 toLOG10: function rule
    nullptr,  // 74 toLOWER: function rule
    nullptr,  // 75 toMAX: function rule
    nullptr,  // 76 toMIN: function rule
    nullptr,  // 77 toNULLIF: function rule
    nullptr,  // 78 toOCCURS: function rule
    nullptr,  // 79 toOPERATION: function rule
    nullptr,  // 80 toPI: function rule
    nullptr,  // 81 toPOS: function rule
    nullptr,  // 82 toPOWER: function rule
    nullptr,  // 83 toQUOTEDSTR: function rule
    nullptr,  // 84 toRADIANS: function rule
    nullptr,  // 85 toRAND: function rule
    nullptr,  // 86 toREPEATSTR: function rule
    nullptr,  // 87 toREPLACE: function rule
    nullptr,  // 88 toRIGHT: function rule
    nullptr,  // 89 toROUND: function rule
    nullptr,  // 90 toROWCOUNT: function rule
    nullptr,  // 91 toROWSAFFECTED: function rule
    nullptr,  // 92 toRUNSUM: function rule
    nullptr,  // 93 toSENSITIVE: function rule
    nullptr,  // 94 toSIGN: function rule
    nullptr,  // 95 toSIN: function rule
    nullptr,  // 96 toSQRT: function rule
    nullptr,  // 97 toSTDDEV: function rule
    nullptr,  // 98 toSTMTRESULT: function rule
    nullptr,  // 99 toSUBSTRING: function rule
    nullptr,  // 100 toSUM: function rule
    nullptr,  // 101 toSUMSQUARE: no keyword of its own
    nullptr,  // 102 toTAN: function rule
    nullptr,  // 103 toTRIM: function rule
    nullptr,  // 104 toTRIMBOTH: function rule
    nullptr,  // 105 toTRIMLEADING: function rule
    nullptr,  // 106 toTRIMTRAILING: function rule
    nullptr,  // 107 toTRUNCATE: function rule
    nullptr,  // 108 toUDF: no keyword of its own
    nullptr,  // 109 toUPPER: function rule
}};

const std::array<TWYVParseRule, StatementRuleCount> TWYVExprParser::FStatementsTable = {{
    nullptr,  // 206 toALTER: statement rule
    nullptr,  // 207 toBACKUPDB: statement rule
    nullptr,  // 208 toBACKUPSSTORE: no keyword of its own
    nullptr,  // 209 toCOMPAREDB: statement rule
    nullptr,  // 210 toCOPYFILE: statement rule
    nullptr,  // 211 toCREATE: statement rule
    nullptr,  // 212 toDELETE: statement rule
    nullptr,  // 213 toDELETEFILE: no keyword of its own
    nullptr,  // 214 toDISABLE: statement rule
    nullptr,  // 215 toDISCONNECTSESSION: statement rule
    nullptr,  // 216 toDROP: statement rule
    nullptr,  // 217 toEMPTYTABLE: statement rule
    nullptr,  // 218 toENABLE: statement rule
    nullptr,  // 219 toEXPORTTABLE: statement rule
    nullptr,  // 220 toFILESSTORE: no keyword of its own
    nullptr,  // 221 toGRANT: statement rule
    nullptr,  // 222 toGRANTPRIVILEGES: no keyword of its own
    nullptr,  // 223 toGRANTROLES: no keyword of its own
    nullptr,  // 224 toIMPORTTABLE: statement rule
    nullptr,  // 225 toINFOCOLLATE: no keyword of its own
    nullptr,  // 226 toINSERT: statement rule
    nullptr,  // 227 toLOADDBUPDATES: statement rule
    nullptr,  // 228 toMIGRATEDB: statement rule
    nullptr,  // 229 toOPTIMIZETABLE: statement rule
    nullptr,  // 230 toPUBLISH: statement rule
    nullptr,  // 231 toREMOVESESSION: statement rule
    nullptr,  // 232 toRENAME: statement rule
    nullptr,  // 233 toRENAMEFILE: no keyword of its own
    nullptr,  // 234 toREPAIRTABLE: statement rule
    nullptr,  // 235 toRESET: statement rule
    nullptr,  // 236 toRESTOREDB: statement rule
    nullptr,  // 237 toREVOKE: statement rule
    nullptr,  // 238 toREVOKEPRIVILEGES: no keyword of its own
    nullptr,  // 239 toREVOKEROLES: no keyword of its own
    nullptr,  // 240 toSAVEDBUPDATES: statement rule
    nullptr,  // 241 toSELECT: statement rule
    nullptr,  // 242 toSETDYN: statement rule
    nullptr,  // 243 toSETMIGRATOR: no keyword of its own
    nullptr,  // 244 toUNPUBLISH: statement rule
    nullptr,  // 245 toUPDATE: statement rule
    nullptr,  // 246 toUPDATESSTORE: no keyword of its own
    nullptr,  // 247 toVERIFYTABLE: statement rule
}};

const std::array<TWYVControlRule, ControlRuleCount> TWYVExprParser::FControlsTable = {{
    nullptr,  // 173 toABORT: control rule
    nullptr,  // 174 toCALL: control rule
    nullptr,  // 175 toCASE: control rule
    nullptr,  // 176 toCLOSE: control rule
    nullptr,  // 177 toCOMMIT: control rule
    nullptr,  // 178 toDECLARE: control rule
    nullptr,  // 179 toDELETECURSOR: control rule
    nullptr,  // 180 toEXECUTE: control rule
    nullptr,  // 181 toEXECUTEIMMEDIATE: no keyword of its own
    nullptr,  // 182 toFETCH: control rule
    nullptr,  // 183 toFOR: no keyword of its own
    nullptr,  // 184 toIF: control rule
    nullptr,  // 185 toINSERTCURSOR: control rule
    nullptr,  // 186 toITERATE: control rule
    nullptr,  // 187 toLEAVE: control rule
    nullptr,  // 188 toLOOP: control rule
    nullptr,  // 189 toOPEN: control rule
    nullptr,  // 190 toPREPARE: control rule
    nullptr,  // 191 toRAISE: control rule
    nullptr,  // 192 toREFRESH: control rule
    nullptr,  // 193 toREPEAT: control rule
    nullptr,  // 194 toRETRY: control rule
    nullptr,  // 195 toRETURN: no keyword of its own
    nullptr,  // 196 toROLLBACK: control rule
    nullptr,  // 197 toSET: control rule
    nullptr,  // 198 toSETLOGMSG: no keyword of its own
    nullptr,  // 199 toSETPROGRESS: no keyword of its own
    nullptr,  // 200 toSETSTATUSMSG: no keyword of its own
    nullptr,  // 201 toSTARTTRANS: control rule
    nullptr,  // 202 toUNPREPARE: control rule
    nullptr,  // 203 toUPDATECURSOR: control rule
    nullptr,  // 204 toUSEDB: control rule
    nullptr,  // 205 toWHILE: control rule
}};

}  // namespace wyv
