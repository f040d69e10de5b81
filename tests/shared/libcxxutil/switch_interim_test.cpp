// The utility library's switches until the registry takes them over: the
// compiled-in default, QVR_GSW_<name> with exactly "0" or "1", the value kept
// from the first read.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "shared/libcxxutil/ut_switch_interim.h"
#include "support/test_support.h"

namespace {

TEST(InterimSwitch, EnvironmentOverridesCompiledDefaultOnlyWithZeroOrOne) {
  struct Case {
    std::optional<std::string> value;
    bool dflt;
    bool expected;
  };
  const Case cases[] = {
      {std::nullopt, true, true}, {std::nullopt, false, false}, {"0", true, false}, {"1", false, true},
      {"false", true, true},      {"00", true, true},           {"", true, true},   {"1 ", false, false},
  };
  for (const Case &c : cases) {
    testsupport::ScopedEnv env("QVR_GSW_TestInterimSwitch", c.value);
    UTInterimSwitch sw = {"TestInterimSwitch", c.dflt, -1};
    EXPECT_EQ(ut_interim_switch_is_on(&sw), c.expected)
        << (c.value ? "'" + *c.value + "'" : "unset") << " default " << c.dflt;
  }
}

TEST(InterimSwitch, ValueIsTakenOnFirstUseAndKept) {
  UT_INTERIM_SWITCH(KeptSwitch, 1);
  {
    testsupport::ScopedEnv env("QVR_GSW_KeptSwitch", "0");
    EXPECT_FALSE(ut_interim_switch_is_on(&gsw_KeptSwitch));
  }
  EXPECT_FALSE(ut_interim_switch_is_on(&gsw_KeptSwitch));
  EXPECT_STREQ(gsw_KeptSwitch.name, "KeptSwitch");
}

}  // namespace
