// The remote side of the session component: the remote session manager it
// creates, the settings it copies into it, the settings a connected remote
// session takes at once, and the relays of the manager's events.
#include <algorithm>

#include "engine/comms/wyvcommstrace.h"
#include "engine/comms/wyvremotesession.h"
#include "engine/components/wyvcomperror.h"
#include "engine/components/wyvremotecache.h"
#include "engine/components/wyvparamconv.h"
#include "engine/components/wyvsession.h"
#include "engine/foundation/values/wyvdatetime.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/values/wyvparam.h"

namespace wyv {

// Ties the session component to the remote session manager behind its handle. CopyRemoteSettings
// hands the manager the whole set of stored fields and hooks its events back to this session; on a
// connected session, SetRemoteLive passes on single changes. RemoteManager is the gate for the
// rest: when it gives null, the getters answer 0 or an empty string, while CallRemoteProcedure
// raises an error. The getters and the procedure call also require an active session, which they
// check first.
std::unique_ptr<TWYVSessionManager> TWYVSession::CreateRemoteSessionManager(TWYVEngineManager& EngineManager) {
  // Its cached updates live in a cache session of this process's engine.
  RegisterRemoteCachedUpdates();
  // Registered without taking its lock: every request locks it for itself.
  return TWYVEngineSessionManager::Create<TWYVRemoteSessionManager>(EngineManager, false);
}

// Null for a session that is not remote, and also while there is no handle, since a dynamic_cast
// of a null pointer gives null. Callers have to test the result.
TWYVRemoteSessionManager* TWYVSession::RemoteManager() const noexcept {
  if (FSessionType != stRemote) return nullptr;
  return dynamic_cast<TWYVRemoteSessionManager*>(FHandle.get());
}

// The session's fields are the source and the manager receives copies, so a field changed while
// disconnected takes effect through this method. Without a remote manager it does nothing.
void TWYVSession::CopyRemoteSettings() {
  TWYVRemoteSessionManager* remote = RemoteManager();
  if (remote == nullptr) return;
  remote->Settings().SetCharacterSet(FCharacterSet);
  remote->SetCompression(FRemoteCompression);
  remote->Settings().SetSignature(FRemoteSignature);
  remote->SetEncrypted(FRemoteEncryption);
  remote->Settings().SetCommsEncryptionPassword(FRemoteEncryptionPassword);
  remote->SetHost(FRemoteHost);
  remote->SetAddress(FRemoteAddress);
  remote->SetPort(FRemotePort);
  remote->SetService(FRemoteService);
  remote->SetTracing(FRemoteTrace);
  remote->SetConnectionTimeout(FRemoteConnectionTimeout);
  remote->SetPing(FRemotePing);
  remote->SetPingInterval(FRemotePingInterval);
  remote->SetTimeout(FRemoteTimeout);
  // This handler and those below capture the session itself, so the manager must not call them
  // once the session is gone.
  remote->OnSendProgress = [this](int32_t NumBytes, int32_t PercentDone) {
    DoRemoteSendProgress(NumBytes, PercentDone);
  };
  remote->OnReceiveProgress = [this](int32_t NumBytes, int32_t PercentDone) {
    DoRemoteReceiveProgress(NumBytes, PercentDone);
  };
  remote->OnTrace = [this](const TWYVCommsTrace& Trace) {
    // With no handler set, the trace fields are not copied at all.
    if (!OnRemoteTrace) return;
    TWYVRemoteTrace trace;
    CopyTraceFields(Trace, trace);
    DoRemoteTrace(trace);
  };
  remote->OnTimeout = [this](bool& StayConnected) { DoRemoteTimeout(StayConnected); };
  remote->OnReconnect = [this](bool& Handled, bool& Continue, bool& StopAsking) {
    // The return value becomes Handled, while the other two answers are handed on for the event to
    // fill.
    Handled = DoRemoteReconnect(Continue, StopAsking);
  };
}

// Without a connected remote manager the value is just stored. With one, an unchanged value stops
// here and a new one is both stored and applied. Callers bring the value into range first, so the
// comparison and the field see the adjusted value: setting compression to 12 when the field holds
// 9 changes nothing.
template <typename T, typename Apply>
void TWYVSession::SetRemoteLive(T& Field, T Value, Apply ApplyToManager) {
  TWYVRemoteSessionManager* remote = Connected() ? RemoteManager() : nullptr;
  if (remote == nullptr) {
    Field = Value;
    return;
  }
  if (Field == Value) return;
  Field = Value;
  ApplyToManager(*remote, Value);
}

// Kept within 0 to 9: 12 becomes 9 and -1 becomes 0.
void TWYVSession::SetRemoteCompression(int32_t Value) {
  SetRemoteLive(FRemoteCompression, std::clamp(Value, 0, 9),
                [](TWYVRemoteSessionManager& M, int32_t V) { M.SetCompression(V); });
}

void TWYVSession::SetRemoteTrace(bool Value) {
  SetRemoteLive(FRemoteTrace, Value, [](TWYVRemoteSessionManager& M, bool V) { M.SetTracing(V); });
}

// Values below 1 are raised to 1, so 0 cannot be set here.
void TWYVSession::SetRemoteConnectionTimeout(int32_t Value) {
  SetRemoteLive(FRemoteConnectionTimeout, std::max(Value, 1),
                [](TWYVRemoteSessionManager& M, int32_t V) { M.SetConnectionTimeout(V); });
}

void TWYVSession::SetRemotePing(bool Value) {
  SetRemoteLive(FRemotePing, Value, [](TWYVRemoteSessionManager& M, bool V) { M.SetPing(V); });
}

// The lower limit is 30: 10 is stored as 30, and 45 stays 45.
void TWYVSession::SetRemotePingInterval(int32_t Value) {
  SetRemoteLive(FRemotePingInterval, std::max(Value, 30),
                [](TWYVRemoteSessionManager& M, int32_t V) { M.SetPingInterval(V); });
}

// The lower limit is 60: 45 is stored as 60. There is no upper limit.
void TWYVSession::SetRemoteTimeout(int32_t Value) {
  SetRemoteLive(FRemoteTimeout, std::max(Value, 60),
                [](TWYVRemoteSessionManager& M, int32_t V) { M.SetTimeout(V); });
}

// Unlike the getters below, this does not demand an active session: a disconnected or non-remote
// one answers 0.
int32_t TWYVSession::CurrentRemoteID() {
  TWYVRemoteSessionManager* remote = Connected() ? RemoteManager() : nullptr;
  return remote == nullptr ? 0 : remote->ServerHandle();
}

std::u16string TWYVSession::GetRemoteServerName() {
  CheckActive();
  TWYVRemoteSessionManager* remote = RemoteManager();
  if (remote == nullptr) return {};
  try {
    return remote->GetRemoteServerName();
  } catch (...) {
    // Should this return instead of raising, the caller gets an empty name.
    RaiseComponentErrorUnlessAbort();
    return {};
  }
}

std::u16string TWYVSession::GetRemoteServerDescription() {
  CheckActive();
  TWYVRemoteSessionManager* remote = RemoteManager();
  if (remote == nullptr) return {};
  try {
    return remote->GetRemoteServerDescription();
  } catch (...) {
    RaiseComponentErrorUnlessAbort();
    return {};
  }
}

std::u16string TWYVSession::GetRemoteServerVersion() {
  CheckActive();
  TWYVRemoteSessionManager* remote = RemoteManager();
  if (remote == nullptr) return {};
  // Int64 x 10,000, shown with at least two decimals.
  const int64_t version = remote->ServerEngineVersion();
  std::u16string text = LargeIntToString(version / 10000);
  // Adding 10000 and dropping the first digit keeps the leading zeros of the fraction. For 30500
  // the whole part is 3 and 10500 gives "0500", which the loop trims to "05", so the text is 3.05.
  // For 20000 the fraction stops at two digits and gives 2.00.
  std::u16string fraction = LargeIntToString(10000 + version % 10000).substr(1);
  while (fraction.size() > 2 && fraction.back() == u'0') fraction.pop_back();
  text += u'.';
  text += fraction;
  return FormatPlaceholders(u"%s Build %s", {text, IntegerToString(remote->ServerEngineBuild())});
}

// Answers 0 when the session is not remote, or when the error handler returns without raising.
double TWYVSession::GetRemoteDateTime() {
  CheckActive();
  TWYVRemoteSessionManager* remote = RemoteManager();
  if (remote == nullptr) return 0;
  try {
    return remote->GetRemoteDateTime();
  } catch (...) {
    RaiseComponentErrorUnlessAbort();
    return 0;
  }
}

double TWYVSession::GetRemoteUTCDateTime() {
  CheckActive();
  TWYVRemoteSessionManager* remote = RemoteManager();
  if (remote == nullptr) return 0;
  try {
    return remote->GetRemoteUTCDateTime();
  } catch (...) {
    RaiseComponentErrorUnlessAbort();
    return 0;
  }
}

// Passes FRemoteParams to the server procedure and brings the output values back into the same
// parameters. If the call fails, the copy back is skipped.
void TWYVSession::CallRemoteProcedure(std::u16string_view NameOfProcedure) {
  CheckActive();
  TWYVRemoteSessionManager* remote = RemoteManager();
  // The lines below use remote without another test, so this call has to leave the method.
  if (remote == nullptr) DatabaseError(SRemoteSessionRequired);
  // The manager's progress and message hooks lead here for this call only.
  remote->OnProgress = [this](int32_t PercentDone, bool& Continue) { DoProgress(PercentDone, Continue); };
  remote->OnStatusMessage = [this](std::u16string_view Message) { DoStatusMessage(Message); };
  remote->OnLogMessage = [this](std::u16string_view Message) { DoLogMessage(Message); };
  // The destructor clears the hooks on the normal and the failing path alike, so none that
  // captured this session stays behind. It sets them to null and does not restore earlier ones.
  struct TClearHooks {
    TWYVRemoteSessionManager& M;
    ~TClearHooks() {
      M.OnProgress = nullptr;
      M.OnStatusMessage = nullptr;
      M.OnLogMessage = nullptr;
    }
  } clear{*remote};
  try {
    ParamsToParamValues(FRemoteParams, remote->ParamValues());
    remote->CallServerProcedure(NameOfProcedure);
    CopyOutputValuesToParams(FRemoteParams, remote->ParamValues());
  } catch (...) {
    // Covers the parameter conversions as well as the call itself; the hooks are still set at this
    // point, as clear outlives the try block.
    RaiseComponentError();
  }
}

}  // namespace wyv
