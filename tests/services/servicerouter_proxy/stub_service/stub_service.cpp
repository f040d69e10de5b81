// A stand-in service library for the loader's error paths: the four entry
// points a service library exports, each of which a build of this source can
// leave out or make fail, and a record the test reads back.
//
// STUB_OMIT_INITIALIZE, STUB_OMIT_SHUTDOWN, STUB_OMIT_NEGOTIATE and
// STUB_OMIT_DRIVE_IDLE leave that entry point out; STUB_INIT_FAILS makes
// initializeService answer -1; STUB_NO_WORDS makes it answer an id without
// handing back the stub's buffer words; otherwise initializeService hands back the
// stub's own buffer words and negotiate answers 0 (the stub never sends a
// table of its own). Nothing of the system is linked in: the stub talks to
// the loader only through the words and functions of the link.
#include <cstdint>
#include <cstring>

#include "stub_record.h"

#define STUB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

StubRecord record;

// The stub's send buffer and its four words.
char buffer[4096];
int32_t bufferStart = 0;
int32_t bufferLength = 0;
int32_t bufferCapacity = sizeof buffer;
char *bufferData = buffer;

[[maybe_unused]] void stubNotify(int) { ++record.notifyCalls; }

[[maybe_unused]] void copyText(char *to, size_t size, const char *from) {
  if (!from) from = "";
  strncpy(to, from, size - 1);
  to[size - 1] = '\0';
}

}  // namespace

// What the loader handed over and what the stub was asked to do.
STUB_EXPORT const StubRecord *stub_record() { return &record; }

// Forgets what was recorded and empties the send buffer: the library stays
// loaded from one test to the next.
STUB_EXPORT void stub_reset() {
  memset(&record, 0, sizeof record);
  bufferStart = 0;
  bufferLength = 0;
}

// Puts bytes into the stub's send buffer without telling the loader; false
// when they do not fit.
STUB_EXPORT bool stub_queue_output(const char *bytes, int32_t n) {
  if (n < 0 || bufferStart + bufferLength + n > bufferCapacity) return false;
  memcpy(bufferData + bufferStart + bufferLength, bytes, static_cast<size_t>(n));
  bufferLength += n;
  return true;
}

STUB_EXPORT int32_t stub_pending_output() { return bufferLength; }

// The loader's idle function with any argument.
STUB_EXPORT void stub_call_idle(int32_t argument) {
  if (record.idleFunction) record.idleFunction(argument);
}

#ifndef STUB_OMIT_INITIALIZE
STUB_EXPORT int32_t initializeService(const char *serviceName, int32_t *start, int32_t *length, int32_t *capacity,
                                      char **data, void (*notify)(int), int32_t notifyArgument, int32_t **ownStart,
                                      int32_t **ownLength, int32_t **ownCapacity, char ***ownData,
                                      void (**ownNotify)(int), int32_t *ownNotifyArgument, int (*idleFunction)(int),
                                      int32_t idleArgument, const char *libraryPath) {
  ++record.initializeCalls;
  copyText(record.serviceName, sizeof record.serviceName, serviceName);
  copyText(record.libraryPath, sizeof record.libraryPath, libraryPath);
  record.loaderStart = start;
  record.loaderLength = length;
  record.loaderCapacity = capacity;
  record.loaderData = data;
  record.loaderNotify = notify;
  record.loaderNotifyArgument = notifyArgument;
  record.idleFunction = idleFunction;
  record.idleArgument = idleArgument;
#if defined(STUB_INIT_FAILS) || defined(STUB_NO_WORDS)
  (void)ownStart;
  (void)ownLength;
  (void)ownCapacity;
  (void)ownData;
  (void)ownNotify;
  (void)ownNotifyArgument;
#ifdef STUB_NO_WORDS
  return kStubServiceId;
#else
  return -1;
#endif
#else
  *ownStart = &bufferStart;
  *ownLength = &bufferLength;
  *ownCapacity = &bufferCapacity;
  *ownData = &bufferData;
  *ownNotify = stubNotify;
  *ownNotifyArgument = 99;
  return kStubServiceId;
#endif
}
#endif

#ifndef STUB_OMIT_NEGOTIATE
STUB_EXPORT uint8_t negotiate(int32_t) {
  ++record.negotiateCalls;
  return 0;
}
#endif

#ifndef STUB_OMIT_SHUTDOWN
STUB_EXPORT void shutdownService(int32_t id) {
  ++record.shutdownCalls;
  record.lastShutdownId = id;
}
#endif

#ifndef STUB_OMIT_DRIVE_IDLE
// As a service does: output left in the buffer goes to the loader's idle
// function.
STUB_EXPORT void driveIdle(int32_t) {
  ++record.driveIdleCalls;
  if (bufferLength > 0 && record.idleFunction) record.idleFunction(record.idleArgument);
}
#endif
