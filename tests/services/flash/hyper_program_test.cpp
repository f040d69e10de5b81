// The checks and the plan of a copy_to_flash request, without a host: the
// alignment and range checks with their texts, the agent each controller and
// instruction set gets, its arguments and its stack top.
#include "services/flash/hyper_program.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Status 0 marks a record that holds no error yet, so a refusing check may fill it in.
DriverError clean() { return DriverError{0, ""}; }

// The failing rows also pin the order of the checks. The last row breaks all the rules at once,
// yet only the address text appears. The row that ends 0x100 before it starts still differs by a
// multiple of four, so it reaches the text about the end.
TEST(HyperProgramChecks, AlignmentChecksGiveStatus4AndTheirTexts) {
  const struct {
    uint64_t bufStart, bufEnd, flashStart;
    bool ok;
    const char *text;
  } cases[] = {
      {0x00102000, 0x00102100, 0x08000100, true, ""},
      {0x00102000, 0x00102100, 0x08000180, false,
       "The flash programming address is not aligned to the start of the buffer"},
      {0x00102000, 0x00102100, 0x08000001, false,
       "The flash programming address is not aligned to the start of the buffer"},
      {0x00102000, 0x00102006, 0x08000000, false, "The flash program buffer is not a multiple of 32 bits"},
      {0x00102000, 0x00102101, 0x08000000, false, "The flash program buffer is not a multiple of 32 bits"},
      {0x00102000, 0x00102004, 0x08000000, true, ""},
      {0x00102000, 0x00102000, 0x08000000, true, ""},
      {0x00102100, 0x00102000, 0x08000000, false,
       "The flash program buffer ends before it starts (0x00102000 < 0x00102100)"},
      // The address is checked first.
      {0x00102100, 0x00102001, 0x08000010, false,
       "The flash programming address is not aligned to the start of the buffer"},
  };
  for (const auto &c : cases) {
    // Each case needs a fresh record: a check leaves one that already reports an error as it is,
    // so a shared record would keep the first refusal's text.
    DriverError e = clean();
    EXPECT_EQ(c.ok, hyper_check_program_alignment(c.bufStart, c.bufEnd, c.flashStart, &e)) << c.text;
    EXPECT_EQ(c.ok ? 0 : 4, e.status) << c.text;
    EXPECT_STREQ(c.text, e.text);
    // The error record is optional; the answer must be the same without one.
    EXPECT_EQ(c.ok, hyper_check_program_alignment(c.bufStart, c.bufEnd, c.flashStart, nullptr));
  }
}

TEST(HyperProgramChecks, RefusalLeavesARecordThatAlreadyReportsAnErrorAlone) {
  // A nonzero status makes this record count as taken, so the first error survives later refusals.
  DriverError e{-1, "earlier"};
  EXPECT_FALSE(hyper_check_program_alignment(0, 4, 0x80, &e));
  EXPECT_EQ(-1, e.status);
  EXPECT_STREQ("earlier", e.text);
  // The address lies below the bank base, which would otherwise give status 4 and a text of its
  // own.
  EXPECT_FALSE(hyper_check_program_range(0x08000000, 0, 0, 0x40000, 0x07000000, 4, &e));
  EXPECT_EQ(-1, e.status);
  EXPECT_STREQ("earlier", e.text);
}

TEST(HyperProgramChecks, RangeMustLieInsideTheBlockAboveTheBankBase) {
  // The block runs from 0x08040000 up to, but not including, 0x08080000. An empty range may
  // therefore start right at its end, while four bytes there are refused.
  constexpr uint64_t bank = 0x08000000, offset = 0x40000, size = 0x40000;  // block 1
  const struct {
    uint64_t flashStart, length;
    bool ok;
    const char *text;
  } cases[] = {
      {bank + offset, size, true, ""},
      {bank + offset + 0x100, 0x800, true, ""},
      {bank + offset + size - 0x100, 0x100, true, ""},
      {bank + offset + size, 0, true, ""},
      {bank + offset + size - 0x100, 0x104, false,
       "The flash programming range 0x0807ff00 to 0x08080004 leaves block 1 (0x08040000 to 0x08080000)"},
      {bank + offset - 0x100, 0x100, false,
       "The flash programming range 0x0803ff00 to 0x08040000 leaves block 1 (0x08040000 to 0x08080000)"},
      {bank + 2 * offset, 4, false,
       "The flash programming range 0x08080000 to 0x08080004 leaves block 1 (0x08040000 to 0x08080000)"},
      // A length whose low 32 bits are small is still refused whole.
      {bank + offset, 0x100000100ull, false,
       "The flash programming range 0x08040000 to 0x108040100 leaves block 1 (0x08040000 to 0x08080000)"},
      {0x07FFFF00, 0x100, false, "The flash programming address 0x07ffff00 lies below the bank base 0x08000000"},
      {0, 4, false, "The flash programming address 0x00000000 lies below the bank base 0x08000000"},
  };
  for (const auto &c : cases) {
    DriverError e = clean();
    // The block number 1 shows up in the expected texts; the limits come from the offset and size
    // after it.
    EXPECT_EQ(c.ok, hyper_check_program_range(bank, 1, offset, size, c.flashStart, c.length, &e)) << c.text;
    EXPECT_EQ(c.ok ? 0 : 4, e.status) << c.text;
    EXPECT_STREQ(c.text, e.text);
  }
  // Near the top of the address space nothing wraps.
  DriverError e = clean();
  // Start plus length wraps to 0xFFFFFFFFFFE00000, which is below the block's end at
  // 0xFFFFFFFFFFF80000. A check that compared that sum would accept the range.
  EXPECT_FALSE(hyper_check_program_range(0xFFFFFFFFFFF00000ull, 0, 0, 0x80000, 0xFFFFFFFFFFF00000ull,
                                         0xFFFFFFFFFFF00000ull, &e));
  EXPECT_EQ(4, e.status);
}

// The top is (start + 1612 + 256) with the low five bits cleared, 1612 being the size of the
// largest agent. For 0x00100020 the sum is 0x0010076C, which gives 0x00100760.
TEST(HyperProgramPlan, StackTopLies256BytesAboveTheLargestAgentIn64Bits) {
  const struct {
    uint64_t start, top;
  } cases[] = {
      {0x00100000, 0x00100740},
      {0x00100010, 0x00100740},  // 0x0010075C with the low five bits cleared
      {0x00100020, 0x00100760},
      {0x123456000ull, 0x123456740ull},
      {0xFFFFFC00, 0x100000340ull},  // past 4 GiB: 32 bits would wrap to 0x340
  };
  for (const auto &c : cases) {
    EXPECT_EQ(c.top, hyper_program_stack_top(c.start)) << std::hex << c.start;
  }
}

TEST(HyperProgramPlan, ControllerAndInstructionSetChooseTheAgentAndItsArguments) {
  constexpr uint64_t agentStart = 0x00100000, buf = 0x00104000;
  const struct {
    uint32_t controller;
    bool arm64;
    uint64_t controllerBase, bank;
    int32_t size;
    uint8_t bits;
    // Controller 0 takes both as offsets from the bank base, so 0x08040300 becomes 0x40300.
    // Controller 1 takes full addresses, bank included.
    uint64_t arg1, arg4;  // flash address and block
  } cases[] = {
      {0, true, 0xEE200000, 0x08000000, 1612, 32, 0x40300, 0x40000},
      {0, false, 0xEE200000, 0x08000000, 1268, 16, 0x40300, 0x40000},
      {1, true, 0x400A6000, 0x20000000, 1548, 32, 0x20040300, 0x20040000},
      {1, false, 0x400A6000, 0x20000000, 1266, 16, 0x20040300, 0x20040000},
  };
  for (const auto &c : cases) {
    ProgramPlan plan;
    ASSERT_TRUE(hyper_plan_program(c.controller, c.arm64, c.controllerBase, c.bank, 0x40000, buf, 0x800,
                                   c.bank + 0x40300, agentStart, &plan));
    // Stops the test here on null, because the lines below read through this pointer.
    ASSERT_NE(nullptr, plan.agent);
    EXPECT_EQ(c.size, plan.agent->size);
    EXPECT_EQ(c.bits, plan.agent->instruction_bits);
    EXPECT_EQ(hyper_program_agent(c.controller, c.arm64), plan.agent);
    // The order is the one the agents expect: controller base, flash address, buffer, length,
    // block, and 128 as the words per page.
    const uint64_t expected[6] = {c.controllerBase, c.arg1, buf, 0x800, c.arg4, 128};
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(expected[i], plan.arguments[i]) << plan.agent->name << " argument " << i + 1;
    }
    // The same top holds for all four agents, since it allows for the largest one and not for the
    // one chosen.
    EXPECT_EQ(0x00100740u, plan.stack_top);
  }
}

TEST(HyperProgramPlan, UnknownControllerTypeHasNoAgent) {
  // The two large values would turn negative if the type were handled as a signed number.
  for (uint32_t type : {2u, 3u, 0x80000000u, 0xFFFFFFFFu}) {
    ProgramPlan plan;
    // Starting from a valid agent shows that a failed plan resets the pointer to null instead of
    // leaving the old one in place.
    plan.agent = hyper_program_agent(0, true);
    EXPECT_FALSE(hyper_plan_program(type, true, 0xEE200000, 0x08000000, 0, 0x00104000, 4, 0x08000000, 0x00100000,
                                    &plan));
    EXPECT_EQ(nullptr, plan.agent);
  }
}

}  // namespace
