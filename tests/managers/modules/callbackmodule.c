/* A small external-routines module for the session tests: it keeps the
 * engine's callback and lets the test call it through "WYVTestCallback",
 * so every request a module can make of its session is tried through the
 * real library interface. Built once per character set
 * (TEST_MODULE_CHARSET). */
#include <stddef.h>
#include <string.h>

#include "engine/catalog/config/wyvmoduleapi.h"

#if TEST_MODULE_CHARSET == 1
typedef WYVWideChar TChar;
#else
typedef WYVAnsiChar TChar;
#endif

static TWYVModuleCallback Callback;
static WYVNativeInt CallbackInstance;
static int Handle;

WYV_MODULE_EXPORT WYVBoolean ValidateWYVModule(WYVInt32 TypeOfModule) { return TypeOfModule == 100; }

WYV_MODULE_EXPORT WYVBoolean ValidateWYVModuleCharacterSet(WYVInt32 CharacterSet) {
  return CharacterSet == TEST_MODULE_CHARSET;
}

WYV_MODULE_EXPORT WYVBoolean SetWYVModuleCallbackFunction(WYVNativeInt Instance, TWYVModuleCallback ModuleCallback) {
  CallbackInstance = Instance;
  Callback = ModuleCallback;
  return 1;
}

WYV_MODULE_EXPORT WYVBoolean OpenWYVModule(WYVNativeInt* ModuleHandle) {
  *ModuleHandle = (WYVNativeInt)&Handle;
  return 1;
}

WYV_MODULE_EXPORT WYVBoolean CloseWYVModule(WYVNativeInt ModuleHandle) {
  (void)ModuleHandle;
  return 1;
}

WYV_MODULE_EXPORT WYVBoolean GetWYVModuleErrorMsg(WYVNativeInt ModuleHandle, TChar* ErrorMsg,
                                                  WYVInt32* ErrorMsgLength) {
  (void)ModuleHandle;
  (void)ErrorMsg;
  *ErrorMsgLength = 0;
  return 1;
}

WYV_MODULE_EXPORT WYVBoolean CallWYVRoutine(WYVNativeInt ModuleHandle, const TChar* RoutineName, void* ParamData,
                                            WYVInt32 ParamDataSize) {
  (void)ModuleHandle;
  (void)RoutineName;
  (void)ParamData;
  (void)ParamDataSize;
  return 1;
}

WYV_MODULE_EXPORT WYVBoolean GetWYVOutputParams(WYVNativeInt ModuleHandle, void* ParamData,
                                                WYVInt32* ParamDataSize) {
  (void)ModuleHandle;
  (void)ParamData;
  *ParamDataSize = 0;
  return 1;
}

/* The test's way in: one request to the engine as a module would make it.
 * Answers -1 when no callback was handed over, else the callback's answer. */
WYV_MODULE_EXPORT int WYVTestCallback(WYVInt32 Request, WYVNativeInt Data, WYVInt32* DataSize) {
  if (Callback == NULL) return -1;
  return Callback(CallbackInstance, Request, Data, DataSize);
}
