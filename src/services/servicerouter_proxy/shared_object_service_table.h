// The shared-object service table: the connections a loaded module serves
// for its host, behind the exported entry points.
//
// Each successful initializeService opens one connection: an STPTransport in
// in-process peer mode whose peer is the host, a service object made by the
// registered factory of the requested name, and a host-function listener.
// The host knows the connection by a small id, counted from 1 within one
// table's life. The table exists from the first initializeService until the
// last connection is shut down; the next table starts again at 1.
//
// Ownership: the entry holds the one reference to the service object; the
// service (through STPSpecClass::setTransport) and the listener each hold one
// on the transport. Shutting a connection down therefore destroys the
// service, then with the listener the transport.
//
// Process-wide and unguarded: the entry points run on the host's calling
// thread, one at a time.
#pragma once

#include <cstdint>

#include "shared/libcxxutil/splaytree.h"
#include "shared/libcxxutil/ut_idle.h"

class STPSpecClass;
class STPTransport;

// The host's functions as the entry points receive them: the notify function
// takes its argument and returns nothing; the idle function's result is not
// used.
typedef void (*SharedObjectNotifyFn)(int argument);
typedef int (*SharedObjectIdleFn)(int argument);

// Ties a connection to the global event loop. It reports no socket and always
// wants to read, so a notifier running its loop would call handleRead on
// every pass; in this module nothing runs that loop, and the host's idle
// function is called from driveIdle only.
class HostFuncListener : public SocketListener {
 public:
  // Takes a reference on the transport and registers with the global
  // notifier when there is one.
  HostFuncListener(SharedObjectIdleFn idleFunction, int32_t idleArgument, STPTransport *transport);
  // Releases the transport and unregisters.
  ~HostFuncListener() override;
  HostFuncListener(const HostFuncListener &) = delete;
  HostFuncListener &operator=(const HostFuncListener &) = delete;

  bool usesSocket() override { return false; }
  int socket() override { return -1; }
  bool wantsRead() override { return true; }
  bool wantsWrite() override { return false; }
  bool hasPending() override { return false; }
  bool isDead() override { return false; }
  // The idle function (when the host gave one), then the host's input.
  void handleRead() override;
  void handleWrite() override {}
  void handlePending() override {}
  void handleDead() override {}

  STPTransport *getTransport() const { return transport_; }

 private:
  SharedObjectIdleFn idleFunction_;
  int32_t idleArgument_;
  STPTransport *transport_;  // counted reference
};

// One open connection; owned by the table.
class SharedObjectServiceEntry {
 public:
  // Takes a reference on the service; owns the listener.
  SharedObjectServiceEntry(STPSpecClass *service, HostFuncListener *listener, SharedObjectIdleFn idleFunction,
                           int32_t idleArgument);
  // Releases the service, then deletes the listener.
  ~SharedObjectServiceEntry();
  SharedObjectServiceEntry(const SharedObjectServiceEntry &) = delete;
  SharedObjectServiceEntry &operator=(const SharedObjectServiceEntry &) = delete;

  STPSpecClass *getService() const { return service_; }
  HostFuncListener *getListener() const { return listener_; }
  // The host's idle function with the idle argument; nothing when the host
  // gave no function.
  void callIdleFunction();

 private:
  STPSpecClass *service_;
  HostFuncListener *listener_;
  SharedObjectIdleFn idleFunction_;
  int32_t idleArgument_;
};

class SharedObjectServiceTable {
 public:
  // The ids of this table start after 0.
  SharedObjectServiceTable();
  // Destroys every remaining entry as shutdownService does.
  ~SharedObjectServiceTable();
  SharedObjectServiceTable(const SharedObjectServiceTable &) = delete;
  SharedObjectServiceTable &operator=(const SharedObjectServiceTable &) = delete;

  // The process-wide table, null while none exists.
  static SharedObjectServiceTable *get() { return table_; }
  // The table, made when none exists.
  static SharedObjectServiceTable *getOrCreate();
  // Destroys the table when it exists and clears the pointer.
  static void discard();

  // Opens a connection (arguments 1 to 15 of the export); the new id, or -1
  // with nothing left behind. A null service name, host buffer word, notify
  // function or out-pointer is refused. Nothing is printed.
  int32_t initializeService(const char *serviceName, int32_t *hostStart, int32_t *hostLength,
                            int32_t *hostCapacity, char **hostData, SharedObjectNotifyFn hostNotify,
                            int32_t hostNotifyArgument, int32_t **moduleStart, int32_t **moduleLength,
                            int32_t **moduleCapacity, char ***moduleData, SharedObjectNotifyFn *moduleNotify,
                            int32_t *moduleNotifyArgument, SharedObjectIdleFn idleFunction,
                            int32_t idleArgument);
  // Destroys the connection: its deferred messages are dropped and its
  // transport lets go of the host's words first, so nothing of the host is
  // touched once this returns. Whether an entry with that id existed.
  bool shutdownService(int32_t id);
  // The service object of the id, or null.
  STPSpecClass *findService(int32_t id);
  // Its transport, or null.
  STPTransport *getServiceTransport(int32_t id);
  // Processes the host's input of the connection: the bytes in the host's
  // send buffer, and deferred messages that may now run; then, when output
  // is left in the module's send buffer, calls the host's idle function.
  // Nothing at all when neither kind of input is there.
  void driveIdle(int32_t id);
  int32_t count() const { return entries_.count(); }
  int32_t getLastId() const { return lastId_; }

 private:
  SharedObjectServiceEntry *findEntry(int32_t id);
  // Destroys one entry as shutdownService describes.
  static void destroyEntry(SharedObjectServiceEntry *entry);

  static SharedObjectServiceTable *table_;

  int32_t lastId_ = 0;
  SplayTree<int, SharedObjectServiceEntry *> entries_;
};

// Input of an in-process connection waiting to be processed: bytes the host
// wrote, or a deferred message that the delivery rules now let through.
// Reads it when there is any; whether there was.
bool serviceSharedObjectInput(STPTransport *transport);
