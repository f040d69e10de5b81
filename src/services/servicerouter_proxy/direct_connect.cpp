// Direct connections: the listener that accepts the one client of a direct
// connection's transport.
#include "services/servicerouter_proxy/direct_connect.h"

#include "platform/net.h"
#include "shared/gen_format.h"
#include "shared/indgen.h"
#include "shared/stp_transport/stp_log.h"
#include "shared/stp_transport/stp_specclass.h"
#include "shared/stp_transport/stp_transport.h"

namespace {

const char kImproperUse[] = "Improper use of reference counting on DirectConnect object.\n";

}  // namespace

DirectConnect_STPSocketListener::DirectConnect_STPSocketListener(STPTransport *transport, STPSpecClass *specClass,
                                                                 STPLog *log)
    : STPSocketListener(transport), specClass_(specClass), log_(log) {
  if (specClass_) specClass_->addRef();
}

DirectConnect_STPSocketListener::~DirectConnect_STPSocketListener() {
  if (refCount_ != 0) gen_fatal(1, "%s", kImproperUse);
  if (specClass_) specClass_->release();
  // Nobody came (the request went over the router instead): the transport
  // goes with this listener, and its listen socket, which neither closing
  // nor destroying a transport touches, must not stay open behind it.
  STPTransport *transport = getTransport();
  if (transport && transport->isListening() && transport->getRefCount() == 1)
    closeSocket(transport->getSocket(), true);
}

void DirectConnect_STPSocketListener::addRef() { ++refCount_; }

void DirectConnect_STPSocketListener::release() {
  --refCount_;
  // Below 0 the listener is already on its way out (a release from inside
  // its own destruction): deleting it again would free it twice.
  if (refCount_ < 0) gen_fatal(1, "%s", kImproperUse);
  if (refCount_ == 0) delete this;
}

bool DirectConnect_STPSocketListener::isLoopbackAddress(const char *address) {
  uint32_t value = 0;
  if (!address || !plat_net_parse_ipv4(address, &value)) return false;
  return (value >> 24) == 127;
}

bool DirectConnect_STPSocketListener::routerIsOnLoopback() const {
  STPTransport *router = specClass_ ? specClass_->getTransport() : nullptr;
  if (!router || !router->isConnected() || router->isSharedObject()) return false;
  return isLoopbackAddress(router->getPeerAddress(true));
}

void DirectConnect_STPSocketListener::formatAcceptReport(bool accepted, const STPTransportError &error, char *out,
                                                         size_t size) {
  if (!out || size == 0) return;
  if (accepted && error.code == STP_ERROR_NONE) {
    gen_snprintf(out, size, "Accepted direct connection.\n");
    return;
  }
  if (error.code == STP_ERROR_NONE)
    gen_snprintf(out, size, "Failed to accept direct connection.\n");
  else if (error.message && error.message[0])
    gen_snprintf(out, size, "Failed to accept direct connection: Error code %d: %s.\n", error.code, error.message);
  else
    gen_snprintf(out, size, "Failed to accept direct connection: Error code %d.\n", error.code);
}

void DirectConnect_STPSocketListener::writeLog(const char *text) {
  if (!log_) return;
  log_->logStart(specClass_);
  log_->append(text);
  log_->logEnd(specClass_);
}

void DirectConnect_STPSocketListener::handleRead() {
  addRef();
  STPTransport *transport = getTransport();
  if (transport) transport->handleRead(nullptr);
  if (transport && transport->isListening()) {
    // The listen socket stays open through the accept so that a comer who
    // is refused does not take the port away from the plugin that was told
    // it; it is closed once the one connection is kept.
    const int listenSocket = transport->getSocket();
    STPTransportError error = {"", STP_ERROR_NONE};
    const bool accepted = transport->tryAccept(false, &error);
    char text[kReportSize];
    const char *peer = accepted ? transport->getPeerAddress(false) : nullptr;
    if (accepted && error.code == STP_ERROR_NONE && routerIsOnLoopback() && !isLoopbackAddress(peer)) {
      gen_snprintf(text, sizeof text, "Refused direct connection from %s: not on the loopback address.\n",
                   peer ? peer : "an unknown address");
      transport->close(nullptr);
      transport->startListenOnFD(listenSocket, nullptr);
    } else {
      // Kept, or the accept took the waiting client and failed: either way
      // the listen socket has no further use.
      if (!transport->isListening()) closeSocket(listenSocket, true);
      formatAcceptReport(accepted, error, text, sizeof text);
    }
    writeLog(text);
  }
  release();
}
