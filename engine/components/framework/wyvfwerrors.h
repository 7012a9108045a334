// The data-access framework's own exceptions: the database error that the
// components raise for misuse, the silent abort and the conversion error.
// They are not engine errors and derive from std::exception directly.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace wyv {

// Base of the framework's exceptions: a UTF-16 message and its UTF-8 form.
class EFrameworkException : public std::exception {
 public:
  explicit EFrameworkException(std::u16string Message);
  const char* what() const noexcept override { return FWhat.c_str(); }
  const std::u16string& Message() const noexcept { return FMessage; }

 private:
  std::u16string FMessage;
  std::string FWhat;
};

// A database error of the framework ("Session name is missing", ...).
class EDatabaseError : public EFrameworkException {
 public:
  using EFrameworkException::EFrameworkException;
};

// The silent abort: an operation was abandoned and nothing is reported.
class EAbort : public EFrameworkException {
 public:
  EAbort() : EFrameworkException(u"Operation aborted") {}
};

// A text that does not convert to the value asked for.
class EConvertError : public EFrameworkException {
 public:
  using EFrameworkException::EFrameworkException;
};

// The error of an update a provider could not apply: the message, the
// error's code, the code of the update error before it (0 without one) and
// the original exception.
class EUpdateError : public EDatabaseError {
 public:
  EUpdateError(std::u16string Message, int32_t ErrorCode, int32_t PreviousError, std::exception_ptr Original)
      : EDatabaseError(std::move(Message)),
        FErrorCode(ErrorCode),
        FPreviousError(PreviousError),
        FOriginalException(std::move(Original)) {}
  int32_t ErrorCode() const noexcept { return FErrorCode; }
  int32_t PreviousError() const noexcept { return FPreviousError; }
  const std::exception_ptr& OriginalException() const noexcept { return FOriginalException; }

 private:
  int32_t FErrorCode;
  int32_t FPreviousError;
  std::exception_ptr FOriginalException;
};

[[noreturn]] void DatabaseError(std::u16string_view Message);
// DatabaseError with Template's "%s" placeholders filled in order.
[[noreturn]] void DatabaseErrorFmt(std::u16string_view Template, std::initializer_list<std::u16string_view> Args);
// Raises the silent abort.
[[noreturn]] void Abort();

// The application's exception handler: what a component does with an error
// that it must not raise (a failing event handler, a stream's change
// notice). The default ignores every error; an application shows it.
using TApplicationExceptionHandler = std::function<void(std::exception_ptr E)>;
// Installs Handler (empty: the default back) and answers the previous one.
TApplicationExceptionHandler SetApplicationExceptionHandler(TApplicationExceptionHandler Handler);
// Hands the exception being handled to the handler; call in a catch block.
// The silent abort never reaches it.
void ApplicationHandleException() noexcept;

}  // namespace wyv
