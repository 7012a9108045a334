// The keyword rule tables of TWYVExprParser: one entry per operator of the
// function, statement and control groups, in operator order. An operator
// that no keyword names (the CASE lists, the EXTRACT forms, SUMSQUARE, UDF,
// the statement and control forms that a rule chooses after its first
// words) keeps an empty entry.
// Every function entry is ParseFunctionCall for its own operator
// (wyvfunctiongrammar.cpp), which reads the call by the operator's syntax.
#include "engine/sql/wyvexprparser.h"

namespace wyv {

const std::array<TWYVParseRule, FunctionRuleCount> TWYVExprParser::FFunctionsTable = {{
    &TWYVExprParser::ParseFunctionRule<toABORTED>,  // 17 toABORTED
    &TWYVExprParser::ParseFunctionRule<toABS>,  // 18 toABS
    &TWYVExprParser::ParseFunctionRule<toACOS>,  // 19 toACOS
    &TWYVExprParser::ParseFunctionRule<toASIN>,  // 20 toASIN
    &TWYVExprParser::ParseFunctionRule<toATAN>,  // 21 toATAN
    &TWYVExprParser::ParseFunctionRule<toATAN2>,  // 22 toATAN2
    &TWYVExprParser::ParseFunctionRule<toAVG>,  // 23 toAVG
    &TWYVExprParser::ParseFunctionRule<toBOF>,  // 24 toBOF
    &TWYVExprParser::ParseFunctionRule<toCARDINALITY>,  // 25 toCARDINALITY
    nullptr,  // 26 toCASEOPTION: no keyword of its own
    nullptr,  // 27 toCASERESULT: no keyword of its own
    &TWYVExprParser::ParseFunctionRule<toCAST>,  // 28 toCAST
    &TWYVExprParser::ParseFunctionRule<toCEILING>,  // 29 toCEILING
    &TWYVExprParser::ParseFunctionRule<toCOALESCE>,  // 30 toCOALESCE
    &TWYVExprParser::ParseFunctionRule<toCOLCOUNT>,  // 31 toCOLCOUNT
    &TWYVExprParser::ParseFunctionRule<toCOLNAME>,  // 32 toCOLNAME
    &TWYVExprParser::ParseFunctionRule<toCONCAT>,  // 33 toCONCAT
    &TWYVExprParser::ParseFunctionRule<toCOS>,  // 34 toCOS
    &TWYVExprParser::ParseFunctionRule<toCOT>,  // 35 toCOT
    &TWYVExprParser::ParseFunctionRule<toCOUNT>,  // 36 toCOUNT
    &TWYVExprParser::ParseFunctionRule<toCURCOMPUTER>,  // 37 toCURCOMPUTER
    &TWYVExprParser::ParseFunctionRule<toCURDATABASE>,  // 38 toCURDATABASE
    &TWYVExprParser::ParseFunctionRule<toCURDATE>,  // 39 toCURDATE
    &TWYVExprParser::ParseFunctionRule<toCURGUID>,  // 40 toCURGUID
    &TWYVExprParser::ParseFunctionRule<toCURTIME>,  // 41 toCURTIME
    &TWYVExprParser::ParseFunctionRule<toCURTIMESTAMP>,  // 42 toCURTIMESTAMP
    &TWYVExprParser::ParseFunctionRule<toCURUSER>,  // 43 toCURUSER
    &TWYVExprParser::ParseFunctionRule<toCURVERSION>,  // 44 toCURVERSION
    &TWYVExprParser::ParseFunctionRule<toDEGREES>,  // 45 toDEGREES
    &TWYVExprParser::ParseFunctionRule<toEOF>,  // 46 toEOF
    &TWYVExprParser::ParseFunctionRule<toERRORCODE>,  // 47 toERRORCODE
    &TWYVExprParser::ParseFunctionRule<toERRORMSG>,  // 48 toERRORMSG
    &TWYVExprParser::ParseFunctionRule<toEXISTS>,  // 49 toEXISTS
    &TWYVExprParser::ParseFunctionRule<toEXP>,  // 50 toEXP
    &TWYVExprParser::ParseFunctionRule<toEXTRACT>,  // 51 toEXTRACT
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
    &TWYVExprParser::ParseFunctionRule<toFLOOR>,  // 62 toFLOOR
    &TWYVExprParser::ParseFunctionRule<toICASE>,  // 63 toICASE
    &TWYVExprParser::ParseFunctionRule<toIFNULL>,  // 64 toIFNULL
    &TWYVExprParser::ParseFunctionRule<toIIF>,  // 65 toIIF
    &TWYVExprParser::ParseFunctionRule<toINTRANS>,  // 66 toINTRANS
    &TWYVExprParser::ParseFunctionRule<toLASTIDENTITY>,  // 67 toLASTIDENTITY
    &TWYVExprParser::ParseFunctionRule<toLEFT>,  // 68 toLEFT
    &TWYVExprParser::ParseFunctionRule<toLENGTH>,  // 69 toLENGTH
    &TWYVExprParser::ParseFunctionRule<toLIST>,  // 70 toLIST
    &TWYVExprParser::ParseFunctionRule<toLOADINGUPDATES>,  // 71 toLOADINGUPDATES
    &TWYVExprParser::ParseFunctionRule<toLOG>,  // 72 toLOG
    &TWYVExprParser::ParseFunctionRule<toLOG10>,  // 73 toLOG10
    &TWYVExprParser::ParseFunctionRule<toLOWER>,  // 74 toLOWER
    &TWYVExprParser::ParseFunctionRule<toMAX>,  // 75 toMAX
    &TWYVExprParser::ParseFunctionRule<toMIN>,  // 76 toMIN
    &TWYVExprParser::ParseFunctionRule<toNULLIF>,  // 77 toNULLIF
    &TWYVExprParser::ParseFunctionRule<toOCCURS>,  // 78 toOCCURS
    &TWYVExprParser::ParseFunctionRule<toOPERATION>,  // 79 toOPERATION
    &TWYVExprParser::ParseFunctionRule<toPI>,  // 80 toPI
    &TWYVExprParser::ParseFunctionRule<toPOS>,  // 81 toPOS
    &TWYVExprParser::ParseFunctionRule<toPOWER>,  // 82 toPOWER
    &TWYVExprParser::ParseFunctionRule<toQUOTEDSTR>,  // 83 toQUOTEDSTR
    &TWYVExprParser::ParseFunctionRule<toRADIANS>,  // 84 toRADIANS
    &TWYVExprParser::ParseFunctionRule<toRAND>,  // 85 toRAND
    &TWYVExprParser::ParseFunctionRule<toREPEATSTR>,  // 86 toREPEATSTR
    &TWYVExprParser::ParseFunctionRule<toREPLACE>,  // 87 toREPLACE
    &TWYVExprParser::ParseFunctionRule<toRIGHT>,  // 88 toRIGHT
    &TWYVExprParser::ParseFunctionRule<toROUND>,  // 89 toROUND
    &TWYVExprParser::ParseFunctionRule<toROWCOUNT>,  // 90 toROWCOUNT
    &TWYVExprParser::ParseFunctionRule<toROWSAFFECTED>,  // 91 toROWSAFFECTED
    &TWYVExprParser::ParseFunctionRule<toRUNSUM>,  // 92 toRUNSUM
    &TWYVExprParser::ParseFunctionRule<toSENSITIVE>,  // 93 toSENSITIVE
    &TWYVExprParser::ParseFunctionRule<toSIGN>,  // 94 toSIGN
    &TWYVExprParser::ParseFunctionRule<toSIN>,  // 95 toSIN
    &TWYVExprParser::ParseFunctionRule<toSQRT>,  // 96 toSQRT
    &TWYVExprParser::ParseFunctionRule<toSTDDEV>,  // 97 toSTDDEV
    &TWYVExprParser::ParseFunctionRule<toSTMTRESULT>,  // 98 toSTMTRESULT
    &TWYVExprParser::ParseFunctionRule<toSUBSTRING>,  // 99 toSUBSTRING
    &TWYVExprParser::ParseFunctionRule<toSUM>,  // 100 toSUM
    nullptr,  // 101 toSUMSQUARE: no keyword of its own
    &TWYVExprParser::ParseFunctionRule<toTAN>,  // 102 toTAN
    &TWYVExprParser::ParseFunctionRule<toTRIM>,  // 103 toTRIM
    &TWYVExprParser::ParseFunctionRule<toTRIMBOTH>,  // 104 toTRIMBOTH
    &TWYVExprParser::ParseFunctionRule<toTRIMLEADING>,  // 105 toTRIMLEADING
    &TWYVExprParser::ParseFunctionRule<toTRIMTRAILING>,  // 106 toTRIMTRAILING
    &TWYVExprParser::ParseFunctionRule<toTRUNCATE>,  // 107 toTRUNCATE
    nullptr,  // 108 toUDF: no keyword of its own
    &TWYVExprParser::ParseFunctionRule<toUPPER>,  // 109 toUPPER
}};

const std::array<TWYVParseRule, StatementRuleCount> TWYVExprParser::FStatementsTable = {{
    &TWYVExprParser::ParseAlterStatement,  // 206 toALTER
    &TWYVExprParser::ParseBackupStatement,  // 207 toBACKUPDB
    nullptr,  // 208 toBACKUPSSTORE: no keyword of its own
    &TWYVExprParser::ParseCompareStatement,  // 209 toCOMPAREDB
    &TWYVExprParser::ParseCopyFileStatement,  // 210 toCOPYFILE
    &TWYVExprParser::ParseCreateStatement,  // 211 toCREATE
    &TWYVExprParser::ParseDeleteStatement,  // 212 toDELETE
    nullptr,  // 213 toDELETEFILE: no keyword of its own
    &TWYVExprParser::ParseDisableStatement,  // 214 toDISABLE
    &TWYVExprParser::ParseDisconnectStatement,  // 215 toDISCONNECTSESSION
    &TWYVExprParser::ParseDropStatement,  // 216 toDROP
    &TWYVExprParser::ParseEmptyTableStatement,  // 217 toEMPTYTABLE
    &TWYVExprParser::ParseEnableStatement,  // 218 toENABLE
    &TWYVExprParser::ParseExportStatement,  // 219 toEXPORTTABLE
    nullptr,  // 220 toFILESSTORE: no keyword of its own
    &TWYVExprParser::ParseGrantStatement,  // 221 toGRANT
    nullptr,  // 222 toGRANTPRIVILEGES: no keyword of its own
    nullptr,  // 223 toGRANTROLES: no keyword of its own
    &TWYVExprParser::ParseImportStatement,  // 224 toIMPORTTABLE
    nullptr,  // 225 toINFOCOLLATE: no keyword of its own
    &TWYVExprParser::ParseInsertStatement,  // 226 toINSERT
    &TWYVExprParser::ParseLoadUpdatesStatement,  // 227 toLOADDBUPDATES
    &TWYVExprParser::ParseMigrateStatement,  // 228 toMIGRATEDB
    &TWYVExprParser::ParseOptimizeStatement,  // 229 toOPTIMIZETABLE
    &TWYVExprParser::ParsePublishStatement,  // 230 toPUBLISH
    &TWYVExprParser::ParseRemoveStatement,  // 231 toREMOVESESSION
    &TWYVExprParser::ParseRenameStatement,  // 232 toRENAME
    nullptr,  // 233 toRENAMEFILE: no keyword of its own
    &TWYVExprParser::ParseRepairStatement,  // 234 toREPAIRTABLE
    &TWYVExprParser::ParseResetStatement,  // 235 toRESET
    &TWYVExprParser::ParseRestoreStatement,  // 236 toRESTOREDB
    &TWYVExprParser::ParseRevokeStatement,  // 237 toREVOKE
    nullptr,  // 238 toREVOKEPRIVILEGES: no keyword of its own
    nullptr,  // 239 toREVOKEROLES: no keyword of its own
    &TWYVExprParser::ParseSaveUpdatesStatement,  // 240 toSAVEDBUPDATES
    &TWYVExprParser::ParseSelectStatement,  // 241 toSELECT
    &TWYVExprParser::ParseSetStatement,  // 242 toSETDYN
    nullptr,  // 243 toSETMIGRATOR: no keyword of its own
    &TWYVExprParser::ParseUnpublishStatement,  // 244 toUNPUBLISH
    &TWYVExprParser::ParseUpdateStatement,  // 245 toUPDATE
    nullptr,  // 246 toUPDATESSTORE: no keyword of its own
    &TWYVExprParser::ParseVerifyStatement,  // 247 toVERIFYTABLE
}};

const std::array<TWYVControlRule, ControlRuleCount> TWYVExprParser::FControlsTable = {{
    &TWYVExprParser::ParseAbort,  // 173 toABORT
    &TWYVExprParser::ParseCall,  // 174 toCALL
    &TWYVExprParser::ParseCase,  // 175 toCASE
    &TWYVExprParser::ParseClose,  // 176 toCLOSE
    &TWYVExprParser::ParseCommit,  // 177 toCOMMIT
    &TWYVExprParser::ParseDeclare,  // 178 toDECLARE
    &TWYVExprParser::ParseDeleteCursor,  // 179 toDELETECURSOR
    &TWYVExprParser::ParseExecute,  // 180 toEXECUTE
    nullptr,  // 181 toEXECUTEIMMEDIATE: no keyword of its own
    &TWYVExprParser::ParseFetch,  // 182 toFETCH
    nullptr,  // 183 toFOR: no keyword of its own
    &TWYVExprParser::ParseIf,  // 184 toIF
    &TWYVExprParser::ParseInsertCursor,  // 185 toINSERTCURSOR
    &TWYVExprParser::ParseIterate,  // 186 toITERATE
    &TWYVExprParser::ParseLeave,  // 187 toLEAVE
    &TWYVExprParser::ParseLoop,  // 188 toLOOP
    &TWYVExprParser::ParseOpen,  // 189 toOPEN
    &TWYVExprParser::ParsePrepare,  // 190 toPREPARE
    &TWYVExprParser::ParseRaise,  // 191 toRAISE
    &TWYVExprParser::ParseRefresh,  // 192 toREFRESH
    &TWYVExprParser::ParseRepeat,  // 193 toREPEAT
    &TWYVExprParser::ParseRetry,  // 194 toRETRY
    nullptr,  // 195 toRETURN: no keyword of its own
    &TWYVExprParser::ParseRollback,  // 196 toROLLBACK
    &TWYVExprParser::ParseSet,  // 197 toSET
    nullptr,  // 198 toSETLOGMSG: no keyword of its own
    nullptr,  // 199 toSETPROGRESS: no keyword of its own
    nullptr,  // 200 toSETSTATUSMSG: no keyword of its own
    &TWYVExprParser::ParseStartTransaction,  // 201 toSTARTTRANS
    &TWYVExprParser::ParseUnprepare,  // 202 toUNPREPARE
    &TWYVExprParser::ParseUpdateCursor,  // 203 toUPDATECURSOR
    &TWYVExprParser::ParseUse,  // 204 toUSEDB
    &TWYVExprParser::ParseWhile,  // 205 toWHILE
}};

}  // namespace wyv
