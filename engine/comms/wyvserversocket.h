// The listening side: the server wrapper with its accept thread and its pool
// of connection threads (one per connection, idle ones kept for the next),
// and the server socket component.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "engine/comms/wyvsocket.h"
#include "engine/comms/wyvsocketcomp.h"
#include "engine/foundation/threads/wyvhandles.h"
#include "engine/foundation/threads/wyvsync.h"
#include "engine/foundation/threads/wyvthread.h"
#include "engine/foundation/threads/wyvthreadstack.h"

namespace wyv {

class TWYVServerSocketWrapper;
class TWYVServerClientThread;

// A handler may supply the wrapper for an accepted socket (a new object;
// the connection thread takes ownership).
using TWYVGetSocketWrapperEvent = std::function<void(TWYVServerSocketWrapper* Sender, TWYVSocketHandle Socket,
                                                     TWYVServerClientSocketWrapper*& ClientSocket)>;
// A handler may supply the thread for a connection (a new, not yet started
// object; the pool takes ownership).
using TWYVGetThreadEvent =
    std::function<void(TWYVServerSocketWrapper* Sender, TWYVServerClientThread*& SocketThread)>;
using TWYVClientThreadNotifyEvent =
    std::function<void(TWYVServerSocketWrapper* Sender, TWYVServerClientThread* Thread)>;
using TWYVServerSocketNotifyEvent =
    std::function<void(TWYVServerSocketWrapper* Sender, TWYVSocketWrapper* Socket)>;

// Accepts connections until terminated.
class TWYVServerAcceptThread : public TWYVThread {
 public:
  explicit TWYVServerAcceptThread(TWYVServerSocketWrapper* ServerSocketWrapper)
      : TWYVThread(tpLower), FServerSocketWrapper(ServerSocketWrapper) {}
  ~TWYVServerAcceptThread() override { TerminateAndWait(); }
  TWYVServerSocketWrapper* ServerSocketWrapper() const { return FServerSocketWrapper; }

 protected:
  void Execute() override;

 private:
  TWYVServerSocketWrapper* FServerSocketWrapper;
};

// Serves one connection at a time, then waits (on the idle stack) for the
// next. Subclasses serve the protocol in ServeConnection.
class TWYVServerClientThread : public TWYVThread {
 public:
  explicit TWYVServerClientThread(TWYVServerSocketWrapper* ServerSocketWrapper);
  ~TWYVServerClientThread() override;

  TWYVServerClientSocketWrapper* ClientSocketWrapper() const { return FClientSocketWrapper.get(); }
  TWYVServerSocketWrapper* ServerSocketWrapper() const { return FServerSocketWrapper; }

  // Takes the connection (freeing the previous one's wrapper), hooks its
  // events and wakes the thread.
  void HandOver(std::unique_ptr<TWYVServerClientSocketWrapper> ClientSocketWrapper);
  // Marks terminated, wakes a thread blocked on its connection, and wakes
  // an idle thread.
  void Terminate() override;

 protected:
  void Execute() override;
  void DoTerminate() override;
  // Serves the connection in ClientSocketWrapper(); nothing here.
  virtual void ServeConnection() {}
  virtual void DoClientSocketEvent(TWYVSocketEvent SocketEvent);
  virtual void DoClientSocketError(TWYVSocketError Error, int32_t& ErrorCode);

 private:
  friend class TWYVServerSocketWrapper;
  // Ends this thread's turn as an active thread: parks it or lets it end.
  void Unregister(bool Ending);

  std::unique_ptr<TWYVServerClientSocketWrapper> FClientSocketWrapper;
  // In the server's table of active threads (guarded by its section).
  bool FRegistered = false;
  TWYVServerSocketWrapper* FServerSocketWrapper;
  TWYVEvent FEvent;
};

class TWYVServerSocketWrapper : public TWYVSocketWrapper {
 public:
  TWYVServerSocketWrapper();
  ~TWYVServerSocketWrapper() override;

  // Binds and listens, then starts the accept thread.
  void Listen(std::u16string_view Name, std::u16string_view Address, std::u16string_view Service, int32_t Port,
              bool NoDelay) override;
  // Accepts one connection and hands it to a connection thread; -1 when
  // closing or when accept fails.
  TWYVSocketHandle DoAccept() override;

  int32_t ThreadCacheSize() const { return FThreadCacheSize.load(); }
  void SetThreadCacheSize(int32_t Value) { FThreadCacheSize.store(Value); }
  int32_t ActiveConnections() const { return FNumConnections.load(); }
  int32_t ActiveThreads();
  int32_t IdleThreads() { return FThreadStack.Count(); }
  bool Disconnecting() const { return FDisconnecting.load(); }

  TWYVGetSocketWrapperEvent OnGetSocketWrapper;
  TWYVGetThreadEvent OnGetThread;
  TWYVClientThreadNotifyEvent OnThreadStart;
  TWYVClientThreadNotifyEvent OnThreadEnd;
  TWYVServerSocketNotifyEvent OnClientConnect;
  TWYVServerSocketNotifyEvent OnClientDisconnect;
  TWYVSocketErrorEvent OnClientError;

 protected:
  friend class TWYVServerClientThread;

  // Stops accepting, closes the listening socket, ends every connection
  // (waiting for each thread to finish it) and ends the idle threads.
  void DoClose() override;
  virtual std::unique_ptr<TWYVServerClientThread> CreateDefaultThread();
  virtual void DoThreadEnd(TWYVServerClientThread* Thread);
  virtual void DoThreadStart(TWYVServerClientThread* Thread);
  virtual std::unique_ptr<TWYVServerClientSocketWrapper> GetClientSocketWrapper(TWYVSocketHandle Socket);
  virtual void GetThread(std::unique_ptr<TWYVServerClientSocketWrapper> ClientSocketWrapper);
  virtual void DoClientConnect(TWYVSocketWrapper* Socket);
  virtual void DoClientDisconnect(TWYVSocketWrapper* Socket);
  virtual void DoClientError(TWYVSocketWrapper* Socket, TWYVSocketError Error, int32_t& ErrorCode);

 private:
  void ThreadAlive();
  void ThreadGone();
  void EndIdleThreads();

  std::atomic<int32_t> FThreadCacheSize{64};
  std::atomic<int32_t> FNumConnections{0};
  TWYVThreadStack FThreadStack;
  TWYVReadWriteSection FThreadsSection;
  TWYVHandleObjects FThreads WYV_GUARDED_BY(FThreadsSection){4096, false};
  int32_t FNumThreads WYV_GUARDED_BY(FThreadsSection) = 0;
  std::atomic<bool> FDisconnecting{false};
  std::unique_ptr<TWYVServerAcceptThread> FDataServerAcceptThread;
  // Connection threads whose Execute has not yet ended, so that the wrapper
  // outlives every thread that may still call it.
  TWYVMutex FLiveLock;
  TWYVCondition FLiveCond;
  int32_t FLiveThreads WYV_GUARDED_BY(FLiveLock) = 0;
};

// Listens on Address (every local address when empty) and Service or Port.
class TWYVServerSocket : public TWYVCustomSocket {
 public:
  TWYVServerSocket();
  ~TWYVServerSocket() override;
  TWYVServerSocketWrapper& SocketWrapper() { return *FSocketWrapper; }
  int32_t ThreadCacheSize() const { return FSocketWrapper->ThreadCacheSize(); }
  void SetThreadCacheSize(int32_t Value) { FSocketWrapper->SetThreadCacheSize(Value); }

 protected:
  void DoSetOpened(bool Value, bool NoDelay) override;

 private:
  std::unique_ptr<TWYVServerSocketWrapper> FSocketWrapper;
};

}  // namespace wyv
