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

// Ids of the calls to the host: rows of flashDriverSendTable.
enum FlashDriverCallId : int32_t {
  FD_CALL_BANK_CLEAR, FD_CALL_BLOCK_ERASE_ELAPSED_S, FD_CALL_BLOCK_TOUCHED, FD_CALL_F2_BLOCK_ADDRESS,
  FD_CALL_F2_BLOCK_COUNT, FD_CALL_F2_BLOCK_OFFSET, FD_CALL_F2_BLOCK_SIZE, FD_CALL_F2_BLOCK_VALID,
  FD_CALL_F2_DEVICE_SIZE, FD_CALL_GET_AGENT_START_ADDR, FD_CALL_GET_ARCH_INFO, FD_CALL_GET_BASE_ADDRESS,
  FD_CALL_GET_BI, FD_CALL_GET_BLANK_MAP, FD_CALL_GET_BLOCK_ALIGNMENT, FD_CALL_GET_BLOCK_BUFFER,
  FD_CALL_GET_BLOCK_ERASE_TIMEOUT_S, FD_CALL_GET_CHIP_BITS, FD_CALL_GET_CPU_STRING, FD_CALL_GET_DEVICE_BITS,
  FD_CALL_GET_PAGE_BYTES, FD_CALL_GET_TARGET_RAM_BYTES, FD_CALL_GET_TI, FD_CALL_GET_TIMED_BLOCK,
  FD_CALL_IS_BANK_SETUP, FD_CALL_IS_BIG_ENDIAN, FD_CALL_IS_SHADOW_BANK, FD_CALL_LOG_MESSAGE,
  FD_CALL_MARK_BANK_SETUP, FD_CALL_PRINT_STRING, FD_CALL_SET_ARCH_INFO, FD_CALL_SET_BIG_ENDIAN,
  FD_CALL_SET_BLOCK_BUFFER, FD_CALL_SET_BLOCK_ERASE_TIMEOUT_S, FD_CALL_SET_DEVICE_PORTS, FD_CALL_SET_EBR,
  FD_CALL_SET_ERASED_VAL, FD_CALL_SET_STATUS_MESSAGE, FD_CALL_START_BLOCK_TIMER, FD_CALL_SVC_FLASH_VERSION,
  FD_CALL_TARGET_CLEAR_BP, FD_CALL_TARGET_PAD_ADDR32, FD_CALL_TARGET_PTR_BITS, FD_CALL_TARGET_READ,
  FD_CALL_TARGET_READARRAY8, FD_CALL_TARGET_REGREAD, FD_CALL_TARGET_REGWRITE, FD_CALL_TARGET_RUN,
  FD_CALL_TARGET_SET_BP, FD_CALL_TARGET_WRITE, FD_CALL_TARGET_WRITEARRAY16, FD_CALL_TARGET_WRITEARRAY32,
  FD_CALL_TARGET_WRITEARRAY8, FD_CALL_UNLOCK_BLOCKS_ENABLED,
};

// The field types of the calls to the host, by the C type of the value (a
// request field) or of the out pointer's target (a reply field).
enum class FlashCallFieldType : uint8_t {
  U64,      // uint64_t: "0x%x%08x"
  I32,      // int32_t: "0x%x" of its 32 bits
  U16,      // reply only, uint16_t: the low 16 bits of the number read
  U8,       // request only, uint8_t: sent as a 32-bit number
  Flag,     // reply only, uint8_t: 1 when the number read is not 0
  Text,     // const char * (request), char * (reply)
  Address,  // gadr, in a struct of one 64-bit element
  Bytes,    // ByteArray
  Int16s,   // Int16Array, request only
  Int32s,   // Int32Array
  Agent,    // AgentRecord, request only
  Einfo,    // ErrorInfo, reply only
};

struct FlashCallField {
  const char *name;
  FlashCallFieldType type;
  bool reply;
};

// The fields of one call in the order of its operation's parameters;
// count receives their number. Null for an index outside the table.
const FlashCallField *flashDriverCallFields(int32_t call, int *count);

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

  // --- The calls to the host (flashdriver_calls.cpp) -----------------------------------
  //
  // One operation per send row, named after its message: the row's fields
  // in the order of its format text (request fields by value, reply fields
  // as out pointers), then the retry handler (null: the binding's own) and
  // the transport error record (null: failures are not reported). Every
  // call waits for the host's reply. Before anything is sent the reply out
  // pointers are cleared (numbers and flags 0, texts null, records empty),
  // except addresses, which keep what the caller put there; they receive
  // values only from a reply. A reply field the host left out decodes as 0,
  // null or the empty record. Texts and array storage of a reply are the
  // caller's, to release with the allocation hooks (gen_free, the records'
  // free). A 16-bit reply is the low 16 bits of the number read; a flag
  // reply is 1 for any number but 0.
  void bank_clear(uint64_t bi, RetryHandler *rt, STPTransportError *error);
  void block_erase_elapsed_s(uint64_t bi, int32_t block, int32_t *elapsed_s, RetryHandler *rt,
                             STPTransportError *error);
  void block_touched(uint64_t bi, int32_t block, uint8_t *touched, RetryHandler *rt, STPTransportError *error);
  void f2_block_address(uint64_t bi, int32_t block, gadr *address, RetryHandler *rt, STPTransportError *error);
  void f2_block_count(uint64_t bi, uint16_t *count, RetryHandler *rt, STPTransportError *error);
  void f2_block_offset(uint64_t bi, int32_t block, int32_t *offset, RetryHandler *rt, STPTransportError *error);
  void f2_block_size(uint64_t bi, int32_t block, int32_t *size, RetryHandler *rt, STPTransportError *error);
  void f2_block_valid(uint64_t bi, int32_t block, uint8_t *valid, RetryHandler *rt, STPTransportError *error);
  void f2_device_size(uint64_t bi, int32_t *size, RetryHandler *rt, STPTransportError *error);
  void get_agent_start_addr(uint64_t ti, gadr *addr, RetryHandler *rt, STPTransportError *error);
  void get_arch_info(uint64_t bi, Int32Array *arch_info, RetryHandler *rt, STPTransportError *error);
  void get_base_address(uint64_t bi, gadr *base_address, RetryHandler *rt, STPTransportError *error);
  void get_bi(uint64_t ti, int32_t bank, uint64_t *bi, RetryHandler *rt, STPTransportError *error);
  void get_blank_map(uint64_t bi, int32_t block, ByteArray *buffer, int32_t *bytes_copied, RetryHandler *rt,
                     STPTransportError *error);
  void get_block_alignment(uint64_t ti, int32_t *block_alignment, RetryHandler *rt, STPTransportError *error);
  void get_block_buffer(uint64_t bi, int32_t block, ByteArray *buffer, int32_t *bytes_copied, RetryHandler *rt,
                        STPTransportError *error);
  void get_block_erase_timeout_s(uint64_t bi, int32_t *timeout_s, RetryHandler *rt, STPTransportError *error);
  void get_chip_bits(uint64_t bi, int32_t *chip_bits, RetryHandler *rt, STPTransportError *error);
  void get_cpu_string(uint64_t ti, char **cpu_string, RetryHandler *rt, STPTransportError *error);
  void get_device_bits(uint64_t bi, int32_t *device_bits, RetryHandler *rt, STPTransportError *error);
  void get_page_bytes(uint64_t bi, int32_t block, int32_t *page_bytes, RetryHandler *rt, STPTransportError *error);
  void get_target_ram_bytes(uint64_t ti, int32_t *bytes, RetryHandler *rt, STPTransportError *error);
  void get_ti(uint64_t bi, uint64_t *ti, RetryHandler *rt, STPTransportError *error);
  void get_timed_block(uint64_t bi, int32_t *block, RetryHandler *rt, STPTransportError *error);
  void is_bank_setup(uint64_t bi, uint8_t *setup, RetryHandler *rt, STPTransportError *error);
  void is_big_endian(uint64_t ti, uint8_t *big_endian, RetryHandler *rt, STPTransportError *error);
  void is_shadow_bank(uint64_t bi, uint8_t *shadow, RetryHandler *rt, STPTransportError *error);
  void log_message(uint64_t ti, const char *str, RetryHandler *rt, STPTransportError *error);
  void mark_bank_setup(uint64_t bi, RetryHandler *rt, STPTransportError *error);
  void print_string(uint64_t ti, int32_t bank, const char *str, uint8_t error, uint8_t verbose_only,
                    RetryHandler *rt, STPTransportError *transportError);
  void set_arch_info(uint64_t bi, Int32Array arch_info, RetryHandler *rt, STPTransportError *error);
  void set_big_endian(uint64_t ti, uint8_t big_endian, RetryHandler *rt, STPTransportError *error);
  void set_block_buffer(uint64_t bi, int32_t block, ByteArray buffer, int32_t *bytes_copied, RetryHandler *rt,
                        STPTransportError *error);
  void set_block_erase_timeout_s(uint64_t bi, int32_t timeout_s, RetryHandler *rt, STPTransportError *error);
  void set_device_ports(uint64_t bi, int32_t device_width, int32_t chip_width, RetryHandler *rt,
                        STPTransportError *error);
  void set_ebr(uint64_t bi, int32_t i, int32_t offset, int32_t first_block, int32_t block_count, int32_t block_size,
               uint8_t valid, int32_t page_bytes, RetryHandler *rt, STPTransportError *error);
  void set_erased_val(uint64_t bi, int32_t e_val, RetryHandler *rt, STPTransportError *error);
  void set_status_message(const char *status, RetryHandler *rt, STPTransportError *error);
  void start_block_timer(uint64_t bi, int32_t block, RetryHandler *rt, STPTransportError *error);
  void svc_flash_version(int32_t *version, RetryHandler *rt, STPTransportError *error);
  void target_clear_bp(uint64_t ti, int32_t bpid, RetryHandler *rt, STPTransportError *error);
  void target_pad_addr32(uint64_t ti, int32_t addr32, gadr *address, RetryHandler *rt, STPTransportError *error);
  void target_ptr_bits(uint64_t ti, uint8_t einfo_set, ErrorInfo *einfo, int32_t *bits, RetryHandler *rt,
                       STPTransportError *error);
  void target_read(uint64_t ti, gadr address, uint8_t bits, uint8_t einfo_set, ErrorInfo *einfo, uint64_t *val,
                   RetryHandler *rt, STPTransportError *error);
  // The one call whose reply fields do not all follow its request fields:
  // einfo_set travels in the request, data and einfo in the reply.
  void target_readarray8(uint64_t ti, gadr address, int32_t size, ByteArray *data, uint8_t einfo_set,
                         ErrorInfo *einfo, RetryHandler *rt, STPTransportError *error);
  void target_regread(uint64_t ti, const char *regname, uint8_t einfo_set, ErrorInfo *einfo, uint64_t *val,
                      RetryHandler *rt, STPTransportError *error);
  void target_regwrite(uint64_t ti, const char *regname, uint64_t data, uint8_t is_addr, uint8_t einfo_set,
                       ErrorInfo *einfo, RetryHandler *rt, STPTransportError *error);
  void target_run(uint64_t ti, AgentRecord agent, uint8_t einfo_set, ErrorInfo *einfo, RetryHandler *rt,
                  STPTransportError *error);
  void target_set_bp(uint64_t ti, gadr address, int32_t bits, uint8_t einfo_set, ErrorInfo *einfo, int32_t *id,
                     RetryHandler *rt, STPTransportError *error);
  void target_write(uint64_t ti, gadr address, uint8_t bits, uint64_t data, uint8_t einfo_set, ErrorInfo *einfo,
                    RetryHandler *rt, STPTransportError *error);
  void target_writearray16(uint64_t ti, gadr address, Int16Array data, uint8_t instructions, uint8_t blockwrite,
                           uint8_t einfo_set, ErrorInfo *einfo, RetryHandler *rt, STPTransportError *error);
  void target_writearray32(uint64_t ti, gadr address, Int32Array data, uint8_t instructions, uint8_t blockwrite,
                           uint8_t einfo_set, ErrorInfo *einfo, RetryHandler *rt, STPTransportError *error);
  void target_writearray8(uint64_t ti, gadr address, ByteArray data, uint8_t instructions, uint8_t blockwrite,
                          uint8_t einfo_set, ErrorInfo *einfo, RetryHandler *rt, STPTransportError *error);
  void unlock_blocks_enabled(uint64_t bi, uint8_t *unlock, RetryHandler *rt, STPTransportError *error);

  // The first result field (einfo aside) that the last call's reply did not
  // hold, or null: such a field reads as 0, which the caller cannot tell
  // from an answer of 0. Null too when the call got no reply at all.
  const char *missingReplyField() const { return missingReplyField_; }

 private:
  const char *missingReplyField_ = nullptr;

  // The one procedure every call runs: the send check, the trace scope on
  // "Stack", the SEND record, the request (type 14, flags 0x41), sending,
  // waiting, decoding and the RECV record. values holds one pointer per
  // field of the call's descriptor, in its order: to the value of a request
  // field, the out pointer of a reply field.
  void callHost(FlashDriverCallId call, void *const *values, RetryHandler *rt, STPTransportError *error);
};
