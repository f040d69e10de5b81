// STP retry handlers: service passes, time limits in milliseconds and the
// event-loop wait of idle connections.
#include "shared/stp_transport/stp_retryhandler.h"

#include <climits>

#include "shared/gen_process.h"
#include "shared/libcxxutil/ut_idle.h"
#include "shared/qvr_log.h"
#include "shared/stp_transport/stp_transport.h"

namespace {

const char kCategory[] = "retryOp";

// A limit of ms milliseconds as a constructor code; a limit the code cannot
// carry is set directly afterwards.
int millisecondCode(int ms) {
  return ms <= INT32_MAX - RetryHandler::kMillisecondCodeBase ? ms + RetryHandler::kMillisecondCodeBase : -1;
}

}  // namespace

// --- STPRetryHandler ---------------------------------------------------------------------------

STPRetryHandler::STPRetryHandler() : RetryHandler(), transport_(nullptr) {}
STPRetryHandler::STPRetryHandler(int limitCode) : RetryHandler(limitCode), transport_(nullptr) {}
STPRetryHandler::STPRetryHandler(STPTransport *transport) : RetryHandler(), transport_(transport) {}
STPRetryHandler::STPRetryHandler(STPTransport *transport, int limitCode)
    : RetryHandler(limitCode), transport_(transport) {}
STPRetryHandler::~STPRetryHandler() = default;

bool STPRetryHandler::retryOp() {
  if (!RetryHandler::retryOp()) return false;
  if (!transport_ || transport_->isDead()) {
    qvr_log_string(kCategory, "bool STPRetryHandler::retryOp(): Transport dead");
    return false;
  }
  const STPTransportError *error = transport_->getError();
  if (error->code != STP_ERROR_NONE) {
    qvr_log_printf(kCategory, "bool STPRetryHandler::retryOp(): Transport error: %s", error->message);
    return false;
  }
  return true;
}

void STPRetryHandler::wait() {
  if (transport_)
    transport_->serviceOnce(STPTransport::kServiceMs, nullptr);
  else
    gen_sleep_ms(kPauseMs);
}

// --- TimeoutSTPRetryHandler ------------------------------------------------------------------------

TimeoutSTPRetryHandler::TimeoutSTPRetryHandler(STPTransport *transport, int limitMs)
    : STPRetryHandler(transport, millisecondCode(limitMs < 1 ? 1 : limitMs)) {
  // Below 1 a code would mean periods of 15 s, or the default: the limit is
  // the given milliseconds, at least 1.
  setTimeLimit(limitMs < 1 ? 1 : limitMs);
}

TimeoutSTPRetryHandler::~TimeoutSTPRetryHandler() = default;

// --- IdleConnRetryHandler ------------------------------------------------------------------------------

IdleConnRetryHandler::~IdleConnRetryHandler() = default;

bool IdleConnRetryHandler::retryOp() {
  if (connectionDown_ && connectionDown_(specClass_)) {
    qvr_log_string(kCategory, "bool IdleConnRetryHandler::retryOp(): Connection down");
    return false;
  }
  return STPRetryHandler::retryOp();
}

void IdleConnRetryHandler::finish() {}

void IdleConnRetryHandler::wait() {
  IdleNotifier *notifier = IdleNotifier::getGlobal();
  if (!notifier) {
    gen_sleep_ms(idleStep_ > 0 ? idleStep_ : 0);
    return;
  }
  notifier->runRetryPass(idleStep_);
}
