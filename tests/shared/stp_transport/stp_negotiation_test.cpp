// STP negotiation: the body of CTL_MID_NEGOTIATE, merging a peer's table
// into the send table and tag map, renegotiation, waiting for the peer's
// table, two bindings negotiating over a coupled pair, identity maps, the
// interface exchange and synchronisation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/process.h"
#include "shared/stp_transport/stp_specclass.h"
#include "shared/stp_transport/stp_specclass_test_support.h"
#include "support/message_capture.h"

namespace {

using namespace stptest;

// --- Bodies written from the field forms ------------------------------------------------------

struct PeerRow {
  // Printed as unsigned hex in the body, so a negative id would go out as its 32-bit pattern, -1
  // as 0xffffffff.
  int32_t id;
  const char *name;
  uint32_t flags;
};

// Lowercase digits without leading zeros, which the literal bodies in the tests rely on. The
// longest result, 0xffffffff with its closing zero, takes 11 of the 16 bytes.
std::string hex(uint32_t v) {
  char text[16];
  snprintf(text, sizeof text, "0x%x", v);
  return text;
}

// A CTL_MID_NEGOTIATE body: the word field name, the string vstamp, the
// number flags, the word array tags and the struct array msgs, each item
// followed by one blank.
std::string negotiationBody(const char *name, const char *vstamp, uint32_t flags, std::vector<const char *> tags,
                            std::vector<PeerRow> rows) {
  // Only vstamp is put in quotes; name goes in as a bare word. Nothing is escaped, so callers pass
  // plain words.
  std::string s = std::string("name:") + name + " vstamp:\"" + vstamp + "\" flags:" + hex(flags) + " ";
  // The count comes from the vector, so bodies built here are consistent; tests that need a wrong
  // count write the text by hand. Tags bar and foo give "tags:(0x2 )[ bar foo  ] ": one blank
  // after foo belongs to the item, the other to the closing bracket.
  s += "tags:(" + hex(static_cast<uint32_t>(tags.size())) + " )[ ";
  for (const char *t : tags) s += std::string(t) + " ";
  s += " ] ";
  s += "msgs:(" + hex(static_cast<uint32_t>(rows.size())) + " )[ ";
  for (const PeerRow &r : rows)
    s += "{ id:" + hex(static_cast<uint32_t>(r.id)) + " name:" + r.name + " flags:" + hex(r.flags) + "  } ";
  s += " ] ";
  return s;
}

// The default 2 is the number a fresh sequence counter stamps on its first packet. A test that
// delivers more packets on the same transport passes 3, 4 and so on.
Words negotiationWords(uint32_t sequence = 2) {
  Words w;
  w.type = STP_TYPE_CONTROL;
  w.messageId = CTL_MID_NEGOTIATE;
  w.flags = STP_FLAG_ONE_WAY;
  w.sequence = sequence;
  return w;
}

// Puts one whole packet into the transport and has it processed at once. If no binding is attached
// yet, the message stays in the transport's request queue, which the tests of early tables use.
void deliverFromPeer(STPTransport &t, const Words &w, const std::string &body) {
  feed(t, packet(w, body.c_str()));
  t.processInput(nullptr);
}

// The ids and flags of a binding's send table, as "name:id/flags".
std::vector<std::string> sendRows(STPSpecClass &spec) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < spec.getSendCount(); ++i) {
    const STPMessageSpec *r = spec.getSendRow(i);
    out.push_back(std::string(r->name) + ":" + std::to_string(r->id) + "/" + hex(r->flags));
  }
  return out;
}

// Same form as sendRows, for the names a peer listed that the binding's own send table lacks. They
// are kept apart and do not count in getSendCount.
std::vector<std::string> peerOnlyRows(STPSpecClass &spec) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < spec.getPeerOnlyCount(); ++i) {
    const STPMessageSpec *r = spec.getPeerOnlyRow(i);
    out.push_back(std::string(r->name) + ":" + std::to_string(r->id) + "/" + hex(r->flags));
  }
  return out;
}

// Copies the map, one entry per own tag. An entry is the 0-based position of that tag in the
// peer's list, or -1 if the peer did not list it.
std::vector<int32_t> tagMap(STPSpecClass &spec) {
  return std::vector<int32_t>(spec.getTagMap(), spec.getTagMap() + spec.getTagCount());
}

// Sorted by name, with each id equal to its index. The flag values show up in the expected bodies:
// reply expected 0x1, one way 0x2, conversation bound 0x4 and any time 0x10, so beta carries 0x5.
const STPMessageSpec kServerReceive[] = {
    {"alpha", "a:%num% ", 0, STP_SPEC_REPLY_EXPECTED},
    {"beta", "", 1, STP_SPEC_REPLY_EXPECTED | STP_SPEC_CONVERSATION_BOUND},
    {"delta", "d:%str% ", 2, STP_SPEC_ANY_TIME},
    {"gamma", "", 3, STP_SPEC_ONE_WAY},
};
// Sorted by name, so that a peer's list can leave out a row before, between or after the rows it
// shares.
const STPMessageSpec kMergeSend[] = {
    {"apple", "", 0, STP_SPEC_REPLY_EXPECTED}, {"banana", "", 1, STP_SPEC_REPLY_EXPECTED},
    {"cherry", "", 2, STP_SPEC_REPLY_EXPECTED}, {"date", "", 3, STP_SPEC_REPLY_EXPECTED},
    {"elder", "", 4, STP_SPEC_REPLY_EXPECTED},
};
// Sorted too; the expected tag maps below follow this order, one entry for each of the four.
const char *const kOwnTags[] = {"alpha", "gamma", "kappa", "omega"};

// The caller owns the result. Merging changes ids, flags and maps, so each test, and each case
// inside a loop, starts from a new binding.
TestBinding *newMergeBinding() {
  return new TestBinding("TestGroup", kServerReceive, 4, kMergeSend, 5, kOwnTags, 4);
}

// --- The body ----------------------------------------------------------------------------------------

TEST(STPNegotiation, TableBodyHasThePartsFieldForms) {
  OwnedTransport t;
  Owned<TestBinding> spec(new TestBinding("TestGroup", kServerReceive, 4, kMergeSend, 5));
  // The 2 is the local number and the 1 the remote one; they come back below as fromRN and toRN.
  spec->setTransport(t.get(), 2, 1, 0);
  STPTransportError error = {"", 0};
  ASSERT_TRUE(spec->sendNegotiate(false, nullptr, &error));

  std::vector<STPReceivedMessage *> sent = takeSent(*t);
  ASSERT_EQ(sent.size(), 1u);
  STPReceivedMessage *m = sent[0];
  EXPECT_EQ(m->type, STP_TYPE_CONTROL);
  EXPECT_EQ(m->messageId, CTL_MID_NEGOTIATE);
  EXPECT_EQ(m->flags, STP_FLAG_ONE_WAY);
  EXPECT_EQ(m->fromRN, 2);
  EXPECT_EQ(m->toRN, 1);
  EXPECT_EQ(m->replyTo, 0u);
  // The body lists the receive table, not the send table: it tells the peer which ids to use when
  // sending here. None of the kMergeSend rows appear. The name "server" and vstamp "1" are what a
  // binding reports when neither was set.
  const std::string expected =
      "name:server vstamp:\"1\" flags:0x0 tags:(0x0 )[  ] "
      "msgs:(0x4 )[ "
      "{ id:0x0 name:alpha flags:0x1  } "
      "{ id:0x1 name:beta flags:0x5  } "
      "{ id:0x2 name:delta flags:0x10  } "
      "{ id:0x3 name:gamma flags:0x2  } "
      " ] ";
  int32_t h = 0, b = 0;
  // getPacket returns the whole packet; h is the header size and b the body size, so the body
  // starts at p + h.
  const char *p = m->getPacket(&h, &b);
  EXPECT_EQ(bodyText(p, h, b), expected);
  // The text, zero bytes to a word boundary, and the closing zero word.
  const int32_t padded = static_cast<int32_t>((expected.size() + 3) / 4 * 4);
  // A text of 61 bytes is padded to 64 and gives b = 68. A text of 64 bytes gives 68 as well,
  // because the zero word is added even when no padding is needed.
  EXPECT_EQ(b, padded + 4);
  for (int32_t i = static_cast<int32_t>(expected.size()); i < b; ++i) EXPECT_EQ(p[h + i], 0) << i;
  // Messages from takeSent belong to the test.
  delete m;
}

TEST(STPNegotiation, TableBodyListsTheTagsInTheirOrderAndTheFlags) {
  OwnedTransport t;
  const char *const tags[] = {"bar", "foo"};
  // Only the first receive row is passed and there is no send table, so msgs must hold alpha
  // alone.
  Owned<TestBinding> spec(new TestBinding("Router", kServerReceive, 1, nullptr, 0, tags, 2));
  spec->setRole("plugin");
  // Goes out as the flags field. A peer that reads 1 there may send messages this side did not
  // list, as PeerThatAcceptsUnlistedMessagesLetsThemThrough shows from the other end.
  spec->setLocalFlags(1);
  spec->setTransport(t.get(), 1, 2, 0);
  ASSERT_TRUE(spec->sendNegotiate(false, nullptr, nullptr));
  std::vector<STPReceivedMessage *> sent = takeSent(*t);
  ASSERT_EQ(sent.size(), 1u);
  int32_t h = 0, b = 0;
  const char *p = sent[0]->getPacket(&h, &b);
  EXPECT_EQ(bodyText(p, h, b), "name:plugin vstamp:\"1\" flags:0x1 tags:(0x2 )[ bar foo  ] "
                               "msgs:(0x1 )[ { id:0x0 name:alpha flags:0x1  }  ] ");
  delete sent[0];
}

TEST(STPNegotiation, SendNegotiateRefusals) {
  // The same error object is used for every refusal, so each new code and text also proves that
  // the call overwrote the previous one.
  Owned<TestBinding> spec(newMergeBinding());
  STPTransportError error = {"", 0};
  EXPECT_FALSE(spec->sendNegotiate(true, nullptr, &error));
  EXPECT_EQ(error.code, 3);
  EXPECT_STREQ(error.message, "[sendNegotiate]: cannot send with NULL transport");

  OwnedTransport t;
  spec->setTransport(t.get(), 2, 1, 0);
  // Takes down the sending direction only; awaitTags has its own refusal for the receiving
  // direction.
  spec->clearSendUp();
  EXPECT_FALSE(spec->sendNegotiate(true, nullptr, &error));
  EXPECT_EQ(error.code, 1);
  EXPECT_STREQ(error.message, "[sendNegotiate]: virtual connection is down");
  // A refused table must leave no partial packet in the send buffer.
  EXPECT_EQ(Access::sendBuffer(*t).length, 0);

  Owned<TestBinding> detached(newMergeBinding());
  // requestInterface returns nothing, so the error is the only sign of the refusal. It still holds
  // code 1 from the call before, which makes the 3 meaningful.
  detached->requestInterface(nullptr, &error);
  EXPECT_EQ(error.code, 3);
  EXPECT_STREQ(error.message, "[requestInterface]: cannot send with NULL transport");
}

// --- Merging ------------------------------------------------------------------------------------------

TEST(STPNegotiation, MergeAdoptsPeerIdsAndFlagsAndMarksUnlistedRowsWhereverTheySort) {
  PeerWords peer;  // a silent in-process peer keeps the transport connected
  OwnedTransport t;
  Owned<TestBinding> spec(newMergeBinding());
  spec->setTransport(t.get(), 2, 1, 0);
  KeepingLog log;
  spec->setLog(&log);
  // The merge matches by name. banana and date take the peer's id and flags, replacing their own
  // 1/0x1 and 3/0x1. aardvark and coconut have no own row and become peer-only rows. apple, cherry
  // and elder are not in the list, so they get id -1 and keep their own flags.
  deliverFromPeer(*t, negotiationWords(),
                  negotiationBody("client", "7", 0, {},
                                  {{9, "aardvark", 0x1}, {7, "banana", 0x11}, {3, "coconut", 0x1}, {2, "date", 0x2}}));
  ASSERT_TRUE(spec->isNegotiated());
  // apple sorts before the peer's first row of ours, cherry between two,
  // elder after the peer's last name.
  EXPECT_EQ(sendRows(*spec), (std::vector<std::string>{"apple:-1/0x1", "banana:7/0x11", "cherry:-1/0x1",
                                                       "date:2/0x2", "elder:-1/0x1"}));
  EXPECT_EQ(peerOnlyRows(*spec), (std::vector<std::string>{"aardvark:9/0x1", "coconut:3/0x1"}));
  // findSendRow also searches the peer-only rows. Their fmt is null, not empty, because the table
  // carries no formats; only the interface exchange fills it in.
  ASSERT_NE(spec->findSendRow("coconut"), nullptr);
  EXPECT_EQ(spec->findSendRow("coconut")->id, 3);
  EXPECT_EQ(spec->findSendRow("coconut")->fmt, nullptr);
  EXPECT_STREQ(spec->getPeerName(), "client");
  EXPECT_STREQ(spec->getPeerVstamp(), "7");
  EXPECT_EQ(spec->getPeerFlags(), 0);
  ASSERT_EQ(log.records.size(), 1u);
  EXPECT_EQ(log.records[0],
            "RECV: CTL_MID_NEGOTIATE from service TestGroup. localRN: 0x2, remoteRN: 0x1: "
            "name: \"client\", vstamp: \"7\", flags: 0\n");

  // Unlisted rows are refused; listed ones go out under the peer's id.
  peer.attach(*t);
  STPTransportError error = {"", 0};
  // Code 8 marks a row with id -1 when the peer's flags are 0. The transport is connected by now,
  // so the refusal comes from the row and not from the link.
  EXPECT_FALSE(spec->send(spec->findSendRow("cherry"), false, nullptr, nullptr, &error));
  EXPECT_EQ(error.code, 8);
  EXPECT_TRUE(spec->send(spec->findSendRow("banana"), false, nullptr, nullptr, &error));
  // Closes the log entry that the accepted send of banana opened.
  log.logEnd(spec.get());
}

TEST(STPNegotiation, PeerThatAcceptsUnlistedMessagesLetsThemThrough) {
  PeerWords peer;  // a silent in-process peer keeps the transport connected
  OwnedTransport t;
  Owned<TestBinding> spec(newMergeBinding());
  spec->setTransport(t.get(), 2, 1, 0);
  peer.attach(*t);
  // The fourth field form, flags, is 1 here and 0 in the test above; that alone changes the
  // outcome for a row the peer did not list.
  deliverFromPeer(*t, negotiationWords(), negotiationBody("client", "1", 1, {}, {{0, "banana", 0x1}}));
  EXPECT_EQ(spec->getPeerFlags(), 1);
  // The row still has no peer id. The peer's flag lifts the refusal in send, it does not give the
  // row a number.
  EXPECT_EQ(spec->findSendRow("apple")->id, -1);
  STPTransportError error = {"", 0};
  EXPECT_TRUE(spec->send(spec->findSendRow("apple"), false, nullptr, nullptr, &error));
  spec->getSendLog()->logEnd(spec.get());
}

// In the first case the peer's list puts beta at 0, gamma at 1, omega at 2 and zeta at 3. Own tags
// alpha and kappa are missing from it and give -1, gamma gives 1 and omega 2. In the third case
// "a" takes position 0, so the four own tags map to 1 to 4.
TEST(STPNegotiation, TagMerge) {
  struct Case {
    const char *label;
    std::vector<const char *> peerTags;
    std::vector<int32_t> expected;
  } cases[] = {
      {"some shared", {"beta", "gamma", "omega", "zeta"}, {-1, 1, -1, 2}},
      {"nothing shared", {"b", "c", "delta", "zz"}, {-1, -1, -1, -1}},
      {"all shared, peer has more", {"a", "alpha", "gamma", "kappa", "omega"}, {1, 2, 3, 4}},
      {"empty list", {}, {-1, -1, -1, -1}},
  };
  for (const Case &c : cases) {
    OwnedTransport t;
    Owned<TestBinding> spec(newMergeBinding());
    spec->setTransport(t.get(), 2, 1, 0);
    deliverFromPeer(*t, negotiationWords(), negotiationBody("p", "1", 0, c.peerTags, {}));
    EXPECT_EQ(tagMap(*spec), c.expected) << c.label;
  }
}

// Counterpart of the "empty list" case above. There the map holds -1 because it started that way;
// here it starts as 0 to 3 and must survive, so an empty list skips the tag merge and does not
// clear anything.
TEST(STPNegotiation, EmptyTagListLeavesTheMapAsItWas) {
  OwnedTransport t;
  Owned<TestBinding> spec(newMergeBinding());
  spec->setTransport(t.get(), 2, 1, 0);
  spec->setIdentityMaps();
  deliverFromPeer(*t, negotiationWords(), negotiationBody("p", "1", 0, {}, {}));
  EXPECT_EQ(tagMap(*spec), (std::vector<int32_t>{0, 1, 2, 3}));
}

TEST(STPNegotiation, MissingFieldsReadAsEmpty) {
  OwnedTransport t;
  Owned<TestBinding> spec(newMergeBinding());
  spec->setTransport(t.get(), 2, 1, 0);
  // Both entries are incomplete: the first has an id but no name, the second a name but no id or
  // flags. The fields name, vstamp, flags and tags are absent altogether.
  deliverFromPeer(*t, negotiationWords(), "msgs:(0x2 )[ { id:0x4  } { name:banana  }  ] ");
  EXPECT_TRUE(spec->isNegotiated());
  // The two absent strings read differently: the name becomes an empty string, while vstamp stays
  // null, so a caller must test it before use.
  EXPECT_STREQ(spec->getPeerName(), "");
  EXPECT_EQ(spec->getPeerVstamp(), nullptr);
  // The entry without a name is skipped; banana comes with id 0 and flags 0.
  EXPECT_EQ(sendRows(*spec), (std::vector<std::string>{"apple:-1/0x1", "banana:0/0x0", "cherry:-1/0x1",
                                                       "date:-1/0x1", "elder:-1/0x1"}));
  // An entry without a name is dropped and must not turn up as a peer-only row either.
  EXPECT_EQ(spec->getPeerOnlyCount(), 0);
}

TEST(STPNegotiation, MalformedTablesAreMergedWithoutHarm) {
  // The bodies cover an empty text, a count far above the items present, missing counts and
  // closing brackets, plain numbers where structs belong, fields of the wrong kind, and nesting
  // that is never closed. What could be read is merged and the binding still ends negotiated.
  const char *bodies[] = {
      "",
      "tags:(0x7fffffff )[ alpha omega msgs:(0x3 )[ { id:0x1 name:banana flags:0x1 } ",
      "msgs:[ { id:0x1 name:banana } { id:zz name: } ] ",
      "msgs:(0x2 )[ 0x1 0x2  ] ",
      "name:\"quoted\" vstamp:0x1 flags:\"x\" tags:{ } msgs:\"\" ",
      "msgs:(0x1 )[ { name:ban\\\"ana flags:0x1 id:(0x1 )[ 0x2 ]  } { { { [ ( ",
      "tags:(0x2 )[ { } [ ] ] msgs:(0x1 )[ { name:{ } flags:0x1 }  ] ",
  };
  for (const char *body : bodies) {
    OwnedTransport t;
    Owned<TestBinding> spec(newMergeBinding());
    spec->setTransport(t.get(), 2, 1, 0);
    // Holds the messages reported while the body is read; their text is not checked.
    testsupport::MessageCapture capture;
    deliverFromPeer(*t, negotiationWords(), body);
    EXPECT_TRUE(spec->isNegotiated()) << body;
    // Whatever a body claims as its count, a map entry must not go beyond the few items it really
    // has. Entries of -1 pass as well.
    for (int32_t i = 0; i < spec->getTagCount(); ++i) EXPECT_LE(spec->getTagMap()[i], 2) << body;
    // Peer-only rows are found and printed by name, so a null name would break later lookups.
    for (int32_t i = 0; i < spec->getPeerOnlyCount(); ++i) EXPECT_NE(spec->getPeerOnlyRow(i)->name, nullptr) << body;
  }
}

// The first table matches apple and leaves aardvark and zebra as the two peer-only rows. The
// second lists only banana and yak, so apple must fall back to -1 and the old peer-only rows must
// go.
TEST(STPNegotiation, RenegotiationReplacesPeerOnlyRowsAndThePeersNames) {
  OwnedTransport t;
  Owned<TestBinding> spec(newMergeBinding());
  spec->setTransport(t.get(), 2, 1, 0);
  deliverFromPeer(*t, negotiationWords(2),
                  negotiationBody("first", "1", 0, {"gamma"}, {{0, "aardvark", 1}, {1, "apple", 1}, {2, "zebra", 1}}));
  EXPECT_EQ(spec->getPeerOnlyCount(), 2);
  // The same table is merged three times, with sequences 3, 4 and 5. The peer-only rows must be
  // replaced each time; if they were appended, yak would appear twice in the second round.
  for (int round = 0; round < 3; ++round) {
    deliverFromPeer(*t, negotiationWords(3 + round),
                    negotiationBody("second", "2", 0, {"omega"}, {{5, "banana", 0x10}, {6, "yak", 1}}));
    EXPECT_EQ(peerOnlyRows(*spec), (std::vector<std::string>{"yak:6/0x1"})) << round;
  }
  EXPECT_STREQ(spec->getPeerName(), "second");
  EXPECT_STREQ(spec->getPeerVstamp(), "2");
  EXPECT_EQ(spec->findSendRow("aardvark"), nullptr);
  EXPECT_EQ(sendRows(*spec), (std::vector<std::string>{"apple:-1/0x1", "banana:5/0x10", "cherry:-1/0x1",
                                                       "date:-1/0x1", "elder:-1/0x1"}));
}

TEST(STPNegotiation, IdentityMapsNumberEveryRowAndTagByItsIndex) {
  Owned<TestBinding> spec(newMergeBinding());
  // Ids 40 to 44 differ from every index, so the expected 0 to 4 can only come from the
  // renumbering.
  for (int32_t i = 0; i < spec->getSendCount(); ++i) spec->getSendRow(i)->id = 40 + i;
  // Needs no transport: none was set, and the binding still ends negotiated with its own
  // numbering.
  spec->negotiateLocally(nullptr);
  EXPECT_TRUE(spec->isNegotiated());
  EXPECT_EQ(sendRows(*spec), (std::vector<std::string>{"apple:0/0x1", "banana:1/0x1", "cherry:2/0x1", "date:3/0x1",
                                                       "elder:4/0x1"}));
  EXPECT_EQ(tagMap(*spec), (std::vector<int32_t>{0, 1, 2, 3}));
}

// --- Waiting for the peer's table ---------------------------------------------------------------------

TEST(STPNegotiation, TableQueuedBeforeTheListenerExistedIsFoundWithoutWaiting) {
  OwnedTransport t;
  // The table arrives before any binding is attached, so the transport can only queue it. The
  // request count of 1 confirms that.
  deliverFromPeer(*t, negotiationWords(), negotiationBody("early", "1", 0, {}, {{0, "banana", 1}}));
  ASSERT_EQ(Access::requestCount(*t), 1);

  Owned<TestBinding> spec(newMergeBinding());
  spec->setTransport(t.get(), 2, 1, 0);
  ScriptedHandler handler;
  STPTransportError error = {"", 0};
  spec->awaitTags(&handler, &error);
  EXPECT_TRUE(spec->isNegotiated());
  // The handler was never asked to wait: awaitTags looks through the queue first.
  EXPECT_EQ(handler.waits, 0);
  EXPECT_EQ(error.code, 0);
  // The table was taken off the queue, so it cannot be handled a second time.
  EXPECT_EQ(Access::requestCount(*t), 0);
  EXPECT_EQ(spec->getActiveCallCount(), 0);
}

TEST(STPNegotiation, QueuedTableBehindAnotherControlMessageIsFoundToo) {
  OwnedTransport t;
  // The sync comes first in the queue. awaitTags has to deal with it on the way to the table, and
  // must keep it as pending, since a later synchronize depends on it.
  Words sync = negotiationWords(2);
  sync.messageId = CTL_MID_SYNC;
  deliverFromPeer(*t, sync, "");
  deliverFromPeer(*t, negotiationWords(3), negotiationBody("early", "1", 0, {}, {}));
  Owned<TestBinding> spec(newMergeBinding());
  spec->setTransport(t.get(), 2, 1, 0);
  STPTransportError error = {"", 0};
  spec->awaitTags(nullptr, &error);
  EXPECT_TRUE(spec->isNegotiated());
  EXPECT_TRUE(spec->isSyncPending());
  EXPECT_EQ(error.code, 0);
}

// Mirrors SendNegotiateRefusals for the receiving side: no transport gives code 3, a receiving
// direction that is down gives code 1.
TEST(STPNegotiation, AwaitTagsRefusals) {
  Owned<TestBinding> spec(newMergeBinding());
  STPTransportError error = {"", 0};
  spec->awaitTags(nullptr, &error);
  EXPECT_EQ(error.code, 3);
  EXPECT_STREQ(error.message, "[awaitTags]: cannot receive tags on NULL transport");

  OwnedTransport t;
  spec->setTransport(t.get(), 2, 1, 0);
  spec->clearReceiveUp();
  spec->awaitTags(nullptr, &error);
  EXPECT_EQ(error.code, 1);
  EXPECT_STREQ(error.message, "[awaitTags]: virtual connection is down");
  EXPECT_EQ(spec->getActiveCallCount(), 0);
  // Leaving early must also give back any reference and active call taken for the wait, so only
  // the owner's reference remains.
  EXPECT_EQ(spec->getNumRefs(), 1);
}

TEST(STPNegotiation, RetryHandlerThatGivesUpEndsTheWaitWithCode7) {
  PeerWords peer;  // a silent in-process peer keeps the transport connected
  OwnedTransport t;
  // Without a connected peer, servicing the transport would fail with code 1, as in the next test,
  // and the handler's limit would not be reached.
  peer.attach(*t);
  Owned<TestBinding> spec(newMergeBinding());
  spec->setTransport(t.get(), 2, 1, 0);
  // Allows three waits and then gives up. The counts below show one start, three waits and one
  // finish, so the handler is finished on a timeout too.
  ScriptedHandler handler(3);
  STPTransportError error = {"", 0};
  spec->awaitTags(&handler, &error);
  EXPECT_FALSE(spec->isNegotiated());
  EXPECT_EQ(error.code, 7);
  EXPECT_STREQ(error.message, "awaitNegotiate: timed out waiting for reply.");
  EXPECT_EQ(handler.starts, 1);
  EXPECT_EQ(handler.waits, 3);
  EXPECT_EQ(handler.finishes, 1);
  EXPECT_EQ(spec->getActiveCallCount(), 0);
}

TEST(STPNegotiation, WithoutRetryHandlerTheWaitEndsWhenTheTransportFails) {
  OwnedTransport t;  // neither connected nor listening: servicing it fails
  Owned<TestBinding> spec(newMergeBinding());
  spec->setTransport(t.get(), 2, 1, 0);
  STPTransportError error = {"", 0};
  // With no handler, the failure reported by the transport ends the wait. Its own code and text
  // are passed on, not the timeout's code 7.
  spec->negotiate(nullptr, &error);
  EXPECT_FALSE(spec->isNegotiated());
  EXPECT_EQ(error.code, 1);
  EXPECT_STREQ(error.message, "[serviceOnce]: not bound and not listening.");
  EXPECT_EQ(spec->getActiveCallCount(), 0);
  EXPECT_EQ(spec->getNumRefs(), 1);
  // Without negotiation every send is refused.
  EXPECT_FALSE(spec->send(spec->getSendRow(0), false, nullptr, nullptr, &error));
  // Code 3 stands for a binding that has not negotiated; code 8 is what a negotiated one gives for
  // a row its peer did not list.
  EXPECT_EQ(error.code, 3);
  EXPECT_STREQ(error.message, "Attempted send before negotiation is complete.");
}

// --- Two bindings over a coupled pair -------------------------------------------------------------------

// Each side sends what the other receives.
const STPMessageSpec kLeftReceive[] = {
    {"ask", "q:%num% | r:%num% ", 0, STP_SPEC_REPLY_EXPECTED},
    {"tell", "t:%str% ", 1, STP_SPEC_ONE_WAY},
};
// Numbered 0 and 1 here but 1 and 2 in right's receive table, because "extra" comes first there. A
// missed merge therefore shows as a wrong id.
const STPMessageSpec kLeftSend[] = {
    {"ping", "", 0, STP_SPEC_REPLY_EXPECTED},
    {"pong", "", 1, STP_SPEC_REPLY_EXPECTED},
};
// "extra" has no counterpart in left's send table, and pong carries one flag more than left's own
// row, so the flags must change in the merge as well.
const STPMessageSpec kRightReceive[] = {
    {"extra", "e:%num% ", 0, STP_SPEC_REPLY_EXPECTED},
    {"ping", "p:%lnum% | ok:%num% ", 1, STP_SPEC_REPLY_EXPECTED},
    {"pong", "", 2, STP_SPEC_REPLY_EXPECTED | STP_SPEC_ANY_TIME},
};
// "zzz" is not in left's receive table and has to end at id -1.
const STPMessageSpec kRightSend[] = {
    {"ask", "", 0, STP_SPEC_REPLY_EXPECTED},
    {"tell", "", 1, STP_SPEC_ONE_WAY},
    {"zzz", "", 2, STP_SPEC_REPLY_EXPECTED},
};

// Joins two bindings through a coupled pair of transports. With notify set, what one side sends is
// handled by the other inside the send; without it, packets stay queued until a side is serviced.
struct TwoBindings {
  explicit TwoBindings(bool notify)
      : pair(notify),
        left(new TestBinding("Left", kLeftReceive, 2, kLeftSend, 2)),
        right(new TestBinding("Right", kRightReceive, 3, kRightSend, 3)) {
    // Role and vstamp are set before any table is sent, since they travel in it. Left keeps the
    // defaults, so right must see the name "server".
    right->setRole("client");
    right->setVstamp("2");
    // The numbers mirror each other: left is 2 talking to 1, right is 1 talking to 2. Otherwise
    // packets would not find the other binding.
    left->setTransport(pair.first.get(), 2, 1, 0);
    right->setTransport(pair.second.get(), 1, 2, 0);
  }
  void expectNegotiated() {
    EXPECT_TRUE(left->isNegotiated());
    EXPECT_TRUE(right->isNegotiated());
    // Left's rows now hold right's ids and flags; pong goes from 1/0x1 to 2/0x11.
    EXPECT_EQ(sendRows(*left), (std::vector<std::string>{"ping:1/0x1", "pong:2/0x11"}));
    EXPECT_EQ(peerOnlyRows(*left), (std::vector<std::string>{"extra:0/0x1"}));
    EXPECT_EQ(sendRows(*right), (std::vector<std::string>{"ask:0/0x1", "tell:1/0x2", "zzz:-1/0x1"}));
    EXPECT_STREQ(left->getPeerName(), "client");
    EXPECT_STREQ(left->getPeerVstamp(), "2");
    EXPECT_STREQ(right->getPeerName(), "server");
    EXPECT_EQ(left->getActiveCallCount(), 0);
    EXPECT_EQ(right->getActiveCallCount(), 0);
  }
  // Declared before the bindings, so it is destroyed after them and the transports outlive the
  // bindings that use them.
  CoupledPair pair;
  Owned<TestBinding> left;
  Owned<TestBinding> right;
};

TEST(STPNegotiation, TwoBindingsNegotiatingAtOnceBothEndNegotiated) {
  // Left's wait runs right's whole negotiation: both are inside negotiate
  // at the same time, each sending its table while the other waits.
  TwoBindings b(true);
  STPTransportError rightError = {"", 0};
  int waits = 0;
  ScriptedHandler handler(-1, [&](int) {
    // Only the first wait starts right's negotiation. By then left's table has been sent, so right
    // finds it, and right's own table then ends left's wait. The count of 1 checked below shows
    // that no second wait was needed.
    if (++waits == 1) b.right->negotiate(nullptr, &rightError);
  });
  STPTransportError leftError = {"", 0};
  b.left->negotiate(&handler, &leftError);
  EXPECT_EQ(waits, 1);
  EXPECT_EQ(leftError.code, 0);
  EXPECT_EQ(rightError.code, 0);
  b.expectNegotiated();
  expectBalanced();
}

TEST(STPNegotiation, TablesThatCrossAreBothMerged) {
  // Without notify functions both tables are queued before either side
  // reads; each wait then services its own side of the link.
  TwoBindings b(false);
  ASSERT_TRUE(b.left->sendNegotiate(false, nullptr, nullptr));
  ASSERT_TRUE(b.right->sendNegotiate(false, nullptr, nullptr));
  EXPECT_FALSE(b.left->isNegotiated());
  EXPECT_FALSE(b.right->isNegotiated());
  STPTransportError error = {"", 0};
  b.left->awaitTags(nullptr, &error);
  EXPECT_EQ(error.code, 0);
  b.right->awaitTags(nullptr, &error);
  EXPECT_EQ(error.code, 0);
  b.expectNegotiated();
}

// The same crossing as above, but each wait is driven by the binding's own retry handler instead
// of none.
TEST(STPNegotiation, TablesThatCrossAreFoundThroughTheDefaultRetryHandler) {
  TwoBindings b(false);
  ASSERT_TRUE(b.left->sendNegotiate(false, nullptr, nullptr));
  ASSERT_TRUE(b.right->sendNegotiate(false, nullptr, nullptr));
  STPTransportError error = {"", 0};
  b.left->awaitTags(b.left->getRetryHandler(), &error);
  EXPECT_EQ(error.code, 0);
  b.right->awaitTags(b.right->getRetryHandler(), &error);
  EXPECT_EQ(error.code, 0);
  b.expectNegotiated();
}

TEST(STPNegotiation, RequestAfterNegotiationCarriesThePeersId) {
  TwoBindings b(true);
  // Right's table reaches left inside the send; left's negotiate then finds
  // it at once, and its own table reaches right the same way.
  ASSERT_TRUE(b.right->sendNegotiate(true, nullptr, nullptr));
  b.left->negotiate(nullptr, nullptr);
  b.expectNegotiated();

  // left sends "pong", its row 1: it goes out as right's id 2.
  b.right->onAscii = [](TestBinding &, STPReceivedMessage *, STPMessage *reply, int32_t) {
    // The answer that left reads back at the end of the test.
    reply->writeAsciiInt("ok", 1);
  };
  STPMessageSpec *row = b.left->findSendRow("pong");
  STP_RetryCondition condition(b.left.get());
  RetryHandler *rt = nullptr;
  STPTransportError error = {"", 0};
  // send receives rt by address, so it has to come before sendMessage, finishSend and
  // awaitResponse, which use the value it leaves there.
  ASSERT_TRUE(b.left->send(row, true, &rt, &condition, &error));
  b.left->getSendLog()->logEnd(b.left.get());
  // row->id is the merged id, 2, although pong has index 1 in left's table. Using the index would
  // reach ping on the other side.
  STPMessage *m = b.pair.first->newRequest(2, 1, STP_TYPE_ASCII, row->id, 0x41);
  m->writeAsciiWord("pong");
  // The returned sequence number ties the steps together: finishSend and awaitResponse both need
  // it to find the matching reply. The message remains the caller's to delete.
  uint32_t sequence = b.pair.first->sendMessage(m, rt, &error);
  delete m;
  ASSERT_TRUE(b.left->finishSend(row, true, rt, &condition, sequence));
  STPReceivedMessage *reply = b.pair.first->awaitResponse(sequence, rt, &condition, &error);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->readAsciiInt("ok"), 1);
  delete reply;
  ASSERT_EQ(b.right->handled.size(), 1u);
  EXPECT_EQ(b.right->handled[0].messageId, 2);
  expectBalanced();
}

// --- Interface exchange ------------------------------------------------------------------------------------

TEST(STPNegotiation, InterfaceExchangeStoresThePeersFormats) {
  TwoBindings b(true);
  ASSERT_TRUE(b.right->sendNegotiate(true, nullptr, nullptr));
  b.left->negotiate(nullptr, nullptr);
  KeepingLog rightLog;
  // Set only after the negotiation, so the records hold nothing but the interface exchange.
  b.right->setLog(&rightLog);
  STPTransportError error = {"", 0};
  b.left->requestInterface(nullptr, &error);
  EXPECT_EQ(error.code, 0);
  EXPECT_TRUE(b.left->isInterfaceReceived());
  // Left's own row had an empty fmt; the peer's text replaces it. "extra", a peer-only row whose
  // fmt was null, is filled in too.
  EXPECT_STREQ(b.left->findSendRow("ping")->fmt, "p:%lnum% | ok:%num% ");
  EXPECT_STREQ(b.left->findSendRow("pong")->fmt, "");
  EXPECT_STREQ(b.left->findSendRow("extra")->fmt, "e:%num% ");
  EXPECT_EQ(rightLog.records,
            (std::vector<std::string>{"RECV: Right: localRN: 0x1, remoteRN: 0x2. Got CTL_MID_INTERFACE\n",
                                      "SEND: msgs:(3)[{ name:extra fmt:\"e:%num% \"  } "
                                      "{ name:ping fmt:\"p:%lnum% | ok:%num% \"  } { name:pong fmt:\"\"  }  ] \n"}));
  // Asking again replaces the stored copies.
  b.left->requestInterface(nullptr, &error);
  EXPECT_STREQ(b.left->findSendRow("ping")->fmt, "p:%lnum% | ok:%num% ");
  expectBalanced();
}

TEST(STPNegotiation, InterfaceReplyBodyHasThePartsFieldForms) {
  OwnedTransport t;
  // There is no send table: the reply describes the receive rows, by name and fmt only, without
  // ids or flags.
  Owned<TestBinding> spec(new TestBinding("TestGroup", kLeftReceive, 2, nullptr, 0));
  spec->setTransport(t.get(), 2, 1, 0);
  Words w = negotiationWords(5);
  w.messageId = CTL_MID_INTERFACE;
  // Replaces the one-way flag from negotiationWords, since this request is to be answered. The
  // answer must name sequence 5 in replyTo.
  w.flags = STP_FLAG_REPLY_WANTED;
  feed(*t, packet(w, ""));
  t->processInput(nullptr);
  std::vector<STPReceivedMessage *> sent = takeSent(*t);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]->replyTo, 5u);
  int32_t h = 0, b = 0;
  const char *p = sent[0]->getPacket(&h, &b);
  EXPECT_EQ(bodyText(p, h, b), "msgs:(0x2 )[ { name:ask fmt:\"q:%num% | r:%num% \"  } "
                               "{ name:tell fmt:\"t:%str% \"  }  ] ");
  delete sent[0];
}

// --- Synchronisation ----------------------------------------------------------------------------------------

TEST(STPNegotiation, SecondSyncBeforeTheFirstWasConsumedWarns) {
  OwnedTransport t;
  Owned<TestBinding> spec(newMergeBinding());
  spec->setTransport(t.get(), 2, 1, 0);
  KeepingLog log;
  spec->setLog(&log);
  testsupport::MessageCapture capture;
  Words w = negotiationWords(2);
  w.messageId = CTL_MID_SYNC;
  deliverFromPeer(*t, w, "");
  // The first sync only sets the pending state and is silent. The second finds it still set and
  // warns, both as a message and in the log; the two are not counted separately.
  EXPECT_TRUE(capture.texts(4).empty());
  w.sequence = 3;
  deliverFromPeer(*t, w, "");
  EXPECT_TRUE(spec->isSyncPending());
  EXPECT_EQ(capture.texts(4),
            (std::vector<std::string>{"Received synchronize when we already have a pending unhandled synchronize.\n"}));
  EXPECT_EQ(log.records,
            (std::vector<std::string>{
                "RECV: TestGroup: localRN 0x2, remoteRN: 0x1. Got CTL_MID_SYNC\n",
                "RECV: TestGroup: localRN 0x2, remoteRN: 0x1. Got CTL_MID_SYNC\n",
                "WARNING: Received synchronize when we already have a pending unhandled synchronize.\n",
            }));
}

TEST(STPNegotiation, SynchronizeSendsItsSyncAndConsumesThePeers) {
  TwoBindings b(false);
  // Marks both sides negotiated without exchanging tables, so sync messages are the only traffic
  // on the link.
  b.left->negotiateLocally(nullptr);
  b.right->negotiateLocally(nullptr);
  KeepingLog log;
  b.left->setLog(&log);
  STPTransportError error = {"", 0};
  // Right's sync is on its way before left waits.
  ScriptedHandler givesUp(0);
  // Sends right's sync first and only then waits, so it is queued for left even though this call
  // ends with a timeout.
  b.right->synchronize(&givesUp, &error);
  EXPECT_EQ(error.code, 7) << "right gives up at once: left has sent nothing yet";
  EXPECT_STREQ(error.message, "awaitNegotiate: timed out waiting for reply.");
  b.left->synchronize(nullptr, &error);
  // error still held code 7 from right's call, so the 0 also shows that synchronize clears it.
  EXPECT_EQ(error.code, 0);
  EXPECT_FALSE(b.left->isSyncPending());
  EXPECT_EQ(log.records, (std::vector<std::string>{
                             "SEND: Left localRN: 0x2, remoteRN: 0x1. Sending CTL_MID_SYNC\n",
                             "RECV: Left: localRN 0x2, remoteRN: 0x1. Got CTL_MID_SYNC\n",
                         }));
  // Without notify functions right does not see left's sync until its own side is read.
  b.pair.second->handleRead(nullptr);
  EXPECT_TRUE(b.right->isSyncPending()) << "left's sync reaches right";
}

}  // namespace

// --- A peer that never sends its table ---------------------------------------------------------------

namespace {

// The time reported to the code under test. It moves only when something sleeps, so a wait of 30 s
// takes no real time.
int32_t g_tick = 0;
int32_t fakeTick() { return g_tick; }
void fakeSleep(uint32_t ms) { g_tick += static_cast<int32_t>(ms); }

// Without a retry handler negotiate is bounded: after 30 s on the tick clock
// it fails with code 7 and a warning that names what got no answer, and the
// binding stays not negotiated (so the module's negotiate answers 0). A peer
// that answered far later would have been heard by a wait without a limit;
// it is made to answer then, so that such a wait ends instead of hanging.
PeerWords *g_silent = nullptr;
// The peer's data pointer refers into this vector, so it has to stay unchanged while the peer is
// being read.
std::vector<char> g_table;
// Stands in for sleeping: advances the clock, and from 3600000 ms on hands the table to the peer
// if the peer holds no data.
void tableAfterAnHour(uint32_t ms) {
  fakeSleep(ms);
  if (g_tick >= 3600000 && g_silent->length == 0) {
    g_silent->data = g_table.data();
    g_silent->length = static_cast<int32_t>(g_table.size());
  }
}

}  // namespace

TEST(STPNegotiation, WithoutRetryHandlerAPeerThatNeverSendsItsTableFailsAfterTheLimit) {
  // A start other than 0 shows that the limit is counted from the beginning of the wait and not
  // from tick 0.
  g_tick = 100;
  plat_clock_table()->tick_ms = fakeTick;
  plat_process_table()->sleep_ms = tableAfterAnHour;
  PeerWords peer;
  OwnedTransport t;
  peer.attach(*t);
  g_silent = &peer;
  // Prepared before negotiate, together with g_silent, because the sleep function uses both.
  g_table = stptest::packet(negotiationWords(), negotiationBody("plugin", "1", 0, {}, {}).c_str());
  Owned<TestBinding> spec(newMergeBinding());
  spec->setTransport(t.get(), 2, 1, 0);
  testsupport::MessageCapture messages;
  STPTransportError error = {"", 0};
  spec->negotiate(nullptr, &error);
  // The real functions are put back before the checks, so that a failing check cannot leave the
  // fake clock to other tests.
  plat_clock_reset();
  plat_process_reset();
  EXPECT_FALSE(spec->isNegotiated());
  EXPECT_EQ(error.code, 7);
  EXPECT_STREQ(error.message, "awaitNegotiate: timed out waiting for reply.");
  // The sleeps add up to the limit exactly: 100 + 30000 = 30100, far before the hour at which the
  // table would arrive.
  EXPECT_EQ(g_tick, 100 + STPTransport::kUnansweredWaitMs);
  EXPECT_EQ(messages.texts(4), (std::vector<std::string>{"TestGroup: no message table (CTL_MID_NEGOTIATE) from the "
                                                         "peer within 30000 ms; giving up the wait."}));
  EXPECT_EQ(spec->getActiveCallCount(), 0);
  EXPECT_EQ(spec->getNumRefs(), 1);
}
