// The data module of the desktop tool: the session component DBSession and
// the database component DBDatabase through which every connection test
// runs, set up as the product stores them (a remote session that names
// itself "DBSession_1", port 12600, reply time-out 120 seconds, the
// database "Notewell 5").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/reachdatamodule.h"
#include "engine/components/framework/wyvfwcomponent.h"

namespace wyv {

class TWYVDatabase;
class TWYVSession;

inline constexpr int32_t ReachServerPort = 12600;
inline constexpr int32_t ReachRemoteTimeout = 120;
inline constexpr char16_t ReachDatabaseName[] = u"Notewell 5";

class TdmMain : public TComponent, public IReachDataModule {
 public:
  TdmMain();
  ~TdmMain() override;

  // Closes a session still connected from an earlier test, deciphers the
  // four stored credentials into the session, sets the typed address and
  // the port, opens the session and then the database. True on success;
  // on any failure (the closing of the earlier session included) false with
  // the error's full text in ErrorMessage.
  bool ConnectToServer(std::u16string_view ServerIPAddress, std::u16string& ErrorMessage) override;
  // Closes the session, and with it the database.
  void DisconnectFromServer() override;

  TWYVSession* DBSession() const noexcept { return FDBSession; }
  TWYVDatabase* DBDatabase() const noexcept { return FDBDatabase; }

  // The port ConnectToServer sets (ReachServerPort); tests point it at a
  // server of their own.
  int32_t ServerPort() const noexcept { return FServerPort; }
  void SetServerPort(int32_t Value) noexcept { FServerPort = Value; }

 private:
  TWYVSession* FDBSession;     // owned through the component tree
  TWYVDatabase* FDBDatabase;   // owned through the component tree
  int32_t FServerPort = ReachServerPort;
};

}  // namespace wyv
