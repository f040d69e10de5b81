// test_router: the test service router as a program of its own (see
// router/test_router.h for its command line and record file).
#include <cstdio>
#include <string>

#include "router/test_router.h"

int main(int argc, char **argv) {
  testrouter::RouterOptions options;
  std::string error;
  if (!testrouter::parseRouterOptions(argc, argv, &options, &error)) {
    std::fprintf(stderr, "test_router: %s\n", error.c_str());
    return 2;
  }
  testrouter::TestRouter router(options);
  if (!router.start(&error)) {
    std::fprintf(stderr, "test_router: %s\n", error.c_str());
    return 1;
  }
  return router.run();
}
