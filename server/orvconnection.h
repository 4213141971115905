// The framework's connection base: a Connected state that a subclass opens
// and closes, with the four connect events and the clients (datasets)
// bound to it.
#pragma once

#include <functional>
#include <vector>

#include "server/orvcomponent.h"

namespace orv {

// Told when the connection opens (Connecting True) or closes.
using TConnectChangeEvent = std::function<void(TORVBaseObject* Sender, bool Connecting)>;

// Connected := True runs BeforeConnect, DoConnect, the clients' events and
// AfterConnect; False runs BeforeDisconnect, the clients' events,
// DoDisconnect and AfterDisconnect. While the component is being loaded the
// value is only kept, and Loaded applies it. A connection still open when
// it is freed is closed first (BeforeDestruction).
class TCustomConnection : public TComponent {
 public:
  explicit TCustomConnection(TComponent* AOwner) : TComponent(AOwner) {}

  void BeforeDestruction() override;
  void Loaded() override;

  bool GetConnected() { return GetConnectedState(); }
  void SetConnected(bool Value);
  void Open() { SetConnected(true); }
  void Close() { SetConnected(false); }

  // A client registered twice is kept once; its event is the newer one.
  virtual void RegisterClient(TComponent* Client, TConnectChangeEvent Event = {});
  virtual void UnRegisterClient(TComponent* Client);
  int32_t GetClientCount() const { return static_cast<int32_t>(FClients.size()); }
  // Index must lie in 0 .. ClientCount - 1 (std::out_of_range otherwise).
  TComponent* GetClient(int32_t Index) const;

  void SetBeforeConnect(TORVNotifyEvent Value) { FBeforeConnect = std::move(Value); }
  void SetAfterConnect(TORVNotifyEvent Value) { FAfterConnect = std::move(Value); }
  void SetBeforeDisconnect(TORVNotifyEvent Value) { FBeforeDisconnect = std::move(Value); }
  void SetAfterDisconnect(TORVNotifyEvent Value) { FAfterDisconnect = std::move(Value); }

 protected:
  virtual void DoConnect() {}
  virtual void DoDisconnect() {}
  virtual bool GetConnectedState() { return false; }
  // Tells every client, newest last.
  void SendConnectEvent(bool Connecting);
  // Tells one client that the connection is closing.
  void SendClientDisconnect(TComponent* Client);
  void Notification(TComponent* AComponent, TOperation Operation) override;

  bool FStreamedConnected = false;

 private:
  struct TClient {
    TComponent* Client;
    TConnectChangeEvent Event;
  };
  std::vector<TClient> FClients;
  TORVNotifyEvent FBeforeConnect;
  TORVNotifyEvent FAfterConnect;
  TORVNotifyEvent FBeforeDisconnect;
  TORVNotifyEvent FAfterDisconnect;
};

}  // namespace orv
