// The flash service object: one Flash_Server per service connection, made by
// the flash factory when the host opens "hyperFlash_so".
//
// It implements the 18 FlashDriver request handlers. Each handler that runs
// the driver publishes the object as currentFlashServer for the duration of
// the driver call (saving and restoring the value it found, so a request
// handled while another one waits leaves the outer one's value intact),
// because the driver's calls back to the host go out through it. The driver's
// functions are found in its hook record (hyper_driver.h): a function the
// driver does not offer is answered with error 5 and the text
// "Unimplemented driver function " and the function's name, when the host
// asked for error details, and with the reply's initial values otherwise.
// Driver errors come back in a DriverError record and go into the reply's
// einfo only when the request's einfo_set is 1.
//
// Class chain: STPSpecClass <- FlashDriver_server_Impl (the binding and
// dispatcher) <- FlashDriver_Server (the connection's retry handler and
// error record) <- Flash_Server (the handlers).
#pragma once

#include <cstdint>

#include "services/flash/driver_error.h"
#include "services/flash/flashdriver_server.h"
#include "shared/stp_transport/stp_retryhandler.h"

class FlashDriver_Server : public FlashDriver_server_Impl {
 public:
  // The binding, attached to the transport with the RNs (logging id 0),
  // then an idle-connection retry handler of 10000 ms with 500 ms idle
  // steps and an empty transport error record, both kept for the object's
  // life.
  FlashDriver_Server(STPTransport *transport, int32_t localRN, int32_t remoteRN);
  // Deletes the retry handler and the error record; the binding then
  // releases the transport.
  ~FlashDriver_Server() override;
  void onConnectionDown() override;

  IdleConnRetryHandler *getIdleRetryHandler() const { return idleRetryHandler; }
  STPTransportError *getTransportError() const { return transportError; }

  static constexpr int kIdleRetryLimitMs = 10000;
  static constexpr int kIdleRetryStepMs = 500;

 protected:
  IdleConnRetryHandler *idleRetryHandler;  // owned
  STPTransportError *transportError;       // owned
};

class Flash_Server : public FlashDriver_Server {
 public:
  Flash_Server(STPTransport *transport, int32_t localRN, int32_t remoteRN);
  ~Flash_Server() override;
  void onConnectionDown() override;

  void detect(gadr base, uint64_t bi, uint8_t *detected, uint8_t *algorithms_selected, uint8_t *geometry_selected,
              const char *option) override;
  void get_detect_rank(int32_t *rank) override;
  void start_block_erase(uint64_t bi, int32_t block, uint8_t einfo_set, ErrorInfo *einfo) override;
  void block_erase_done(uint64_t bi, int32_t block, uint8_t einfo_set, ErrorInfo *einfo, uint8_t *done) override;
  void copy_to_flash(uint64_t bi, int32_t block, gadr buf_start_addr, gadr buf_end_addr, gadr flash_start_addr,
                     uint8_t einfo_set, ErrorInfo *einfo) override;
  void program_direct(uint64_t bi, int32_t block, const ByteArray *buffer, gadr start_addr, uint8_t einfo_set,
                      ErrorInfo *einfo) override;
  void verify(uint64_t bi, int32_t block, const ByteArray *buffer, uint8_t einfo_set, ErrorInfo *einfo,
              uint8_t *good) override;
  void reset(uint64_t bi, int32_t block, uint8_t einfo_set, ErrorInfo *einfo) override;
  void asynchronous_erase(uint64_t bi, uint8_t *async) override;
  void driver_valid(uint64_t bi, const Int32Array *arch_info, uint8_t *valid, char **err_msg) override;
  void get_flash_type(uint64_t bi, int32_t *ftype) override;
  void driver_version(uint64_t bi, char **str, int32_t size, uint8_t einfo_set, ErrorInfo *einfo) override;
  void find_chip_in_db(uint64_t ti, int32_t bank, uint8_t *device_detected, uint8_t algorithms_in,
                       uint8_t geometry_in, uint8_t *algorithms_selected, uint8_t *geometry_selected,
                       const char *userdir, const char *sitedir, const char *sitedefaultdir) override;
  void get_agent_size(uint64_t bi, int32_t *size) override;
  void block_crc(uint64_t bi, int32_t block, uint8_t einfo_set, ErrorInfo *einfo, uint64_t *crc) override;
  void read_array(uint64_t bi, gadr address, int32_t size, ByteArray *data, uint8_t einfo_set,
                  ErrorInfo *einfo) override;
  void block_erased(uint64_t bi, int32_t block, uint8_t einfo_set, ErrorInfo *einfo, uint8_t *erased) override;
  void blank_map(uint64_t bi, int32_t block, int32_t page_bytes, ByteArray *map, int32_t map_bytes,
                 uint8_t einfo_set, ErrorInfo *einfo) override;

  // Called by the default block CRC before it measures the block; nothing.
  void flash_block_crc_prologue(uint64_t bi, int32_t block, DriverError *error);

  // The number of arch info words a driver function is always handed.
  static constexpr int kArchInfoWords = 32;

 private:
  // Runs one driver call as the current server with a zero-filled error
  // record (passed when einfo_set is 1, null otherwise) and copies the
  // record into einfo when einfo_set is 1.
  template <typename Call>
  void guardedCall(uint8_t einfo_set, ErrorInfo *einfo, Call call);
  // Error 5 and "Unimplemented driver function <name>" when einfo_set is 1.
  static void unimplemented(uint8_t einfo_set, ErrorInfo *einfo, const char *name);
};

// The flash service object whose handler is running the driver; null outside
// such a call. The driver's calls to the host go out through it.
extern FlashDriver_server_Impl *currentFlashServer;
