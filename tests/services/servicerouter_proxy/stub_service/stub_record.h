// What a stand-in service library (stub_service.cpp) was handed and asked,
// as the loader's tests read it back through stub_record().
#pragma once

#include <cstdint>

struct StubRecord {
  int32_t initializeCalls;
  char serviceName[256];
  char libraryPath[1024];
  int32_t *loaderStart;
  int32_t *loaderLength;
  int32_t *loaderCapacity;
  char **loaderData;
  void (*loaderNotify)(int);
  int32_t loaderNotifyArgument;
  int (*idleFunction)(int);
  int32_t idleArgument;
  int32_t negotiateCalls;
  int32_t shutdownCalls;
  int32_t lastShutdownId;
  int32_t driveIdleCalls;
  int32_t notifyCalls;
};

// The service id the stub's initializeService answers when it succeeds.
constexpr int32_t kStubServiceId = 7;

// The stub's own functions, looked up by name.
typedef const StubRecord *(*StubRecordFn)();
typedef void (*StubResetFn)();
typedef bool (*StubQueueOutputFn)(const char *bytes, int32_t n);
typedef int32_t (*StubPendingOutputFn)();
typedef void (*StubCallIdleFn)(int32_t argument);
