// Service connections: the proxy's record of one connection.
#include "services/servicerouter_proxy/service_connection.h"

#include "services/servicerouter_proxy/direct_connect.h"
#include "services/servicerouter_proxy/shared_object_connection.h"
#include "shared/stp_transport/stp_specclass.h"
#include "shared/stp_transport/stp_transport.h"

ServiceConnection::ServiceConnection(STPSpecClass *specClass, bool sharedObject, int32_t peerPluginId,
                                     bool provided, SharedObjectConnection *sharedObjectConnection,
                                     DirectConnect_STPSocketListener *directListener)
    : specClass_(specClass),
      peerPluginId_(peerPluginId),
      sharedObject_(sharedObject),
      provided_(provided),
      sharedObjectConnection_(sharedObjectConnection),
      directListener_(directListener) {
  if (specClass_) specClass_->addRef();
}

ServiceConnection::~ServiceConnection() {
  if (specClass_) specClass_->release();
  delete sharedObjectConnection_;
  if (directListener_) {
    // Closed here, not by the last release: a pending request may still hold
    // the listener, and the dropped connection must hear nothing more.
    if (STPTransport *transport = directListener_->getTransport()) transport->close(nullptr);
    directListener_->release();
  }
}
