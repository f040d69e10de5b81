// A small library for the tests of the runtime's library loader. It is built
// on nothing of the system: it exports the switch registration entry a
// library of the system has, records what it receives there, and exports a
// few plain functions to be looked up.
#include <cstring>
#include <string>
#include <vector>

#define SHLIB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Registration {
  int calls = 0;
  std::string path;
  std::vector<std::string> args;
};

Registration &registration() {
  static Registration r;
  return r;
}

}  // namespace

SHLIB_EXPORT void GSwitch_SORegistrationCallback(const char *path, int argc, char **argv) {
  Registration &r = registration();
  ++r.calls;
  r.path = path ? path : "(null)";
  r.args.clear();
  for (int i = 0; i < argc; ++i) r.args.push_back(argv && argv[i] ? argv[i] : "(null)");
}

// How often the registration entry was called since the library was loaded.
SHLIB_EXPORT int test_shlib_registration_calls(void) { return registration().calls; }
// The path it received last.
SHLIB_EXPORT const char *test_shlib_registration_path(void) { return registration().path.c_str(); }
// The number of arguments it received last, and each of them.
SHLIB_EXPORT int test_shlib_registration_argc(void) { return static_cast<int>(registration().args.size()); }
SHLIB_EXPORT const char *test_shlib_registration_arg(int i) {
  const Registration &r = registration();
  return i >= 0 && static_cast<size_t>(i) < r.args.size() ? r.args[static_cast<size_t>(i)].c_str() : nullptr;
}

// A plain function to find.
SHLIB_EXPORT int test_shlib_answer(void) { return 42; }
