// test_router: the test service router as a program of its own (see
// router/test_router.h for its command line and record file).
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "router/test_router.h"
#include "services/servicerouter_proxy/servicerouter_file.h"

namespace {

// --- Announcing through the zone file ----------------------------------------
// "--zone-file ZONE" (taken here, before the router's own options): once
// listening, the router announces its port and pid in the zone file of ZONE
// through the service-router client's writer, as a real router does, and
// deletes the file when it ends; "--zone-file -" announces the unnamed zone.
// The option and its value are taken out of the argument vector.
struct ZoneAnnouncement {
  bool wanted = false;
  std::string zone;
  bool unnamed = false;

  void take(int *argc, char **argv) {
    int out = 1;
    for (int i = 1; i < *argc; ++i) {
      if (std::strcmp(argv[i], "--zone-file") == 0 && i + 1 < *argc) {
        wanted = true;
        zone = argv[++i];
        unnamed = zone == "-";
        continue;
      }
      argv[out++] = argv[i];
    }
    argv[out] = nullptr;
    *argc = out;
  }
  std::unique_ptr<ServiceRouterFile> announce(int port) const {
    if (!wanted) return nullptr;
    return std::make_unique<ServiceRouterFile>(port, unnamed ? nullptr : zone.c_str(), nullptr, nullptr);
  }
};

}  // namespace

int main(int argc, char **argv) {
  ZoneAnnouncement announcement;
  announcement.take(&argc, argv);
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
  std::unique_ptr<ServiceRouterFile> zoneFile = announcement.announce(router.port());
  int code = router.run();
  if (zoneFile) zoneFile->remove();
  return code;
}
