// What an engine call raises, for tests that expect an error: the one place
// the tests catch an EWYVException to look at it. RaisedBy gives the code,
// message, line and column; ErrorCodeOf, ErrorOf and OutcomeOf are shapes
// of the same answer for the call sites that want only the code, the code
// and message as a pair, or a text for a table of cases. Other exceptions
// pass through, so a wrong kind of failure still fails the test.
//
// tests/support/ holds the helpers that more than one test folder uses, once
// (each header says what it offers and who shares it): errors.h; bytes.h and
// text.h; files.h (bytes of files, temporary folders); processes.h
// (children that hold or probe files); faults.h (children killed at a
// numbered file operation, and the kill-at-every-operation driver);
// catalogobjects.h, columns.h, config.h, catalogroot.h and basetables.h
// (catalog stand-ins); dblocks.h, sessions.h, localtx.h, tablemgr.h,
// tablemgrrows.h, rows.h and virtualtables.h (fixtures of sessions, local
// databases, table managers and rows); parse.h (parsing SQL text);
// loopback.h, server.h and serverwire.h (servers over loopback TCP).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "engine/foundation/wyverror.h"
#include "tests/support/text.h"

namespace wyv {

struct TRaised {
  // 0 when the call raised nothing.
  int32_t Code = 0;
  // The message without the banner.
  std::u16string Message;
  // Where in a text the error was found (0 when the error has no position).
  int32_t Line = 0;
  int32_t Column = 0;
};

template <typename F>
TRaised RaisedBy(F&& Call) {
  try {
    Call();
  } catch (const EWYVException& e) {
    return {e.ErrorCode(), e.ErrorMsg(), e.ErrorLine(), e.ErrorColumn()};
  }
  return {};
}

// The code of the engine error Call raises, 0 when none; Message, when given,
// receives its message (without the banner).
template <typename F>
int32_t ErrorCodeOf(F&& Call, std::u16string* Message = nullptr) {
  TRaised raised = RaisedBy(Call);
  if (Message != nullptr) *Message = std::move(raised.Message);
  return raised.Code;
}

// The code and message (without the banner) of the engine error Call raises;
// 0 and "" when none. A pair, so that a case compares it whole.
template <typename F>
std::pair<int32_t, std::u16string> ErrorOf(F&& Call) {
  TRaised raised = RaisedBy(Call);
  return {raised.Code, std::move(raised.Message)};
}

// The pair ErrorOf answers for an expected error:
// EXPECT_EQ(ErrorOf([&] { ... }), CodeAndMessage(401, u"...")).
inline std::pair<int32_t, std::u16string> CodeAndMessage(int32_t Code, std::u16string Message) {
  return {Code, std::move(Message)};
}

// "<code> <message>" of a raised error, in UTF-8.
inline std::string ErrorText(const TRaised& Raised) { return std::to_string(Raised.Code) + " " + U8(Raised.Message); }

// "<code> <message>" of the engine error Call raises, or "no error".
template <typename F>
std::string ErrorTextOf(F&& Call) {
  const TRaised raised = RaisedBy(Call);
  return raised.Code == 0 ? "no error" : ErrorText(raised);
}

// The text Call returns, or Mark followed by "<code> <message>" of the engine
// error it raises instead.
template <typename F>
std::string OutcomeOf(F&& Call, std::string_view Mark) {
  std::string result;
  const TRaised raised = RaisedBy([&] { result = Call(); });
  return raised.Code == 0 ? result : std::string(Mark) + ErrorText(raised);
}

}  // namespace wyv
