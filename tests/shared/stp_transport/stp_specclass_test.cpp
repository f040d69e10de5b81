// STP spec class: names, attaching to a transport, references, lookups, the
// retry handler, the send checks and their log lines, delivery with replies,
// delayed delivery and its notes, and the hold a delayed message keeps.
#include "shared/stp_transport/stp_specclass.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "shared/stp_transport/stp_conversation.h"
#include "shared/stp_transport/stp_retryhandler.h"
#include "shared/stp_transport/stp_specclass_test_support.h"
#include "support/message_capture.h"

namespace {

using namespace stptest;
using testing::ExitedWithCode;
using testing::HasSubstr;

// Each row's id equals its index, so tests use the two interchangeably. Between them the rows
// carry reply expected, conversation bound, any time and one way, which the delivery-class test
// reads back. Adding a row means changing the count in newBinding, and ids 4 and 9 would need care
// because tests use them as ids outside the table.
const STPMessageSpec kReceive[] = {
    {"alpha", "a:%num% ", 0, STP_SPEC_REPLY_EXPECTED},
    {"beta", "", 1, STP_SPEC_REPLY_EXPECTED | STP_SPEC_CONVERSATION_BOUND},
    {"delta", "d:%str% ", 2, STP_SPEC_ANY_TIME},
    {"gamma", "", 3, STP_SPEC_ONE_WAY},
};
// Row 0 logs its fields, row 1 suppresses its log lines and row 2 expects no reply. The send tests
// pick rows by these indexes, so the order matters.
const STPMessageSpec kSend[] = {
    {"ask", "q:%num% | r:%num% ", 0, STP_SPEC_REPLY_EXPECTED},
    {"quiet", "", 1, STP_SPEC_REPLY_EXPECTED | STP_SPEC_NOT_LOGGED},
    {"tell", "", 2, STP_SPEC_ONE_WAY},
};

// The object starts with one reference, which the caller has to give back, usually through Owned.
// The counts 4 and 3 must match the lengths of the two tables. A null group is allowed and shows
// up in names as UnknownGroupName.
TestBinding *newBinding(const char *group = "TestGroup") {
  return new TestBinding(group, kReceive, 4, kSend, 3);
}

// A packet from the peer (RN 1) to the binding (RN 2).
Words fromPeer(int32_t type, int32_t messageId, uint32_t flags, uint32_t sequence = 2) {
  Words w;
  w.type = type;
  w.messageId = messageId;
  w.flags = flags;
  w.sequence = sequence;
  // Trace notes print this value in decimal: 0x00070003 is 7 * 65536 + 3 = 458755, the second
  // number in texts such as "alpha (11,458755)". The first number there is the sequence.
  w.conversation = 0x00070003;
  w.depth = 1;
  return w;
}

// Feeding only places the bytes in the transport. It is processInput that frames and delivers
// them, synchronously, so a test can check the handler's effects as soon as this returns.
void deliverFromPeer(STPTransport &t, const Words &w, const char *body) {
  feed(t, packet(w, body));
  t.processInput(nullptr);
}

// A retry handler whose destruction the test sees.
class CountedHandler : public RetryHandler {
 public:
  // The counter belongs to the test and is written from the destructor, so it must outlive every
  // handler that points to it.
  explicit CountedHandler(int *deleted) : deleted_(deleted) {}
  ~CountedHandler() override { ++*deleted_; }
  void wait() override {}

 private:
  int *deleted_;
};

// --- Names and the transport -------------------------------------------------------------------

TEST(STPSpecClass, DisplayNameIsTheAddressUntilATransportIsSet) {
  OwnedTransport t;
  Owned<TestBinding> spec(newBinding());
  char expected[64];
  // The address goes through unsigned long long so that %llx fits whatever the width of uintptr_t.
  // The longest text is 30 characters of prefix plus 16 hex digits and the terminator, 47 bytes,
  // which fits in 64.
  snprintf(expected, sizeof expected, "Uninitialized STPSpecClass: 0x%llx",
           static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(spec.get())));
  EXPECT_STREQ(spec->getDisplayName(), expected);
  // Trace names can be asked for before a transport is set; question marks stand where the two RNs
  // will go.
  EXPECT_STREQ(spec->getReceiveTraceName(0), "TestGroup[?,?]::msg_alpha");
  EXPECT_STREQ(spec->getSendTraceName(2), "TestGroup[?,?]::send_tell");

  // Setting the transport rebuilds the display name and all trace names with the local RN first
  // and the remote RN second.
  spec->setTransport(t.get(), 5, 9, 0);
  EXPECT_STREQ(spec->getDisplayName(), "STP__TestGroup [5,9]");
  EXPECT_STREQ(spec->getReceiveTraceName(0), "TestGroup[5,9]::msg_alpha");
  EXPECT_STREQ(spec->getReceiveTraceName(3), "TestGroup[5,9]::msg_gamma");
  EXPECT_STREQ(spec->getSendTraceName(0), "TestGroup[5,9]::send_ask");
  // Index 4 is one past the last of the four receive rows and yields null, unlike getMessageName,
  // which answers an empty string for an id outside the table.
  EXPECT_EQ(spec->getReceiveTraceName(4), nullptr);
}

TEST(STPSpecClass, ZeroRNsTakeTheBindingDefaults) {
  OwnedTransport t;
  Owned<TestBinding> spec(newBinding(nullptr));
  // Zero means "use the binding's default" for either RN, so 0 and 0 become 2 and 1. The last
  // argument is the logging id that trace events carry.
  spec->setTransport(t.get(), 0, 0, 17);
  EXPECT_EQ(spec->getLocalRN(), 2);
  EXPECT_EQ(spec->getRemoteRN(), 1);
  EXPECT_EQ(spec->getLoggingId(), 17u);
  EXPECT_STREQ(spec->getDisplayName(), "STP__UnknownGroupName [2,1]");
  EXPECT_STREQ(spec->getReceiveTraceName(1), "UnknownGroupName[2,1]::msg_beta");
}

TEST(STPSpecClass, SetTransportTakesAReferenceAndMovesTheListener) {
  OwnedTransport first, second;
  Owned<TestBinding> spec(newBinding());
  spec->setTransport(first.get(), 2, 1, 0);
  // One reference is the test's own and the second is the spec class's.
  EXPECT_EQ(first->getRefCount(), 2);
  EXPECT_EQ(spec->getTransport(), first.get());

  spec->setTransport(second.get(), 2, 1, 0);
  EXPECT_EQ(first->getRefCount(), 1);
  EXPECT_EQ(second->getRefCount(), 2);

  // The old transport has no listener left: the request is unclaimed there.
  deliverFromPeer(*first, fromPeer(STP_TYPE_ASCII, 0, 0), "alpha ");
  // The request stays queued on the first transport, which shows that the move removed the
  // listener there and did not merely add one on the second.
  EXPECT_TRUE(spec->handled.empty());
  EXPECT_EQ(Access::requestCount(*first), 1);
  deliverFromPeer(*second, fromPeer(STP_TYPE_ASCII, 0, 0), "alpha ");
  ASSERT_EQ(spec->handled.size(), 1u);

  // A null transport detaches: the listener goes and the reference is returned, while the spec
  // class itself stays alive and can be attached again.
  spec->setTransport(nullptr, 2, 1, 0);
  EXPECT_EQ(second->getRefCount(), 1);
  EXPECT_FALSE(SpecAccess::hasListener(*spec));
}

TEST(STPSpecClass, ListenerTakesTheFourTypesThePeerSendsToThisSide) {
  OwnedTransport t;
  Owned<TestBinding> spec(newBinding());
  spec->setTransport(t.get(), 2, 1, 0);
  struct Case {
    int32_t fromRN, toRN, type;
    bool handled;
  } cases[] = {
      {1, 2, STP_TYPE_COMMAND, true}, {1, 2, STP_TYPE_ASCII, true},  {1, 2, STP_TYPE_BINARY, true},
      {2, 1, STP_TYPE_ASCII, false},  {1, 3, STP_TYPE_ASCII, false}, {1, 2, 16, false},
  };
  for (const Case &c : cases) {
    // All cases share one binding, so the record is emptied each time; otherwise a message handled
    // in an earlier case would count for a later one.
    spec->handled.clear();
    Words w = fromPeer(c.type, 0, 0);
    w.fromRN = c.fromRN;
    w.toRN = c.toRN;
    deliverFromPeer(*t, w, "alpha ");
    // The refused cases each break one condition: the direction is reversed (2 to 1), the receiver
    // is another RN (3), or the type is one the listener does not register for (16).
    EXPECT_EQ(spec->handled.size(), c.handled ? 1u : 0u) << c.fromRN << "," << c.toRN << " type " << c.type;
  }
  // A control message reaches the spec class too: an unknown control id is
  // ignored, but it is counted as received.
  TraceEvents events;
  deliverFromPeer(*t, fromPeer(STP_TYPE_CONTROL, 7, 0), "");
  // No handler record exists for control messages here, so the receive event in the trace is the
  // evidence that the message arrived.
  EXPECT_EQ(events.traffic().size(), 1u);
}

TEST(STPSpecClass, ListenerNamesItsGroupAndTheRowsOfAsciiAndBinaryMessages) {
  OwnedTransport t;
  Owned<TestBinding> spec(newBinding());
  spec->setTransport(t.get(), 2, 1, 0);
  // This is a second listener object made only to call its naming methods; the one that receives
  // messages is owned by the spec class.
  STPSpecClass_HandleMessages listener(spec.get());
  EXPECT_STREQ(listener.getName(), "TestGroup");
  STPReceivedMessage *ascii = received(fromPeer(STP_TYPE_ASCII, 2, 0));
  STPReceivedMessage *binary = received(fromPeer(STP_TYPE_BINARY, 3, 0));
  STPReceivedMessage *control = received(fromPeer(STP_TYPE_CONTROL, 1, 0));
  STPReceivedMessage *outside = received(fromPeer(STP_TYPE_ASCII, 9, 0));
  EXPECT_STREQ(listener.getMessageName(ascii), "delta");
  EXPECT_STREQ(listener.getMessageName(binary), "gamma");
  // Null and empty mean different things: null says that this type has no row names at all, empty
  // says that the type has them but id 9 matches no row.
  EXPECT_EQ(listener.getMessageName(control), nullptr);
  EXPECT_STREQ(listener.getMessageName(outside), "");
  delete ascii;
  delete binary;
  delete control;
  delete outside;
}

// --- References and state ----------------------------------------------------------------------

TEST(STPSpecClass, ReleaseAtZeroDeletesTheObjectAndItsTransportReference) {
  OwnedTransport t;
  // Live objects are compared with a starting count, not with zero, so bindings alive elsewhere in
  // the process do not upset the test.
  const int before = TestBinding::liveCount();
  // A plain pointer is used because the test makes the final release itself; an Owned holder would
  // release a second time.
  TestBinding *spec = newBinding();
  spec->setTransport(t.get(), 2, 1, 0);
  spec->addRef();
  EXPECT_EQ(spec->getNumRefs(), 2);
  spec->release();
  EXPECT_EQ(TestBinding::liveCount(), before + 1);
  spec->release();
  EXPECT_EQ(TestBinding::liveCount(), before);
  EXPECT_EQ(t->getRefCount(), 1);
}

TEST(STPSpecClass, ConnectionDownHookRunsOnlyTheFirstTime) {
  Owned<TestBinding> spec(newBinding());
  EXPECT_FALSE(spec->isConnectionDown());
  // Taking down one direction neither counts as the connection being down nor runs the hook. Both
  // directions must be down for isConnectionDown to answer true.
  spec->clearSendUp();
  EXPECT_TRUE(spec->isSendingDown());
  EXPECT_FALSE(spec->isReceivingDown());
  EXPECT_FALSE(spec->isConnectionDown());
  EXPECT_EQ(spec->connectionDownCalls, 0);
  spec->setConnectionDown();
  // The repeated call finds the connection already down and skips the hook, so a binding's cleanup
  // there runs once.
  spec->setConnectionDown();
  EXPECT_TRUE(spec->isConnectionDown());
  EXPECT_EQ(spec->connectionDownCalls, 1);
}

TEST(STPRetryCondition, HoldsAReferenceAndVetoesOnlyWhenBothDirectionsAreDown) {
  Owned<TestBinding> spec(newBinding());
  {
    // The inner block ends the condition's life before the last check, which is how its destructor
    // is seen to return the reference.
    STP_RetryCondition condition(spec.get());
    EXPECT_EQ(spec->getNumRefs(), 2);
    EXPECT_TRUE(condition.shouldRetry());
    spec->clearReceiveUp();
    EXPECT_TRUE(condition.shouldRetry());
    spec->clearSendUp();
    EXPECT_FALSE(condition.shouldRetry());
  }
  EXPECT_EQ(spec->getNumRefs(), 1);
}

TEST(STPSpecClass, IdleConnectionHandlerGivesUpOnceTheConnectionIsDown) {
  PeerWords peer;
  OwnedTransport t;
  // The transport has to be connected here, because a dead one also makes retryOp answer false and
  // the first expectation would fail for another reason.
  peer.attach(*t);
  Owned<TestBinding> spec(newBinding());
  spec->setTransport(t.get(), 2, 1, 0);
  IdleConnRetryHandler handler(spec.get(), 10000, 500);
  handler.start();
  EXPECT_TRUE(handler.retryOp());
  spec->setConnectionDown();
  EXPECT_FALSE(handler.retryOp());
}

TEST(STPSpecClass, LookupsByIdAndByName) {
  Owned<TestBinding> spec(newBinding());
  EXPECT_STREQ(spec->getMessageName(2), "delta");
  EXPECT_STREQ(spec->getMessageName(-1), "");
  EXPECT_STREQ(spec->getMessageName(4), "");
  EXPECT_EQ(spec->getNumMessages(), 4);

  // By characters and length: the word need not be terminated.
  const char *text = "betamax";
  EXPECT_EQ(spec->findMessageId(text, 4), 1);
  // The length must match the whole name: 3 characters give "bet", only a prefix of "beta", and 7
  // give "betamax", which is longer than it. Neither finds a row, and a length of 0 finds none
  // either.
  EXPECT_EQ(spec->findMessageId(text, 3), -1);
  EXPECT_EQ(spec->findMessageId(text, 7), -1);
  EXPECT_EQ(spec->findMessageId(text, 0), -1);
  EXPECT_EQ(spec->findMessageIdExact("gamma"), 3);
  EXPECT_EQ(spec->findMessageIdExact(""), -1);
  EXPECT_EQ(spec->findMessageIdExact(nullptr), -1);

  ASSERT_NE(spec->findSendRow("tell"), nullptr);
  EXPECT_EQ(spec->findSendRow("tell")->id, 2);
  // The first 5 characters of "quietly" are "quiet", so row 1 is found. The pointer comparison
  // shows that the lookup returns the row in the object's own table, which callers may modify.
  EXPECT_EQ(spec->findSendRowByLength("quietly", 5), spec->getSendRow(1));
  EXPECT_EQ(spec->findSendRow("alpha"), nullptr);
}

TEST(STPSpecClass, SendTableIsAPrivateCopy) {
  Owned<TestBinding> spec(newBinding());
  // Ids in the send table are changed per object, as the send checks do when they set one to -1.
  // Writing through to the shared constant table would leak one binding's state into the others.
  spec->getSendRow(0)->id = 40;
  EXPECT_EQ(kSend[0].id, 0);
  EXPECT_NE(spec->getSendRow(0), &kSend[0]);
}

// --- Retry handler -------------------------------------------------------------------------------

TEST(STPSpecClass, EachTransportBringsADefaultRetryHandler) {
  OwnedTransport t;
  Owned<TestBinding> spec(newBinding());
  // A handler exists from construction on, before there is any transport, so callers need not
  // check for null.
  RetryHandler *initial = spec->getRetryHandler();
  ASSERT_NE(initial, nullptr);
  spec->setTransport(t.get(), 2, 1, 0);
  EXPECT_NE(spec->getRetryHandler(), nullptr);
  // With this flag clear, the handler counts as a default one, and later installs may replace it.
  EXPECT_FALSE(SpecAccess::userRetryHandler(*spec));
}

TEST(STPSpecClass, RetryHandlerChosenByTheUserStaysWhenATransportIsSet) {
  OwnedTransport t;
  // Declared before the binding, so it is destroyed after it. The handler the binding still owns
  // at the end increments this variable from its destructor.
  int deleted = 0;
  Owned<TestBinding> spec(newBinding());
  auto *mine = new CountedHandler(&deleted);
  // Ownership of the handler passes to the spec class, and the choice is marked as the user's,
  // which is what protects it from the default that setTransport would install.
  spec->setRetryHandler(mine);
  EXPECT_TRUE(SpecAccess::userRetryHandler(*spec));
  spec->setTransport(t.get(), 2, 1, 0);
  EXPECT_EQ(spec->getRetryHandler(), mine);

  // Installing another one now deletes the new one at once.
  spec->installRetryHandler(new CountedHandler(&deleted));
  // installRetryHandler takes ownership even when it declines the handler, so the caller must not
  // touch the pointer afterwards.
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(spec->getRetryHandler(), mine);

  // A second user handler replaces the first, which is deleted.
  spec->setRetryHandler(new CountedHandler(&deleted));
  // The count goes from 1 to 2 because the earlier user handler is deleted. From here on the
  // pointer "mine" is dangling and must not be used.
  EXPECT_EQ(deleted, 2);
}

TEST(STPSpecClassDeathTest, NullRetryHandlerIsAnAssertion) {
  // The statement runs in a child process, since the failed assertion ends the process with exit
  // code 1.
  EXPECT_EXIT(
      {
        TestBinding *spec = newBinding();
        spec->setRetryHandler(nullptr);
      },
      ExitedWithCode(1), HasSubstr("Assertion (rt != NULL) failed"));
}

// A new object holds one reference, so deleting it directly trips the check in the destructor. Its
// life must end through release.
TEST(STPSpecClassDeathTest, DeletingAReferencedObjectIsAnAssertion) {
  EXPECT_EXIT(
      {
        STPSpecClass *spec = newBinding();
        delete spec;
      },
      ExitedWithCode(1), HasSubstr("Assertion (refCount == 0) failed"));
}

// --- Send checks ----------------------------------------------------------------------------------

// The state of one send-check case.
struct SendSetup {
  const char *label;
  bool transport;
  bool connected;
  bool negotiated;
  bool sendDown;
  bool receiveDown;
  int row;  // send row index
  bool unlisted;
  // With the value 1 the peer accepts rows it did not list, which turns the code 8 refusal into a
  // send that passes.
  int32_t peerFlags;
  int32_t code;  // 0: allowed
  const char *text;
};

TEST(STPSpecClass, SendChecksRefuseInTheirOrder) {
  // The refusal cases also carry faults that are checked later, so the reported error proves the
  // order: transport present, negotiation done, directions up, physical link alive, row listed.
  // The first case has every fault at once and still reports the missing transport. Receiving
  // being down matters only to rows that expect a reply.
  const SendSetup cases[] = {
      {"nothing set: no transport comes first", false, false, false, true, true, 0, true, 0, 3,
       "Attempted send on NULL transport."},
      {"before negotiation", true, false, false, true, true, 0, true, 0, 3,
       "Attempted send before negotiation is complete."},
      {"sending down", true, false, true, true, false, 2, true, 0, 1, "[send]: virtual connection is down"},
      {"reply expected, receiving down", true, false, true, false, true, 0, true, 0, 1,
       "[send]: virtual connection is down"},
      {"dead transport", true, false, true, false, false, 0, true, 0, 5, "[send]: physical connection is down"},
      {"unlisted row", true, true, true, false, false, 0, true, 0, 8,
       "[send]: sending a message the other side does not support"},
      {"unlisted row, peer accepts unlisted", true, true, true, false, false, 0, true, 1, 0, ""},
      {"one-way row while receiving is down", true, true, true, false, true, 2, false, 0, 0, ""},
      {"all well", true, true, true, false, false, 0, false, 0, 0, ""},
  };
  for (const SendSetup &c : cases) {
    PeerWords peer;
    OwnedTransport t;
    Owned<TestBinding> spec(newBinding());
    if (c.transport) spec->setTransport(t.get(), 2, 1, 0);
    if (c.connected) peer.attach(*t);
    if (c.negotiated) spec->setIdentityMaps();
    if (c.sendDown) spec->clearSendUp();
    if (c.receiveDown) spec->clearReceiveUp();
    // An id of -1 marks a row that the other side does not support. Only this binding's copy of
    // the table changes.
    if (c.unlisted) spec->getSendRow(c.row)->id = -1;
    SpecAccess::setPeerFlags(*spec, c.peerFlags);
    // The recognisable values 99 and "untouched" make any write to the record visible when the
    // send is allowed.
    STPTransportError error = {"untouched", 99};
    bool ok = spec->send(spec->getSendRow(c.row), false, nullptr, nullptr, &error);
    EXPECT_EQ(ok, c.code == 0) << c.label;
    if (c.code != 0) {
      EXPECT_EQ(error.code, c.code) << c.label;
      EXPECT_STREQ(error.message, c.text) << c.label;
    } else {
      EXPECT_EQ(error.code, 99) << c.label << ": a send that passes leaves the record alone";
      // A send that passes leaves its log record open for the fields, so it is closed here before
      // the binding goes away.
      spec->getSendLog()->logEnd(spec.get());
    }
    // The count stays 0 even for allowed sends because the second argument is false; only a
    // waiting send counts as an active call.
    EXPECT_EQ(spec->getActiveCallCount(), 0) << c.label;
  }
}

TEST(STPSpecClass, SendWritesTheSendAndFailedLines) {
  PeerWords peer;  // a silent in-process peer keeps the transport connected
  OwnedTransport t;
  Owned<TestBinding> spec(newBinding());
  KeepingLog log;
  spec->setLog(&log);
  spec->setTransport(t.get(), 2, 1, 0);

  // The error record is optional. With a null pointer the reason still reaches the log.
  EXPECT_FALSE(spec->send(spec->getSendRow(0), true, nullptr, nullptr, nullptr));
  ASSERT_EQ(log.records.size(), 1u);
  EXPECT_EQ(log.records[0], "SEND FAILED: ask (Attempted send before negotiation is complete.)\n");

  peer.attach(*t);
  spec->setIdentityMaps();
  EXPECT_TRUE(spec->send(spec->getSendRow(0), false, nullptr, nullptr, nullptr));
  // The record stays open for the caller's fields.
  EXPECT_STREQ(log.text(), "SEND: ask: ");
  log.append("q:0x1\n");
  log.logEnd(spec.get());
  EXPECT_EQ(log.records.back(), "SEND: ask: q:0x1\n");

  // The last argument is the result of handing the message to the transport, where 0 means
  // failure.
  EXPECT_FALSE(spec->finishSend(spec->getSendRow(0), false, nullptr, nullptr, 0));
  EXPECT_EQ(log.records.back(), "\tFAILED TO SEND: ask, transport indicates error\n");
  const size_t n = log.records.size();
  // Any nonzero result is success. The value is unsigned, so all bits set is not taken for -1 or
  // an error, and no further line is logged.
  EXPECT_TRUE(spec->finishSend(spec->getSendRow(0), false, nullptr, nullptr, 0xFFFFFFFFu));
  EXPECT_TRUE(spec->finishSend(spec->getSendRow(0), false, nullptr, nullptr, 7));
  EXPECT_EQ(log.records.size(), n);
}

TEST(STPSpecClass, RowFlaggedNotLoggedWritesNoSendLines) {
  PeerWords peer;  // a silent in-process peer keeps the transport connected
  OwnedTransport t;
  Owned<TestBinding> spec(newBinding());
  KeepingLog log;
  spec->setLog(&log);
  spec->setTransport(t.get(), 2, 1, 0);
  STPMessageSpec *quiet = spec->getSendRow(1);
  // The three calls cover a refused send, a passing one and a failed finish. Each would write a
  // line for an ordinary row, and the passing one leaves no record open, so no logEnd is needed.
  EXPECT_FALSE(spec->send(quiet, false, nullptr, nullptr, nullptr));
  peer.attach(*t);
  spec->setIdentityMaps();
  EXPECT_TRUE(spec->send(quiet, false, nullptr, nullptr, nullptr));
  EXPECT_FALSE(spec->finishSend(quiet, false, nullptr, nullptr, 0));
  EXPECT_TRUE(log.records.empty());
  EXPECT_STREQ(log.text(), "");
}

TEST(STPSpecClass, WaitingSendInstallsTheConditionAndFinishSendUndoesIt) {
  PeerWords peer;  // a silent in-process peer keeps the transport connected
  OwnedTransport t;
  Owned<TestBinding> spec(newBinding());
  spec->setLog(nullptr);
  // A null log is not stored as such; the spec class goes back to the log it owns, so getSendLog
  // can be used without a check.
  EXPECT_EQ(spec->getSendLog(), SpecAccess::ownLog(*spec));
  spec->setTransport(t.get(), 2, 1, 0);
  peer.attach(*t);
  spec->setIdentityMaps();
  TraceEvents events;

  STP_RetryCondition condition(spec.get());
  RetryHandler *rt = nullptr;
  // The handler pointer is both input and output: null on entry asks for the spec class's own
  // handler, which is filled in. The caller must pass it on to finishSend so that the condition is
  // removed from the same handler.
  ASSERT_TRUE(spec->send(spec->getSendRow(0), true, &rt, &condition, nullptr));
  spec->getSendLog()->logEnd(spec.get());
  EXPECT_EQ(rt, spec->getRetryHandler());
  ASSERT_EQ(rt->installedConditions().count, 1);
  EXPECT_EQ(rt->installedConditions().head->value, &condition);
  EXPECT_EQ(spec->getActiveCallCount(), 1);
  EXPECT_EQ(events.traffic(), (std::vector<std::pair<uint32_t, uint64_t>>{{QVRLOG_EV_SEND, 0}}));

  EXPECT_TRUE(spec->finishSend(spec->getSendRow(0), true, rt, &condition, 9));
  // The condition lives on the caller's stack, so it must be off the handler's list before the
  // caller returns; otherwise the handler would keep a pointer to a dead object.
  EXPECT_EQ(rt->installedConditions().count, 0);
  EXPECT_EQ(spec->getActiveCallCount(), 0);

  // A handler given by the caller stays the caller's.
  ScriptedHandler mine;
  RetryHandler *given = &mine;
  ASSERT_TRUE(spec->send(spec->getSendRow(0), true, &given, nullptr, nullptr));
  spec->getSendLog()->logEnd(spec.get());
  EXPECT_EQ(given, &mine);
  EXPECT_EQ(spec->getActiveCallCount(), 1);
  spec->finishSend(spec->getSendRow(0), true, given, nullptr, 9);
  EXPECT_EQ(spec->getActiveCallCount(), 0);
}

// --- Delivery ---------------------------------------------------------------------------------------

// A spec class on a transport, with a peer packet to deliver.
struct Delivery {
  // The transport member comes before the binding, so it is built first and destroyed last, while
  // the binding still needs it. Logging id 3 is what the trace expectations below look for.
  Delivery() : spec(newBinding()) { spec->setTransport(t.get(), 2, 1, 3); }
  OwnedTransport t;
  Owned<TestBinding> spec;
};

TEST(STPSpecClass, RequestWhoseHandlerWritesNothingGetsAnEmptyReply) {
  Delivery d;
  TraceEvents events;
  Words w = fromPeer(STP_TYPE_ASCII, 0, STP_FLAG_REPLY_WANTED, 41);
  // A depth of 3 differs from the usual 1, so the check on the reply's depth shows that it is
  // copied from the request.
  w.depth = 3;
  deliverFromPeer(*d.t, w, "alpha a:0x5 ");
  ASSERT_EQ(d.spec->handled.size(), 1u);
  EXPECT_TRUE(d.spec->handled[0].hadReply);
  EXPECT_EQ(d.spec->beforeCalls, 1);
  EXPECT_EQ(d.spec->afterCalls, 1);

  std::vector<STPReceivedMessage *> sent = takeSent(*d.t);
  ASSERT_EQ(sent.size(), 1u);
  STPReceivedMessage *reply = sent[0];
  EXPECT_EQ(reply->type, STP_TYPE_REPLY);
  EXPECT_EQ(reply->messageId, -1);
  // The reply is matched to its request by sequence, 41 here, and not by message id, which is -1
  // on replies. The two RNs are swapped so that it travels back to the sender.
  EXPECT_EQ(reply->replyTo, 41u);
  EXPECT_EQ(reply->fromRN, 2);
  EXPECT_EQ(reply->toRN, 1);
  EXPECT_EQ(reply->flags, 0u);
  EXPECT_EQ(reply->conversation, 0x00070003u);
  EXPECT_EQ(reply->depth, 3u);
  int32_t h = 0, b = 0;
  const char *p = reply->getPacket(&h, &b);
  EXPECT_EQ(bodyText(p, h, b), "");
  EXPECT_EQ(b, 4) << "an empty text is the closing zero word alone";
  delete reply;

  // Received, then the reply sent, under the logging id.
  EXPECT_EQ(events.traffic(), (std::vector<std::pair<uint32_t, uint64_t>>{{QVRLOG_EV_RECEIVE, 3}, {QVRLOG_EV_SEND, 3}}));
  expectBalanced();
}

TEST(STPSpecClass, RequestWithoutReplyFlagGetsNoReply) {
  Delivery d;
  deliverFromPeer(*d.t, fromPeer(STP_TYPE_ASCII, 0, 0), "alpha ");
  ASSERT_EQ(d.spec->handled.size(), 1u);
  EXPECT_FALSE(d.spec->handled[0].hadReply);
  EXPECT_EQ(Access::sendBuffer(*d.t).length, 0);
}

TEST(STPSpecClass, ReplyCarriesWhatTheHandlerWrote) {
  Delivery d;
  d.spec->onAscii = [](TestBinding &, STPReceivedMessage *, STPMessage *reply, int32_t) {
    // The handler writes straight into the prepared reply; 42 appears as a name, a hex value and a
    // trailing space.
    reply->writeAsciiInt("r", 0x2a);
  };
  deliverFromPeer(*d.t, fromPeer(STP_TYPE_ASCII, 0, STP_FLAG_REPLY_WANTED), "alpha ");
  EXPECT_EQ(onlySentBody(*d.t), "r:0x2a ");
}

TEST(STPSpecClass, CommandReplyCarriesTheHandlersResult) {
  struct Case {
    bool result;
    const char *body;
  } cases[] = {{false, "__ret:0x0 "}, {true, "__ret:0x1 "}};
  for (const Case &c : cases) {
    Delivery d;
    d.spec->commandResult = c.result;
    // The id is -1, so the row is found by the word "beta", giving id 1, and the action is read
    // from the text as 7. The handler's bool then becomes the number after __ret.
    deliverFromPeer(*d.t, fromPeer(STP_TYPE_COMMAND, -1, STP_FLAG_REPLY_WANTED), "beta __action:0x7 ");
    ASSERT_EQ(d.spec->handled.size(), 1u);
    EXPECT_EQ(d.spec->handled[0].messageId, 1);
    EXPECT_EQ(d.spec->handled[0].action, 7);
    EXPECT_EQ(onlySentBody(*d.t), c.body);
  }
}

// The binding without handlers of its own: the defaults warn.
class BareBinding : public STPSpecClass {
 public:
  // Only the group name and the default RNs are supplied, so the base class's message handlers are
  // the ones that run.
  BareBinding() { groupName = "Bare"; }
  int32_t getDefaultLocalRN() override { return 2; }
  int32_t getDefaultRemoteRN() override { return 1; }
};

TEST(STPSpecClass, DefaultHandlersWarnAndTheCommandDefaultAnswersFalse) {
  OwnedTransport t;
  Owned<BareBinding> spec(new BareBinding);
  spec->setTransport(t.get(), 2, 1, 0);
  testsupport::MessageCapture capture;
  deliverFromPeer(*t, fromPeer(STP_TYPE_ASCII, 0, 0, 2), "alpha ");
  deliverFromPeer(*t, fromPeer(STP_TYPE_BINARY, 0, 0, 3), "");
  deliverFromPeer(*t, fromPeer(STP_TYPE_COMMAND, 0, STP_FLAG_REPLY_WANTED, 4), "alpha ");
  EXPECT_EQ(capture.texts(4), (std::vector<std::string>{"unexpected stp ascii message", "unexpected stp binary message",
                                                        "unexpected stp command message"}));
  // Only the command asked for a reply, so exactly one is sent, with false written as 0x0.
  EXPECT_EQ(onlySentBody(*t), "__ret:0x0 ");
}

TEST(STPSpecClass, MessageNamedInsteadOfNumberedFindsItsRow) {
  struct Case {
    int32_t type;
    const char *body;
    int32_t expected;
  } cases[] = {
      {STP_TYPE_ASCII, "delta d:\"x\" ", 2},
      {STP_TYPE_ASCII, "epsilon ", -1},
      {STP_TYPE_COMMAND, "gamma __action:0x1 ", 3},
      {STP_TYPE_BINARY, "delta ", -1},  // binary messages are numbered only
  };
  for (const Case &c : cases) {
    Delivery d;
    deliverFromPeer(*d.t, fromPeer(c.type, -1, 0), c.body);
    ASSERT_EQ(d.spec->handled.size(), 1u) << c.body;
    // A name without a row still reaches the handler, with id -1; it is not dropped. A binding's
    // handler must therefore cope with ids outside its table.
    EXPECT_EQ(d.spec->handled[0].messageId, c.expected) << c.body;
  }
  // The name is only peeked: the handler reads it again as its first word.
  Delivery d;
  deliverFromPeer(*d.t, fromPeer(STP_TYPE_ASCII, -1, 0), "delta d:\"x\" ");
  EXPECT_EQ(d.spec->handled[0].body, "delta d:\"x\" ");
}

TEST(STPSpecClass, DeliveryClassComesFromTheRowOrTheControlId) {
  struct Case {
    int32_t type;
    int32_t id;
    uint32_t added;
  } cases[] = {
      {STP_TYPE_ASCII, 0, 0},
      {STP_TYPE_ASCII, 1, STP_FLAG_CONVERSATION_BOUND},
      {STP_TYPE_ASCII, 2, STP_FLAG_ANY_TIME},
      {STP_TYPE_ASCII, 3, 0},  // the one-way bit of a row is not a delivery class
      {STP_TYPE_ASCII, 4, 0},  // outside the table
      {STP_TYPE_BINARY, 2, STP_FLAG_ANY_TIME},
      {STP_TYPE_CONTROL, 1, STP_FLAG_ANY_TIME},
      {STP_TYPE_CONTROL, 8, STP_FLAG_ANY_TIME},
      {STP_TYPE_CONTROL, 9, STP_FLAG_CONVERSATION_BOUND},
  };
  for (const Case &c : cases) {
    Delivery d;
    STPReceivedMessage *m = received(fromPeer(c.type, c.id, 0x40), c.type == STP_TYPE_CONTROL ? "" : "alpha ");
    // Calling deliverMessage directly keeps the message in the test's hands, so its flags can be
    // read afterwards and the test deletes it.
    EXPECT_TRUE(d.spec->deliverMessage(m, m->type, m->messageId));
    // Bit 0x40 was set by the sender and must survive: the delivery class is added to the flags.
    // For row 1 the result is 0x40 with the conversation-bound bit on top.
    EXPECT_EQ(m->flags, 0x40u | c.added) << c.type << "/" << c.id;
    delete m;
  }
}

TEST(STPSpecClass, UnknownTypeWarnsAndStillRepliesWithAnEmptyText) {
  Delivery d;
  testsupport::MessageCapture capture;
  STPReceivedMessage *m = received(fromPeer(20, 0, STP_FLAG_REPLY_WANTED, 9), "");
  // An unknown type counts as delivered, so the transport does not keep it for another try, and
  // the peer waiting on sequence 9 still gets an answer.
  EXPECT_TRUE(d.spec->deliverMessage(m, 20, 0));
  delete m;
  EXPECT_EQ(capture.texts(4), (std::vector<std::string>{"Unknown STP message type received"}));
  EXPECT_TRUE(d.spec->handled.empty());
  std::vector<STPReceivedMessage *> sent = takeSent(*d.t);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]->replyTo, 9u);
  delete sent[0];
}

TEST(STPSpecClass, ReplyBuiltWhileSendingIsDownIsDropped) {
  Delivery d;
  TraceEvents events;
  d.spec->setConnectionDown();
  deliverFromPeer(*d.t, fromPeer(STP_TYPE_ASCII, 0, STP_FLAG_REPLY_WANTED, 5), "alpha ");
  // Being down does not stop delivery: the handler runs and a note is written. Only the reply is
  // withheld, which the empty send buffer shows.
  ASSERT_EQ(d.spec->handled.size(), 1u);
  EXPECT_EQ(Access::sendBuffer(*d.t).length, 0);
  EXPECT_EQ(events.notes(),
            (std::vector<std::string>{"Note: Delivering when receiving is down: alpha (5,458755)"}));
  expectBalanced();
}

TEST(STPSpecClass, HandlerRunsInsideTheMessagesDepthAndConversation) {
  Delivery d;
  // Starting values that no delivery produces here make it plain if the handler never ran.
  int32_t depth = -1;
  uint32_t conversation = 0;
  d.spec->onAscii = [&](TestBinding &, STPReceivedMessage *, STPMessage *, int32_t) {
    depth = getMessageDepth();
    conversation = currentConversation()->conversationId();
  };
  deliverFromPeer(*d.t, fromPeer(STP_TYPE_ASCII, 0, 0), "alpha ");
  EXPECT_EQ(depth, 1);
  EXPECT_EQ(conversation, 0x00070003u);
  expectBalanced();
}

TEST(STPSpecClass, HandlerMayReleaseTheLastReference) {
  OwnedTransport t;
  const int before = TestBinding::liveCount();
  TestBinding *spec = newBinding();
  spec->setTransport(t.get(), 2, 1, 0);
  spec->onAscii = [](TestBinding &self, STPReceivedMessage *, STPMessage *reply, int32_t) {
    // This drops the only outside reference while the delivery is still running. The object and
    // the reply must stay usable until the delivery is over, so the write on the next line is
    // valid.
    self.release();
    reply->writeAsciiInt("after", 1);
  };
  deliverFromPeer(*t, fromPeer(STP_TYPE_ASCII, 0, STP_FLAG_REPLY_WANTED), "alpha ");
  EXPECT_EQ(TestBinding::liveCount(), before);
  // The reply still went out before the object went.
  std::vector<STPReceivedMessage *> sent = takeSent(*t);
  ASSERT_EQ(sent.size(), 1u);
  delete sent[0];
  EXPECT_EQ(t->getRefCount(), 1);
}

// --- Delayed delivery ----------------------------------------------------------------------------------

TEST(STPSpecClass, RefusedMessageIsDelayedAndDeliveredLaterWithItsNotes) {
  Delivery d;
  TraceEvents events;
  // While a send is in progress the spec class refuses these messages, and the transport keeps
  // them in its deferred list.
  incrementSendInProgress();
  deliverFromPeer(*d.t, fromPeer(STP_TYPE_ASCII, 0, 0, 11), "alpha ");
  // Id 9 has no row, which is why the notes name this message N/A. It is delayed and delivered
  // like any other.
  deliverFromPeer(*d.t, fromPeer(STP_TYPE_ASCII, 9, 0, 12), "zeta ");
  EXPECT_TRUE(d.spec->handled.empty());
  EXPECT_EQ(Access::deferredCount(*d.t), 2);
  EXPECT_EQ(d.spec->getDelayedCount(), 2);
  EXPECT_EQ(d.spec->getNumRefs(), 2) << "one hold for all delayed messages";
  decrementSendInProgress();

  // No new bytes are fed. The pass retries the deferred messages, in the order they arrived, now
  // that the send is over.
  d.t->processInput(nullptr);
  EXPECT_EQ(d.spec->handled.size(), 2u);
  EXPECT_EQ(d.spec->getDelayedCount(), 0);
  EXPECT_EQ(d.spec->getNumRefs(), 1);
  EXPECT_EQ(events.notes(), (std::vector<std::string>{
                                "Note: Delaying delivery of alpha (11,458755)",
                                "Note: Delaying delivery of N/A (12,458755)",
                                "Note: Delivered delayed message alpha (11,458755)",
                                "Note: Delivered delayed message N/A (12,458755)",
                                "Note: Finished delivering all delayed messages on connection",
                            }));
  for (const auto &s : events.strings()) {
    if (s.second.rfind("Note: ", 0) == 0) {
      EXPECT_EQ(s.first, "STP__TestGroup [2,1]");
    }
  }
  expectBalanced();
}

// A message delivered while a send is in progress: the spec class refuses
// it and the transport holds it back.
void deliverWhileSending(STPTransport &t, uint32_t sequence) {
  incrementSendInProgress();
  deliverFromPeer(t, fromPeer(STP_TYPE_ASCII, 0, 0, sequence), "alpha ");
  decrementSendInProgress();
}

// A binding on a transport of its own that let go of its reference while a
// message was held back for it, with the trace notes from the delivery on.
struct ReleasedWhileDelayed {
  explicit ReleasedWhileDelayed(uint32_t sequence) : spec(newBinding()) {
    spec->setTransport(t.get(), 2, 1, 0);
    // Recording starts after the transport is set, so the notes begin with the delivery. The
    // optional exists to allow this late start.
    events.emplace();
    deliverWhileSending(*t, sequence);
    // Only the hold taken for the delayed message keeps the object alive after this.
    spec->release();
  }
  OwnedTransport t;
  // Members are initialised in declaration order, so this count is taken before newBinding runs,
  // and the binding shows up as one more.
  const int before = TestBinding::liveCount();
  // Not an owning pointer: once the delayed message is delivered or discarded the object is gone,
  // and tests must not follow it.
  TestBinding *spec;
  std::optional<TraceEvents> events;
};

TEST(STPSpecClass, ReleasedWhileMessagesAreDelayedLivesUntilTheLastDelivery) {
  ReleasedWhileDelayed d(21);
  EXPECT_EQ(TestBinding::liveCount(), d.before + 1);
  EXPECT_EQ(d.spec->getNumRefs(), 1);

  d.t->processInput(nullptr);
  EXPECT_EQ(TestBinding::liveCount(), d.before);
  EXPECT_EQ(d.events->notes().back(),
            "Note: Destroying STPSpecClass after delivering last delayed message on connection");
  EXPECT_EQ(d.t->getRefCount(), 1);
  expectBalanced();
}

TEST(STPSpecClass, DiscardedDelayedMessageGivesTheHoldBack) {
  ReleasedWhileDelayed d(31);
  ASSERT_EQ(TestBinding::liveCount(), d.before + 1);

  // Dropping the deferred message counts it down as a delivery would: the
  // hold goes, and with it the object and its reference on the transport.
  d.t->discardDeferred();
  EXPECT_EQ(TestBinding::liveCount(), d.before);
  EXPECT_EQ(Access::deferredCount(*d.t), 0);
  EXPECT_EQ(d.t->getRefCount(), 1);
  EXPECT_EQ(d.events->notes(), (std::vector<std::string>{
                                "Note: Delaying delivery of alpha (31,458755)",
                                "Note: Discarded delayed message alpha (31,458755)",
                                "Note: Destroying STPSpecClass after delivering last delayed message on connection",
                            }));
}

TEST(STPSpecClass, DelayedMessageDiscardedWithItsTransportGivesTheHoldBack) {
  Owned<TestBinding> spec(newBinding());
  {
    OwnedTransport old;
    spec->setTransport(old.get(), 2, 1, 0);
    deliverWhileSending(*old, 41);
    // One reference is the test's and one is the hold for the delayed message. The test's own
    // keeps the binding alive when the hold is dropped inside setTransport below.
    ASSERT_EQ(spec->getNumRefs(), 2);
  }
  // The spec class holds the last reference on the old transport: moving to
  // another destroys it, and its deferred message with it.
  OwnedTransport next;
  spec->setTransport(next.get(), 2, 1, 0);
  EXPECT_EQ(spec->getDelayedCount(), 0);
  EXPECT_EQ(spec->getNumRefs(), 1);
}

TEST(STPSpecClass, MessageRefusedTwiceIsHeldOnce) {
  Delivery d;
  STPReceivedMessage *m = received(fromPeer(STP_TYPE_ASCII, 0, 0), "alpha ");
  incrementSendInProgress();
  EXPECT_FALSE(d.spec->deliverMessage(m, m->type, m->messageId));
  // The message remembers in its delayed field that it was already counted, so a second refusal
  // adds neither a count nor a reference.
  EXPECT_FALSE(d.spec->deliverMessage(m, m->type, m->messageId));
  decrementSendInProgress();
  EXPECT_EQ(d.spec->getDelayedCount(), 1);
  EXPECT_EQ(d.spec->getNumRefs(), 2);
  EXPECT_TRUE(d.spec->deliverMessage(m, m->type, m->messageId));
  EXPECT_EQ(d.spec->getDelayedCount(), 0);
  EXPECT_EQ(d.spec->getNumRefs(), 1);
  // Deleting a message that is still marked as delayed gives the hold back. Delivery has already
  // done so, and clearing the mark keeps the delete below from releasing a second time.
  EXPECT_FALSE(m->delayed);
  delete m;
  EXPECT_EQ(d.spec->getNumRefs(), 1) << "a delivered message does not count down again";
}

}  // namespace
