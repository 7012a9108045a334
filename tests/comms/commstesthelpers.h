// Small helpers of the comms tests: a plain loopback listener.
#pragma once

#include <gtest/gtest.h>

#include "platform/wyvsockets.h"

namespace wyv::commstest {

// A listening socket on 127.0.0.1 at an ephemeral port.
class Listener {
 public:
  Listener() {
    FSocket = platform::SocketCreateTcp();
    platform::SocketAddressIPv4 a{};
    platform::ParseIPv4("127.0.0.1", a.Address);
    EXPECT_EQ(platform::SocketBind(FSocket, a), 0);
    EXPECT_EQ(platform::SocketListen(FSocket, 16), 0);
    EXPECT_EQ(platform::SocketLocalAddress(FSocket, a), 0);
    FPort = a.Port;
  }
  ~Listener() { platform::SocketClose(FSocket); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  int32_t Port() const { return FPort; }
  platform::SocketHandle Accept() { return platform::SocketAccept(FSocket); }

 private:
  platform::SocketHandle FSocket;
  int32_t FPort = 0;
};

}  // namespace wyv::commstest
