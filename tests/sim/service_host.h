// The simulated host of a flash service connection: what a debugger host
// does with a loaded module's service entry points.
//
// The host owns its side of the in-process link: its send buffer and the
// four words that describe it (start, length, capacity, data pointer), its
// notify function (which the module calls after it appended to its own send
// buffer) and its idle function. It opens a service through
// initializeService, negotiates as the framework's own loader does (the
// host sends its table first, then calls negotiate), writes requests into
// its buffer and tells the module through the module's notify function (or
// leaves them for driveIdle), reads the module's packets back, answers the
// module's calls to the host from a table the test supplies, and records
// every packet that crosses the link in either direction.
//
// The framing, the header words and the negotiation body are written and
// read here from the wire layout itself; message bodies are built and read
// with the STP library's ascii writers and readers (STPMessage,
// STPReceivedMessage), nothing else of it. The host's tables are its own.
//
// Callbacks are plain functions with an int argument: the host registers
// itself in a process-wide map under the argument it gives the module, so
// several hosts (and connections) can live side by side.
//
//   sim::ModuleLoader module; module.open();
//   sim::ServiceHost host(sim::ServiceEntryPoints::fromModule(module), module.path());
//   host.open();                 // id 1
//   host.negotiate();            // true
//   auto reply = host.request(sim::FlashRequest("get_detect_rank"));
//   reply->readAsciiInt("rank"); // 0x32
//   host.shutdown();
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "shared/stp_transport/stp_message.h"
#include "sim/flash_port.h"

namespace sim {

class ModuleLoader;

// The four service entry points, as a host resolves them.
struct ServiceEntryPoints {
  using NotifyFn = void (*)(int);
  using IdleFn = int (*)(int);
  using InitializeFn = int32_t (*)(const char *, int32_t *, int32_t *, int32_t *, char **, NotifyFn, int32_t,
                                   int32_t **, int32_t **, int32_t **, char ***, NotifyFn *, int32_t *, IdleFn,
                                   int32_t, const char *);
  using NegotiateFn = uint8_t (*)(int32_t);
  using DriveIdleFn = void (*)(int32_t);
  using ShutdownFn = void (*)(int32_t);

  InitializeFn initializeService = nullptr;
  NegotiateFn negotiate = nullptr;
  DriveIdleFn driveIdle = nullptr;
  ShutdownFn shutdownService = nullptr;

  // Looked up by name in a loaded module.
  static ServiceEntryPoints fromModule(const ModuleLoader &module);
  bool complete() const { return initializeService && negotiate && driveIdle && shutdownService; }
};

// One packet as it crossed the link: its bytes (header and body, without
// padding) and its header words.
struct LinkPacket {
  bool fromHost = false;
  std::vector<uint8_t> bytes;
  int32_t headerSize = 0;
  int32_t bodySize = 0;
  int32_t fromRN = 0;
  int32_t toRN = 0;
  uint32_t sequence = 0;
  uint32_t replyTo = 0;
  int32_t type = 0;
  int32_t messageId = 0;
  uint32_t flags = 0;
  uint32_t conversation = 0;
  uint32_t depth = 0;

  // Header word i (0 to headerSize / 4 - 1) from the bytes.
  uint32_t word(int i) const;
  // The ascii body up to its first NUL.
  std::string text() const;
  // The first word of the text (the message name of types 13 and 14).
  std::string name() const;
  // The packet as a received message, for the ascii readers.
  std::unique_ptr<STPReceivedMessage> message() const;
};

// The fields of one request, in the order they are written. The kinds are
// those of the FlashDriver group: 64-bit numbers, 32-bit numbers and flags,
// strings (null allowed), addresses and arrays of bytes or 32-bit words.
class FlashRequest {
 public:
  explicit FlashRequest(std::string name) : name_(std::move(name)) {}

  FlashRequest &u64(const char *field, uint64_t value);
  FlashRequest &i32(const char *field, int32_t value);
  FlashRequest &str(const char *field, const char *value);
  FlashRequest &address(const char *field, uint64_t value);
  FlashRequest &bytes(const char *field, const std::vector<uint8_t> &values);
  FlashRequest &words(const char *field, const std::vector<int32_t> &values);
  // Text appended as it is (for malformed bodies).
  FlashRequest &raw(const std::string &text);

  const std::string &name() const { return name_; }
  // The body: the name as a bare word, then the fields.
  void write(STPMessage &message) const;

 private:
  std::string name_;
  std::vector<std::function<void(STPMessage &)>> fields_;
};

// The 18 requests with the fields of their rows, each in request order.
namespace flashreq {
FlashRequest asynchronous_erase(uint64_t bi);
FlashRequest blank_map(uint64_t bi, int32_t block, int32_t page_bytes, int32_t map_bytes, int32_t einfo_set);
FlashRequest block_crc(uint64_t bi, int32_t block, int32_t einfo_set);
FlashRequest block_erase_done(uint64_t bi, int32_t block, int32_t einfo_set);
FlashRequest block_erased(uint64_t bi, int32_t block, int32_t einfo_set);
FlashRequest copy_to_flash(uint64_t bi, int32_t block, uint64_t buf_start, uint64_t buf_end, uint64_t flash_start,
                           int32_t einfo_set);
FlashRequest detect(uint64_t base, uint64_t bi, const char *option);
FlashRequest driver_valid(uint64_t bi, const std::vector<int32_t> &arch_info);
FlashRequest driver_version(uint64_t bi, int32_t size, int32_t einfo_set);
FlashRequest find_chip_in_db(uint64_t ti, int32_t bank, int32_t algorithms_in, int32_t geometry_in,
                             const char *userdir, const char *sitedir, const char *sitedefaultdir);
FlashRequest get_agent_size(uint64_t bi);
FlashRequest get_detect_rank();
FlashRequest get_flash_type(uint64_t bi);
FlashRequest program_direct(uint64_t bi, int32_t block, const std::vector<uint8_t> &buffer, uint64_t start_addr,
                            int32_t einfo_set);
FlashRequest read_array(uint64_t bi, uint64_t address, int32_t size, int32_t einfo_set);
FlashRequest reset(uint64_t bi, int32_t block, int32_t einfo_set);
FlashRequest start_block_erase(uint64_t bi, int32_t block, int32_t einfo_set);
FlashRequest verify(uint64_t bi, int32_t block, const std::vector<uint8_t> &buffer, int32_t einfo_set);
}  // namespace flashreq

// How a request goes out.
struct SendOptions {
  uint32_t flags = 0x1;   // header flags
  bool notify = true;     // call the module's notify function (else: driveIdle reads it)
  bool byName = false;    // message id -1: the module finds the row by name
  int32_t messageId = 0;  // used when useMessageId
  bool useMessageId = false;
  // Conversation and depth; 0 and 0: a new top-level conversation, depth 1.
  uint32_t conversation = 0;
  uint32_t depth = 0;
};

class ServiceHost : public FlashPort {
 public:
  // The host's RNs on the link and the module's.
  static constexpr int32_t kHostRN = 1;
  static constexpr int32_t kModuleRN = 2;
  // The host's role in its negotiation.
  static constexpr const char *kRole = "client";
  // The calls of the module to the host: the host's receive table, sorted.
  static const std::vector<std::string> &hostCallNames();

  // modulePath: argument 16 of initializeService.
  ServiceHost(const ServiceEntryPoints &entries, std::string modulePath);
  // Shuts an open connection down.
  ~ServiceHost() override;
  ServiceHost(const ServiceHost &) = delete;
  ServiceHost &operator=(const ServiceHost &) = delete;

  // --- Host behaviour (set before open) -------------------------------------------
  // Whether the host's notify function reads the module's buffer at once
  // (the default). Off, the module's output stays in its buffer until
  // readModule.
  void setDrainOnNotify(bool on) { drainOnNotify_ = on; }
  // Whether initializeService gets the host's idle function (default on).
  void setGiveIdleFunction(bool on) { giveIdle_ = on; }
  // Answers to the module's calls by message name; a call without an answer
  // gets a reply without fields.
  void setCallAnswer(const std::string &name, HostCallAnswer answer) override { answers_[name] = std::move(answer); }
  // Whether the host calls the module's notify function after writing a
  // reply to a call (the default). Off, the reply waits in the host's buffer
  // until the module reads it on its own (its wait for the reply does).
  void setNotifyOnReply(bool on) { notifyOnReply_ = on; }
  // Called inside an answer: this call gets no reply now. The reply stays
  // with the host until sendWithheldReplies.
  void withholdReply() { withholdCurrent_ = true; }
  bool holdReply() override {
    withholdReply();
    return true;
  }
  // Sends the withheld replies (late answers), with notify; how many.
  int sendWithheldReplies();
  // The host's negotiation: its flags (bit 0: it takes messages it does not
  // list), calls it leaves out of its table, and the flags of a row (1
  // unless set).
  void setNegotiationFlags(int32_t flags) { negotiationFlags_ = flags; }
  void omitCallRow(const std::string &name) { omittedRows_.push_back(name); }
  void setCallRowFlags(const std::string &name, int32_t flags) { rowFlags_[name] = flags; }
  // Run for every packet the host reads from the module, after recording it
  // and before handling it.
  void setPacketHook(std::function<void(const LinkPacket &)> hook) { packetHook_ = std::move(hook); }
  // Whether packets are recorded (the default); off for measurements.
  void setRecordPackets(bool on) { recordPackets_ = on; }
  // The owner half of the host's conversation ids.
  void setConversationOwner(uint16_t owner) { owner_ = owner; }

  // --- Entry points ------------------------------------------------------------------
  // initializeService; the id, or -1.
  int32_t open(const char *serviceName = "hyperFlash_so");
  // initializeService with the given arguments replaced by null (indexes
  // 1-16 of the export) to test refusals; the id or -1.
  int32_t openWithNulls(const std::vector<int> &nullArguments, const char *serviceName = "hyperFlash_so");
  // The host's table first, then the module's negotiate; true when the
  // module answered 1 and its table has arrived here.
  bool negotiate();
  // Only the host's CTL_MID_NEGOTIATE (with or without notifying).
  void sendNegotiation(bool notify = true);
  // The module's negotiate for this connection's id (or another id).
  uint8_t callNegotiate();
  uint8_t callNegotiate(int32_t id);
  void driveIdle() override;
  void driveIdle(int32_t id);
  // shutdownService; the host forgets the connection.
  void shutdown() override;
  void shutdown(int32_t id);
  int32_t id() const { return id_; }
  bool isOpen() const override { return id_ > 0; }

  // The same as a FlashPort.
  int32_t openService(const char *serviceName) override { return open(serviceName); }
  bool negotiateService() override { return negotiate(); }
  std::unique_ptr<STPReceivedMessage> requestReply(const FlashRequest &r) override { return request(r); }

  // --- Requests ----------------------------------------------------------------------
  // Writes the request; its sequence number.
  uint32_t send(const FlashRequest &request, const SendOptions &options = SendOptions());
  // Writes any packet the test built (header words are stamped here, the
  // sequence number included); its sequence number.
  uint32_t sendMessage(STPMessage &message, bool notify);
  // The reply to that sequence number, when it has come (owned by the caller).
  std::unique_ptr<STPReceivedMessage> takeReply(uint32_t sequence);
  // send, then the reply (null when none came within the send).
  std::unique_ptr<STPReceivedMessage> request(const FlashRequest &request,
                                              const SendOptions &options = SendOptions());
  // Takes what the module has written into its send buffer and handles it.
  void readModule();

  // --- What the host saw ---------------------------------------------------------------
  const std::vector<LinkPacket> &packets() const { return packets_; }
  void clearPackets() { packets_.clear(); }
  // Packets of one direction.
  std::vector<LinkPacket> packetsFrom(bool host) const;
  int notifyCalls() const { return notifyCalls_; }
  // Packets from the module whose header the host could not frame.
  int invalidPackets() const { return invalidPackets_; }
  const std::vector<int> &idleCalls() const { return idleCalls_; }
  // The module's calls the host answered, by name, in order.
  const std::vector<std::string> &answeredCalls() const { return answeredCalls_; }
  // The argument the host gave for its notify and idle functions.
  int32_t hostArgument() const { return key_; }
  // The module's notify function and argument, as initializeService gave them.
  ServiceEntryPoints::NotifyFn moduleNotify() const { return moduleNotify_; }
  int32_t moduleNotifyArgument() const { return moduleNotifyArg_; }
  // Bytes waiting in the module's send buffer (its length word).
  int32_t moduleBufferLength() const { return moduleLength_ ? *moduleLength_ : 0; }
  // Bytes waiting in the host's send buffer.
  int32_t hostBufferLength() const { return length_; }

  // The module's negotiation as the host read it.
  struct PeerRow {
    int32_t id;
    uint32_t flags;
  };
  bool peerTableReceived() const { return peerTableReceived_; }
  const std::string &peerRole() const { return peerRole_; }
  const std::string &peerVstamp() const { return peerVstamp_; }
  int32_t peerFlags() const { return peerFlags_; }
  const std::vector<std::string> &peerTags() const { return peerTags_; }
  // Message name -> (id, flags), in the module's order.
  const std::vector<std::pair<std::string, PeerRow>> &peerRows() const { return peerRows_; }
  // The module's id of a message; -1 when it did not list it.
  int32_t peerId(const std::string &name) const;

 private:
  static void notifyTrampoline(int key);
  static int idleTrampoline(int key);
  static ServiceHost *byKey(int key);

  void onModuleNotify();
  void appendPacket(const char *bytes, int32_t length);
  void handlePacket(const LinkPacket &packet);
  void readNegotiation(STPReceivedMessage &message);
  void answerCall(const LinkPacket &packet);
  uint32_t nextSequence();
  uint32_t newConversation();

  ServiceEntryPoints entries_;
  std::string modulePath_;
  int32_t key_;
  int32_t id_ = -1;

  // The host's send buffer and its four words.
  std::vector<char> storage_;
  int32_t start_ = 0;
  int32_t length_ = 0;
  int32_t capacity_ = 0;
  char *data_ = nullptr;

  // The module's words and notify function.
  int32_t *moduleStart_ = nullptr;
  int32_t *moduleLength_ = nullptr;
  int32_t *moduleCapacity_ = nullptr;
  char **moduleData_ = nullptr;
  ServiceEntryPoints::NotifyFn moduleNotify_ = nullptr;
  int32_t moduleNotifyArg_ = 0;

  // Bytes read from the module and not yet cut into packets.
  std::vector<char> received_;

  bool drainOnNotify_ = true;
  bool giveIdle_ = true;
  bool recordPackets_ = true;
  std::map<std::string, HostCallAnswer> answers_;
  bool notifyOnReply_ = true;
  bool withholdCurrent_ = false;
  std::vector<std::unique_ptr<STPMessage>> withheld_;
  int32_t negotiationFlags_ = 0;
  std::vector<std::string> omittedRows_;
  std::map<std::string, int32_t> rowFlags_;

  std::function<void(const LinkPacket &)> packetHook_;
  uint16_t owner_ = 0;
  uint16_t conversationCounter_ = 0;
  uint32_t sequence_ = 1;

  std::vector<LinkPacket> packets_;
  std::map<uint32_t, std::unique_ptr<STPReceivedMessage>> replies_;
  int notifyCalls_ = 0;
  int invalidPackets_ = 0;
  std::vector<int> idleCalls_;
  std::vector<std::string> answeredCalls_;

  bool peerTableReceived_ = false;
  std::string peerRole_;
  std::string peerVstamp_;
  int32_t peerFlags_ = 0;
  std::vector<std::string> peerTags_;
  std::vector<std::pair<std::string, PeerRow>> peerRows_;
};

// Bytes of a packet as the wire holds them: the eleven header words (the
// body length is filled in), then the body text, padded with NULs to a
// 4-byte boundary and ended by one zero word, as every ascii body built by
// the system is. For expected values in tests.
std::vector<uint8_t> expectedAsciiPacket(int32_t fromRN, int32_t toRN, uint32_t sequence, uint32_t replyTo,
                                         int32_t type, int32_t messageId, uint32_t flags, uint32_t conversation,
                                         uint32_t depth, const std::string &bodyText);

}  // namespace sim
