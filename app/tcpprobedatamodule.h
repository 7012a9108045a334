// A data module that checks only that the server's port accepts a TCP
// connection. It never reports success: without a remote session it cannot
// log in or open the database, and says so.
#pragma once

#include <cstdint>

#include "app/reachdatamodule.h"

namespace wyv {

class TTcpProbeDataModule : public IReachDataModule {
 public:
  explicit TTcpProbeDataModule(uint16_t Port = 12600, int32_t ConnectionTimeoutMs = 15000)
      : FPort(Port), FConnectionTimeoutMs(ConnectionTimeoutMs) {}

  bool ConnectToServer(std::u16string_view ServerIPAddress, std::u16string& ErrorMessage) override;
  void DisconnectFromServer() override {}

 private:
  uint16_t FPort;
  int32_t FConnectionTimeoutMs;
};

}  // namespace wyv
