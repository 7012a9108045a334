#include "engine/components/framework/wyvfwerrors.h"

#include <utility>

#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/text/wyvutf8.h"

namespace wyv {

EFrameworkException::EFrameworkException(std::u16string Message)
    : FMessage(std::move(Message)), FWhat(ToUtf8(FMessage)) {}

void DatabaseError(std::u16string_view Message) { throw EDatabaseError(std::u16string(Message)); }

void DatabaseErrorFmt(std::u16string_view Template, std::initializer_list<std::u16string_view> Args) {
  throw EDatabaseError(FormatPlaceholders(Template, Args));
}

void Abort() { throw EAbort(); }

}  // namespace wyv
