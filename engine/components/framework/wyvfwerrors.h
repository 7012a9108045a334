// The data-access framework's own exceptions: the database error that the
// components raise for misuse, the silent abort and the conversion error.
// They are not engine errors and derive from std::exception directly.
#pragma once

#include <exception>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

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
