/* A small external module for the module tests, built once per module type
 * and character set (TEST_MODULE_TYPE, TEST_MODULE_CHARSET) and in two
 * reduced forms: TEST_MODULE_BARE exports no module entry at all, and
 * TEST_MODULE_PARTIAL only validation, open and close.
 *
 * Its behaviour is switched at run time through "WYVTestSetMode" (see the
 * modes below), so one library per type and set serves every misbehaviour
 * the engine must survive. "WYVTestCounter" reads its counters: they live as
 * long as the library stays mapped, so they also show whether the engine
 * kept it loaded or loaded it anew.
 *
 * Text filter: drops everything between "<" and ">". Word generator: words
 * are runs of ASCII letters and digits. Migrator: a fixed source with the
 * tables Customers, "Order Items" and Empty. Routines: every output
 * parameter receives twice the first input parameter (all INTEGER). */
#include <stdlib.h>
#include <string.h>

#include "engine/catalog/config/wyvmoduleapi.h"

/* Helpers that some builds of this file do not use. */
#define HELPER static __attribute__((unused))

/* Answers the engine's module calls with small, predictable results, or with wrong ones when a
   mode asks for them. OpenWYVModule allocates a THandle and passes it out as an integer; the
   entries of the compiled module type work on it until CloseWYVModule frees it. Text results are
   built in the handle and fetched in two calls: a null buffer asks for the length, then a second
   call copies the text. Mode, counters and callback belong to the loaded library, are shared by
   its handles and are accessed atomically, while the fields of a handle have no lock. */
enum {
  ModeNormal = 0,
  ModeRefuse = 1,          /* every call answers False with a message */
  ModeNegativeLength = 2,  /* first calls report -5 */
  ModeHugeLength = 3,      /* first calls report 2,147,483,647 */
  ModeGrowingLength = 4,   /* second calls report more than the first */
  ModeStandStill = 5,      /* the generator returns a word without moving */
  ModeLongWord = 6,        /* the generator reports a word of 2,000 */
  ModeCallback = 7,        /* open asks the engine's callback first */
  ModeRefuseOpen = 8,      /* open answers False */
  ModeBadMessage = 9,      /* refuse, and the message length is -1 */
  ModeNoOutput = 10        /* routines: no output parameter data */
};

/* These are indexes into Counters. TTestModuleCounter in moduletestsupport.h repeats the numbers,
   as TTestModuleMode does for the modes, and plain integers cross the library boundary, so both
   sides must change together. */
enum { CounterValidate = 0, CounterSetCallback = 1, CounterOpen = 2, CounterClose = 3, CounterCallback = 4 };

/* Static storage starts at zero, so a newly loaded library is in ModeNormal with all counters at
   0. */
static int Mode;
static int Counters[5];

/* The atomic add keeps counts from being lost when several threads call in. Relaxed order is
   enough because no other data is published through a counter. */
HELPER void Count(int Which) { __atomic_fetch_add(&Counters[Which], 1, __ATOMIC_RELAXED); }
HELPER int CurrentMode(void) { return __atomic_load_n(&Mode, __ATOMIC_RELAXED); }

WYV_MODULE_EXPORT void WYVTestSetMode(int Value) { __atomic_store_n(&Mode, Value, __ATOMIC_RELAXED); }
/* Which indexes the array directly and must be 0 to 4. */
WYV_MODULE_EXPORT int WYVTestCounter(int Which) { return __atomic_load_n(&Counters[Which], __ATOMIC_RELAXED); }

#ifndef TEST_MODULE_BARE

#if TEST_MODULE_CHARSET == 1
/* A library speaks just the one character set it was built for. The parameter code below also
   counts a wide character as two bytes. */
typedef WYVWideChar TChar;
#else
typedef WYVAnsiChar TChar;
#endif

/* The engine's function and the instance value to hand back as its first argument; OpenWYVModule
   uses the pair in ModeCallback. */
static TWYVModuleCallback Callback;
static WYVNativeInt CallbackInstance;

/* One open handle: the last result text and the next insert number. */
typedef struct {
  TChar Text[4096];
  /* Counted in characters, not bytes. The text carries no terminator, so this length alone says
     where it ends. */
  WYVInt32 TextLength;
  WYVInt32 NextInsert;
  unsigned char Params[1024];
  /* Zero means that no parameters are stored yet, and GetWYVParams then fills in the default. */
  WYVInt32 ParamsSize;
  unsigned char Output[256];
  WYVInt32 OutputSize;
} THandle;

HELPER void SetText(THandle* H, const char* Ascii) {
  WYVInt32 n = 0;
  while (Ascii[n] != 0 && n < 4095) {
    /* The step through unsigned char keeps a byte above 127 from turning negative before it is
       widened. */
    H->Text[n] = (TChar)(unsigned char)Ascii[n];
    ++n;
  }
  H->TextLength = n;
}

/* Text beyond 4095 characters is cut off without an error. */
HELPER void AppendText(THandle* H, const TChar* Text, WYVInt32 Length) {
  for (WYVInt32 i = 0; i < Length && H->TextLength < 4095; ++i) H->Text[H->TextLength++] = Text[i];
}

HELPER WYVInt32 TextLength(const TChar* Text) {
  WYVInt32 n = 0;
  while (Text[n] != 0) ++n;
  return n;
}

/* The two-call answer of the handle's text, bent by the mode. */
HELPER WYVBoolean AnswerText(THandle* H, TChar* Buffer, WYVInt32* Length) {
  /* The mode is read once, so a change from another thread cannot split one answer between two
     modes. */
  int mode = CurrentMode();
  if (mode == ModeRefuse || mode == ModeBadMessage) return 0;
  if (Buffer == NULL) {
    if (mode == ModeNegativeLength) *Length = -5;
    else if (mode == ModeHugeLength) *Length = 0x7FFFFFFF;
    else *Length = H->TextLength;
    return 1;
  }
  /* On the copying call Length brings in the room in the buffer, in characters. Too little room is
     refused before anything is copied. */
  if (*Length < H->TextLength) return 0;
  /* In ModeGrowingLength only the reported length is wrong: for "Twice" 5 characters are copied
     and 15 are reported. */
  memcpy(Buffer, H->Text, sizeof(TChar) * (size_t)H->TextLength);
  *Length = mode == ModeGrowingLength ? H->TextLength + 10 : H->TextLength;
  return 1;
}

WYV_MODULE_EXPORT WYVBoolean ValidateWYVModule(WYVInt32 TypeOfModule) {
  Count(CounterValidate);
  return TypeOfModule == TEST_MODULE_TYPE;
}

#ifndef TEST_MODULE_PARTIAL
WYV_MODULE_EXPORT WYVBoolean ValidateWYVModuleCharacterSet(WYVInt32 CharacterSet) {
  return CharacterSet == TEST_MODULE_CHARSET;
}

WYV_MODULE_EXPORT WYVBoolean SetWYVModuleCallbackFunction(WYVNativeInt Instance, TWYVModuleCallback ModuleCallback) {
  Count(CounterSetCallback);
  __atomic_store_n(&CallbackInstance, Instance, __ATOMIC_RELAXED);
  __atomic_store_n(&Callback, ModuleCallback, __ATOMIC_RELAXED);
  return 1;
}

WYV_MODULE_EXPORT WYVBoolean GetWYVModuleErrorMsg(WYVNativeInt ModuleHandle, TChar* ErrorMsg,
                                                  WYVInt32* ErrorMsgLength) {
  THandle* h = (THandle*)ModuleHandle;
  /* This is tested before the text is built, so both the length call and the copying call report
     -1 and write no message. */
  if (CurrentMode() == ModeBadMessage) {
    *ErrorMsgLength = -1;
    return 1;
  }
  /* The message replaces any result text still in the handle. Building it again on each call keeps
     the 26 characters the same for both calls. */
  SetText(h, "Refused by the test module");
  if (ErrorMsg == NULL) {
    *ErrorMsgLength = h->TextLength;
    return 1;
  }
  /* The room is not checked here; the caller must provide the length that the first call reported. */
  memcpy(ErrorMsg, h->Text, sizeof(TChar) * (size_t)h->TextLength);
  return 1;
}
#endif

WYV_MODULE_EXPORT WYVBoolean OpenWYVModule(WYVNativeInt* ModuleHandle) {
  int mode = CurrentMode();
  if (mode == ModeRefuseOpen) return 0;
  if (mode == ModeCallback) {
    /* The callback must have been set before the open, otherwise the open fails. The size goes in
       as 11 and has to come back as 22, which shows that the engine's function both ran and wrote
       through the pointer. */
    TWYVModuleCallback callback = __atomic_load_n(&Callback, __ATOMIC_RELAXED);
    WYVInt32 size = 11;
    Count(CounterCallback);
    if (callback == NULL || !callback(__atomic_load_n(&CallbackInstance, __ATOMIC_RELAXED), 7, 1234, &size))
      return 0;
    if (size != 22) return 0;
  }
  /* The zeroed memory matters: empty text, insert number 0 and ParamsSize 0 are the starting state
     the other entries expect. */
  THandle* h = (THandle*)calloc(1, sizeof(THandle));
  if (h == NULL) return 0;
  /* Counted only once the handle exists, so a refused open does not show up in the counter. */
  Count(CounterOpen);
  *ModuleHandle = (WYVNativeInt)h;
  return 1;
}

WYV_MODULE_EXPORT WYVBoolean CloseWYVModule(WYVNativeInt ModuleHandle) {
  Count(CounterClose);
  /* The handle must not be used after this; freeing a null handle does nothing. */
  free((THandle*)ModuleHandle);
  return 1;
}

#ifndef TEST_MODULE_PARTIAL

#if TEST_MODULE_TYPE == WYV_MODULE_TEXT_FILTER
WYV_MODULE_EXPORT WYVBoolean CallWYVTextFilter(WYVNativeInt ModuleHandle, const TChar* TypeName,
                                               const TChar* TextData, WYVInt32 TextLength) {
  THandle* h = (THandle*)ModuleHandle;
  int inTag = 0;
  (void)TypeName;
  if (CurrentMode() == ModeRefuse) return 0;
  /* Each call starts a new result; without this the text of the previous call would stay in front. */
  h->TextLength = 0;
  /* "a<b>c" gives "ac". A ">" without a "<" is dropped as well, and an unclosed "<" drops the rest
     of this text but not of the next, since inTag is local. */
  for (WYVInt32 i = 0; i < TextLength; ++i) {
    if (TextData[i] == '<') inTag = 1;
    else if (TextData[i] == '>') inTag = 0;
    else if (!inTag) AppendText(h, &TextData[i], 1);
  }
  return 1;
}

WYV_MODULE_EXPORT WYVBoolean GetWYVOutputText(WYVNativeInt ModuleHandle, TChar* TextData, WYVInt32* TextLength) {
  return AnswerText((THandle*)ModuleHandle, TextData, TextLength);
}
#endif

#if TEST_MODULE_TYPE == WYV_MODULE_WORD_GENERATOR
static int IsWordChar(TChar C) {
  return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9');
}

WYV_MODULE_EXPORT WYVBoolean CallWYVWordGenerator(WYVNativeInt ModuleHandle, WYVInt32 Collation,
                                                  const TChar* TextData, WYVInt32 TextLength, TChar* WordData,
                                                  WYVInt32 WordLength, WYVInt32* ResultWordLength,
                                                  WYVInt32* Position, WYVBoolean SearchWords) {
  /* Position counts from 1. For "ab cd" and Position 1 the word is "ab" and Position becomes 3;
     the next call skips the blank, returns "cd" and sets 6; the one after that finds no word and
     reports length 0. */
  WYVInt32 i = *Position - 1, start, n = 0;
  int mode = CurrentMode();
  (void)ModuleHandle;
  (void)Collation;
  (void)SearchWords;
  if (mode == ModeRefuse) return 0;
  if (i < 0) i = 0;
  while (i < TextLength && !IsWordChar(TextData[i])) ++i;
  start = i;
  while (i < TextLength && IsWordChar(TextData[i])) {
    /* Characters that do not fit are dropped, but i moves on, so the tail of a long word does not
       come back as a word of its own. */
    if (n < WordLength) WordData[n++] = TextData[i];
    ++i;
  }
  *ResultWordLength = mode == ModeLongWord ? 2000 : n;
  /* ModeStandStill holds the position only when a word was returned. */
  if (mode != ModeStandStill || n == 0) *Position = i + 1;
  (void)start;
  return 1;
}
#endif

#if TEST_MODULE_TYPE == WYV_MODULE_MIGRATOR
static void PutInt(unsigned char* P, WYVInt32 V) {
  /* Lowest byte first, whatever the machine's own order: 100 becomes the bytes 100, 0, 0, 0. The
     unsigned shift keeps negative values well defined. */
  for (int k = 0; k < 4; ++k) P[k] = (unsigned char)((unsigned int)V >> (8 * k));
}

/* One IN parameter "Folder", VARCHAR(100), NULL. */
static WYVInt32 DefaultParams(unsigned char* P) {
  static const char name[] = "Folder";
  WYVInt32 n = 0, len = (WYVInt32)(sizeof(name) - 1);
  /* The first 1 is the number of parameters and the second is the kind, IN. CallWYVRoutine walks
     the same layout. */
  PutInt(P + n, 1), n += 4;
  PutInt(P + n, 1), n += 4;
  PutInt(P + n, len), n += 4;
  /* The length written above counts characters, so in the wide set the 6 characters take 12 bytes,
     each with a zero high byte. */
  for (WYVInt32 i = 0; i < len; ++i) {
    P[n++] = (unsigned char)name[i];
    if (TEST_MODULE_CHARSET == 1) P[n++] = 0;
  }
  PutInt(P + n, 1), n += 4;   /* character */
  PutInt(P + n, 0), n += 4;   /* subtype */
  PutInt(P + n, 100), n += 4; /* length */
  PutInt(P + n, 0), n += 4;   /* scale */
  PutInt(P + n, 0), n += 4;   /* collation */
  P[n++] = 1;                 /* NULL */
  /* This comes to 39 bytes in the single-byte set and 45 in the wide one. */
  return n;
}

WYV_MODULE_EXPORT WYVBoolean GetWYVParams(WYVNativeInt ModuleHandle, void* ParamData, WYVInt32* ParamDataSize) {
  THandle* h = (THandle*)ModuleHandle;
  if (CurrentMode() == ModeRefuse) return 0;
  /* The default is written on first request only, so parameters stored by SetWYVParams are handed
     back unchanged. */
  if (h->ParamsSize == 0) h->ParamsSize = DefaultParams(h->Params);
  if (CurrentMode() == ModeNegativeLength) {
    *ParamDataSize = -1;
    return 1;
  }
  if (ParamData == NULL) {
    *ParamDataSize = h->ParamsSize;
    return 1;
  }
  memcpy(ParamData, h->Params, (size_t)h->ParamsSize);
  return 1;
}

WYV_MODULE_EXPORT WYVBoolean SetWYVParams(WYVNativeInt ModuleHandle, void* ParamData, WYVInt32 ParamDataSize) {
  THandle* h = (THandle*)ModuleHandle;
  if (CurrentMode() == ModeRefuse) return 0;
  /* The size is checked before the copy because Params holds 1024 bytes. The content is stored
     without being read. */
  if (ParamDataSize < 0 || ParamDataSize > (WYVInt32)sizeof(h->Params)) return 0;
  memcpy(h->Params, ParamData, (size_t)ParamDataSize);
  h->ParamsSize = ParamDataSize;
  return 1;
}

static WYVBoolean Names(WYVNativeInt ModuleHandle, const char* Ascii, TChar* Buffer, WYVInt32* Length) {
  THandle* h = (THandle*)ModuleHandle;
  /* The text is built anew for the length call and for the copying call, so neither depends on
     what the handle held before. */
  SetText(h, Ascii);
  return AnswerText(h, Buffer, Length);
}

/* Prefix, then the given texts, each in double quotes. */
static WYVBoolean Statement(WYVNativeInt ModuleHandle, const char* Prefix, const TChar* A, const TChar* B,
                            const char* Suffix, TChar* Buffer, WYVInt32* Length) {
  THandle* h = (THandle*)ModuleHandle;
  static const TChar quote = '"', blank = ' ';
  SetText(h, Prefix);
  AppendText(h, &quote, 1);
  AppendText(h, A, TextLength(A));
  AppendText(h, &quote, 1);
  /* A null B leaves the second name out. Index "I" on table "T" gives CREATE INDEX "I" "T", the
     index name first. */
  if (B != NULL) {
    AppendText(h, &blank, 1);
    AppendText(h, &quote, 1);
    AppendText(h, B, TextLength(B));
    AppendText(h, &quote, 1);
  }
  for (const char* s = Suffix; *s != 0; ++s) {
    TChar c = (TChar)(unsigned char)*s;
    AppendText(h, &c, 1);
  }
  return AnswerText(h, Buffer, Length);
}

WYV_MODULE_EXPORT WYVBoolean GetWYVObjectNames(WYVNativeInt H, TChar* Names_, WYVInt32* Length) {
  /* The comma inside the quotes belongs to the name: the list holds two names, "a,b" and "c", not
     three. */
  return Names(H, "\"a,b\",c", Names_, Length);
}
WYV_MODULE_EXPORT WYVBoolean GetWYVTableNames(WYVNativeInt H, TChar* Names_, WYVInt32* Length) {
  return Names(H, "Customers,\"Order Items\",Empty", Names_, Length);
}
WYV_MODULE_EXPORT WYVBoolean GetWYVViewNames(WYVNativeInt H, TChar* Names_, WYVInt32* Length) {
  /* An empty list is a success with length 0, not a refusal. */
  return Names(H, "", Names_, Length);
}
WYV_MODULE_EXPORT WYVBoolean GetWYVFunctionNames(WYVNativeInt H, TChar* Names_, WYVInt32* Length) {
  return Names(H, "Twice", Names_, Length);
}
WYV_MODULE_EXPORT WYVBoolean GetWYVProcedureNames(WYVNativeInt H, TChar* Names_, WYVInt32* Length) {
  return Names(H, "Clean,Load", Names_, Length);
}
WYV_MODULE_EXPORT WYVBoolean GetWYVIndexNames(WYVNativeInt H, const TChar* Table, TChar* Names_, WYVInt32* Length) {
  THandle* h = (THandle*)H;
  static const TChar suffix[] = {'_', 'P', 'K'};
  h->TextLength = 0;
  AppendText(h, Table, TextLength(Table));
  /* The suffix has no terminator, so its length is passed as 3. Customers gives Customers_PK. */
  AppendText(h, suffix, 3);
  return AnswerText(h, Names_, Length);
}
WYV_MODULE_EXPORT WYVBoolean GetWYVTriggerNames(WYVNativeInt H, const TChar* Table, TChar* Names_,
                                                WYVInt32* Length) {
  (void)Table;
  return Names(H, "", Names_, Length);
}
WYV_MODULE_EXPORT WYVBoolean GetWYVCreateObjectStatement(WYVNativeInt H, const TChar* Name, const TChar* Type,
                                                         WYVBoolean PostCreate, TChar* Buffer, WYVInt32* Length) {
  /* The type stands before the name, and only the call made with PostCreate set gets the extra
     ending. */
  return Statement(H, "CREATE ", Type, Name, PostCreate ? " AFTER ROWS" : "", Buffer, Length);
}
WYV_MODULE_EXPORT WYVBoolean GetWYVCreateTableStatement(WYVNativeInt H, const TChar* Name, TChar* Buffer,
                                                        WYVInt32* Length) {
  return Statement(H, "CREATE TABLE ", Name, NULL, " (ID INTEGER)", Buffer, Length);
}
WYV_MODULE_EXPORT WYVBoolean GetWYVCreateIndexStatement(WYVNativeInt H, const TChar* Table, const TChar* Name,
                                                        TChar* Buffer, WYVInt32* Length) {
  return Statement(H, "CREATE INDEX ", Name, Table, "", Buffer, Length);
}
WYV_MODULE_EXPORT WYVBoolean GetWYVCreateTriggerStatement(WYVNativeInt H, const TChar* Table, const TChar* Name,
                                                          TChar* Buffer, WYVInt32* Length) {
  return Statement(H, "CREATE TRIGGER ", Name, Table, "", Buffer, Length);
}
WYV_MODULE_EXPORT WYVBoolean GetWYVCreateViewStatement(WYVNativeInt H, const TChar* Name, TChar* Buffer,
                                                       WYVInt32* Length) {
  return Statement(H, "CREATE VIEW ", Name, NULL, "", Buffer, Length);
}
WYV_MODULE_EXPORT WYVBoolean GetWYVCreateFunctionStatement(WYVNativeInt H, const TChar* Name, TChar* Buffer,
                                                           WYVInt32* Length) {
  return Statement(H, "CREATE FUNCTION ", Name, NULL, "", Buffer, Length);
}
WYV_MODULE_EXPORT WYVBoolean GetWYVCreateProcedureStatement(WYVNativeInt H, const TChar* Name, TChar* Buffer,
                                                            WYVInt32* Length) {
  return Statement(H, "CREATE PROCEDURE ", Name, NULL, "", Buffer, Length);
}
WYV_MODULE_EXPORT WYVBoolean GetWYVRowsToInsert(WYVNativeInt H, const TChar* Table, WYVInt32* RowsToInsert) {
  (void)H;
  (void)Table;
  /* The answer is 3 for whatever table is asked about, including Empty. */
  if (CurrentMode() == ModeRefuse) return 0;
  *RowsToInsert = 3;
  return 1;
}
WYV_MODULE_EXPORT WYVBoolean GetWYVInsertStatement(WYVNativeInt H, const TChar* Table, TChar* Buffer,
                                                   WYVInt32* Length) {
  THandle* h = (THandle*)H;
  char suffix[32] = " VALUES (0)";
  /* Index 9 is the 0 between the brackets. Taking the number modulo 10 keeps it to one digit, so
     the statement for a table keeps its length. */
  suffix[9] = (char)('0' + h->NextInsert % 10);
  /* Only the copying call moves on, so the length call before it describes the same statement. The
     number runs per handle, not per table. */
  if (Buffer != NULL) ++h->NextInsert;
  return Statement(H, "INSERT INTO ", Table, NULL, suffix, Buffer, Length);
}
#endif

#if TEST_MODULE_TYPE == WYV_MODULE_EXTERNAL_ROUTINES
static WYVInt32 GetInt(const unsigned char* P) {
  /* Reads what PutInt writes. Going byte by byte needs no alignment, and the unsigned shifts keep
     a set top bit well defined. */
  return (WYVInt32)((unsigned int)P[0] | (unsigned int)P[1] << 8 | (unsigned int)P[2] << 16 |
                    (unsigned int)P[3] << 24);
}

/* Reads a list of INTEGER parameters; answers twice the first input for
 * every output parameter. */
WYV_MODULE_EXPORT WYVBoolean CallWYVRoutine(WYVNativeInt ModuleHandle, const TChar* RoutineName, void* ParamData,
                                            WYVInt32 ParamDataSize) {
  THandle* h = (THandle*)ModuleHandle;
  const unsigned char* p = (const unsigned char*)ParamData;
  WYVInt32 at = 0, count, input = 0, haveInput = 0;
  (void)RoutineName;
  if (CurrentMode() == ModeRefuse) return 0;
  /* Cleared before the data is checked, so a call refused for bad data leaves no output from an
     earlier one. */
  h->OutputSize = 0;
  if (p == NULL || ParamDataSize < 4) return 0;
  count = GetInt(p), at = 4;
  for (WYVInt32 i = 0; i < count; ++i) {
    WYVInt32 type, nameLength, isNull;
    if (at + 8 > ParamDataSize) return 0;
    type = GetInt(p + at), at += 4;
    nameLength = GetInt(p + at), at += 4;
    /* Skips the name, two bytes per character in the wide set, and the five 4-byte fields after
       it, which end just before the NULL byte. */
    at += nameLength * (TEST_MODULE_CHARSET == 1 ? 2 : 1) + 20;
    if (at + 1 > ParamDataSize) return 0;
    isNull = p[at++];
    /* A null parameter has no value bytes, so the position moves by 4 only for the others. */
    if (!isNull) {
      if (at + 4 > ParamDataSize) return 0;
      /* The first input that is not null wins; a null one is passed over and a later input can
         take its place. */
      if (type == 1 && !haveInput) input = GetInt(p + at), haveInput = 1;
      at += 4;
    }
    /* Outputs are written as they are met, so one that stands before the first input gets 0. Each
       takes 5 bytes, a zero NULL byte and the value: input 21 gives 0, 42, 0, 0, 0. Output has
       room for 51 of them, and further ones are left out. */
    if (type >= 2 && h->OutputSize + 5 <= (WYVInt32)sizeof(h->Output)) {
      WYVInt32 v = input * 2;
      h->Output[h->OutputSize++] = 0;
      for (int k = 0; k < 4; ++k) h->Output[h->OutputSize++] = (unsigned char)((unsigned int)v >> (8 * k));
    }
  }
  return 1;
}

WYV_MODULE_EXPORT WYVBoolean GetWYVOutputParams(WYVNativeInt ModuleHandle, void* ParamData,
                                                WYVInt32* ParamDataSize) {
  THandle* h = (THandle*)ModuleHandle;
  int mode = CurrentMode();
  if (ParamData == NULL) {
    if (mode == ModeNoOutput) *ParamDataSize = 0;
    else if (mode == ModeNegativeLength) *ParamDataSize = -3;
    else *ParamDataSize = h->OutputSize;
    return 1;
  }
  memcpy(ParamData, h->Output, (size_t)h->OutputSize);
  /* Only the reported size grows by 4; the bytes copied are the same as in the normal mode. */
  if (mode == ModeGrowingLength) *ParamDataSize = h->OutputSize + 4;
  return 1;
}
#endif

#endif /* TEST_MODULE_PARTIAL */
#endif /* TEST_MODULE_BARE */
