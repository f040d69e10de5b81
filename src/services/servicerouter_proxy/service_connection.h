// Service connections: the proxy's record of one service connection, in
// either direction and over any of the three ways a connection reaches its
// service (the router's own transport, a direct TCP connection between the
// two plugins, or a service library loaded into this process).
//
// The record holds a counted reference on the connection's spec class (the
// client binding or the service object), owns the loader side of an
// in-process service, and holds one reference on a direct connection's
// listener. Destroying the record closes the direct transport, also while
// other references keep the listener alive, so that nothing more arrives
// for a connection that the proxy has dropped.
#pragma once

#include <cstdint>

class DirectConnect_STPSocketListener;
class SharedObjectConnection;
class STPSpecClass;

class ServiceConnection {
 public:
  // Takes a reference on the spec class; takes over the shared-object
  // connection and the caller's reference on the listener (either may be
  // null). peerPluginId is the plugin at the other end: the providing plugin
  // of a connection this process requested, the requesting plugin of one it
  // accepted (provided), -1 for a service loaded in-process.
  ServiceConnection(STPSpecClass *specClass, bool sharedObject, int32_t peerPluginId, bool provided,
                    SharedObjectConnection *sharedObjectConnection, DirectConnect_STPSocketListener *directListener);
  // Releases the spec class, deletes the shared-object connection, closes
  // the direct listener's transport and releases the listener.
  ~ServiceConnection();
  ServiceConnection(const ServiceConnection &) = delete;
  ServiceConnection &operator=(const ServiceConnection &) = delete;

  STPSpecClass *getSpecClass() const { return specClass_; }
  int32_t getPeerPluginId() const { return peerPluginId_; }
  bool isSharedObject() const { return sharedObject_; }
  bool isProvided() const { return provided_; }
  SharedObjectConnection *getSharedObjectConnection() const { return sharedObjectConnection_; }
  DirectConnect_STPSocketListener *getDirectListener() const { return directListener_; }

 private:
  STPSpecClass *specClass_;  // counted reference
  int32_t peerPluginId_;
  bool sharedObject_;
  bool provided_;
  SharedObjectConnection *sharedObjectConnection_;    // owned
  DirectConnect_STPSocketListener *directListener_;  // one reference
};
