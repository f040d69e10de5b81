// The global allocation operators take memory from the allocation hooks and
// give it back through them; the scope guard and the trace-dump request.
//
// The test binary links the libraries whole, so these operators are the
// process's operators: a replaced hook watches every new and delete made
// while it is installed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

#include "shared/indgen.h"
#include "shared/libcxxutil/scoped_restore.h"
#include "shared/libcxxutil/ut_new.h"

namespace {

// Keeps the compiler from pairing a new with its delete and dropping both.
template <typename P>
void escape(P p) {
  asm volatile("" : : "r"(p) : "memory");
}

struct HookEvent {
  bool is_alloc;
  uint64_t count;
  uint64_t size;
  void *block;
};

// Fixed storage: the hooks must not allocate while they record.
HookEvent g_events[64];
int g_event_count = 0;
gen_calloc_fn g_saved_calloc = nullptr;
gen_free_fn g_saved_free = nullptr;

void *recording_calloc(uint64_t count, uint64_t size) {
  void *block = g_saved_calloc(count, size);
  if (g_event_count < 64) g_events[g_event_count++] = {true, count, size, block};
  return block;
}

void recording_free(void *block) {
  if (g_event_count < 64) g_events[g_event_count++] = {false, 0, 0, block};
  g_saved_free(block);
}

// Runs body with the recording hooks installed and answers what they saw.
std::vector<HookEvent> recordHooks(const std::function<void()> &body) {
  g_event_count = 0;
  g_saved_calloc = gen_calloc_hook;
  g_saved_free = gen_free_hook;
  gen_calloc_hook = recording_calloc;
  gen_free_hook = recording_free;
  body();
  gen_calloc_hook = g_saved_calloc;
  gen_free_hook = g_saved_free;
  return std::vector<HookEvent>(g_events, g_events + g_event_count);
}

struct Plain {
  int64_t a;
  int64_t b;
};

struct WithDestructor {
  int64_t a = 1;
  ~WithDestructor() { escape(this); }
};

struct alignas(64) Wide {
  char bytes[64];
};

struct FormCase {
  const char *name;
  uint64_t min_size;     // the hook is asked for at least this many bytes
  uintptr_t alignment;   // of the object's address
  std::function<void *()> make;
  std::function<void(void *)> drop;
};

TEST(GlobalNew, EveryFormAllocatesAndFreesThroughTheHooks) {
  const FormCase cases[] = {
      {"object", sizeof(Plain), alignof(Plain), [] { return static_cast<void *>(new Plain); },
       [](void *p) { delete static_cast<Plain *>(p); }},
      {"array", 10 * sizeof(Plain), alignof(Plain), [] { return static_cast<void *>(new Plain[10]); },
       [](void *p) { delete[] static_cast<Plain *>(p); }},
      {"array with destructors", 3 * sizeof(WithDestructor), alignof(WithDestructor),
       [] { return static_cast<void *>(new WithDestructor[3]); },
       [](void *p) { delete[] static_cast<WithDestructor *>(p); }},
      {"no-throw object", sizeof(Plain), alignof(Plain),
       [] { return static_cast<void *>(new (std::nothrow) Plain); }, [](void *p) { delete static_cast<Plain *>(p); }},
      {"no-throw array", 4 * sizeof(Plain), alignof(Plain),
       [] { return static_cast<void *>(new (std::nothrow) Plain[4]); },
       [](void *p) { delete[] static_cast<Plain *>(p); }},
      {"over-aligned object", sizeof(Wide), 64, [] { return static_cast<void *>(new Wide); },
       [](void *p) { delete static_cast<Wide *>(p); }},
      {"over-aligned array", 3 * sizeof(Wide), 64, [] { return static_cast<void *>(new Wide[3]); },
       [](void *p) { delete[] static_cast<Wide *>(p); }},
      {"operator new", 40, 16, [] { return ::operator new(40); }, [](void *p) { ::operator delete(p); }},
      {"operator new[]", 40, 16, [] { return ::operator new[](40); }, [](void *p) { ::operator delete[](p); }},
  };
  for (const FormCase &c : cases) {
    SCOPED_TRACE(c.name);
    void *object = nullptr;
    std::vector<HookEvent> seen = recordHooks([&] {
      object = c.make();
      escape(object);
      c.drop(object);
    });
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[0].is_alloc);
    EXPECT_EQ(seen[0].count, 1u);
    EXPECT_GE(seen[0].size, c.min_size);
    EXPECT_FALSE(seen[1].is_alloc);
    EXPECT_EQ(seen[1].block, seen[0].block) << "freed a block the hook did not hand out";
    EXPECT_EQ(reinterpret_cast<uintptr_t>(object) % c.alignment, 0u);
    // The object lies inside the block the hook returned.
    uintptr_t start = reinterpret_cast<uintptr_t>(seen[0].block);
    EXPECT_GE(reinterpret_cast<uintptr_t>(object), start);
    EXPECT_LE(reinterpret_cast<uintptr_t>(object) + c.min_size, start + seen[0].size);
  }
}

// Records whether its storage was all zero when its constructor began.
struct Probe {
  unsigned char bytes[200];
  bool was_zero;
  Probe() {
    bool zero = true;
    for (unsigned char b : bytes) zero = zero && b == 0;
    was_zero = zero;
  }
};

struct alignas(128) WideProbe {
  unsigned char bytes[200];
  bool was_zero;
  WideProbe() {
    bool zero = true;
    for (unsigned char b : bytes) zero = zero && b == 0;
    was_zero = zero;
  }
};

TEST(GlobalNew, MemoryArrivesZeroFilledBeforeTheConstructorRuns) {
  // Dirty blocks of the same size first, so that a non-zeroing allocator
  // would be likely to hand their bytes back.
  for (int round = 0; round < 8; ++round) {
    void *dirty[4];
    for (void *&d : dirty) {
      d = ::operator new(sizeof(Probe));
      std::memset(d, 0xA5, sizeof(Probe));
    }
    for (void *d : dirty) ::operator delete(d);

    Probe *one = new Probe;
    Probe *many = new Probe[3];
    WideProbe *wide = new WideProbe;
    Probe *quiet = new (std::nothrow) Probe;
    EXPECT_TRUE(one->was_zero);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(many[i].was_zero);
    EXPECT_TRUE(wide->was_zero);
    EXPECT_TRUE(quiet->was_zero);
    delete one;
    delete[] many;
    delete wide;
    delete quiet;
  }
}

void *null_calloc(uint64_t, uint64_t) { return nullptr; }

TEST(GlobalNewDeathTest, AHookThatAnswersNullEndsTheProcess) {
  EXPECT_EXIT(
      {
        gen_calloc_hook = null_calloc;
        Plain *p = new Plain;
        escape(p);
      },
      testing::ExitedWithCode(3), "Out of memory");
  EXPECT_EXIT(
      {
        gen_calloc_hook = null_calloc;
        Plain *p = new (std::nothrow) Plain;
        escape(p);
        if (!p) std::_Exit(0);  // reaching here with NULL is the fault
      },
      testing::ExitedWithCode(3), "Out of memory");
}

bool guarded_routine(bool *busy, bool leave_early, bool *seen_inside) {
  ScopedRestore guard(busy);
  *seen_inside = *busy;
  if (leave_early) return false;
  return true;
}

TEST(ScopedRestore, SetsTheFlagForTheScopeAndRestoresIt) {
  struct Case {
    bool before;
    bool leave_early;
  };
  for (Case c : {Case{false, false}, Case{false, true}, Case{true, false}, Case{true, true}}) {
    SCOPED_TRACE(testing::Message() << "before=" << c.before << " early=" << c.leave_early);
    bool flag = c.before;
    bool inside = false;
    guarded_routine(&flag, c.leave_early, &inside);
    EXPECT_TRUE(inside);
    EXPECT_EQ(flag, c.before);
  }
}

TEST(ScopedRestore, NullTargetTouchesNothing) {
  ScopedRestore guard(nullptr);  // must not dereference
  SUCCEED();
}

TEST(UtDumpTrace, AnswersZeroForAnyArguments) {
  EXPECT_EQ(ut_dump_trace("log dump", "/tmp/trace.bin"), 0);
  EXPECT_EQ(ut_dump_trace(nullptr, nullptr), 0);
}

}  // namespace
