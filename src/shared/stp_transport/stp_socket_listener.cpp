// STP socket listener: the notifier's slots answered by the transport.
#include "shared/stp_transport/stp_socket_listener.h"

#include "shared/stp_transport/stp_transport.h"

STPSocketListener::STPSocketListener(STPTransport *transport)
    : transport_(transport ? transport->addRef() : nullptr) {
  if (IdleNotifier *notifier = IdleNotifier::getGlobal()) notifier->addSocketListener(this);
}

// existingGlobal, not getGlobal: a destructor never makes a notifier, and
// after the global one was destroyed there is nothing to leave.
STPSocketListener::~STPSocketListener() {
  if (IdleNotifier *notifier = IdleNotifier::existingGlobal()) notifier->removeSocketListener(this);
  if (transport_) transport_->release();
}

bool STPSocketListener::usesSocket() {
  return transport_ && !transport_->isDead() && !transport_->isSharedObject();
}

int STPSocketListener::socket() { return transport_ ? transport_->getSocket() : -1; }

bool STPSocketListener::wantsRead() { return transport_ && transport_->wantsRead(); }

bool STPSocketListener::wantsWrite() { return transport_ && transport_->wantsWrite(); }

bool STPSocketListener::hasPending() { return transport_ && transport_->hasPendingInput(); }

bool STPSocketListener::isDead() { return !transport_ || transport_->isDead(); }

void STPSocketListener::handleRead() {
  if (transport_) transport_->handleRead(nullptr);
}

void STPSocketListener::handleWrite() {
  if (transport_) transport_->handleWrite(nullptr);
}

void STPSocketListener::handlePending() {
  if (transport_) transport_->processInput(nullptr);
}

void STPSocketListener::handleDead() {
  if (IdleNotifier *notifier = IdleNotifier::existingGlobal()) notifier->removeSocketListener(this);
}
