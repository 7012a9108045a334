#include "engine/comms/wyvserversocket.h"

#include <vector>

#include "engine/foundation/wyvenv.h"

namespace wyv {

namespace {

// Pause after a failed accept (out of descriptors, say), so that the accept
// loop does not spin while the condition lasts.
constexpr uint32_t kAcceptRetryPauseMs = 20;

}  // namespace

// ---- Accept thread ---------------------------------------------------------------

void TWYVServerAcceptThread::Execute() {
  while (!Terminated()) {
    if (FServerSocketWrapper->DoAccept() == WYV_INVALID_SOCKET && !Terminated() &&
        !FServerSocketWrapper->Disconnecting())
      SleepMilliseconds(kAcceptRetryPauseMs);
  }
}

// ---- Connection thread -----------------------------------------------------------

TWYVServerClientThread::TWYVServerClientThread(TWYVServerSocketWrapper* ServerSocketWrapper)
    : TWYVThread(tpLower), FServerSocketWrapper(ServerSocketWrapper) {}

TWYVServerClientThread::~TWYVServerClientThread() {
  TerminateAndWait();
  if (FClientSocketWrapper) {
    FClientSocketWrapper->OnSocketEvent = nullptr;
    FClientSocketWrapper->OnErrorEvent = nullptr;
  }
}

void TWYVServerClientThread::HandOver(std::unique_ptr<TWYVServerClientSocketWrapper> ClientSocketWrapper) {
  FClientSocketWrapper = std::move(ClientSocketWrapper);
  if (FClientSocketWrapper) {
    FClientSocketWrapper->OnSocketEvent = [this](TWYVSocketWrapper*, TWYVSocketWrapper*, TWYVSocketEvent Event) {
      DoClientSocketEvent(Event);
    };
    FClientSocketWrapper->OnErrorEvent = [this](TWYVSocketWrapper*, TWYVSocketWrapper*, TWYVSocketError Error,
                                                int32_t& ErrorCode) { DoClientSocketError(Error, ErrorCode); };
  }
  FEvent.Signal();
}

void TWYVServerClientThread::Terminate() {
  TWYVThread::Terminate();
  // Only wakes a blocked wait or receive: the serving thread closes the
  // socket itself, so no other thread can be handed the same descriptor.
  if (TWYVServerClientSocketWrapper* w = FClientSocketWrapper.get(); w && w->Connected()) w->Interrupt();
  FEvent.Signal();
}

void TWYVServerClientThread::DoClientSocketEvent(TWYVSocketEvent SocketEvent) {
  TWYVServerSocketWrapper* server = FServerSocketWrapper;
  if (SocketEvent == seConnect) {
    AtomicIncrement(server->FNumConnections);
    server->DoClientConnect(FClientSocketWrapper.get());
  } else if (SocketEvent == seDisconnect) {
    AtomicDecrement(server->FNumConnections);
    server->DoClientDisconnect(FClientSocketWrapper.get());
  }
}

void TWYVServerClientThread::DoClientSocketError(TWYVSocketError Error, int32_t& ErrorCode) {
  FServerSocketWrapper->DoClientError(FClientSocketWrapper.get(), Error, ErrorCode);
}

void TWYVServerClientThread::Execute() {
  TWYVServerSocketWrapper* server = FServerSocketWrapper;
  struct End {
    TWYVServerClientThread* T;
    TWYVServerSocketWrapper* S;
    ~End() {
      try {
        S->DoThreadEnd(T);
      } catch (...) {
      }
    }
  } end{this, server};
  server->DoThreadStart(this);
  while (!Terminated()) {
    FEvent.WaitFor(TWYVEvent::Infinite);
    if (Terminated()) break;
    try {
      ServeConnection();
    } catch (...) {
    }
    try {
      if (FClientSocketWrapper) FClientSocketWrapper->Close();
    } catch (...) {
    }
    Unregister(false);
  }
}

void TWYVServerClientThread::DoTerminate() {
  TWYVThread::DoTerminate();
  // A connection handed over but never served (the thread was ended first)
  // is given up here, so that no thread stays counted as active.
  if (FRegistered) {
    try {
      if (FClientSocketWrapper) FClientSocketWrapper->Close();
    } catch (...) {
    }
    Unregister(true);
  }
  FServerSocketWrapper->ThreadGone();  // the last touch of the server wrapper
}

void TWYVServerClientThread::Unregister(bool Ending) {
  TWYVServerSocketWrapper* server = FServerSocketWrapper;
  server->FThreadsSection.BeginWrite();
  if (FRegistered) {
    server->FThreads.RemoveObject(this, false);
    --server->FNumThreads;
    FRegistered = false;
  }
  // Park on the idle stack for the next connection (always while the server
  // closes, which frees the stack), unless enough threads wait there
  // already; then end and free this thread. A thread that is ending anyway
  // parks only while the server closes.
  const bool disconnecting = server->FDisconnecting.load();
  const bool park = disconnecting || (!Ending && server->IdleThreads() < server->ThreadCacheSize());
  if (park) {
    server->FThreadStack.Push(std::unique_ptr<TWYVThread>(this));
  } else {
    SetFreeOnTerminate(true);
    TWYVThread::Terminate();
  }
  server->FThreadsSection.EndWrite();
}

// ---- Server wrapper ----------------------------------------------------------------

TWYVServerSocketWrapper::TWYVServerSocketWrapper() : TWYVSocketWrapper(WYV_INVALID_SOCKET) {}

TWYVServerSocketWrapper::~TWYVServerSocketWrapper() {
  OnSocketEvent = nullptr;
  try {
    DoClose();
  } catch (...) {
  }
  EndIdleThreads();
  // Threads that ended and free themselves may still be leaving.
  TWYVLockGuard<TWYVMutex> guard(FLiveLock);
  while (FLiveThreads != 0) FLiveCond.Wait(FLiveLock);
}

void TWYVServerSocketWrapper::ThreadAlive() {
  TWYVLockGuard<TWYVMutex> guard(FLiveLock);
  ++FLiveThreads;
}

void TWYVServerSocketWrapper::ThreadGone() {
  TWYVLockGuard<TWYVMutex> guard(FLiveLock);
  --FLiveThreads;
  FLiveCond.SignalAll();
}

int32_t TWYVServerSocketWrapper::ActiveThreads() {
  FThreadsSection.BeginRead();
  const int32_t n = FNumThreads;
  FThreadsSection.EndRead();
  return n;
}

void TWYVServerSocketWrapper::Listen(std::u16string_view Name, std::u16string_view Address,
                                     std::u16string_view Service, int32_t Port, bool NoDelay) {
  TWYVSocketWrapper::Listen(Name, Address, Service, Port, NoDelay);
  if (Connected()) {
    FDataServerAcceptThread = std::make_unique<TWYVServerAcceptThread>(this);
    FDataServerAcceptThread->Start();
  }
}

TWYVSocketHandle TWYVServerSocketWrapper::DoAccept() {
  if (FDisconnecting.load()) return WYV_INVALID_SOCKET;
  TWYVSocketHandle s = TWYVSocketWrapper::DoAccept();
  if (s == WYV_INVALID_SOCKET) return s;
  if (FDisconnecting.load()) {
    platform::SocketClose(s);
    return WYV_INVALID_SOCKET;
  }
  std::unique_ptr<TWYVServerClientSocketWrapper> client;
  try {
    client = GetClientSocketWrapper(s);
  } catch (...) {
    platform::SocketClose(s);
    return s;
  }
  try {
    if (FNoDelaySet) platform::SocketSetNoDelay(s);
    DoSocketEvent(client.get(), seAccept);
    AtomicIncrement(FNumConnections);
    DoClientConnect(client.get());
    GetThread(std::move(client));
  } catch (...) {
    // The wrapper (and with it the socket) is gone; keep accepting.
  }
  return s;
}

std::unique_ptr<TWYVServerClientSocketWrapper> TWYVServerSocketWrapper::GetClientSocketWrapper(
    TWYVSocketHandle Socket) {
  TWYVServerClientSocketWrapper* supplied = nullptr;
  if (OnGetSocketWrapper) OnGetSocketWrapper(this, Socket, supplied);
  if (supplied) return std::unique_ptr<TWYVServerClientSocketWrapper>(supplied);
  return std::make_unique<TWYVServerClientSocketWrapper>(Socket, this);
}

std::unique_ptr<TWYVServerClientThread> TWYVServerSocketWrapper::CreateDefaultThread() {
  return std::make_unique<TWYVServerClientThread>(this);
}

void TWYVServerSocketWrapper::GetThread(std::unique_ptr<TWYVServerClientSocketWrapper> ClientSocketWrapper) {
  std::unique_ptr<TWYVServerClientThread> thread;
  while (!thread) {
    std::unique_ptr<TWYVThread> idle = FThreadStack.Pop();
    if (!idle) break;
    if (idle->Finished()) continue;  // ended while parked: freed here
    thread.reset(static_cast<TWYVServerClientThread*>(idle.release()));
  }
  const bool fresh = !thread;
  if (fresh) {
    TWYVServerClientThread* supplied = nullptr;
    if (OnGetThread) OnGetThread(this, supplied);
    thread = supplied ? std::unique_ptr<TWYVServerClientThread>(supplied) : CreateDefaultThread();
  }
  // Counted as active from the hand-over on, so that closing the server
  // always finds it.
  FThreadsSection.BeginWrite();
  try {
    FThreads.AddObject(thread.get(), false);
  } catch (...) {
    FThreadsSection.EndWrite();
    throw;
  }
  ++FNumThreads;
  thread->FRegistered = true;
  FThreadsSection.EndWrite();
  if (fresh) ThreadAlive();
  thread->HandOver(std::move(ClientSocketWrapper));
  // A pooled thread runs already and, once handed its connection, may
  // finish it and free itself at any moment: it is not touched again.
  if (!fresh) {
    (void)thread.release();
    return;
  }
  try {
    thread->Start();
  } catch (...) {
    FThreadsSection.BeginWrite();
    FThreads.RemoveObject(thread.get(), false);
    --FNumThreads;
    thread->FRegistered = false;
    FThreadsSection.EndWrite();
    if (fresh) ThreadGone();
    throw;
  }
  // From here the thread owns itself: it parks on the idle stack or frees
  // itself when its connection ends.
  thread.release();
}

void TWYVServerSocketWrapper::EndIdleThreads() { FThreadStack.Clear(); }

void TWYVServerSocketWrapper::DoClose() {
  TWYVLockGuard<TWYVCriticalSection> guard(FSocketLock);
  FDisconnecting.store(true);
  struct Clear {
    std::atomic<bool>& F;
    ~Clear() { F.store(false); }
  } clear{FDisconnecting};

  if (FDataServerAcceptThread) {
    // Wake the blocked accept, let the thread end, then close the socket.
    FDataServerAcceptThread->Terminate();
    ShutdownSocket();
    FDataServerAcceptThread->WaitFor();
    FDataServerAcceptThread.reset();
  }
  TWYVSocketWrapper::DoClose();

  // End every connection being served and wait for its thread; the threads
  // park on the idle stack meanwhile.
  std::vector<TWYVServerClientThread*> active;
  FThreadsSection.BeginRead();
  int32_t handle = 0;
  TWYVHandleObject* object = nullptr;
  while (FThreads.NextObject(handle, object)) active.push_back(static_cast<TWYVServerClientThread*>(object));
  FThreadsSection.EndRead();
  for (TWYVServerClientThread* t : active) t->Terminate();
  for (TWYVServerClientThread* t : active) t->WaitFor();
  // A closed server keeps no threads: a later Listen starts afresh.
  EndIdleThreads();
}

void TWYVServerSocketWrapper::DoThreadEnd(TWYVServerClientThread* Thread) {
  if (OnThreadEnd) OnThreadEnd(this, Thread);
}

void TWYVServerSocketWrapper::DoThreadStart(TWYVServerClientThread* Thread) {
  if (OnThreadStart) OnThreadStart(this, Thread);
}

void TWYVServerSocketWrapper::DoClientConnect(TWYVSocketWrapper* Socket) {
  if (OnClientConnect) OnClientConnect(this, Socket);
}

void TWYVServerSocketWrapper::DoClientDisconnect(TWYVSocketWrapper* Socket) {
  if (OnClientDisconnect) OnClientDisconnect(this, Socket);
}

void TWYVServerSocketWrapper::DoClientError(TWYVSocketWrapper* Socket, TWYVSocketError Error, int32_t& ErrorCode) {
  if (OnClientError) OnClientError(this, Socket, Error, ErrorCode);
}

// ---- Server socket component ---------------------------------------------------------

TWYVServerSocket::TWYVServerSocket() : FSocketWrapper(std::make_unique<TWYVServerSocketWrapper>()) {
  FSocketWrapper->SetThreadCacheSize(10);
  HookWrapper(*FSocketWrapper);
}

TWYVServerSocket::~TWYVServerSocket() {
  try {
    Close();
  } catch (...) {
  }
  FSocketWrapper->OnSocketEvent = nullptr;
  FSocketWrapper->OnErrorEvent = nullptr;
}

void TWYVServerSocket::DoSetOpened(bool Value, bool NoDelay) {
  if (!Value) {
    FSocketWrapper->Close();
    FOpened.store(false);
  } else {
    FSocketWrapper->Listen(u"", FAddress, FService, FPort, NoDelay);
  }
}

}  // namespace wyv
