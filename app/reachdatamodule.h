// What the main window asks of the data module: one connection test at a
// time. The engine-side data module (session and database components)
// implements this interface; tests replace it with a fake.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace wyv {

class IReachDataModule {
 public:
  virtual ~IReachDataModule() = default;

  // Connects a remote session to the server at ServerIPAddress (exactly as
  // typed, port 12600), logs in with the stored credentials and opens the
  // product's database. True on success. On any failure of the credentials,
  // the connection, the login or the database: false, with ErrorMessage set
  // to the error's full text. A session still connected from an earlier
  // test is closed first; only a failure of that close may raise.
  virtual bool ConnectToServer(std::u16string_view ServerIPAddress, std::u16string& ErrorMessage) = 0;

  // Closes the session (and with it the database).
  virtual void DisconnectFromServer() = 0;
};

// The data module the program uses.
std::unique_ptr<IReachDataModule> CreateReachDataModule();

}  // namespace wyv
