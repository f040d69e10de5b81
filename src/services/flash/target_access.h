// Target-access request wrappers: every question the HyperFlash driver asks
// the host and every target access it makes, as plain functions.
//
// A wrapper turns plain arguments (64-bit handles and addresses, integers,
// texts, buffers) into one FlashDriver call to the host on
// currentFlashServer, waits for the reply and hands back plain results. It
// may only be called while the flash service runs a driver function (the
// service sets currentFlashServer around it); without a current server it
// sends nothing and ends as a call that failed.
//
// Error records. The wrappers whose last argument is a DriverError pointer
// (which may be null) send einfo_set 1 exactly when a record is given and,
// after the reply, overwrite the record with the host's einfo: status = its
// id, text = its first 255 characters (empty when it brought none). So a
// successful call after a failed one clears the failure; the wrappers never
// test the record before calling.
//
// Failures of the call itself (nothing sent before negotiation, a message
// the host does not support, no reply in time) leave every result at its
// starting value: integers and flags 0, addresses the no-address value
// (all ones), destinations untouched. A given record then holds status -1
// and a text that names the call: "No reply from the host to <call> within
// <n> ms" when the wait ran out, else "<call> failed: <transport text>".
// The wrappers without a record drop such failures (and the host's einfo).
//
// The wait for a reply is bounded on the module's clock: target_run waits
// its record's timeout_ms (kDefaultRunTimeoutMs when 0 or less) plus
// kRunReplyMarginMs, every other call kHostReplyLimitMs.
//
// Unanswered questions. The wrappers without a record cannot report a
// failure, and a reply without its result field reads as 0, which is no
// answer: a bank's handle, a block's offset or the agent area taken as 0
// would send the target's accesses somewhere else. So the first such call
// of a driver function (it failed, or its reply lacked a result field) is
// kept as an unanswered question, and from then on the target-access
// wrappers (the ones with a record) send nothing: a given record gets
// status -1 and the question's text, so no later access can clear it. The flash service
// scopes the question to one driver function (FlashUnansweredScope) and
// reports it as the function's failure; FlashUndoScope lets a controller's
// exit through. The message calls (log, print,
// status), get_cpu_string (an absent name reads as empty),
// target_pad_addr32 (a failure keeps the address) and svc_flash_version
// are not questions of this kind.
//
// Arguments documented as 8-bit (access widths, the erased value) are sent
// as their low byte. Array counts from the host are taken only as far as
// elements arrived and never below 0.
#pragma once

#include <cstdint>

#include "services/flash/driver_types.h"

// The bounds of the wait for a reply, in milliseconds.
constexpr int32_t kHostReplyLimitMs = 30000;
constexpr int32_t kDefaultRunTimeoutMs = 20000;
constexpr int32_t kRunReplyMarginMs = 10000;

// The unanswered question's text ("<call> failed: ...", "No reply from the
// host to <call> within <n> ms" or "<call>: the host's reply has no
// <field>"), or null.
const char *flash_unanswered_question();
void flash_clear_unanswered_question();
// When there is an unanswered question, a given record gets status -1 and
// its text; true then (the driver function must not go on).
bool flash_report_unanswered(DriverError *record);

// Gives a driver function a question record of its own: clears it for the
// scope and puts back the one it found (a function can run nested inside
// another's wait).
class FlashUnansweredScope {
 public:
  FlashUnansweredScope();
  ~FlashUnansweredScope();
  FlashUnansweredScope(const FlashUnansweredScope &) = delete;
  FlashUnansweredScope &operator=(const FlashUnansweredScope &) = delete;

 private:
  bool savedSet_;
  char savedText_[256];
};

// Lets the accesses of its scope through an unanswered question when
// undoes is true: a controller's exit that undoes an enter made while every
// question was answered, so the controller is not left in its command mode.
class FlashUndoScope {
 public:
  explicit FlashUndoScope(bool undoes);
  ~FlashUndoScope();
  FlashUndoScope(const FlashUndoScope &) = delete;
  FlashUndoScope &operator=(const FlashUndoScope &) = delete;

 private:
  bool saved_;
};

// --- Target access ------------------------------------------------------------------

// One access of bits (8, 16, 32 or 64) at address; the value read.
uint64_t flash_target_read(uint64_t ti, uint64_t address, uint32_t bits, DriverError *error);
void flash_target_write(uint64_t ti, uint64_t address, uint32_t bits, uint64_t data, DriverError *error);
// size bytes from address into destination. The host's bytes are copied, at
// most size of them; a reply of fewer bytes without a host error is a
// failure: status -1 and "target_readarray8: the host returned <n> of
// <size> bytes" (the bytes that came are copied, the rest of destination is
// left as it was).
void flash_target_readarray8(uint64_t ti, uint64_t address, uint8_t *destination, int32_t size,
                             DriverError *error);
// count elements of data to address; instructions marks code (the host may
// need to flush caches), blockwrite asks for one block transfer.
void flash_target_writearray8(uint64_t ti, uint64_t address, const uint8_t *data, int32_t count, bool instructions,
                              bool blockwrite, DriverError *error);
void flash_target_writearray16(uint64_t ti, uint64_t address, const uint16_t *data, int32_t count,
                               bool instructions, bool blockwrite, DriverError *error);
void flash_target_writearray32(uint64_t ti, uint64_t address, const uint32_t *data, int32_t count,
                               bool instructions, bool blockwrite, DriverError *error);
uint64_t flash_target_regread(uint64_t ti, const char *regname, DriverError *error);
void flash_target_regwrite(uint64_t ti, const char *regname, uint64_t data, bool is_addr, DriverError *error);
// The breakpoint's id.
uint32_t flash_target_set_bp(uint64_t ti, uint64_t address, uint32_t bits, DriverError *error);
// Failures are not reported.
void flash_target_clear_bp(uint64_t ti, uint32_t id);
// Sends the run as an agent record (start_given is not sent) and waits for
// the end of the run.
void flash_target_run(uint64_t ti, const AgentRun *run, DriverError *error);
int32_t flash_target_ptr_bits(uint64_t ti, DriverError *error);
// A 32-bit address (high word 0) whose low word the host pads with all-ones
// high bits comes back padded; any other address, or any other answer,
// comes back as given.
uint64_t flash_target_pad_addr32(uint64_t ti, uint64_t address);

// --- Target properties --------------------------------------------------------------

// Where agents are loaded.
uint64_t flash_get_agent_start_addr(uint64_t ti);
// RAM available to agents, in bytes.
int32_t flash_get_target_ram_bytes(uint64_t ti);
// The CPU's name into destination: at most n - 1 characters and a NUL; an
// absent answer gives an empty text. Nothing is written for n below 1.
void flash_get_cpu_string(uint64_t ti, char *destination, int32_t n);
int32_t flash_get_block_alignment(uint64_t ti);
bool flash_is_big_endian(uint64_t ti);
// big_endian is sent as its low byte.
void flash_set_big_endian(uint64_t ti, int32_t big_endian);

// --- Messages to the host's user and logs ---------------------------------------------

void flash_log_message(uint64_t ti, const char *text);
void flash_print_string(uint64_t ti, int32_t bank, const char *text, bool error, bool verbose_only);
// print_string with bank -1.
void flash_print_target_string(uint64_t ti, bool error, const char *text, bool verbose_only);
// print_string with ti 0, bank -1, no error, not verbose only.
void flash_print_message(const char *text);
void flash_set_status_message(const char *text);

// --- Bank bookkeeping ---------------------------------------------------------------

uint64_t flash_get_ti(uint64_t bi);
uint64_t flash_get_bi(uint64_t ti, int32_t bank);
// Copies min(n, words received) words into words; the others stay as they were.
void flash_get_arch_info(uint64_t bi, uint32_t *words, int32_t n);
// Sends n words.
void flash_set_arch_info(uint64_t bi, const uint32_t *words, int32_t n);
// The bank's flash base address.
uint64_t flash_get_base_address(uint64_t bi);
int32_t flash_get_device_bits(uint64_t bi);
int32_t flash_get_chip_bits(uint64_t bi);
void flash_set_device_ports(uint64_t bi, int32_t device_width, int32_t chip_width);
void flash_mark_bank_setup(uint64_t bi);
bool flash_is_bank_setup(uint64_t bi);
void flash_bank_clear(uint64_t bi);
bool flash_is_shadow_bank(uint64_t bi);
// e_val is sent as its low byte.
void flash_set_erased_val(uint64_t bi, uint32_t e_val);
bool flash_unlock_blocks_enabled(uint64_t bi);
int32_t flash_get_block_erase_timeout_s(uint64_t bi);
void flash_set_block_erase_timeout_s(uint64_t bi, int32_t timeout_s);
// The block whose erase timer runs, -1 for none.
int32_t flash_get_timed_block(uint64_t bi);
// -1 stops the timer.
void flash_start_block_timer(uint64_t bi, int32_t block);
int32_t flash_block_erase_elapsed_s(uint64_t bi, int32_t block);
bool flash_block_touched(uint64_t bi, int32_t block);
uint64_t flash_f2_block_address(uint64_t bi, int32_t block);
// From the bank's base address.
uint32_t flash_f2_block_offset(uint64_t bi, int32_t block);
uint32_t flash_f2_block_size(uint64_t bi, int32_t block);
bool flash_f2_block_valid(uint64_t bi, int32_t block);
// The host's count cut to 16 bits.
uint16_t flash_f2_block_count(uint64_t bi);
uint32_t flash_f2_device_size(uint64_t bi);
// The host's value cut to 16 bits.
uint16_t flash_get_page_bytes(uint64_t bi, int32_t block);
void flash_set_ebr(uint64_t bi, int32_t i, int32_t offset, int32_t first_block, int32_t block_count,
                   int32_t block_size, bool valid, int32_t page_bytes);
// Copy min(bytes received, capacity) bytes into destination; bytes_copied
// (may be null) receives the host's bytes_copied.
void flash_get_block_buffer(uint64_t bi, int32_t block, uint8_t *destination, int32_t capacity,
                            int32_t *bytes_copied);
void flash_set_block_buffer(uint64_t bi, int32_t block, const uint8_t *data, int32_t count, int32_t *bytes_copied);
void flash_get_blank_map(uint64_t bi, int32_t block, uint8_t *destination, int32_t capacity,
                         int32_t *bytes_copied);

// --- Service ------------------------------------------------------------------------

// The host's flash service version, 0 when the call failed; 1 when the host
// does not support the message (transport error 8).
int32_t flash_svc_flash_version();
