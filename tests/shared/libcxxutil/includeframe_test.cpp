// Include frames and saved tokens: construction, and destruction of whole
// chains (streams closed, names, directories, pending lists and frames
// freed), also for chains far longer than any stack would take nested.
#include "shared/libcxxutil/includeframe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "shared/indgen.h"
#include "shared/libcxxutil/savedtoken.h"
#include "shared/libcxxutil/stringlist.h"
#include "support/live_blocks.h"

namespace {

using testsupport::LiveBlocks;

// A stream that records its name in `closed` when it is closed.
std::vector<std::string> closed;

// The name pointer itself is the cookie, so it must outlive the stream; the tests pass string
// literals. Only the close function is set, which is enough because nothing reads from these
// streams.
FILE *trackedStream(const char *name) {
  cookie_io_functions_t io{};
  io.close = [](void *cookie) -> int {
    closed.push_back(static_cast<const char *>(cookie));
    return 0;
  };
  return fopencookie(const_cast<char *>(name), "r", io);
}

TEST(IncludeFrame, ConstructionCopiesTheNameAndTakesItsDirectory) {
  FILE *f = trackedStream("one");
  std::string name = "conf/sub/file.cfg";
  IncludeFrame *frame = new IncludeFrame(name.c_str(), f);
  // The frame must hold its own copy of the name, so the pointers differ while the text is equal.
  EXPECT_NE(frame->fileName, name.c_str());
  EXPECT_STREQ(frame->fileName, "conf/sub/file.cfg");
  EXPECT_STREQ(frame->directory, "conf/sub");
  EXPECT_EQ(frame->stream, f);
  EXPECT_EQ(frame->pending, nullptr);
  EXPECT_EQ(frame->next, nullptr);
  EXPECT_EQ(frame->currentLine, 0);
  EXPECT_EQ(frame->nextLine, 1);
  // Cleared right before the delete, so that the list then shows exactly what destroying this one
  // frame closed.
  closed.clear();
  delete frame;
  EXPECT_EQ(closed, (std::vector<std::string>{"one"}));

  // Without a slash in the name there is no directory part, and the field stays null rather than
  // empty. The frame is destroyed at the end of the test with a null stream and a null directory.
  IncludeFrame bare("file.cfg", nullptr);
  EXPECT_EQ(bare.directory, nullptr);
  EXPECT_EQ(bare.stream, nullptr);
}

TEST(IncludeFrame, DestroyingTheOutermostFrameClosesEveryStreamOfTheChain) {
  closed.clear();
  closed.reserve(8);  // so that recording a close allocates nothing
  int liveAfter = -1;
  {
    LiveBlocks counter;
    IncludeFrame *outer = new IncludeFrame("a/top.cfg", trackedStream("top"));
    IncludeFrame *middle = new IncludeFrame("b/middle.cfg", trackedStream("middle"));
    // A frame without a stream sits in the middle of the chain, so destruction has to skip the
    // close here and still reach the frame after it.
    IncludeFrame *inner = new IncludeFrame("inner.cfg", nullptr);
    IncludeFrame *last = new IncludeFrame("c/d/last.cfg", trackedStream("last"));
    outer->next = middle;
    middle->next = inner;
    inner->next = last;
    middle->pending = new StringList;
    middle->pending->append("pending1.cfg");
    middle->pending->append("pending2.cfg");
    delete outer;
    // Read inside the block, while the counter still exists, and checked after it.
    liveAfter = LiveBlocks::live;
  }
  EXPECT_EQ(liveAfter, 0);  // frames, names, directories and the pending list
  // Sorting leaves the order of closing open: the test requires each stream to be closed once, not
  // which goes first.
  std::vector<std::string> sorted = closed;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::string>{"last", "middle", "top"}));
}

TEST(IncludeFrame, LongChainsAreDestroyedWithoutNesting) {
  int liveAfter = -1;
  {
    LiveBlocks counter;
    IncludeFrame *head = nullptr;
    // Each new frame goes in front of the last, so deleting the head has 299999 frames behind it.
    // A destructor that called itself for the next frame would nest that deep.
    for (int i = 0; i < 300000; ++i) {
      IncludeFrame *f = new IncludeFrame("dir/name", nullptr);
      f->next = head;
      head = f;
    }
    delete head;
    liveAfter = LiveBlocks::live;
  }
  EXPECT_EQ(liveAfter, 0);
}

TEST(SavedToken, NewTokenHoldsTheNullString) {
  SavedToken token;
  EXPECT_TRUE(token.text.isNull());
  EXPECT_EQ(token.data, nullptr);
  EXPECT_EQ(token.next, nullptr);
}

TEST(SavedToken, DestroyingATokenFreesTheChainAfterIt) {
  int liveAfter = -1;
  {
    LiveBlocks counter;
    SavedToken *head = nullptr;
    for (int i = 0; i < 300000; ++i) {
      SavedToken *t = new SavedToken;
      // Formatting gives each token a text of its own, so a zero count at the end covers the
      // strings as well as the tokens.
      t->text.format("token %d", i);
      t->next = head;
      head = t;
    }
    delete head;
    liveAfter = LiveBlocks::live;
  }
  EXPECT_EQ(liveAfter, 0);
}

}  // namespace
