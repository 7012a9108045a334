/*
 * Builds the engine's exceptions with their display text complete at construction, so reading a
 * message later needs no formatting; RaiseError fills a template and throws the result.
 */
#include "engine/foundation/wyverror.h"

#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/text/wyvutf8.h"

namespace wyv {

// FWhat is made from FMessage because Message has already been moved from; this relies on FMessage
// being declared first.
EWYVBaseException::EWYVBaseException(std::u16string Message)
    : FMessage(std::move(Message)), FWhat(ToUtf8(FMessage)) {}

std::u16string ErrorDisplayText(int32_t Code, std::u16string_view Msg) {
  if (Code >= 1 && Code <= 9999) {
    std::u16string text = FormatPlaceholders(SErrorBanner, {IntegerToString(Code)});
    text.append(Msg);
    return text;
  }
  return std::u16string(Msg);
}

// The base is initialised before the members, so ErrorDisplayText reads Msg before it is moved
// into FErrorMsg.
EWYVException::EWYVException(int32_t Code, std::u16string Msg)
    : EWYVBaseException(ErrorDisplayText(Code, Msg)), FErrorCode(Code), FErrorMsg(std::move(Msg)) {}

EWYVException::EWYVException(int32_t Code, std::u16string Msg, int32_t Line, int32_t Column)
    : EWYVBaseException(ErrorDisplayText(Code, Msg)),
      FErrorCode(Code),
      FErrorMsg(std::move(Msg)),
      FErrorLine(Line),
      FErrorColumn(Column) {}

void RaiseAbort(std::u16string Msg) { throw EWYVAbortException(std::move(Msg)); }

void RaiseError(int32_t Code, std::u16string_view Template, std::initializer_list<std::u16string_view> Args) {
  throw EWYVException(Code, FormatPlaceholders(Template, Args));
}

std::u16string ExceptionText(const std::exception& E) {
  // Engine exceptions hand over their stored UTF-16 text, which saves converting what() back.
  if (const auto* engine = dynamic_cast<const EWYVBaseException*>(&E)) return engine->Message();
  return FromUtf8(E.what());
}

}  // namespace wyv
