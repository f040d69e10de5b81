// The one wait loop of a transport, shared by sending with flow control,
// awaiting a reply or a sync, and listening for a client.
//
// With a retry handler the handler decides: its wait step is the pass and
// its retryOp whether to go on. Without one the transport services itself,
// and the wait is bounded by STPTransport::kUnansweredWaitMs on the tick
// clock (ut_tick_ms, which tests replace): a peer that never answers must not
// hold the module for ever. Each pass then waits at most what is left, so a
// socket wait does not outlast the bound; in in-process mode a pass never
// blocks and backs off to short sleeps, so a peer that answers from another
// thread still gets through.
#pragma once

#include "shared/libcxxutil/ut_retryhandler.h"
#include "shared/libcxxutil/ut_time.h"
#include "shared/stp_transport/stp_transport.h"

template <typename Done>
STPTransport::WaitEnd STPTransport::waitUntil(RetryHandler *handler, bool retryFirst, Done &&done) {
  const int64_t started = ut_tick_ms();
  if (handler) handler->start();
  WaitEnd end = WaitEnd::kDone;
  bool pass = !retryFirst;
  for (;;) {
    if (pass) {
      if (handler) {
        handler->wait();
      } else {
        const int32_t left = kUnansweredWaitMs - ut_tick_diff(ut_tick_ms(), started);
        serviceOnce(left < 0 ? 0 : (left < kServiceMs ? left : kServiceMs), nullptr);
      }
      if (done()) {
        end = WaitEnd::kDone;
        break;
      }
    }
    pass = true;
    if (hasError()) {
      end = WaitEnd::kFailed;
      break;
    }
    if (handler ? !handler->retryOp() : ut_tick_diff(ut_tick_ms(), started) >= kUnansweredWaitMs) {
      end = WaitEnd::kGaveUp;
      break;
    }
  }
  if (handler) handler->finish();
  return end;
}
