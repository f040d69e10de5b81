// FlashDriver binding, server role: the STP spec class through which the
// host drives the flash service.
//
// The host sends the 18 FlashDriver requests (detect, copy_to_flash,
// block_crc, ...) as ascii messages; handleAsciiMessage decodes one, writes
// its "RECV: " line to the receive log, calls the request's handler and,
// when the host asked for a reply, encodes the handler's results into it and
// writes the "REPLY: " line to the send log. The handlers are pure here; the
// flash service object implements them.
//
// The binding also carries the 54 calls the module makes to the host
// (target reads and writes, breakpoints, per-bank bookkeeping) as its send
// table: a private copy of flashDriverSendTable, whose ids and flags the
// negotiation rewrites with the host's.
//
// Handler arguments. Numbers and flags by value; flags are 8-bit truth
// values, always 0 or 1 as the dispatcher passes them. Addresses by value.
// Texts and the decoded arrays are the dispatcher's and live until the
// handler returns; a text that the request lacked is null. Results go
// through out pointers to the dispatcher's reply variables, which start as
// 0, null, the empty array or the empty error record. What a handler puts
// into a reply text, array or error record is released by the dispatcher
// after the reply with the allocation hooks' free: allocate it with the
// hooks (gen_strdup, gen_calloc_hook).
#pragma once

#include <cstdint>

#include "services/flash/flashdriver_records.h"
#include "services/flash/gadr.h"
#include "shared/stp_transport/stp_specclass.h"

// The FlashDriver requests the host sends (the receive table), sorted by
// name; a row's id is its index.
constexpr int32_t kFlashDriverReceiveCount = 18;
extern const STPMessageSpec flashDriverReceiveTable[kFlashDriverReceiveCount];

// The FlashDriver calls the module makes to the host (the send table),
// sorted by name; a row's id is its index before negotiation.
constexpr int32_t kFlashDriverSendCount = 54;
extern const STPMessageSpec flashDriverSendTable[kFlashDriverSendCount];

// Ids of the requests: rows of flashDriverReceiveTable.
enum FlashDriverRequestId : int32_t {
  FD_MID_ASYNCHRONOUS_ERASE = 0,
  FD_MID_BLANK_MAP = 1,
  FD_MID_BLOCK_CRC = 2,
  FD_MID_BLOCK_ERASE_DONE = 3,
  FD_MID_BLOCK_ERASED = 4,
  FD_MID_COPY_TO_FLASH = 5,
  FD_MID_DETECT = 6,
  FD_MID_DRIVER_VALID = 7,
  FD_MID_DRIVER_VERSION = 8,
  FD_MID_FIND_CHIP_IN_DB = 9,
  FD_MID_GET_AGENT_SIZE = 10,
  FD_MID_GET_DETECT_RANK = 11,
  FD_MID_GET_FLASH_TYPE = 12,
  FD_MID_PROGRAM_DIRECT = 13,
  FD_MID_READ_ARRAY = 14,
  FD_MID_RESET = 15,
  FD_MID_START_BLOCK_ERASE = 16,
  FD_MID_VERIFY = 17,
};

// The error number of a request the dispatcher refuses as a bad argument
// (the driver's own number for one).
constexpr int32_t kFlashDriverBadArgument = 4;

class FlashDriver_server_Impl : public STPSpecClass {
 public:
  // Group "FlashDriver", role "server", version stamp "1", no tags, the
  // receive table and a copy of the send table, with placeholder trace
  // names "FlashDriver[?,?]::msg_<name>" and "FlashDriver[?,?]::send_<name>".
  FlashDriver_server_Impl();

  // Virtual operations, continuing the spec class's slot order.
  ~FlashDriver_server_Impl() override;
  // Nothing to do when the connection goes down.
  void onConnectionDown() override;
  // 2 and 1: the module's RN and the host's.
  int32_t getDefaultLocalRN() override;
  int32_t getDefaultRemoteRN() override;
  // The dispatcher. A messageId of -1 is looked up by the name that begins
  // the body; an id that is no request is ignored (nothing is decoded,
  // logged or written). A null reply: the handler runs, nothing is encoded
  // and no REPLY line is written.
  void handleAsciiMessage(STPReceivedMessage *message, STPMessage *reply, int32_t messageId) override;

  // The request handlers, in slot order (not the table's order).
  virtual void detect(gadr base, uint64_t bi, uint8_t *detected, uint8_t *algorithms_selected,
                      uint8_t *geometry_selected, const char *option) = 0;
  virtual void get_detect_rank(int32_t *rank) = 0;
  virtual void start_block_erase(uint64_t bi, int32_t block, uint8_t einfo_set, ErrorInfo *einfo) = 0;
  virtual void block_erase_done(uint64_t bi, int32_t block, uint8_t einfo_set, ErrorInfo *einfo,
                                uint8_t *done) = 0;
  virtual void copy_to_flash(uint64_t bi, int32_t block, gadr buf_start_addr, gadr buf_end_addr,
                             gadr flash_start_addr, uint8_t einfo_set, ErrorInfo *einfo) = 0;
  virtual void program_direct(uint64_t bi, int32_t block, const ByteArray *buffer, gadr start_addr,
                              uint8_t einfo_set, ErrorInfo *einfo) = 0;
  virtual void verify(uint64_t bi, int32_t block, const ByteArray *buffer, uint8_t einfo_set, ErrorInfo *einfo,
                      uint8_t *good) = 0;
  virtual void reset(uint64_t bi, int32_t block, uint8_t einfo_set, ErrorInfo *einfo) = 0;
  virtual void asynchronous_erase(uint64_t bi, uint8_t *async) = 0;
  virtual void driver_valid(uint64_t bi, const Int32Array *arch_info, uint8_t *valid, char **err_msg) = 0;
  virtual void get_flash_type(uint64_t bi, int32_t *ftype) = 0;
  virtual void driver_version(uint64_t bi, char **str, int32_t size, uint8_t einfo_set, ErrorInfo *einfo) = 0;
  virtual void find_chip_in_db(uint64_t ti, int32_t bank, uint8_t *device_detected, uint8_t algorithms_in,
                               uint8_t geometry_in, uint8_t *algorithms_selected, uint8_t *geometry_selected,
                               const char *userdir, const char *sitedir, const char *sitedefaultdir) = 0;
  virtual void get_agent_size(uint64_t bi, int32_t *size) = 0;
  virtual void block_crc(uint64_t bi, int32_t block, uint8_t einfo_set, ErrorInfo *einfo, uint64_t *crc) = 0;
  // Never called with a negative size: the dispatcher answers such a
  // request itself (error kFlashDriverBadArgument when einfo is asked for).
  virtual void read_array(uint64_t bi, gadr address, int32_t size, ByteArray *data, uint8_t einfo_set,
                          ErrorInfo *einfo) = 0;
  virtual void block_erased(uint64_t bi, int32_t block, uint8_t einfo_set, ErrorInfo *einfo,
                            uint8_t *erased) = 0;
  virtual void blank_map(uint64_t bi, int32_t block, int32_t page_bytes, ByteArray *map, int32_t map_bytes,
                         uint8_t einfo_set, ErrorInfo *einfo) = 0;
};
