// The echo service's two ends and its factory.
#include "echo/echo_service.h"

#include "shared/indgen.h"
#include "shared/stp_transport/stp_message.h"
#include "shared/stp_transport/stp_packet.h"
#include "shared/stp_transport/stp_transport.h"

// A position in this array is the group's own tag index, so kTagReply and kTagText below must
// change together with the order here.
const char *const echoTags[2] = {"reply", "text"};
// One row serves both ends: the server installs it as its receive table and the client as its send
// table, so both agree on id 0.
const STPMessageSpec echoRequestRow = {"Echo", "text:%str% | reply:%str% ", 0, STP_SPEC_REPLY_EXPECTED};

namespace {

constexpr int32_t kTagReply = 0;
constexpr int32_t kTagText = 1;
// The header flags of the request: a reply is wanted.
constexpr uint32_t kEchoHeaderFlags = STP_FLAG_REPLY_WANTED;

int32_t g_totalAnswered = 0;

}  // namespace

EchoService::EchoService() {
  groupName = "Echo";
  role = "server";
  vstamp = "1";
  localFlags = 0;
  setTags(echoTags, 2);
  setReceiveTable(&echoRequestRow, 1);
  setSendTable(nullptr, 0);
}

EchoService::~EchoService() = default;

int32_t EchoService::totalAnswered() { return g_totalAnswered; }

// Only id 0 exists. The text is read into a new string, copied into the reply and freed here. A
// request without a reply object still counts as answered.
void EchoService::handleBinaryMessage(STPReceivedMessage *message, STPMessage *reply, int32_t messageId) {
  if (messageId != 0 || !message) return;
  // Reading goes through tagMap, while writing uses the plain index; with no map, -1 is passed as
  // the tag.
  char *text = message->readBinaryString(tagMap ? tagMap[kTagText] : -1);
  if (reply) reply->writeBinaryString(kTagReply, text);
  gen_free(text);
  ++answered_;
  ++g_totalAnswered;
}

EchoClient::EchoClient() {
  groupName = "Echo";
  role = "client";
  vstamp = "1";
  localFlags = 0;
  setTags(echoTags, 2);
  setReceiveTable(nullptr, 0);
  setSendTable(&echoRequestRow, 1);
}

EchoClient::~EchoClient() = default;

// Runs the whole call in one go: wait until the row may be sent, write the request, finish the
// send, then wait for the answer with the matching sequence number.
bool EchoClient::echo(const char *text, char **reply, RetryHandler *rt, STPTransportError *error) {
  *reply = nullptr;
  STPTransportError own = {"", 0};
  if (!error) error = &own;
  bool answered = false;
  // Holds a reference across the waits, so that a release elsewhere meanwhile cannot destroy this
  // object before the last line that uses it.
  addRef();
  {
    // Built on this object, so the inner block ends its life before release() runs.
    STP_RetryCondition condition(this);
    STPMessageSpec *row = getSendRow(0);
    if (row && send(row, true, &rt, &condition, error)) {
      uint32_t sequence = 0;
      STPMessage *m = transport->newBinaryRequest(localRN, remoteRN, STP_TYPE_BINARY, row->id, kEchoHeaderFlags);
      if (m) {
        m->writeBinaryString(kTagText, text);
        sequence = transport->sendMessage(m, rt, error);
        delete m;
      }
      // Reached even when no request could be made; sequence is then still 0.
      if (finishSend(row, true, rt, &condition, sequence)) {
        incrementActiveCalls();
        STPReceivedMessage *answer = transport->awaitResponse(sequence, rt, &condition, error);
        decrementActiveCalls();
        if (answer) {
          logTrafficEvent(false);
          *reply = answer->readBinaryString(tagMap ? tagMap[kTagReply] : -1);
          // Set for a null text too: the return value tells that an answer came, not that it held
          // a string.
          answered = true;
          delete answer;
        }
      }
    }
  }
  release();
  return answered;
}

Echo_ServiceFactory::Echo_ServiceFactory(bool registerFactory)
    : ServiceFactory(kEchoServiceName, -1, registerFactory) {}

Echo_ServiceFactory::~Echo_ServiceFactory() = default;

STPSpecClass *Echo_ServiceFactory::create(STPTransport *transport, int32_t localRN, int32_t remoteRN) {
  EchoService *service = new EchoService;
  service->setTransport(transport, localRN, remoteRN, 0);
  return service;
}
