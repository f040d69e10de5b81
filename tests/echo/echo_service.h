// The echo service: the smallest service there is, for tests of service
// connections without the flash driver. Its message group "Echo" has one
// request, Echo, whose reply carries back the text the request carried (a
// null text comes back null, an empty one empty). The server end counts the
// requests it answered; the client end sends one and waits for its reply.
//
// Echo_ServiceFactory makes the server end under the service name "Echo";
// the loadable module echo_service.so and the child plugin register one.
#pragma once

#include <cstdint>

#include "services/servicerouter_proxy/service_factory.h"
#include "shared/stp_transport/stp_specclass.h"

class RetryHandler;
struct STPTransportError;

constexpr const char *kEchoServiceName = "Echo";

// The group's field names and its one message.
extern const char *const echoTags[2];
extern const STPMessageSpec echoRequestRow;

// The server end.
class EchoService : public STPSpecClass {
 public:
  EchoService();
  ~EchoService() override;
  // As a loaded module's service: local RN 2, the host's 1.
  int32_t getDefaultLocalRN() override { return 2; }
  int32_t getDefaultRemoteRN() override { return 1; }
  // Answers Echo with the request's text; an unknown id is ignored.
  void handleBinaryMessage(STPReceivedMessage *message, STPMessage *reply, int32_t messageId) override;

  int32_t getAnswered() const { return answered_; }
  // Requests answered by every server end of the process.
  static int32_t totalAnswered();

 private:
  int32_t answered_ = 0;
};

// The client end.
class EchoClient : public STPSpecClass {
 public:
  EchoClient();
  ~EchoClient() override;
  int32_t getDefaultLocalRN() override { return 1; }
  int32_t getDefaultRemoteRN() override { return 2; }

  // Sends Echo with text and waits for the reply; its text (new, gen_free;
  // null for a null text) through *reply, which is null first. false when
  // the send was refused or no reply came (the error record says why).
  bool echo(const char *text, char **reply, RetryHandler *rt, STPTransportError *error);
};

class Echo_ServiceFactory : public ServiceFactory {
 public:
  // Registered in the process-wide factory list when registerFactory is
  // set.
  explicit Echo_ServiceFactory(bool registerFactory);
  ~Echo_ServiceFactory() override;
  [[nodiscard]] STPSpecClass *create(STPTransport *transport, int32_t localRN, int32_t remoteRN) override;
};
