// The loader side of a service in a shared library: what a process does to
// reach a service that lives in a loadable module, as a debugger host loads
// its service modules.
//
// connect opens the library (by its name, then with ".dll", then with ".so"
// appended), looks up the four entry points, makes this side's transport
// and hands the library its send-buffer words, notify function and idle
// function through the 16-argument initializeService. The library answers
// with its own words and notify function, which couple the two transports
// as an in-process peer pair; the client binding is attached to this side
// and both sides negotiate. The module's side of the same link is
// shared_object_service_table.h.
//
// Every connection is registered in a process-wide table under a connection
// id (1, 2, ... never reused) from the moment initializeService was called
// until the connection is destroyed: the library's driveIdle finds its
// connection again through idleCallback with that id. The library stays
// loaded when the connection goes. Process-wide and unguarded: one thread.
#pragma once

#include <cstdint>

#include "services/servicerouter_proxy/shared_object_service_table.h"

class STPSpecClass;
class STPTransport;

// The entry points of a service library, as the loader calls them.
// The notify and idle function types are the module side's
// (SharedObjectNotifyFn, SharedObjectIdleFn).
typedef int32_t (*SharedObjectInitializeFn)(const char *serviceName, int32_t *start, int32_t *length,
                                            int32_t *capacity, char **data, SharedObjectNotifyFn notify,
                                            int32_t notifyArgument, int32_t **peerStart, int32_t **peerLength,
                                            int32_t **peerCapacity, char ***peerData,
                                            SharedObjectNotifyFn *peerNotify, int32_t *peerNotifyArgument,
                                            SharedObjectIdleFn idleFunction, int32_t idleArgument,
                                            const char *libraryPath);
typedef uint8_t (*SharedObjectNegotiateFn)(int32_t serviceId);
typedef void (*SharedObjectShutdownFn)(int32_t serviceId);
typedef void (*SharedObjectDriveIdleFn)(int32_t serviceId);

class SharedObjectConnection {
 public:
  // Every member empty: no transport, spec class or library, service id 0,
  // connection id 0 (not registered).
  SharedObjectConnection();
  // Leaves the table, shuts the service down (when its shutdownService was
  // found), releases the spec class and the transport. The library stays
  // loaded.
  virtual ~SharedObjectConnection();
  SharedObjectConnection(const SharedObjectConnection &) = delete;
  SharedObjectConnection &operator=(const SharedObjectConnection &) = delete;

  // Loads the library, opens the service of that name in it, attaches the
  // spec class (a reference is taken) to this side and negotiates. false
  // leaves the connection as far as it got; the caller deletes it. Messages:
  // none when the library is not found under any of its three names;
  // "Failed to get pointer to <...> function.\n" for a missing entry point;
  // "Unable to get handle to shared object transport.\n" when
  // initializeService answers -1; "Unable to initialize loopback pair.\n";
  // "failed to negotiate - <why>\n" (a warning) when this side's table
  // cannot be sent; none when the service's negotiate answers 0.
  [[nodiscard]] bool connect(const char *libraryName, const char *serviceName, STPSpecClass *specClass);

  // The idle function handed to the service: the service calls it from its
  // driveIdle while its send buffer holds output. Reads and processes that
  // output on the connection registered under the id; an id that is not
  // (or no longer) registered does nothing. The result (always 0) is only
  // there for the function type the service calls through; it is not used.
  static int idleCallback(int connectionId);

  STPTransport *getTransport() const { return transport_; }
  STPSpecClass *getSpecClass() const { return specClass_; }
  // The name under which the library opened (with the suffix that made it
  // open); null before.
  const char *getLibraryName() const { return libraryName_; }
  void *getLibraryHandle() const { return libraryHandle_; }
  int32_t getServiceId() const { return serviceId_; }
  int32_t getConnectionId() const { return connectionId_; }
  SharedObjectInitializeFn getInitializeService() const { return initializeService_; }
  SharedObjectNegotiateFn getNegotiate() const { return negotiate_; }
  SharedObjectShutdownFn getShutdownService() const { return shutdownService_; }
  SharedObjectDriveIdleFn getDriveIdle() const { return driveIdle_; }

 private:
  // Opens the library under the name, name + ".dll" or name + ".so" and
  // keeps the name that opened; false when none did.
  bool openLibrary(const char *libraryName);
  // The four entry points; false with the message of the first missing.
  bool findEntryPoints();

  STPTransport *transport_ = nullptr;  // one reference
  STPSpecClass *specClass_ = nullptr;  // counted reference
  char *libraryName_ = nullptr;        // owned (gen_malloc)
  void *libraryHandle_ = nullptr;
  int32_t serviceId_ = 0;
  int32_t connectionId_ = 0;
  SharedObjectInitializeFn initializeService_ = nullptr;
  SharedObjectNegotiateFn negotiate_ = nullptr;
  SharedObjectShutdownFn shutdownService_ = nullptr;
  SharedObjectDriveIdleFn driveIdle_ = nullptr;
};

// The process-wide table of loader-side connections by connection id. It is
// made by the first registration and never destroyed.
// Stores the connection under the id, replacing an entry of the same id.
void registerSharedObjectConnection(int32_t connectionId, SharedObjectConnection *connection);
// Removes the id's entry; nothing while the table does not exist.
void unregisterSharedObjectConnection(int32_t connectionId);
// The connection of the id, or null.
SharedObjectConnection *findSharedObjectConnection(int32_t connectionId);
