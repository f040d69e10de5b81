// What a host program does with an opened flash service, whichever way the
// module was loaded: open and negotiate the connection, send requests and
// take their replies, drive the module's idle processing, shut it down, and
// answer the module's calls to the host.
//
// Two hosts stand behind it: ServiceHost, written by hand from the wire
// layout, and LoaderHost, which loads the module through the system's own
// loader side (SharedObjectConnection) as the framework's loader does. A
// fault both ends share shows against the first.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "shared/stp_transport/stp_message.h"

namespace sim {

class FlashRequest;

// The host's answer to one call of the module: it writes the reply fields.
using HostCallAnswer = std::function<void(STPReceivedMessage &call, STPMessage &reply)>;

class FlashPort {
 public:
  virtual ~FlashPort();

  // Answers to the module's calls by message name; a call without an answer
  // gets a reply without fields.
  virtual void setCallAnswer(const std::string &name, HostCallAnswer answer) = 0;
  // Called inside an answer: this call gets no reply now. false when the
  // host cannot hold a reply back (the reply then goes as usual).
  virtual bool holdReply() = 0;

  // Opens the service (the connection id, or -1) and negotiates (true when
  // both sides' tables have been exchanged).
  virtual int32_t openService(const char *serviceName) = 0;
  virtual bool negotiateService() = 0;
  virtual bool isOpen() const = 0;
  // Sends the request and answers its reply (null when none came).
  virtual std::unique_ptr<STPReceivedMessage> requestReply(const FlashRequest &request) = 0;
  // The module's driveIdle for the connection.
  virtual void driveIdle() = 0;
  // Shuts the connection down.
  virtual void shutdown() = 0;
};

}  // namespace sim
