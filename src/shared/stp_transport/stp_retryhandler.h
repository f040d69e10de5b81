// STP retry handler: a retry handler whose wait step services one transport.
#pragma once

#include "shared/libcxxutil/ut_retryhandler.h"

class STPTransport;

class STPRetryHandler : public RetryHandler {
 public:
  STPRetryHandler() = default;
  explicit STPRetryHandler(STPTransport *transport) : transport_(transport) {}
  // One service pass of the transport.
  void wait() override;
  // The base's answer; false for a missing or dead transport or one whose
  // error record holds a failure.
  bool retryOp() override;

 private:
  STPTransport *transport_ = nullptr;
};
