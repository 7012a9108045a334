// The engine's exception classes.
#pragma once

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace wyv {

// Base of every exception the engine itself throws. Holds the displayed
// message as UTF-16 and a UTF-8 copy for what().
class EWYVBaseException : public std::exception {
 public:
  explicit EWYVBaseException(std::u16string Message);
  const char* what() const noexcept override { return FWhat.c_str(); }
  // The displayed message text.
  const std::u16string& Message() const noexcept { return FMessage; }

 private:
  std::u16string FMessage;
  std::string FWhat;
};

// A coded engine error. For codes 1..9999 the displayed text starts with the
// banner "Wyvern Error #<code> "; ErrorMsg() never holds the banner.
class EWYVException : public EWYVBaseException {
 public:
  EWYVException(int32_t Code, std::u16string Msg);
  EWYVException(int32_t Code, std::u16string Msg, int32_t Line, int32_t Column);

  int32_t ErrorCode() const noexcept { return FErrorCode; }
  const std::u16string& ErrorMsg() const noexcept { return FErrorMsg; }
  int32_t ErrorLine() const noexcept { return FErrorLine; }
  int32_t ErrorColumn() const noexcept { return FErrorColumn; }

 private:
  int32_t FErrorCode;
  std::u16string FErrorMsg;
  int32_t FErrorLine = 0;
  int32_t FErrorColumn = 0;
};

// Abandons an operation without reporting an error.
class EWYVAbortException : public EWYVBaseException {
 public:
  explicit EWYVAbortException(std::u16string Msg) : EWYVBaseException(std::move(Msg)) {}
};

// A programming error found by a general-purpose class (a stream that does not
// own its memory, a full handle table, a thread that cannot be created). Not
// an engine error: it carries no code.
class EWYVGeneralException : public EWYVBaseException {
 public:
  explicit EWYVGeneralException(std::u16string Msg) : EWYVBaseException(std::move(Msg)) {}
};

// The displayed text of an error with this code and message.
std::u16string ErrorDisplayText(int32_t Code, std::u16string_view Msg);

[[noreturn]] void RaiseAbort(std::u16string Msg);

// The displayed message of an engine exception (the banner included), the
// text of any other exception read as UTF-8.
std::u16string ExceptionText(const std::exception& E);

// Raises EWYVException(Code, FormatPlaceholders(Template, Args)).
[[noreturn]] void RaiseError(int32_t Code, std::u16string_view Template,
                             std::initializer_list<std::u16string_view> Args = {});

}  // namespace wyv
