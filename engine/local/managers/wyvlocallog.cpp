// Event logging of a local session: what the session writes into each record,
// which categories it leaves out, and how a failure becomes an error event
// (see wyvlocalsession.h).
#include "engine/foundation/values/wyvdatetime.h"
#include "engine/foundation/managers/wyvenginemgr.h"
#include "engine/foundation/managers/wyvenginesettings.h"
#include "engine/foundation/wyvenv.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/text/wyvutf8.h"
#include "engine/local/managers/wyvlocalsession.h"

namespace wyv {

void TWYVLocalSessionManager::InitializeLogEvent() {
  TWYVLogEvent& event = *FEvent;
  event.Version = TWYVEngineManager::EngineVersion.Raw;
  event.Build = TWYVEngineManager::EngineBuildNumber;
  event.ProductType = WYV_LOG_PRODUCT_TYPE;
  event.UserName = FCurrentUserName;
  event.ProcessName = ProcessName();
  event.ThreadID = TWYVEnvironment::GetThreadID();
  event.SessionID = Handle();
  event.SessionName = Name();
  event.SessionDescription = Description();
}

void TWYVLocalSessionManager::LogEvent(int32_t EventCategory, int32_t EventFunctionCode,
                                       std::u16string_view EventDescription, int32_t EventErrorCode) {
  // 1. Rows changed or hidden under a cursor are warnings, not errors.
  if (EventErrorCode == WYV_ERR_ROW_MODIFIED || EventErrorCode == WYV_ERR_ROW_NOT_VISIBLE)
    EventCategory = lcWarning;
  // 2.
  if (!IsLogCategoryIncluded(FSettings->LogCategories(), EventCategory)) return;
  if (FEvent == nullptr || FLogManager == nullptr || !FLogManager->Opened()) return;
  // 3.
  TWYVLogEvent& event = *FEvent;
  event.Category = EventCategory;
  event.FunctionCode = EventFunctionCode;
  event.ErrorCode = EventErrorCode;
  event.Description = EventDescription;
  event.DateTime = CurrentTimestamp(false);
  InitializeLogEvent();
  FLogManager->LogEvent(event);
}

void TWYVLocalSessionManager::LogError(const std::exception& Exception, int32_t EventFunctionCode) {
  if (const auto* engineError = dynamic_cast<const EWYVException*>(&Exception)) {
    // Row lock failures are expected under concurrency; they are never logged.
    if (engineError->ErrorCode() == WYV_ERR_ROW_LOCK) return;
    LogEvent(lcError, EventFunctionCode, engineError->ErrorMsg(), engineError->ErrorCode());
  } else if (const auto* other = dynamic_cast<const EWYVBaseException*>(&Exception)) {
    LogEvent(lcError, EventFunctionCode, other->Message(), WYV_ERR_FOREIGN);
  } else {
    LogEvent(lcError, EventFunctionCode, FromUtf8(Exception.what()), WYV_ERR_FOREIGN);
  }
}

void TWYVLocalSessionManager::LogUnknownError(int32_t EventFunctionCode) {
  LogEvent(lcError, EventFunctionCode, u"Unknown error", WYV_ERR_FOREIGN);
}

}  // namespace wyv
