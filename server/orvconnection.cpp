/*
 * Turns a change of the Connected value into an ordered run of user events, subclass hooks and
 * client callbacks, and keeps the list of clients to call. The state itself is whatever
 * GetConnectedState reports, so a subclass has to bring it up to date within DoConnect and
 * DoDisconnect. Client entries are paired with the free notices of the component base, which lets
 * a freed client drop out of the list.
 */
#include "server/orvconnection.h"

#include <algorithm>
#include <stdexcept>

namespace orv {

void TCustomConnection::BeforeDestruction() {
  if (!GetComponentState().Contains(csDestroying)) {
    try {
      SetConnected(false);
    } catch (...) {
      // Freeing cannot report; the subclass's own close has released what it could.
    }
  }
  TComponent::BeforeDestruction();
}

void TCustomConnection::Loaded() {
  // The base call comes first: while csLoading is set, SetConnected would only store the value
  // again.
  TComponent::Loaded();
  if (FStreamedConnected) {
    FStreamedConnected = false;
    SetConnected(true);
  }
}

void TCustomConnection::SetConnected(bool Value) {
  if (GetComponentState().Contains(csLoading)) {
    FStreamedConnected = Value;
    return;
  }
  if (Value == GetConnected()) return;
  if (Value) {
    if (FBeforeConnect) FBeforeConnect(this);
    DoConnect();
    SendConnectEvent(true);
    if (FAfterConnect) FAfterConnect(this);
  } else {
    if (FBeforeDisconnect) FBeforeDisconnect(this);
    // Clients hear of a close before DoDisconnect and of an opening after DoConnect, so both times
    // the connection is there to use.
    SendConnectEvent(false);
    DoDisconnect();
    if (FAfterDisconnect) FAfterDisconnect(this);
  }
}

void TCustomConnection::RegisterClient(TComponent* Client, TConnectChangeEvent Event) {
  auto Found = std::find_if(FClients.begin(), FClients.end(), [Client](const TClient& C) { return C.Client == Client; });
  if (Found != FClients.end()) {
    Found->Event = std::move(Event);
    return;
  }
  FClients.push_back({Client, std::move(Event)});
  FreeNotification(Client);
}

void TCustomConnection::UnRegisterClient(TComponent* Client) {
  auto Found = std::find_if(FClients.begin(), FClients.end(), [Client](const TClient& C) { return C.Client == Client; });
  if (Found == FClients.end()) return;
  FClients.erase(Found);
  RemoveFreeNotification(Client);
}

TComponent* TCustomConnection::GetClient(int32_t Index) const {
  if (Index < 0 || Index >= GetClientCount()) throw std::out_of_range("connection client index");
  return FClients[static_cast<std::size_t>(Index)].Client;
}

void TCustomConnection::SendConnectEvent(bool Connecting) {
  // A handler may register or unregister clients: walk a copy.
  const std::vector<TClient> Clients = FClients;
  for (const TClient& C : Clients) {
    if (C.Event) C.Event(this, Connecting);
  }
}

void TCustomConnection::SendClientDisconnect(TComponent* Client) {
  auto Found = std::find_if(FClients.begin(), FClients.end(), [Client](const TClient& C) { return C.Client == Client; });
  if (Found == FClients.end() || !Found->Event) return;
  // Copied because the handler may unregister the client, which would destroy the stored function
  // while it runs.
  const TConnectChangeEvent Event = Found->Event;
  Event(this, false);
}

void TCustomConnection::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == opRemove) {
    std::erase_if(FClients, [AComponent](const TClient& C) { return C.Client == AComponent; });
  }
  TComponent::Notification(AComponent, Operation);
}

}  // namespace orv
