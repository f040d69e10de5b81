// HyperFlash sector erase and the poll for its end, against the host's
// erase timer.
#include "services/flash/hyper_controllers.h"
#include "services/flash/hyper_device.h"
#include "services/flash/target_access.h"

namespace {

struct CommandCycle {
  uint64_t offset;  // byte offset from the flash base; the block's own for the last cycle
  uint16_t value;
};

// The timer of a block whose erase has ended is stopped, so that the next
// block's erase gets a timer of its own (the host runs one at a time).
void stop_timer_of(uint64_t bi, int32_t block) {
  if (flash_get_timed_block(bi) == block) flash_start_block_timer(bi, -1);
}

}  // namespace

void hyper_start_block_erase(uint64_t bi, int32_t block, DriverError *error) {
  hyper_check_block_lock(bi, block, error);
  if (hyper_reports_error(error)) return;

  const uint64_t ti = flash_get_ti(bi);
  const ArchInfo arch = hyper_fetch_arch_info(bi);
  // A bank that was never detected has no controller to reach the device
  // through: nothing goes to the target.
  const HyperControllerBackend *ops = hyper_controller_ops(&arch, error);
  if (ops == nullptr) return;
  const uint64_t base = flash_get_base_address(bi);
  const uint64_t offset = flash_f2_block_offset(bi, block);
  // An offset, base or handle the host did not give would erase another sector.
  if (flash_report_unanswered(error)) return;

  const CommandCycle cycles[] = {
      {kHyperUnlock1Offset, kHyperCmdUnlock1}, {kHyperUnlock2Offset, kHyperCmdUnlock2},
      {kHyperUnlock1Offset, kHyperCmdEraseSetup}, {kHyperUnlock1Offset, kHyperCmdUnlock1},
      {kHyperUnlock2Offset, kHyperCmdUnlock2}, {offset, kHyperCmdSectorErase},
  };
  const bool enteredAnswered = flash_unanswered_question() == nullptr;
  ops->enter(ti, &arch, error);
  // Each cycle's record is looked at before the next: a cycle that failed
  // must not be hidden by the success of the ones after it, and the device
  // is not sent the rest of a sequence it did not follow.
  for (const CommandCycle &cycle : cycles) {
    ops->write_command(ti, &arch, base, cycle.offset, cycle.value, error);
    if (hyper_reports_error(error)) break;
  }
  {
    FlashUndoScope undo(enteredAnswered);
    ops->exit(ti, &arch, error);
  }
}

bool hyper_block_erase_done(uint64_t bi, int32_t block, DriverError *error) {
  const uint64_t ti = flash_get_ti(bi);
  const ArchInfo arch = hyper_fetch_arch_info(bi);
  const uint64_t base = flash_get_base_address(bi);
  if (flash_report_unanswered(error)) return true;
  const HyperControllerBackend *ops = hyper_controller_ops(&arch, error);
  if (ops == nullptr) {
    // No controller, so no erase could have started: nothing to wait for.
    stop_timer_of(bi, block);
    return true;
  }

  uint16_t status = 0;
  bool eraseFailed = false;
  const bool enteredAnswered = flash_unanswered_question() == nullptr;
  ops->enter(ti, &arch, error);
  ops->write_command(ti, &arch, base, kHyperUnlock1Offset, kHyperCmdStatusRead, error);
  if (!hyper_reports_error(error)) status = ops->read_word(ti, &arch, base, 0, error);
  if (!hyper_reports_error(error) && (status & kHyperStatusReady) && (status & kHyperStatusEraseError)) {
    // The error bit stays until cleared, and would fail the next operation
    // that looks at the status: clear it now.
    eraseFailed = true;
    ops->write_command(ti, &arch, base, kHyperUnlock1Offset, kHyperCmdStatusClear, error);
  }
  {
    FlashUndoScope undo(enteredAnswered);
    ops->exit(ti, &arch, error);
  }

  if (eraseFailed) hyper_report(error, kDriverErrorFailed, "Block %d erase failed", block);
  // A failed status read ends the poll too: the error travels in the record.
  if (hyper_reports_error(error) || (status & kHyperStatusReady)) {
    stop_timer_of(bi, block);
    return true;
  }

  const int32_t timeout = flash_get_block_erase_timeout_s(bi);
  if (timeout <= 0) return false;  // the bank's erases never time out
  const int32_t timed = flash_get_timed_block(bi);
  if (timed < 0) {
    flash_start_block_timer(bi, block);
    return false;
  }
  if (timed != block) return false;  // the timer runs for another block: wait for it
  const int32_t elapsed = flash_block_erase_elapsed_s(bi, block);
  if (elapsed <= timeout) return false;
  hyper_report(error, kDriverErrorFailed, "Block %d erase timed out", block);
  flash_start_block_timer(bi, -1);
  return true;
}
