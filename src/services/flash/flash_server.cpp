// The flash service object and its request handlers.
#include "services/flash/flash_server.h"

#include <cstring>

#include "services/flash/hyper_driver.h"
#include "services/flash/target_access.h"
#include "shared/gen_string.h"
#include "shared/indgen.h"

FlashDriver_server_Impl *currentFlashServer = nullptr;

namespace {

// Publishes a server as the current one for a scope and puts back the value
// it found when the scope ends; the driver function run inside gets an
// unanswered-question record of its own.
class CurrentServerScope {
 public:
  explicit CurrentServerScope(FlashDriver_server_Impl *server) : saved_(currentFlashServer) {
    currentFlashServer = server;
  }
  ~CurrentServerScope() { currentFlashServer = saved_; }
  CurrentServerScope(const CurrentServerScope &) = delete;
  CurrentServerScope &operator=(const CurrentServerScope &) = delete;

 private:
  FlashDriver_server_Impl *saved_;
  FlashUnansweredScope unanswered_;
};

uint8_t asFlag(bool value) { return value ? 1 : 0; }

}  // namespace

// --- FlashDriver_Server ----------------------------------------------------------------------

FlashDriver_Server::FlashDriver_Server(STPTransport *transport, int32_t localRN, int32_t remoteRN)
    : FlashDriver_server_Impl() {
  setTransport(transport, localRN, remoteRN, 0);
  idleRetryHandler = new IdleConnRetryHandler(this, kIdleRetryLimitMs, kIdleRetryStepMs);
  transportError = new STPTransportError{"", STP_ERROR_NONE};
}

FlashDriver_Server::~FlashDriver_Server() {
  delete idleRetryHandler;
  delete transportError;
}

void FlashDriver_Server::onConnectionDown() {}

// --- Flash_Server ----------------------------------------------------------------------------

Flash_Server::Flash_Server(STPTransport *transport, int32_t localRN, int32_t remoteRN)
    : FlashDriver_Server(transport, localRN, remoteRN) {}

Flash_Server::~Flash_Server() = default;

void Flash_Server::onConnectionDown() {}

template <typename Call>
void Flash_Server::guardedCall(uint8_t einfo_set, ErrorInfo *einfo, Call call) {
  CurrentServerScope current(this);
  DriverError record;
  std::memset(&record, 0, sizeof record);
  call(einfo_set ? &record : nullptr);
  // A question the host left unanswered fails the function even where the
  // driver went on without noticing it.
  if (record.status == 0) flash_report_unanswered(&record);
  if (einfo_set) {
    // The record's text is NUL-terminated by contract; a driver that filled
    // all of it is cut at the last character rather than read past.
    record.text[sizeof record.text - 1] = '\0';
    einfo->id = record.status;
    gen_free(einfo->str);
    einfo->str = gen_strdup(record.text);
  }
}

void Flash_Server::unimplemented(uint8_t einfo_set, ErrorInfo *einfo, const char *name) {
  if (!einfo_set) return;
  einfo->id = kDriverErrorUnimplemented;
  gen_free(einfo->str);
  einfo->str = gen_strcat("Unimplemented driver function ", name);
}

void Flash_Server::detect(gadr base, uint64_t bi, uint8_t *detected, uint8_t *algorithms_selected,
                          uint8_t *geometry_selected, const char *option) {
  auto fn = flash_driver_hooks.detect;
  if (!fn) return;  // no detection: nothing detected, nothing selected
  CurrentServerScope current(this);
  // The driver takes the base as a 32-bit address: the high word is not passed.
  *detected = asFlag(fn(base.lo, bi, algorithms_selected, geometry_selected, option));
  // A detection built on a question the host left unanswered found nothing.
  if (flash_unanswered_question()) *detected = 0;
}

void Flash_Server::get_detect_rank(int32_t *rank) {
  auto fn = flash_driver_hooks.get_detect_rank;
  if (fn) *rank = fn();
}

void Flash_Server::start_block_erase(uint64_t bi, int32_t block, uint8_t einfo_set, ErrorInfo *einfo) {
  auto fn = flash_driver_hooks.start_block_erase;
  if (!fn) return unimplemented(einfo_set, einfo, "hyper_start_block_erase");
  guardedCall(einfo_set, einfo, [&](DriverError *error) { fn(bi, block, error); });
}

void Flash_Server::block_erase_done(uint64_t bi, int32_t block, uint8_t einfo_set, ErrorInfo *einfo,
                                    uint8_t *done) {
  auto fn = flash_driver_hooks.block_erase_done;
  if (!fn) return unimplemented(einfo_set, einfo, "block_erase_done");
  guardedCall(einfo_set, einfo, [&](DriverError *error) { *done = asFlag(fn(bi, block, error)); });
}

void Flash_Server::copy_to_flash(uint64_t bi, int32_t block, gadr buf_start_addr, gadr buf_end_addr,
                                 gadr flash_start_addr, uint8_t einfo_set, ErrorInfo *einfo) {
  auto fn = flash_driver_hooks.copy_to_flash;
  if (!fn) return unimplemented(einfo_set, einfo, "hyper_copy_to_flash");
  guardedCall(einfo_set, einfo, [&](DriverError *error) {
    fn(bi, block, gadr_to_u64(&buf_start_addr), gadr_to_u64(&buf_end_addr), gadr_to_u64(&flash_start_addr),
       error);
  });
}

void Flash_Server::program_direct(uint64_t bi, int32_t block, const ByteArray *buffer, gadr start_addr,
                                  uint8_t einfo_set, ErrorInfo *einfo) {
  auto fn = flash_driver_hooks.program_direct;
  if (!fn) return unimplemented(einfo_set, einfo, "program_direct");
  guardedCall(einfo_set, einfo, [&](DriverError *error) {
    fn(bi, block, buffer->data, gadr_to_u64(&start_addr), buffer->count, error);
  });
}

void Flash_Server::verify(uint64_t, int32_t, const ByteArray *, uint8_t einfo_set, ErrorInfo *einfo, uint8_t *) {
  unimplemented(einfo_set, einfo, "verify");
}

void Flash_Server::reset(uint64_t bi, int32_t block, uint8_t einfo_set, ErrorInfo *einfo) {
  auto fn = flash_driver_hooks.reset_device;
  if (!fn) return unimplemented(einfo_set, einfo, "reset_device");
  CurrentServerScope current(this);
  fn(bi, block);
}

void Flash_Server::asynchronous_erase(uint64_t, uint8_t *async) {
  *async = asFlag(flash_driver_hooks.block_erase_done != nullptr);
}

void Flash_Server::driver_valid(uint64_t bi, const Int32Array *arch_info, uint8_t *valid, char **err_msg) {
  auto fn = flash_driver_hooks.driver_valid;
  if (!fn) {
    *valid = 1;
    return;
  }
  CurrentServerScope current(this);
  char message[kDriverValidMessageSize];
  std::memset(message, 0, sizeof message);
  // The driver is not told how many words the host sent and reads a bank's
  // whole arch info: it gets the host's words in a zero-filled block of
  // that size, so a short array is never read past.
  int32_t words[kArchInfoWords];
  std::memset(words, 0, sizeof words);
  if (arch_info && arch_info->data && arch_info->count > 0) {
    const int32_t n = arch_info->count < kArchInfoWords ? arch_info->count : kArchInfoWords;
    std::memcpy(words, arch_info->data, static_cast<size_t>(n) * sizeof words[0]);
  }
  *valid = asFlag(fn(bi, message, words));
  message[sizeof message - 1] = '\0';
  gen_free(*err_msg);
  *err_msg = gen_strdup(message);
}

void Flash_Server::get_flash_type(uint64_t, int32_t *ftype) {
  auto fn = flash_driver_hooks.get_flash_type;
  if (fn) *ftype = fn();
}

void Flash_Server::driver_version(uint64_t, char **, int32_t, uint8_t einfo_set, ErrorInfo *einfo) {
  unimplemented(einfo_set, einfo, "driver_version");
}

void Flash_Server::find_chip_in_db(uint64_t ti, int32_t bank, uint8_t *, uint8_t algorithms_in,
                                   uint8_t geometry_in, uint8_t *algorithms_selected, uint8_t *geometry_selected,
                                   const char *userdir, const char *sitedir, const char *sitedefaultdir) {
  auto fn = flash_driver_hooks.find_chip_in_db;
  if (!fn) return;
  CurrentServerScope current(this);
  *algorithms_selected = algorithms_in;
  *geometry_selected = geometry_in;
  fn(ti, bank, algorithms_selected, geometry_selected, userdir, sitedir, sitedefaultdir);
  // A driver may store any byte in the flags; the reply carries truth values.
  *algorithms_selected = asFlag(*algorithms_selected != 0);
  *geometry_selected = asFlag(*geometry_selected != 0);
}

void Flash_Server::get_agent_size(uint64_t, int32_t *size) {
  auto fn = flash_driver_hooks.get_agent_size;
  CurrentServerScope current(this);
  if (fn) *size = fn();
}

void Flash_Server::block_crc(uint64_t bi, int32_t block, uint8_t einfo_set, ErrorInfo *einfo, uint64_t *crc) {
  auto fn = flash_driver_hooks.block_crc ? flash_driver_hooks.block_crc : flash_driver_hooks.default_block_crc;
  if (!fn) return unimplemented(einfo_set, einfo, "flash_block_crc");
  guardedCall(einfo_set, einfo, [&](DriverError *error) { *crc = static_cast<uint64_t>(fn(bi, block, error)); });
}

void Flash_Server::read_array(uint64_t bi, gadr address, int32_t size, ByteArray *data, uint8_t einfo_set,
                              ErrorInfo *einfo) {
  auto fn = flash_driver_hooks.read_array;
  if (!fn) return unimplemented(einfo_set, einfo, "read_array");
  if (size < 0) size = 0;  // the dispatcher answers negative sizes itself
  guardedCall(einfo_set, einfo, [&](DriverError *error) {
    data->data = static_cast<uint8_t *>(gen_calloc_hook(static_cast<uint64_t>(size), 1));
    fn(bi, gadr_to_u64(&address), data->data, size, error);
    data->count = data->data ? size : 0;
  });
}

void Flash_Server::block_erased(uint64_t bi, int32_t block, uint8_t einfo_set, ErrorInfo *einfo,
                                uint8_t *erased) {
  auto fn = flash_driver_hooks.block_erased;
  if (!fn) return unimplemented(einfo_set, einfo, "block_erased");
  guardedCall(einfo_set, einfo, [&](DriverError *error) { *erased = asFlag(fn(bi, block, error)); });
}

void Flash_Server::blank_map(uint64_t, int32_t, int32_t, ByteArray *, int32_t, uint8_t einfo_set,
                             ErrorInfo *einfo) {
  unimplemented(einfo_set, einfo, "blank_map");
}

void Flash_Server::flash_block_crc_prologue(uint64_t, int32_t, DriverError *) {}
