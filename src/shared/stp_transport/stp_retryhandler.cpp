// STP retry handler: servicing the transport between attempts.
#include "shared/stp_transport/stp_retryhandler.h"

#include "shared/stp_transport/stp_transport.h"

void STPRetryHandler::wait() {
  if (transport_) transport_->serviceOnce(STPTransport::kServiceMs, nullptr);
}

bool STPRetryHandler::retryOp() {
  if (!RetryHandler::retryOp()) return false;
  if (!transport_ || transport_->isDead()) return false;
  return transport_->getError()->code == STP_ERROR_NONE;
}
