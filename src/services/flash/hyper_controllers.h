// The HyperFlash controller back-ends: every command word the driver writes
// to the device and every word it reads from it goes through the on-chip
// controller that connects the device, programmed register by register with
// the host's target reads and writes. Two controllers are supported, each by
// a back-end of five operations (enter, exit, write command, read word, read
// array): the R-Car Gen3 RPC-IF in manual mode (controller_type 0) and a
// controller that runs instruction sequences from a look-up table
// (controller_type 1). Beside them: the two probes that recognise a
// controller and fill controller_base and controller_type, and the table
// that decides, from the flash base and the CPU string, which probes to try.
//
// Flash offsets are byte offsets from the bank's flash base; HyperFlash words
// are 16 bits, so the device's word address is the offset divided by 2. Every
// word read from the device has its two bytes swapped before it is handed
// back. Register accesses are 32 bits wide unless said otherwise.
//
// Error records. Each operation takes a DriverError pointer that may be null
// (no error reporting). enter and exit never report: their accesses carry no
// record. The other operations hand the caller's record to every target
// access (so the record shows the outcome of the last access that wrote it)
// and, when a status bit does not come in time, set status -1 and one of:
//   "Command 0x%02x tx timeout"   RPC-IF write command (the value)
//   "Rx timeout"                  RPC-IF read word and read array
//   "Command 0x%08x timeout"      look-up-table sequence run (the command value)
//   "SPI flash at 0x%08x did not respond to read command\n"
//                                 look-up-table read word and read array (the
//                                 byte offset, at least eight hex digits)
// A failed step does not stop the steps after it, except that a sequence
// load stops at the first write that leaves the record reporting an error
// and an RPC-IF array read stops at its first time-out.
//
// Waits are busy polls of a status register, bounded by whole seconds of
// gen_time (the module's replaceable clock): the RPC-IF transfer-end wait
// and the look-up-table data-ready wait poll while fewer than 5 seconds
// have passed, the sequence-run wait until more than 5 have passed.
#pragma once

#include <cstdint>

#include "services/flash/driver_types.h"

// --- The back-end table ---------------------------------------------------------------

// One back-end: five operations on the controller of a bank whose arch info
// is `arch`. Offsets are byte offsets from flashBase (the bank's flash base
// address).
struct HyperControllerBackend {
  // Called around every group of device accesses; no error reporting.
  void (*enter)(uint64_t ti, const ArchInfo *arch, DriverError *error);
  void (*exit)(uint64_t ti, const ArchInfo *arch, DriverError *error);
  // Writes one command (or data) word at offset.
  void (*write_command)(uint64_t ti, const ArchInfo *arch, uint64_t flashBase, uint64_t offset, uint16_t value,
                        DriverError *error);
  // The word at offset; 0 on a time-out.
  uint16_t (*read_word)(uint64_t ti, const ArchInfo *arch, uint64_t flashBase, uint64_t offset, DriverError *error);
  // count words from a word-aligned offset into destination (nothing for a
  // count of 0 or less).
  void (*read_array)(uint64_t ti, const ArchInfo *arch, uint64_t flashBase, uint64_t offset, uint16_t *destination,
                     int32_t count, DriverError *error);
};

// The number of rows of the back-end table: controller types 0 and 1.
constexpr uint32_t kHyperControllerTypeCount = 2;
constexpr uint32_t kControllerTypeRpcIf = 0;
constexpr uint32_t kControllerTypeLutc = 1;

// The back-end of arch's controller_type, the only way to the table. A bank
// that no probe filled is refused: a controller_type of 2 or more sets status
// -1 and "Unknown flash controller type %u"; a controller_base of 0 (the arch
// info of a bank the host never detected) sets status -1 and "No flash
// controller detected for this bank: the controller base is 0". Either way
// the answer is null and nothing is sent to the host; a null record is left
// alone. A null arch counts as all zero.
const HyperControllerBackend *hyper_controller_ops(const ArchInfo *arch, DriverError *error);

// --- RPC-IF, manual mode (controller_type 0) --------------------------------------------

// The register block once probed, and the registers the back-end uses, as
// offsets from it.
constexpr uint64_t kRpcControllerBase = 0xEE200000;
constexpr uint64_t kRpcCommonControl = 0x00;    // bit 31: manual mode
constexpr uint64_t kRpcReadPathControl = 0x0C;  // bit 24 on entering, bit 9 (cache flush) on leaving
constexpr uint64_t kRpcManualControl = 0x20;    // 3 starts a write transfer, 5 a read transfer
constexpr uint64_t kRpcManualCommand = 0x24;    // 0 for a write, 0x00A00000 for a read
constexpr uint64_t kRpcManualAddress = 0x28;    // 16-bit word address
constexpr uint64_t kRpcManualEnable = 0x30;     // 0xA2225408 for a write, 0xA222D40F for a read
constexpr uint64_t kRpcReadData1 = 0x38;        // words 2 (low half) and 3 (high half)
constexpr uint64_t kRpcReadData0 = 0x3C;        // words 0 (low half) and 1 (high half)
constexpr uint64_t kRpcWriteData = 0x40;        // 16 bits wide
constexpr uint64_t kRpcCommonStatus = 0x48;     // bit 0: transfer ended
constexpr uint64_t kRpcPhyControl = 0x7C;       // low two bits 3: the interface runs HyperFlash
constexpr uint32_t kRpcWriteEnable = 0xA2225408;
constexpr uint32_t kRpcReadEnable = 0xA222D40F;
constexpr uint32_t kRpcReadCommand = 0x00A00000;
// Where rpc_probe reads the product code (bits 15:8).
constexpr uint64_t kRpcProductRegister = 0xFFF00044;

// Sets bit 31 of common control, then bit 24 of read-path control, each by
// reading the register and writing it back with the bit set.
void rpc_enter_manual_mode(uint64_t ti, const ArchInfo *arch, DriverError *error);
// Clears bit 31 of common control, then sets bit 9 of read-path control.
void rpc_exit_manual_mode(uint64_t ti, const ArchInfo *arch, DriverError *error);
// Address = offset / 2; enable; command 0; 16-bit write data = the value's
// low byte in both bytes; control 3; the transfer-end wait.
void rpc_write_command(uint64_t ti, const ArchInfo *arch, uint64_t flashBase, uint64_t offset, uint16_t value,
                       DriverError *error);
// One read transfer of the 4-byte group holding the word (address = offset
// / 2 with bit 0 cleared); the word is the high half of read data 0 when
// bit 1 of the offset is set, else the low half.
uint16_t rpc_read_word(uint64_t ti, const ArchInfo *arch, uint64_t flashBase, uint64_t offset, DriverError *error);
// 8-byte read transfers, one per group of four words that holds a wanted
// word, from the group at offset with its low three bits cleared.
void rpc_read_array(uint64_t ti, const ArchInfo *arch, uint64_t flashBase, uint64_t offset, uint16_t *destination,
                    int32_t count, DriverError *error);

// --- Look-up-table sequence controller (controller_type 1) ------------------------------

constexpr uint64_t kLutcControllerBase = 0x400A6000;
constexpr uint64_t kLutcConfiguration = 0x000;  // bit 10 before every run; bits 3:2 set by the probe
constexpr uint64_t kLutcCommand = 0x008;        // sequence << 24 | data size in bytes: starts a run
constexpr uint64_t kLutcFlashAddress = 0x100;   // absolute target address of the next run
constexpr uint64_t kLutcProbeId = 0x104;        // bit 16 set and bits 3:0 equal to 3
constexpr uint64_t kLutcReceiveControl = 0x110; // bits 4:0 cleared by the probe
constexpr uint64_t kLutcStatus = 0x15C;         // bit 0: busy; bit 16: received data ready
constexpr uint64_t kLutcAfterRun = 0x160;       // read once after every finished run
constexpr uint64_t kLutcReceiveData = 0x200;    // 16-bit words at 0x200 + 2 * i
constexpr uint64_t kLutcSequences = 0x310;      // sequence n at 0x310 + 16 * n
// Where lutc_probe reads the chip identification (bits 31:24 of +4, bits
// 15:8 of +8).
constexpr uint64_t kLutcChipId = 0x4006C000;
// Sequence 1 is rewritten before every command write; sequence 9 holds the
// read sequence, loaded by the probe. One read run fetches 0x24 bytes.
constexpr uint32_t kLutcWriteSequence = 1;
constexpr uint32_t kLutcReadSequence = 9;
constexpr uint32_t kLutcWriteRun = 0x01000000;
constexpr uint32_t kLutcReadRun = 0x09000024;

// Writes count instructions of sequence n two at a time as 32-bit words at
// 0x310 + 16 * n + 2 * i, the earlier instruction in the low half (a last
// odd instruction with 0 above it); stops after the first write that leaves
// a given record reporting an error.
void lutc_set_sequence(uint64_t ti, uint64_t controllerBase, uint32_t n, const uint16_t *instructions,
                       int32_t count, DriverError *error);
// Flash address = flashAddress; configuration |= bit 10; command = command;
// polls status until bit 0 clears (more than 5 seconds: "Command 0x%08x
// timeout"), then reads 0x160.
void lutc_run_sequence(uint64_t ti, uint64_t controllerBase, uint64_t flashAddress, uint32_t command,
                       DriverError *error);
// The back-end's operations. enter and exit do nothing.
void lutc_enter(uint64_t ti, const ArchInfo *arch, DriverError *error);
void lutc_exit(uint64_t ti, const ArchInfo *arch, DriverError *error);
// Loads sequence 1 with 0x4700, 0x2B18, 0x4F10, 0x4700 | high byte,
// 0x4700 | low byte and runs it at flashBase + offset.
void lutc_write_command(uint64_t ti, const ArchInfo *arch, uint64_t flashBase, uint64_t offset, uint16_t value,
                        DriverError *error);
// Runs sequence 9 at flashBase + offset, waits for the data and reads the
// word at 0x200.
uint16_t lutc_read_word(uint64_t ti, const ArchInfo *arch, uint64_t flashBase, uint64_t offset, DriverError *error);
// As lutc_read_word, then the words at 0x200 + 2 * i for i below count. One
// run fetches 0x24 bytes: the driver reads at most 16 words with it.
void lutc_read_array(uint64_t ti, const ArchInfo *arch, uint64_t flashBase, uint64_t offset, uint16_t *destination,
                     int32_t count, DriverError *error);

// --- Probes and controller detection ------------------------------------------------------

// A probe: (ti, flash base, the arch info to fill, option text or null) ->
// whether it recognised its controller. On true it has set controller_base
// and controller_type; on false arch is as it was.
using HyperControllerProbe = bool (*)(uint64_t ti, uint32_t flashBase, ArchInfo *arch, const char *option);

// The R-Car Gen3 RPC-IF: a product code of 0x4F to 0x58 (or an option text
// holding "&module=rcar_gen3") and a PHY control whose low two bits are 3.
bool rpc_probe(uint64_t ti, uint32_t flashBase, ArchInfo *arch, const char *option);
// The look-up-table controller: the chip identification and the
// controller's own id register; on success it loads the read sequence, sets
// the receive control and the configuration, and makes one CFI query write
// and one read.
bool lutc_probe(uint64_t ti, uint32_t flashBase, ArchInfo *arch, const char *option);

// One row of the detection table: the row is tried when flashBase & mask
// equals flashBase of the row and the CPU string names both ids.
struct HyperControllerRow {
  uint32_t flashBase;
  uint32_t mask;
  uint16_t major;
  uint16_t minor;
  HyperControllerProbe probe;
};

constexpr int kHyperControllerRowCount = 6;
// The rows in the order they are tried.
const HyperControllerRow *hyper_controller_table();

// Tries the rows in order until a probe answers true; a row is tried when
// the flash base matches and cpuString holds ",maj%08x" and ",min%08x" of
// its ids (lower-case hex). The row whose probe answered true, -1 when none
// did (arch then is as it was). A null cpuString holds nothing.
int hyper_detect_controller(uint64_t ti, uint32_t flashBase, const char *cpuString, ArchInfo *arch,
                            const char *option);
