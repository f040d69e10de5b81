// The module's service entry points: the four functions through which a
// host opens, negotiates, drives and shuts down service connections, and
// the flag that tells them the module's static initialisers have run.
//
// The host's call order: initializeService (one per connection), negotiate
// (the host has normally sent its own table first), then requests through
// the notify functions or driveIdle, and shutdownService at the end.
#pragma once

#include <cstdint>

#include "platform/export.h"
#include "services/servicerouter_proxy/shared_object_service_table.h"

// 0 at load; set to 1 by the static initialiser mark_init_called before any
// entry point can be called. initializeService refuses to work without it.
extern int32_t so_init_called;

// Opens a connection to the service of that name (exact letter case) over
// the in-process link: the host's four send-buffer words and notify
// function go in, the module's come out through arguments 8 to 13; the idle
// function and its argument serve driveIdle; the module path is the
// program path of the runtime's initialisation, which runs on every call.
// The new id (1, 2, ... within one table's life), or -1. Only the missing
// static initialisation is reported ("_init not called in shared
// object.\n"); every other failure is silent.
QVR_EXPORT int32_t initializeService(const char *serviceName, int32_t *hostStart, int32_t *hostLength,
                                     int32_t *hostCapacity, char **hostData, SharedObjectNotifyFn hostNotify,
                                     int32_t hostNotifyArgument, int32_t **moduleStart, int32_t **moduleLength,
                                     int32_t **moduleCapacity, char ***moduleData,
                                     SharedObjectNotifyFn *moduleNotify, int32_t *moduleNotifyArgument,
                                     SharedObjectIdleFn idleFunction, int32_t idleArgument,
                                     const char *modulePath);
// The module's half of the negotiation: sends its table of accepted
// messages, then services the connection until the host's table has come.
// 1 when the connection is negotiated; 0 otherwise and for an unknown id.
QVR_EXPORT uint8_t negotiate(int32_t id);
// Processes what the host has left for the connection and, when output is
// then left in the module's send buffer, calls the host's idle function.
QVR_EXPORT void driveIdle(int32_t id);
// Destroys the connection; the table goes with the last one. An unknown id
// changes nothing.
QVR_EXPORT void shutdownService(int32_t id);
