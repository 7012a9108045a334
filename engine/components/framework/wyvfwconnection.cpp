/*
 * Switches a connection on or off by comparing the request with what GetConnected reports, so a
 * repeated request fires no events, and keeps a duplicate-free list of client pointers.
 */
#include "engine/components/framework/wyvfwconnection.h"

#include <algorithm>

namespace wyv {

void TCustomConnection::SetConnected(bool Value) {
  if (Loading()) {
    FStreamedConnected = Value;
    return;
  }
  if (Value == GetConnected()) return;
  if (Value) {
    if (BeforeConnect) BeforeConnect(this);
    DoConnect();
    if (AfterConnect) AfterConnect(this);
  } else {
    if (BeforeDisconnect) BeforeDisconnect(this);
    DoDisconnect();
    if (AfterDisconnect) AfterDisconnect(this);
  }
}

void TCustomConnection::Loaded() {
  TComponent::Loaded();
  // Only a remembered true needs replaying; EndLoading has cleared the loading mark by now, so
  // this call connects instead of storing again.
  if (FStreamedConnected) SetConnected(true);
}

void TCustomConnection::RegisterClient(TConnectionClient* Client) {
  if (Client != nullptr && std::find(FDataSets.begin(), FDataSets.end(), Client) == FDataSets.end()) {
    FDataSets.push_back(Client);
  }
}

void TCustomConnection::UnRegisterClient(TConnectionClient* Client) {
  auto it = std::find(FDataSets.begin(), FDataSets.end(), Client);
  if (it != FDataSets.end()) FDataSets.erase(it);
}

}  // namespace wyv
