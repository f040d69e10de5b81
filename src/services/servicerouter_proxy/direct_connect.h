// Direct connections: the event-loop listener of the transport over which
// two plugins talk without the router in between.
//
// The requesting plugin listens on a port of its own and names it in its
// connection request; the providing plugin connects there. The listener
// accepts exactly one connection (the listen socket goes with the accept),
// reports the outcome in the proxy's log, and from then on drives the
// connection's transport from the event loop like any STPSocketListener.
//
// While the router itself is reached on the loopback address, a direct
// connection can only be meant to come from this machine: a comer from any
// other address is closed and the listener goes on waiting for the plugin
// that was told the port. With a router elsewhere any address is accepted.
//
// The listener is reference counted: the proxy's pending request and the
// connection's ServiceConnection each hold a reference, and the last
// release deletes it. Deleting it any other way while references remain
// ends the process. A listener that goes before anyone connected, holding
// the last reference to its transport, closes the listen socket.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shared/stp_transport/stp_socket_listener.h"

class STPLog;
class STPSpecClass;
class STPTransport;
struct STPTransportError;

class DirectConnect_STPSocketListener : public STPSocketListener {
 public:
  // Runs the base constructor (a reference on the transport, registration
  // with the global notifier), takes a reference on the spec class (the
  // proxy, which originates the log records) and keeps the log (not owned,
  // may be null). Count 1.
  DirectConnect_STPSocketListener(STPTransport *transport, STPSpecClass *specClass, STPLog *log);
  DirectConnect_STPSocketListener(const DirectConnect_STPSocketListener &) = delete;
  DirectConnect_STPSocketListener &operator=(const DirectConnect_STPSocketListener &) = delete;

  void addRef();
  // Count - 1; at 0 or below the listener deletes itself.
  void release();
  int32_t getRefCount() const { return refCount_; }

  // The transport reads; a listening transport then accepts its one client
  // and the outcome goes to the log: "Accepted direct connection.\n", or
  // "Failed to accept direct connection" with ": Error code <n>" and
  // ": <message>" when the error record has them, then ".\n".
  void handleRead() override;

  // The report of one accept into out (size bytes, NUL included): with
  // accepted and code 0 "Accepted direct connection.\n", otherwise "Failed
  // to accept direct connection", ": Error code <code>" when the code is not
  // 0, then ": <message>" when there is a message, and ".\n".
  static void formatAcceptReport(bool accepted, const STPTransportError &error, char *out, size_t size);
  // A dotted IPv4 text in 127.0.0.0/8.
  static bool isLoopbackAddress(const char *address);

  // connections: the proxy's log changes (StartLogging); the listener's
  // records go to the new one before the old one is destroyed.
  void setLog(STPLog *log) { log_ = log; }
  STPLog *getLog() const { return log_; }

 protected:
  // Only release may delete the listener: with references left the process
  // ends (exit code 1, "Improper use of reference counting on DirectConnect
  // object.\n").
  ~DirectConnect_STPSocketListener() override;

 private:
  static constexpr size_t kReportSize = 512;

  // The proxy's own transport is a socket connection to a loopback address.
  bool routerIsOnLoopback() const;
  // One record in the log, when there is a log.
  void writeLog(const char *text);

  STPSpecClass *specClass_;  // counted reference
  int32_t refCount_ = 1;
  STPLog *log_;  // not owned
};
