/* A migrator module for the MIGRATE tests, built once per character set
 * (TEST_MODULE_CHARSET) and kind: with TEST_OBJECT_MIGRATOR it answers the
 * single object list, else the separate lists of a table migrator.
 *
 * The source it describes: the tables Parts (Id, Name) and Bins (Id), each
 * with "Rows" rows (an INTEGER parameter, 5 when NULL); the index ByName on
 * Parts; the view PartNames over Parts; the procedure Clean. The object
 * migrator lists Parts, Bins and PartNames and creates ByName in its
 * second pass (after the rows); the table migrator names ByName as Parts'
 * index and creates the view and the procedure after the tables. */
#include <stdlib.h>
#include <string.h>

#include "engine/catalog/config/wyvmoduleapi.h"

#if TEST_MODULE_CHARSET == 1
/* Plays the source of a migration: fixed names and CREATE statements, and INSERT statements built
   on demand. OpenWYVModule allocates a handle that the later calls receive; it holds the row
   count, how far each table's rows have got and the text being answered. Text answers go through
   AnswerAscii, which a caller uses twice, first without a buffer for the length and then with one
   for the text. SetWYVParams has to come before the rows are asked for if it is to change their
   number. CloseWYVModule frees the handle, so it must be the last call. */
typedef WYVWideChar TChar;
#else
typedef WYVAnsiChar TChar;
#endif

#define MAX_TEXT 1024

/* State of one open module. Each open gets its own, so two migrations don't share row positions. */
typedef struct {
  TChar Text[MAX_TEXT];
  /* Counts characters, not bytes. Text has no terminator, so this length alone says where it ends. */
  WYVInt32 TextLength;
  WYVInt32 Rows;
  /* Rows already handed out, so the next row's number is this plus one; NextBins does the same for
     Bins. */
  WYVInt32 NextParts;
  WYVInt32 NextBins;
} THandle;

/* Replaces the text of the previous answer and cuts at 1023 characters. */
static void SetText(THandle* H, const char* Ascii) {
  WYVInt32 n = 0;
  while (Ascii[n] != 0 && n < MAX_TEXT - 1) {
    /* Going through unsigned char keeps a char above 127 from turning into a large value when
       TChar is wide. */
    H->Text[n] = (TChar)(unsigned char)Ascii[n];
    ++n;
  }
  H->TextLength = n;
}

/* The two-call answer: the length first, then the text. */
static WYVBoolean Answer(THandle* H, TChar* Buffer, WYVInt32* Length) {
  /* The length is told in characters: "Parts,Bins" gives 10 in both builds. */
  if (Buffer == NULL) {
    *Length = H->TextLength;
    return 1;
  }
  /* A buffer that is too short is refused before anything is copied, and Length keeps the caller's
     value. */
  if (*Length < H->TextLength) return 0;
  /* The length is scaled to bytes here. No terminator is copied, so the caller must go by Length. */
  memcpy(Buffer, H->Text, sizeof(TChar) * (size_t)H->TextLength);
  *Length = H->TextLength;
  return 1;
}

/* Sets the text anew on both calls, so the copying call doesn't depend on which question was asked
   before it. */
static WYVBoolean AnswerAscii(WYVNativeInt H, const char* Ascii, TChar* Buffer, WYVInt32* Length) {
  SetText((THandle*)H, Ascii);
  return Answer((THandle*)H, Buffer, Length);
}

/* The ASCII form of a name the engine passes (cut at 63 characters). */
static void Ascii(const TChar* Text, char* Out) {
  /* Out must have room for 64 chars, the 63 that are kept and the terminator. */
  int n = 0;
  while (Text[n] != 0 && n < 63) {
    Out[n] = (char)Text[n];
    ++n;
  }
  Out[n] = 0;
}

/* An exact match in which case counts: "parts" is not "Parts". */
static int Is(const TChar* Text, const char* Name) {
  char a[64];
  Ascii(Text, a);
  return strcmp(a, Name) == 0;
}

WYV_MODULE_EXPORT WYVBoolean ValidateWYVModule(WYVInt32 TypeOfModule) { return TypeOfModule == WYV_MODULE_MIGRATOR; }

/* The width of TChar and the parameter layout are fixed when the module is built, so it can serve
   only that one character set. */
WYV_MODULE_EXPORT WYVBoolean ValidateWYVModuleCharacterSet(WYVInt32 CharacterSet) {
  return CharacterSet == TEST_MODULE_CHARSET;
}

WYV_MODULE_EXPORT WYVBoolean SetWYVModuleCallbackFunction(WYVNativeInt Instance, TWYVModuleCallback ModuleCallback) {
  (void)Instance;
  (void)ModuleCallback;
  return 1;
}

WYV_MODULE_EXPORT WYVBoolean GetWYVModuleErrorMsg(WYVNativeInt ModuleHandle, TChar* ErrorMsg,
                                                  WYVInt32* ErrorMsgLength) {
  /* The same text whatever went wrong; no call records a reason. */
  return AnswerAscii(ModuleHandle, "Refused by the migrator", ErrorMsg, ErrorMsgLength);
}

WYV_MODULE_EXPORT WYVBoolean OpenWYVModule(WYVNativeInt* ModuleHandle) {
  /* The zeroed memory starts both row positions at 0, so the first INSERT of each table is row 1. */
  THandle* h = (THandle*)calloc(1, sizeof(THandle));
  if (h == NULL) return 0;
  /* Stays in force unless SetWYVParams brings a value that isn't NULL. */
  h->Rows = 5;
  *ModuleHandle = (WYVNativeInt)h;
  return 1;
}

WYV_MODULE_EXPORT WYVBoolean CloseWYVModule(WYVNativeInt ModuleHandle) {
  free((THandle*)ModuleHandle);
  return 1;
}

/* Writes the low byte first on any host, so 6 becomes 06 00 00 00. The unsigned cast makes the
   shift well defined for negative values too. */
static void PutInt(unsigned char* P, WYVInt32 V) {
  for (int k = 0; k < 4; ++k) P[k] = (unsigned char)((unsigned int)V >> (8 * k));
}

static WYVInt32 GetInt(const unsigned char* P) {
  /* Each byte is made unsigned before its shift, as a byte of 128 or more moved up by 24 would
     overflow an int. */
  return (WYVInt32)((unsigned int)P[0] | (unsigned int)P[1] << 8 | (unsigned int)P[2] << 16 |
                    (unsigned int)P[3] << 24);
}

/* One IN parameter "Rows", INTEGER, NULL. */
static WYVInt32 Params(unsigned char* P) {
  static const char name[] = "Rows";
  /* Leaves out the terminator, so len is 4. */
  WYVInt32 n = 0, len = (WYVInt32)(sizeof(name) - 1);
  PutInt(P + n, 1), n += 4;
  PutInt(P + n, 1), n += 4;
  PutInt(P + n, len), n += 4;
  for (WYVInt32 i = 0; i < len; ++i) {
    P[n++] = (unsigned char)name[i];
    /* The wide build stores two bytes per character, low byte first: R becomes 52 00. The length
       before the name still counts characters. */
    if (TEST_MODULE_CHARSET == 1) P[n++] = 0;
  }
  PutInt(P + n, 6), n += 4; /* INTEGER */
  /* The type and these four zeros are the 20 bytes that SetWYVParams steps over after the name. */
  PutInt(P + n, 0), n += 4;
  PutInt(P + n, 0), n += 4;
  PutInt(P + n, 0), n += 4;
  PutInt(P + n, 0), n += 4;
  P[n++] = 1; /* NULL */
  /* No value follows the NULL flag, so the block is 37 bytes in the ANSI build (12 + 4 + 20 + 1)
     and 41 in the wide one, well within the caller's 256. */
  return n;
}

WYV_MODULE_EXPORT WYVBoolean GetWYVParams(WYVNativeInt ModuleHandle, void* ParamData, WYVInt32* ParamDataSize) {
  unsigned char data[256];
  WYVInt32 size = Params(data);
  (void)ModuleHandle;
  if (ParamData == NULL) {
    *ParamDataSize = size;
    return 1;
  }
  /* The buffer has to hold the size that the call without one reported. */
  memcpy(ParamData, data, (size_t)size);
  return 1;
}

/* Takes "Rows" when it is the first parameter and not NULL. */
WYV_MODULE_EXPORT WYVBoolean SetWYVParams(WYVNativeInt ModuleHandle, void* ParamData, WYVInt32 ParamDataSize) {
  THandle* h = (THandle*)ModuleHandle;
  const unsigned char* p = (const unsigned char*)ParamData;
  /* Starts at the name's length, behind the two leading numbers. */
  WYVInt32 at = 8, nameLength;
  /* A missing or empty block is no error: the row count just stays as it is. */
  if (p == NULL || ParamDataSize < 12 || GetInt(p) < 1) return 1;
  nameLength = GetInt(p + at), at += 4;
  /* The length is limited before it is used to move on, so a wild number can't carry the position
     out of range. */
  if (nameLength < 0 || nameLength > 64) return 0;
  /* For "Rows" in the ANSI build this is 12 + 4 + 20 = 36, the place of the NULL flag, with the
     value at 37. In the wide build the flag is at 40. */
  at += nameLength * (TEST_MODULE_CHARSET == 1 ? 2 : 1) + 20;
  if (at + 1 > ParamDataSize) return 0;
  /* A flag of 0 means that a value follows; only then are four more bytes needed. */
  if (p[at++] == 0) {
    if (at + 4 > ParamDataSize) return 0;
    h->Rows = GetInt(p + at);
  }
  return 1;
}

#ifdef TEST_OBJECT_MIGRATOR
WYV_MODULE_EXPORT WYVBoolean GetWYVObjectNames(WYVNativeInt H, TChar* Names, WYVInt32* Length) {
  /* Gives each name with its type, so one list serves tables and views alike. */
  return AnswerAscii(H, "Parts=TABLE,Bins=TABLE,PartNames=VIEW", Names, Length);
}

WYV_MODULE_EXPORT WYVBoolean GetWYVCreateObjectStatement(WYVNativeInt H, const TChar* Name, const TChar* Type,
                                                         WYVBoolean PostCreate, TChar* Buffer, WYVInt32* Length) {
  /* Empty text means there is nothing to create, which is the answer for Bins and PartNames in the
     second pass and for a name not in the list. */
  const char* text = "";
  (void)Type;
  if (Is(Name, "Parts")) text = PostCreate ? "CREATE INDEX ByName ON Parts (Name)"
                                           : "CREATE TABLE Parts (Id INTEGER, Name VARCHAR(20))";
  else if (Is(Name, "Bins")) text = PostCreate ? "" : "CREATE TABLE Bins (Id INTEGER)";
  else if (Is(Name, "PartNames")) text = PostCreate ? "" : "CREATE VIEW PartNames AS SELECT Name FROM Parts";
  return AnswerAscii(H, text, Buffer, Length);
}
#endif

WYV_MODULE_EXPORT WYVBoolean GetWYVTableNames(WYVNativeInt H, TChar* Names, WYVInt32* Length) {
  return AnswerAscii(H, "Parts,Bins", Names, Length);
}
WYV_MODULE_EXPORT WYVBoolean GetWYVCreateTableStatement(WYVNativeInt H, const TChar* Name, TChar* Buffer,
                                                        WYVInt32* Length) {
  /* Parts and Bins are the only tables listed, so any other name is taken as Bins. */
  return AnswerAscii(H, Is(Name, "Parts") ? "CREATE TABLE Parts (Id INTEGER, Name VARCHAR(20))"
                                          : "CREATE TABLE Bins (Id INTEGER)",
                     Buffer, Length);
}
WYV_MODULE_EXPORT WYVBoolean GetWYVIndexNames(WYVNativeInt H, const TChar* Table, TChar* Names, WYVInt32* Length) {
#ifdef TEST_OBJECT_MIGRATOR
  (void)Table;
  /* ByName already comes from the second pass of GetWYVCreateObjectStatement; naming it here as
     well would offer the same index twice. */
  return AnswerAscii(H, "", Names, Length);
#else
  return AnswerAscii(H, Is(Table, "Parts") ? "ByName" : "", Names, Length);
#endif
}
WYV_MODULE_EXPORT WYVBoolean GetWYVCreateIndexStatement(WYVNativeInt H, const TChar* Table, const TChar* Name,
                                                        TChar* Buffer, WYVInt32* Length) {
  (void)Table;
  (void)Name;
  /* The table and name can be ignored because ByName is the only index this module ever lists. */
  return AnswerAscii(H, "CREATE INDEX ByName ON Parts (Name)", Buffer, Length);
}
WYV_MODULE_EXPORT WYVBoolean GetWYVTriggerNames(WYVNativeInt H, const TChar* Table, TChar* Names, WYVInt32* Length) {
  (void)Table;
  return AnswerAscii(H, "", Names, Length);
}
WYV_MODULE_EXPORT WYVBoolean GetWYVCreateTriggerStatement(WYVNativeInt H, const TChar* Table, const TChar* Name,
                                                          TChar* Buffer, WYVInt32* Length) {
  (void)Table;
  (void)Name;
  return AnswerAscii(H, "", Buffer, Length);
}
WYV_MODULE_EXPORT WYVBoolean GetWYVViewNames(WYVNativeInt H, TChar* Names, WYVInt32* Length) {
  return AnswerAscii(H, "PartNames", Names, Length);
}
WYV_MODULE_EXPORT WYVBoolean GetWYVCreateViewStatement(WYVNativeInt H, const TChar* Name, TChar* Buffer,
                                                       WYVInt32* Length) {
  (void)Name;
  return AnswerAscii(H, "CREATE VIEW PartNames AS SELECT Name FROM Parts", Buffer, Length);
}
WYV_MODULE_EXPORT WYVBoolean GetWYVFunctionNames(WYVNativeInt H, TChar* Names, WYVInt32* Length) {
  return AnswerAscii(H, "", Names, Length);
}
WYV_MODULE_EXPORT WYVBoolean GetWYVCreateFunctionStatement(WYVNativeInt H, const TChar* Name, TChar* Buffer,
                                                           WYVInt32* Length) {
  (void)Name;
  return AnswerAscii(H, "", Buffer, Length);
}
WYV_MODULE_EXPORT WYVBoolean GetWYVProcedureNames(WYVNativeInt H, TChar* Names, WYVInt32* Length) {
  return AnswerAscii(H, "Clean", Names, Length);
}
WYV_MODULE_EXPORT WYVBoolean GetWYVCreateProcedureStatement(WYVNativeInt H, const TChar* Name, TChar* Buffer,
                                                            WYVInt32* Length) {
  (void)Name;
  return AnswerAscii(H, "CREATE PROCEDURE Clean () BEGIN END", Buffer, Length);
}
WYV_MODULE_EXPORT WYVBoolean GetWYVRowsToInsert(WYVNativeInt H, const TChar* Table, WYVInt32* RowsToInsert) {
  (void)Table;
  *RowsToInsert = ((THandle*)H)->Rows;
  return 1;
}
/* Parts: (1, 'P1') ...; Bins: (1) ...; the number moves on once the text
 * was copied out. */
WYV_MODULE_EXPORT WYVBoolean GetWYVInsertStatement(WYVNativeInt H, const TChar* Table, TChar* Buffer,
                                                   WYVInt32* Length) {
  THandle* h = (THandle*)H;
  char text[128];
  int parts = Is(Table, "Parts");
  /* Each table has its own position, so calls for the two may be mixed without skipping a number. */
  WYVInt32* next = parts ? &h->NextParts : &h->NextBins;
  WYVInt32 n = *next + 1;
  char digits[16];
  int d = 0;
  WYVInt32 v = n;
  char rev[16];
  do {
    /* Digits come out lowest first: 12 gives 2, then 1, and the loop below turns them round.
       Stopping at 15 leaves room for the terminator. */
    rev[d++] = (char)('0' + v % 10);
    v /= 10;
  } while (v > 0 && d < 15);
  for (int k = 0; k < d; ++k) digits[k] = rev[d - 1 - k];
  digits[d] = 0;
  /* The longest statement, for Parts with a ten-digit number twice, is 52 characters, so it fits
     in text. */
  strcpy(text, parts ? "INSERT INTO Parts VALUES (" : "INSERT INTO Bins VALUES (");
  strcat(text, digits);
  if (parts) {
    strcat(text, ", 'P");
    strcat(text, digits);
    strcat(text, "'");
  }
  strcat(text, ")");
  /* Moving on in the length call would break the pair: after the length for row 9, the copy would
     be built for row 10, two characters longer, and Answer would refuse it. The text was built
     before this step and isn't affected. */
  if (Buffer != NULL) ++*next;
  return AnswerAscii(H, text, Buffer, Length);
}
