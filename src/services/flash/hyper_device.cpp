// What the HyperFlash device operations share, and the lock check.
#include "services/flash/hyper_device.h"

#include <cstdarg>
#include <cstring>

#include "services/flash/target_access.h"
#include "shared/gen_format.h"

namespace {

void vreport(DriverError *error, int32_t status, const char *format, va_list args) {
  // A failure after a question the host left unanswered is reported as the
  // question, its cause.
  if (flash_report_unanswered(error)) return;
  error->status = status;
  gen_vsnprintf(error->text, sizeof error->text, format, args);
  error->text[sizeof error->text - 1] = '\0';
}

}  // namespace

ArchInfo hyper_fetch_arch_info(uint64_t bi) {
  ArchInfo arch;
  std::memset(&arch, 0, sizeof arch);
  flash_get_arch_info(bi, arch.words, kArchInfoWordCount);
  return arch;
}

bool hyper_reports_error(const DriverError *error) { return error != nullptr && error->status != 0; }

void hyper_report(DriverError *error, int32_t status, const char *format, ...) {
  if (error == nullptr) return;
  va_list args;
  va_start(args, format);
  vreport(error, status, format, args);
  va_end(args);
}

void hyper_report_first(DriverError *error, int32_t status, const char *format, ...) {
  if (error == nullptr || error->status != 0) return;
  va_list args;
  va_start(args, format);
  vreport(error, status, format, args);
  va_end(args);
}

// --- The lock check ------------------------------------------------------------------------

bool hyper_block_is_locked(uint64_t, int32_t, const ArchInfo *, DriverError *) { return false; }

void hyper_report_locked_block(uint64_t bi, int32_t block, DriverError *error) {
  if (hyper_reports_error(error)) return;
  if (!flash_unlock_blocks_enabled(bi)) {
    hyper_report_first(error, kDriverErrorLocked, "Block %d locked", block);
    return;
  }
  // Unlocking is allowed, but HyperFlash sectors have no unlock command the
  // driver could send: the block stays locked.
  hyper_report_first(error, kDriverErrorLocked, "Unable to unlock block %d", block);
}

void hyper_check_block_lock(uint64_t bi, int32_t block, DriverError *error) {
  const ArchInfo arch = hyper_fetch_arch_info(bi);
  if (hyper_block_is_locked(bi, block, &arch, error)) hyper_report_locked_block(bi, block, error);
}
