/* The library interface of external modules (plain C, for module authors).
 *
 * A module is a shared library that the engine opens by path (CREATE MODULE)
 * and that exports, by these names, the entry points of one kind of module:
 * 100 external routines, 200 text filter, 300 word generator, 400 migrator.
 * Every entry point uses the platform's one C calling convention and answers
 * a one-byte Boolean: non-zero for success. On a False answer the engine asks
 * "GetWYVModuleErrorMsg" for the module's message (when a handle was open).
 *
 * Types: WYVInt32 is a 32-bit signed integer, WYVNativeInt a pointer-sized
 * signed integer (64 bits here), WYVBoolean one byte (0 False, else True).
 * A module is built for one character set and exports the A or the U form of
 * each text entry under the one export name: A takes 8-bit text (char*, in
 * the code page the engine states), U takes UTF-16 text (char16_t*, two
 * bytes per code unit; never wchar_t, which has four bytes here). Text
 * lengths count characters of that set: bytes for A, UTF-16 code units for
 * U. Input texts end with a zero character.
 *
 * Variable-length results are fetched with two calls: the first with a null
 * buffer, at which the module stores the needed length (characters, or bytes
 * of parameter data) in the length variable; the engine then offers a buffer
 * of exactly that length (texts with room for one more, zero, character) and
 * calls again with the same arguments; the module fills it and may lower the
 * length to what it wrote. The engine refuses (error 202) a negative length,
 * a first length above 256 MiB, a second length above the first, and a
 * ResultWordLength outside 0 .. WordLength.
 *
 * Name lists ("...Names") are one text in comma form: items separated by
 * ",", an item in double quotes may hold commas and blanks, and "" inside
 * quotes stands for one ". Parameter data is the engine's parameter list in
 * the configuration's character set: Int32 count; per parameter Int32 type
 * (1 IN, 2 OUT, 3 INOUT, 4 RETURNS), name (Int32 character count and the
 * characters), Int32 data type, subtype, defined length, scale, collation,
 * then the value (Boolean NULL flag, then the value by type). Output
 * parameter data holds, for each OUT, INOUT or RETURNS parameter in list
 * order, only its value in that form. Integers are little-endian.
 */
#ifndef WYV_MODULE_API_H
#define WYV_MODULE_API_H

#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t WYVInt32;
typedef intptr_t WYVNativeInt;
typedef uint8_t WYVBoolean;
typedef char WYVAnsiChar;
typedef char16_t WYVWideChar;

/* Marks a function of the module as exported. */
#define WYV_MODULE_EXPORT __attribute__((visibility("default")))

/* Module types (ValidateWYVModule) and character sets
 * (ValidateWYVModuleCharacterSet). */
#define WYV_MODULE_EXTERNAL_ROUTINES 100
#define WYV_MODULE_TEXT_FILTER 200
#define WYV_MODULE_WORD_GENERATOR 300
#define WYV_MODULE_MIGRATOR 400
#define WYV_CHARSET_ANSI 0
#define WYV_CHARSET_UNICODE 1

/* The offered word buffer of "CallWYVWordGenerator" (characters). */
#define WYV_MODULE_WORD_BUFFER_LENGTH 1024

/* The engine's callback, handed to "SetWYVModuleCallbackFunction": the module
 * passes back the Instance it was given. The engine answers True, or False
 * when its handler failed; nothing ever unwinds into the module. */
typedef WYVBoolean (*TWYVModuleCallback)(WYVNativeInt Instance, WYVInt32 CallbackID, WYVNativeInt Data,
                                         WYVInt32* DataSize);

/* Every module: looked up at every load. */
typedef WYVBoolean (*TWYVModuleValidate)(WYVInt32 TypeOfModule);                    /* "ValidateWYVModule" */
typedef WYVBoolean (*TWYVModuleValidateCharSet)(WYVInt32 CharacterSet);             /* "ValidateWYVModuleCharacterSet" */
typedef WYVBoolean (*TWYVModuleSetCallback)(WYVNativeInt Instance, TWYVModuleCallback ModuleCallback);
                                                                                    /* "SetWYVModuleCallbackFunction" */
typedef WYVBoolean (*TWYVModuleOpen)(WYVNativeInt* ModuleHandle);                   /* "OpenWYVModule" */
typedef WYVBoolean (*TWYVModuleErrorMsgA)(WYVNativeInt ModuleHandle, WYVAnsiChar* ErrorMsg,
                                          WYVInt32* ErrorMsgLength);                /* "GetWYVModuleErrorMsg" */
typedef WYVBoolean (*TWYVModuleErrorMsgU)(WYVNativeInt ModuleHandle, WYVWideChar* ErrorMsg, WYVInt32* ErrorMsgLength);
typedef WYVBoolean (*TWYVModuleClose)(WYVNativeInt ModuleHandle);                   /* "CloseWYVModule" */

/* Type 100, external routines. */
typedef WYVBoolean (*TWYVModuleCallRoutineA)(WYVNativeInt ModuleHandle, const WYVAnsiChar* RoutineName,
                                             void* ParamData, WYVInt32 ParamDataSize); /* "CallWYVRoutine" */
typedef WYVBoolean (*TWYVModuleCallRoutineU)(WYVNativeInt ModuleHandle, const WYVWideChar* RoutineName,
                                             void* ParamData, WYVInt32 ParamDataSize);
typedef WYVBoolean (*TWYVModuleOutputParams)(WYVNativeInt ModuleHandle, void* ParamData,
                                             WYVInt32* ParamDataSize);           /* "GetWYVOutputParams" */

/* Type 200, text filter. */
typedef WYVBoolean (*TWYVModuleCallTextFilterA)(WYVNativeInt ModuleHandle, const WYVAnsiChar* TypeName,
                                                const WYVAnsiChar* TextData, WYVInt32 TextLength); /* "CallWYVTextFilter" */
typedef WYVBoolean (*TWYVModuleCallTextFilterU)(WYVNativeInt ModuleHandle, const WYVWideChar* TypeName,
                                                const WYVWideChar* TextData, WYVInt32 TextLength);
typedef WYVBoolean (*TWYVModuleOutputTextA)(WYVNativeInt ModuleHandle, WYVAnsiChar* TextData,
                                            WYVInt32* TextLength);               /* "GetWYVOutputText" */
typedef WYVBoolean (*TWYVModuleOutputTextU)(WYVNativeInt ModuleHandle, WYVWideChar* TextData, WYVInt32* TextLength);

/* Type 300, word generator: the next word of TextData from *Position (1-based,
 * to be moved past the word); a word of length 0 ends the text. */
typedef WYVBoolean (*TWYVModuleCallWordGeneratorA)(WYVNativeInt ModuleHandle, WYVInt32 Collation,
                                                   const WYVAnsiChar* TextData, WYVInt32 TextLength,
                                                   WYVAnsiChar* WordData, WYVInt32 WordLength,
                                                   WYVInt32* ResultWordLength, WYVInt32* Position,
                                                   WYVBoolean SearchWords); /* "CallWYVWordGenerator" */
typedef WYVBoolean (*TWYVModuleCallWordGeneratorU)(WYVNativeInt ModuleHandle, WYVInt32 Collation,
                                                   const WYVWideChar* TextData, WYVInt32 TextLength,
                                                   WYVWideChar* WordData, WYVInt32 WordLength,
                                                   WYVInt32* ResultWordLength, WYVInt32* Position,
                                                   WYVBoolean SearchWords);

/* Type 400, migrator. */
typedef WYVBoolean (*TWYVModuleGetParams)(WYVNativeInt ModuleHandle, void* ParamData,
                                          WYVInt32* ParamDataSize);              /* "GetWYVParams" */
typedef WYVBoolean (*TWYVModuleSetParams)(WYVNativeInt ModuleHandle, void* ParamData,
                                          WYVInt32 ParamDataSize);               /* "SetWYVParams" */
/* "GetWYVObjectNames", "GetWYVTableNames", "GetWYVViewNames", "GetWYVFunctionNames", "GetWYVProcedureNames" */
typedef WYVBoolean (*TWYVModuleGetNamesA)(WYVNativeInt ModuleHandle, WYVAnsiChar* Names, WYVInt32* NamesLength);
typedef WYVBoolean (*TWYVModuleGetNamesU)(WYVNativeInt ModuleHandle, WYVWideChar* Names, WYVInt32* NamesLength);
/* "GetWYVIndexNames", "GetWYVTriggerNames" (of one table) */
typedef WYVBoolean (*TWYVModuleGetTableNamesOfA)(WYVNativeInt ModuleHandle, const WYVAnsiChar* TableName,
                                                 WYVAnsiChar* Names, WYVInt32* NamesLength);
typedef WYVBoolean (*TWYVModuleGetTableNamesOfU)(WYVNativeInt ModuleHandle, const WYVWideChar* TableName,
                                                 WYVWideChar* Names, WYVInt32* NamesLength);
/* "GetWYVCreateObjectStatement" */
typedef WYVBoolean (*TWYVModuleGetCreateObjectA)(WYVNativeInt ModuleHandle, const WYVAnsiChar* ObjectName,
                                                 const WYVAnsiChar* ObjectType, WYVBoolean PostCreate,
                                                 WYVAnsiChar* Statement, WYVInt32* StatementLength);
typedef WYVBoolean (*TWYVModuleGetCreateObjectU)(WYVNativeInt ModuleHandle, const WYVWideChar* ObjectName,
                                                 const WYVWideChar* ObjectType, WYVBoolean PostCreate,
                                                 WYVWideChar* Statement, WYVInt32* StatementLength);
/* "GetWYVCreateTableStatement", "GetWYVCreateViewStatement", "GetWYVCreateFunctionStatement",
 * "GetWYVCreateProcedureStatement", "GetWYVInsertStatement" (the next INSERT of the named table) */
typedef WYVBoolean (*TWYVModuleGetStatementA)(WYVNativeInt ModuleHandle, const WYVAnsiChar* Name,
                                              WYVAnsiChar* Statement, WYVInt32* StatementLength);
typedef WYVBoolean (*TWYVModuleGetStatementU)(WYVNativeInt ModuleHandle, const WYVWideChar* Name,
                                              WYVWideChar* Statement, WYVInt32* StatementLength);
/* "GetWYVCreateIndexStatement", "GetWYVCreateTriggerStatement" (table name, then index or trigger name) */
typedef WYVBoolean (*TWYVModuleGetTableStatementA)(WYVNativeInt ModuleHandle, const WYVAnsiChar* TableName,
                                                   const WYVAnsiChar* Name, WYVAnsiChar* Statement,
                                                   WYVInt32* StatementLength);
typedef WYVBoolean (*TWYVModuleGetTableStatementU)(WYVNativeInt ModuleHandle, const WYVWideChar* TableName,
                                                   const WYVWideChar* Name, WYVWideChar* Statement,
                                                   WYVInt32* StatementLength);
/* "GetWYVRowsToInsert" */
typedef WYVBoolean (*TWYVModuleGetRowsToInsertA)(WYVNativeInt ModuleHandle, const WYVAnsiChar* TableName,
                                                 WYVInt32* RowsToInsert);
typedef WYVBoolean (*TWYVModuleGetRowsToInsertU)(WYVNativeInt ModuleHandle, const WYVWideChar* TableName,
                                                 WYVInt32* RowsToInsert);

/* The names of each migrator entry's own type. */
typedef TWYVModuleGetNamesA TWYVModuleGetObjectNamesA;
typedef TWYVModuleGetNamesU TWYVModuleGetObjectNamesU;
typedef TWYVModuleGetNamesA TWYVModuleGetTableNamesA;
typedef TWYVModuleGetNamesU TWYVModuleGetTableNamesU;
typedef TWYVModuleGetNamesA TWYVModuleGetViewNamesA;
typedef TWYVModuleGetNamesU TWYVModuleGetViewNamesU;
typedef TWYVModuleGetNamesA TWYVModuleGetFunctionNamesA;
typedef TWYVModuleGetNamesU TWYVModuleGetFunctionNamesU;
typedef TWYVModuleGetNamesA TWYVModuleGetProcedureNamesA;
typedef TWYVModuleGetNamesU TWYVModuleGetProcedureNamesU;
typedef TWYVModuleGetTableNamesOfA TWYVModuleGetIndexNamesA;
typedef TWYVModuleGetTableNamesOfU TWYVModuleGetIndexNamesU;
typedef TWYVModuleGetTableNamesOfA TWYVModuleGetTriggerNamesA;
typedef TWYVModuleGetTableNamesOfU TWYVModuleGetTriggerNamesU;
typedef TWYVModuleGetStatementA TWYVModuleGetCreateTableA;
typedef TWYVModuleGetStatementU TWYVModuleGetCreateTableU;
typedef TWYVModuleGetStatementA TWYVModuleGetCreateViewA;
typedef TWYVModuleGetStatementU TWYVModuleGetCreateViewU;
typedef TWYVModuleGetStatementA TWYVModuleGetCreateFunctionA;
typedef TWYVModuleGetStatementU TWYVModuleGetCreateFunctionU;
typedef TWYVModuleGetStatementA TWYVModuleGetCreateProcedureA;
typedef TWYVModuleGetStatementU TWYVModuleGetCreateProcedureU;
typedef TWYVModuleGetStatementA TWYVModuleGetInsertA;
typedef TWYVModuleGetStatementU TWYVModuleGetInsertU;
typedef TWYVModuleGetTableStatementA TWYVModuleGetCreateIndexA;
typedef TWYVModuleGetTableStatementU TWYVModuleGetCreateIndexU;
typedef TWYVModuleGetTableStatementA TWYVModuleGetCreateTriggerA;
typedef TWYVModuleGetTableStatementU TWYVModuleGetCreateTriggerU;

#ifdef __cplusplus
}
#endif

#endif /* WYV_MODULE_API_H */
