/*
 * Holds the settings of a socket component and turns the events of its wrapper into the
 * component's own. HookWrapper ties a wrapper to DoSocketEvent and DoError, and DoSocketEvent
 * keeps FOpened in step with what the wrapper reports. The setters refuse a change while FOpened
 * is true, and the client component passes the stored settings to its wrapper when it opens.
 */
#include "engine/comms/wyvsocketcomp.h"

namespace wyv {

namespace {

// Folds A to Z only, so u'H' (72) becomes u'h' (104); other letters must match exactly.
char16_t FoldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; }

bool SameTextNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  return true;
}

}  // namespace

void TWYVCustomSocket::CheckClosed() {
  if (Opened()) throw EWYVSocketException(SSocketOpen);
}

void TWYVCustomSocket::SetOpened(bool Value) {
  if (Value != Opened()) DoSetOpened(Value, false);
}

void TWYVCustomSocket::SetPort(int32_t Value) {
  // Tested before CheckClosed, so setting the current value again is allowed while open. The other
  // setters keep the same order.
  if (Value == FPort) return;
  CheckClosed();
  FPort = Value;
}

void TWYVCustomSocket::SetAddress(std::u16string_view Value) {
  // Text that differs only in ASCII case counts as unchanged: the old spelling stays and nothing
  // is raised.
  if (SameTextNoCase(Value, FAddress)) return;
  CheckClosed();
  FAddress = Value;
}

void TWYVCustomSocket::SetHost(std::u16string_view Value) {
  if (SameTextNoCase(Value, FHost)) return;
  CheckClosed();
  FHost = Value;
}

void TWYVCustomSocket::SetService(std::u16string_view Value) {
  if (SameTextNoCase(Value, FService)) return;
  CheckClosed();
  FService = Value;
}

void TWYVCustomSocket::SetConnectTimeout(int32_t Value) {
  if (Value == FConnectTimeout) return;
  CheckClosed();
  FConnectTimeout = Value;
}

// FOpened changes before the handler runs, so a handler sees the new state; seConnecting and
// seAccept leave it alone.
void TWYVCustomSocket::DoSocketEvent(TWYVSocketWrapper* SocketWrapper, TWYVSocketEvent SocketEvent) {
  switch (SocketEvent) {
    case seConnecting:
      if (OnConnecting) OnConnecting(this, SocketWrapper);
      break;
    case seConnect:
      FOpened.store(true, std::memory_order_release);
      if (OnConnect) OnConnect(this, SocketWrapper);
      break;
    // Also reached when a connect attempt fails, so OnDisconnect can come without an OnConnect
    // before it.
    case seDisconnect:
      FOpened.store(false, std::memory_order_release);
      if (OnDisconnect) OnDisconnect(this, SocketWrapper);
      break;
    case seListen:
      FOpened.store(true, std::memory_order_release);
      if (OnListen) OnListen(this, SocketWrapper);
      break;
    case seAccept:
      if (OnAccept) OnAccept(this, SocketWrapper);
      break;
  }
}

void TWYVCustomSocket::DoError(TWYVSocketWrapper* SocketWrapper, TWYVSocketError Error, int32_t& ErrorCode) {
  if (OnError) OnError(this, SocketWrapper, Error, ErrorCode);
}

// The handlers capture this component by plain pointer, so they must be cleared, or the wrapper
// gone, before the component is destroyed.
void TWYVCustomSocket::HookWrapper(TWYVSocketWrapper& Wrapper) {
  Wrapper.OnSocketEvent = [this](TWYVSocketWrapper*, TWYVSocketWrapper* Subject, TWYVSocketEvent Event) {
    DoSocketEvent(Subject, Event);
  };
  Wrapper.OnErrorEvent = [this](TWYVSocketWrapper*, TWYVSocketWrapper* Subject, TWYVSocketError Error,
                                int32_t& ErrorCode) { DoError(Subject, Error, ErrorCode); };
}

TWYVClientSocket::TWYVClientSocket() : FSocketWrapper(std::make_unique<TWYVClientSocketWrapper>()) {
  HookWrapper(*FSocketWrapper);
}

TWYVClientSocket::~TWYVClientSocket() {
  // The wrapper closes itself without events once its handler is cleared.
  FSocketWrapper->OnSocketEvent = nullptr;
  FSocketWrapper->OnErrorEvent = nullptr;
}

void TWYVClientSocket::DoSetOpened(bool Value, bool NoDelay) {
  // Asks the wrapper rather than FOpened; a repeated Open() returns here instead of raising
  // SSocketAlreadyOpen.
  if (Value == FSocketWrapper->Connected()) return;
  if (!Value)
    FSocketWrapper->Close();
  else
    FSocketWrapper->Open(FHost, FAddress, FService, FPort, FConnectTimeout, NoDelay);
}

}  // namespace wyv
