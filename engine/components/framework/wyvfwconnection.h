// The framework's connection base: Open and Close drive the overridable
// DoConnect and DoDisconnect between the four connect events, and the
// datasets that use the connection register with it.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/components/framework/wyvfwcomponent.h"

namespace wyv {

using TNotifyEvent = std::function<void(TComponent* Sender)>;

// What a connection needs of a dataset registered with it.
class TConnectionClient {
 public:
  virtual ~TConnectionClient() = default;
  virtual bool Active() const = 0;
  virtual void Close() = 0;
  // The connection disconnects or goes: the client closes and lets go of
  // whatever of the connection it still holds, without handing anything
  // back to it. Here it only closes.
  virtual void ReleaseConnection() { Close(); }
};

class TCustomConnection : public TComponent {
 public:
  explicit TCustomConnection(TComponent* AOwner) : TComponent(AOwner) {}
  ~TCustomConnection() override = default;

  // Connected := true / false.
  void Open() { SetConnected(true); }
  void Close() { SetConnected(false); }
  bool Connected() { return GetConnected(); }
  // While loading only remembers the value (applied by Loaded). Otherwise,
  // when it differs from GetConnected: BeforeConnect, DoConnect,
  // AfterConnect; or BeforeDisconnect, DoDisconnect, AfterDisconnect. An
  // error in DoConnect or DoDisconnect ends the sequence and passes on.
  virtual void SetConnected(bool Value);

  TNotifyEvent BeforeConnect;
  TNotifyEvent AfterConnect;
  TNotifyEvent BeforeDisconnect;
  TNotifyEvent AfterDisconnect;

  // Registered datasets, in registration order.
  int32_t DataSetCount() const noexcept { return int32_t(FDataSets.size()); }
  TConnectionClient* DataSets(int32_t Index) const { return FDataSets.at(size_t(Index)); }
  void RegisterClient(TConnectionClient* Client);
  void UnRegisterClient(TConnectionClient* Client);

 protected:
  virtual bool GetConnected() = 0;
  virtual void DoConnect() {}
  virtual void DoDisconnect() {}
  void Loaded() override;
  // The value of Connected remembered while loading.
  bool StreamedConnected() const noexcept { return FStreamedConnected; }

 private:
  std::vector<TConnectionClient*> FDataSets;
  bool FStreamedConnected = false;
};

}  // namespace wyv
