// Puts the runtime's process-wide state that tests commonly change back as it
// is at load after every test, so that a test binary run whole (all its tests
// in one process) gives each test the start that ctest's one process per test
// gives it: no program name, and view paths as yet unread.
#include <gtest/gtest.h>

#include "shared/gen_vpath.h"
#include "shared/indgen.h"

namespace {

class ProcessStateReset : public ::testing::EmptyTestEventListener {
 public:
  void OnTestEnd(const ::testing::TestInfo &) override {
    gen_setprogname(nullptr);
    gen_vpath_internal::reset();
  }
};

// Registered while the binary starts, before the tests run; the framework
// owns the listener from then on.
const bool registered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new ProcessStateReset);
  return true;
}();

}  // namespace
