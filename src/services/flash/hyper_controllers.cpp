// HyperFlash controller back-ends, probes and controller detection.
#include "services/flash/hyper_controllers.h"

#include <cstdarg>
#include <cstring>

#include "services/flash/target_access.h"
#include "shared/gen_format.h"
#include "shared/indgen.h"

namespace {

// The waits count whole seconds of gen_time.
constexpr int64_t kWaitSeconds = 5;

uint16_t swap16(uint64_t v) {
  const uint16_t w = static_cast<uint16_t>(v);
  return static_cast<uint16_t>(w << 8 | w >> 8);
}

int64_t now_s() { return gen_time(nullptr); }

// A failure the driver detects itself: status first, then the text, cut to
// the record's 255 characters.
void fail(DriverError *error, const char *format, ...) __attribute__((format(printf, 2, 3)));
void fail(DriverError *error, const char *format, ...) {
  if (!error) return;
  error->status = kDriverErrorFailed;
  // What went wrong after a question the host left unanswered follows from
  // it: the question is the failure to report.
  if (flash_report_unanswered(error)) return;
  va_list args;
  va_start(args, format);
  gen_vsnprintf(error->text, sizeof error->text, format, args);
  va_end(args);
  error->text[sizeof error->text - 1] = '\0';
}

bool reports_error(const DriverError *error) { return error && error->status != 0; }

uint64_t reg_read(uint64_t ti, uint64_t address, DriverError *error) {
  return flash_target_read(ti, address, 32, error);
}
void reg_write(uint64_t ti, uint64_t address, uint64_t value, DriverError *error) {
  flash_target_write(ti, address, 32, static_cast<uint32_t>(value), error);
}

// --- RPC-IF ---------------------------------------------------------------------------

// Reads common status once and drops the value (it may still show the end
// of the transfer before), then polls while fewer than 5 whole seconds have
// passed. The transfer ended when the last status read had bit 0 set.
bool rpc_wait_transfer_end(uint64_t ti, uint64_t base, DriverError *error) {
  uint64_t status = reg_read(ti, base + kRpcCommonStatus, error);
  const int64_t t0 = now_s();
  while (now_s() - t0 < kWaitSeconds) {
    status = reg_read(ti, base + kRpcCommonStatus, error);
    if (status & 1) break;
    // After an unanswered question no read reaches the target: no end to wait for.
    if (flash_unanswered_question()) break;
  }
  return (status & 1) != 0;
}

// Starts one read transfer of the 8-byte group at wordAddress and waits for
// its end; enable and command are already written.
bool rpc_read_transfer(uint64_t ti, uint64_t base, uint32_t wordAddress, DriverError *error) {
  reg_write(ti, base + kRpcManualAddress, wordAddress, error);
  reg_write(ti, base + kRpcManualControl, 5, error);
  return rpc_wait_transfer_end(ti, base, error);
}

// --- Look-up-table controller -----------------------------------------------------------

const uint16_t kLutcReadInstructions[] = {0x4780, 0x2B18, 0x4F10, 0x0F0F, 0x3B02};

// Polls status while fewer than 5 whole seconds have passed, until the
// controller is idle (bit 0 clear) with received data ready (bit 16).
bool lutc_wait_data_ready(uint64_t ti, uint64_t base, DriverError *error) {
  const int64_t t0 = now_s();
  while (now_s() - t0 < kWaitSeconds) {
    const uint64_t status = reg_read(ti, base + kLutcStatus, error);
    if (!(status & 1) && (status & 0x10000)) return true;
    if (flash_unanswered_question()) break;
  }
  return false;
}

// One read run at flashBase + offset and the wait for its data; false (and
// the text) when no data came.
bool lutc_read_run(uint64_t ti, uint64_t base, uint64_t flashBase, uint64_t offset, DriverError *error) {
  lutc_run_sequence(ti, base, flashBase + offset, kLutcReadRun, error);
  if (lutc_wait_data_ready(ti, base, error)) return true;
  // The system's text names the byte offset, not the absolute address.
  fail(error, "SPI flash at 0x%08llx did not respond to read command\n", static_cast<unsigned long long>(offset));
  return false;
}

// --- The tables -------------------------------------------------------------------------

const HyperControllerBackend HyperControllerOps[kHyperControllerTypeCount] = {
    {rpc_enter_manual_mode, rpc_exit_manual_mode, rpc_write_command, rpc_read_word, rpc_read_array},
    {lutc_enter, lutc_exit, lutc_write_command, lutc_read_word, lutc_read_array},
};

const HyperControllerRow HyperControllerTable[kHyperControllerRowCount] = {
    {0x08000000, 0xFFFFFFFF, 0x32, 0x41, rpc_probe},  {0x08000000, 0xFFFFFFFF, 0x32, 0x40, rpc_probe},
    {0x08000000, 0xFFFFFFFF, 0x18, 0x41, rpc_probe},  {0x20000000, 0xFFFFFFFF, 0x18, 0x36, lutc_probe},
    {0x20000000, 0xFFFFFFFF, 0x18, 0x44, lutc_probe}, {0x20000000, 0xFFFFFFFF, 0x32, 0x40, lutc_probe},
};

}  // namespace

const HyperControllerBackend *hyper_controller_ops(const ArchInfo *arch, DriverError *error) {
  const uint32_t type = arch ? arch->controller_type() : 0;
  const uint64_t base = arch ? arch->controller_base() : 0;
  // Both values come from the host's arch info words: a type beyond the table
  // would call through a wild pointer, and the zero words of a bank that was
  // never detected would aim every access at target address 0.
  if (type >= kHyperControllerTypeCount) {
    fail(error, "Unknown flash controller type %u", type);
    return nullptr;
  }
  if (base == 0) {
    fail(error, "No flash controller detected for this bank: the controller base is 0");
    return nullptr;
  }
  return &HyperControllerOps[type];
}

// --- RPC-IF -----------------------------------------------------------------------------

void rpc_enter_manual_mode(uint64_t ti, const ArchInfo *arch, DriverError *) {
  const uint64_t base = arch->controller_base();
  reg_write(ti, base + kRpcCommonControl, reg_read(ti, base + kRpcCommonControl, nullptr) | 0x80000000u, nullptr);
  reg_write(ti, base + kRpcReadPathControl, reg_read(ti, base + kRpcReadPathControl, nullptr) | 1u << 24, nullptr);
}

void rpc_exit_manual_mode(uint64_t ti, const ArchInfo *arch, DriverError *) {
  const uint64_t base = arch->controller_base();
  reg_write(ti, base + kRpcCommonControl, reg_read(ti, base + kRpcCommonControl, nullptr) & ~0x80000000ull,
            nullptr);
  reg_write(ti, base + kRpcReadPathControl, reg_read(ti, base + kRpcReadPathControl, nullptr) | 1u << 9, nullptr);
}

void rpc_write_command(uint64_t ti, const ArchInfo *arch, uint64_t, uint64_t offset, uint16_t value,
                       DriverError *error) {
  const uint64_t base = arch->controller_base();
  reg_write(ti, base + kRpcManualAddress, offset / 2, error);
  reg_write(ti, base + kRpcManualEnable, kRpcWriteEnable, error);
  reg_write(ti, base + kRpcManualCommand, 0, error);
  // A command byte goes into both bytes of the data word.
  const uint16_t data = static_cast<uint16_t>(value | value << 8);
  flash_target_write(ti, base + kRpcWriteData, 16, data, error);
  reg_write(ti, base + kRpcManualControl, 3, error);
  if (!rpc_wait_transfer_end(ti, base, error)) fail(error, "Command 0x%02x tx timeout", value);
}

uint16_t rpc_read_word(uint64_t ti, const ArchInfo *arch, uint64_t, uint64_t offset, DriverError *error) {
  const uint64_t base = arch->controller_base();
  reg_write(ti, base + kRpcManualAddress, (offset / 2) & ~1ull, error);
  reg_write(ti, base + kRpcManualEnable, kRpcReadEnable, error);
  reg_write(ti, base + kRpcManualCommand, kRpcReadCommand, error);
  reg_write(ti, base + kRpcManualControl, 5, error);
  if (!rpc_wait_transfer_end(ti, base, error)) {
    fail(error, "Rx timeout");
    return 0;
  }
  const uint64_t pair = reg_read(ti, base + kRpcReadData0, error);
  return swap16(offset & 2 ? pair >> 16 : pair);
}

void rpc_read_array(uint64_t ti, const ArchInfo *arch, uint64_t, uint64_t offset, uint16_t *destination,
                    int32_t count, DriverError *error) {
  const uint64_t base = arch->controller_base();
  const uint32_t a = static_cast<uint32_t>(offset) & ~7u;
  const uint32_t skip = (static_cast<uint32_t>(offset) - a) / 2;  // unwanted leading words of the first group
  reg_write(ti, base + kRpcManualEnable, kRpcReadEnable, error);
  reg_write(ti, base + kRpcManualCommand, kRpcReadCommand, error);
  if (count <= 0) return;
  const uint64_t end = uint64_t{skip} + static_cast<uint64_t>(count);  // word of the run from a past the last wanted
  for (uint64_t group = 0; group * 4 < end; ++group) {
    if (!rpc_read_transfer(ti, base, static_cast<uint32_t>(a / 2 + 4 * group), error)) {
      fail(error, "Rx timeout");
      return;
    }
    const uint64_t pair0 = reg_read(ti, base + kRpcReadData0, error);
    const uint64_t pair1 = reg_read(ti, base + kRpcReadData1, error);
    const uint16_t words[4] = {swap16(pair0), swap16(pair0 >> 16), swap16(pair1), swap16(pair1 >> 16)};
    for (uint64_t i = 0; i < 4; ++i) {
      const uint64_t w = group * 4 + i;
      if (w >= skip && w < end) destination[w - skip] = words[i];
    }
  }
}

// --- Look-up-table controller -----------------------------------------------------------

void lutc_set_sequence(uint64_t ti, uint64_t controllerBase, uint32_t n, const uint16_t *instructions,
                       int32_t count, DriverError *error) {
  for (int32_t i = 0; i < count; i += 2) {
    const uint32_t high = i + 1 < count ? instructions[i + 1] : 0;
    reg_write(ti, controllerBase + kLutcSequences + 16 * uint64_t{n} + 2 * static_cast<uint64_t>(i),
              high << 16 | instructions[i], error);
    if (reports_error(error)) return;
  }
}

void lutc_run_sequence(uint64_t ti, uint64_t controllerBase, uint64_t flashAddress, uint32_t command,
                       DriverError *error) {
  reg_write(ti, controllerBase + kLutcFlashAddress, flashAddress, error);
  reg_write(ti, controllerBase + kLutcConfiguration,
            reg_read(ti, controllerBase + kLutcConfiguration, error) | 1u << 10, error);
  reg_write(ti, controllerBase + kLutcCommand, command, error);
  const int64_t t0 = now_s();
  while (reg_read(ti, controllerBase + kLutcStatus, error) & 1) {
    if (now_s() - t0 > kWaitSeconds) {
      fail(error, "Command 0x%08x timeout", command);
      return;
    }
  }
  reg_read(ti, controllerBase + kLutcAfterRun, error);
}

void lutc_enter(uint64_t, const ArchInfo *, DriverError *) {}
void lutc_exit(uint64_t, const ArchInfo *, DriverError *) {}

void lutc_write_command(uint64_t ti, const ArchInfo *arch, uint64_t flashBase, uint64_t offset, uint16_t value,
                        DriverError *error) {
  const uint64_t base = arch->controller_base();
  // The value goes out high byte first, one command-byte instruction each.
  const uint16_t sequence[] = {0x4700, 0x2B18, 0x4F10, static_cast<uint16_t>(0x4700 | value >> 8),
                               static_cast<uint16_t>(0x4700 | (value & 0xFF))};
  lutc_set_sequence(ti, base, kLutcWriteSequence, sequence, 5, error);
  lutc_run_sequence(ti, base, flashBase + offset, kLutcWriteRun, error);
}

uint16_t lutc_read_word(uint64_t ti, const ArchInfo *arch, uint64_t flashBase, uint64_t offset, DriverError *error) {
  const uint64_t base = arch->controller_base();
  if (!lutc_read_run(ti, base, flashBase, offset, error)) return 0;
  return swap16(flash_target_read(ti, base + kLutcReceiveData, 16, error));
}

void lutc_read_array(uint64_t ti, const ArchInfo *arch, uint64_t flashBase, uint64_t offset, uint16_t *destination,
                     int32_t count, DriverError *error) {
  const uint64_t base = arch->controller_base();
  if (!lutc_read_run(ti, base, flashBase, offset, error)) return;
  for (int32_t i = 0; i < count; ++i)
    destination[i] = swap16(flash_target_read(ti, base + kLutcReceiveData + 2 * static_cast<uint64_t>(i), 16, error));
}

// --- Probes and detection -----------------------------------------------------------------

bool rpc_probe(uint64_t ti, uint32_t, ArchInfo *arch, const char *option) {
  // The reads report into a record nobody looks at: a failed read gives 0,
  // which no test below accepts.
  DriverError unused{};
  const uint32_t product = static_cast<uint32_t>(reg_read(ti, kRpcProductRegister, &unused) >> 8) & 0xFF;
  const bool gen3 = product >= 0x4F && product <= 0x58;
  if (!gen3 && !(option && std::strstr(option, "&module=rcar_gen3"))) return false;
  if ((reg_read(ti, kRpcControllerBase + kRpcPhyControl, &unused) & 3) != 3) return false;
  arch->set_controller_base(kRpcControllerBase);
  arch->set_controller_type(kControllerTypeRpcIf);
  return true;
}

bool lutc_probe(uint64_t ti, uint32_t flashBase, ArchInfo *arch, const char *) {
  if ((reg_read(ti, kLutcChipId + 4, nullptr) >> 24 & 0xFF) != 0x69) return false;
  if ((reg_read(ti, kLutcChipId + 8, nullptr) >> 8 & 0xFF) != 0x53) return false;
  const uint64_t id = reg_read(ti, kLutcControllerBase + kLutcProbeId, nullptr);
  if (!(id & 0x10000) || (id & 0xF) != 3) return false;
  arch->set_controller_base(kLutcControllerBase);
  arch->set_controller_type(kControllerTypeLutc);

  DriverError unused{};
  const uint64_t base = kLutcControllerBase;
  lutc_set_sequence(ti, base, kLutcReadSequence, kLutcReadInstructions, 5, &unused);
  reg_write(ti, base + kLutcReceiveControl, reg_read(ti, base + kLutcReceiveControl, &unused) & ~0x1Full, &unused);
  reg_write(ti, base + kLutcConfiguration, reg_read(ti, base + kLutcConfiguration, &unused) | 0xC, &unused);
  // A CFI query and one read: the device answers from here on.
  lutc_write_command(ti, arch, flashBase, 0xAA, 0x98, &unused);
  lutc_read_word(ti, arch, flashBase, 0, &unused);
  return true;
}

const HyperControllerRow *hyper_controller_table() { return HyperControllerTable; }

int hyper_detect_controller(uint64_t ti, uint32_t flashBase, const char *cpuString, ArchInfo *arch,
                            const char *option) {
  if (!cpuString) cpuString = "";
  for (int row = 0; row < kHyperControllerRowCount; ++row) {
    const HyperControllerRow &r = HyperControllerTable[row];
    if ((flashBase & r.mask) != r.flashBase) continue;
    char major[16];
    char minor[16];
    gen_snprintf(major, sizeof major, ",maj%08x", static_cast<unsigned>(r.major));
    gen_snprintf(minor, sizeof minor, ",min%08x", static_cast<unsigned>(r.minor));
    if (!std::strstr(cpuString, major) || !std::strstr(cpuString, minor)) continue;
    if (r.probe(ti, flashBase, arch, option)) return row;
  }
  return -1;
}
