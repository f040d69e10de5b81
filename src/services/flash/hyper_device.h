// HyperFlash device operations: the driver functions behind detect,
// find_chip_in_db, start_block_erase and block_erase_done, the lock check
// that erase and program run first, and the small pieces the device
// operations share (the bank's arch info copy, the command set's offsets and
// values, the status bits, the driver's own error texts).
//
// The driver keeps nothing between requests: each function fetches from the
// host what it needs (the bank's ArchInfo, base address, block offsets) and
// reaches the device through the controller back-end that controller_type
// selects (hyper_controllers.h). Every function must run inside a driver call
// of the flash service (currentFlashServer set).
//
// HyperFlash speaks the NOR command set with 16-bit words; command offsets
// here are byte offsets from the bank's flash base (0xAAA and 0x554 are the
// unlock word addresses 0x555 and 0x2AA).
//
// Error records follow driver_error.h: a null record means the host asked
// for no details, and every step then runs without error reporting. Where a
// sequence of device steps runs with a record (erase, the status read), the
// record is tested after each step and the sequence stops at the first
// failure (the controller's exit still runs; it reports nothing), so that a
// failure is never overwritten by a later step that succeeded. Without a
// record nothing can be seen failing and every step runs, as the wrappers
// send them: without einfo.
#pragma once

#include <cstdint>

#include "services/flash/driver_error.h"
#include "services/flash/driver_types.h"

// --- The command set --------------------------------------------------------------------

constexpr uint64_t kHyperUnlock1Offset = 0xAAA;  // word 0x555
constexpr uint64_t kHyperUnlock2Offset = 0x554;  // word 0x2AA
constexpr uint64_t kHyperCfiQueryOffset = 0xAA;  // word 0x55
constexpr uint16_t kHyperCmdUnlock1 = 0xAA;
constexpr uint16_t kHyperCmdUnlock2 = 0x55;
constexpr uint16_t kHyperCmdEraseSetup = 0x80;
constexpr uint16_t kHyperCmdSectorErase = 0x30;
constexpr uint16_t kHyperCmdCfiQuery = 0x98;
constexpr uint16_t kHyperCmdLeaveQuery = 0xFF;
constexpr uint16_t kHyperCmdStatusRead = 0x70;
constexpr uint16_t kHyperCmdStatusClear = 0x71;

// Status register bits, tested in either byte of the word read (the
// controllers hand the word back byte-swapped from the bus order).
constexpr uint16_t kHyperStatusReady = 0x8080;       // bit 7: device ready
constexpr uint16_t kHyperStatusEraseError = 0x2020;  // bit 5: the erase failed

// Words read by the CFI query, and where the identification words are.
constexpr int kHyperCfiWords = 16;
constexpr int kHyperCfiMid = 0;
constexpr int kHyperCfiDid = 1;
constexpr int kHyperCfiDid2 = 14;
constexpr int kHyperCfiDid3 = 15;

// The erase time-out detect gives the bank, in seconds.
constexpr int32_t kHyperEraseTimeoutS = 5;

// --- Shared pieces -------------------------------------------------------------------------

// The bank's arch info: a zero-filled copy into which the host's words go
// (words the host does not send stay 0).
ArchInfo hyper_fetch_arch_info(uint64_t bi);

// Whether a record was given and reports an error.
bool hyper_reports_error(const DriverError *error);

// A failure the driver detects itself, written into a given record (status,
// then the text cut to 255 characters); a null record is left alone.
void hyper_report(DriverError *error, int32_t status, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
// The same, but only into a record that does not already report an error.
void hyper_report_first(DriverError *error, int32_t status, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// --- The lock check --------------------------------------------------------------------------

// Run first by erase and program: fetches the bank's arch info and asks
// hyper_block_is_locked. HyperFlash blocks are never reported locked, so the
// check ends there for every block and the record is left as it was.
void hyper_check_block_lock(uint64_t bi, int32_t block, DriverError *error);
// Always false: the device's sectors have no lock state the driver reads.
bool hyper_block_is_locked(uint64_t bi, int32_t block, const ArchInfo *arch, DriverError *error);
// What the check does with a locked block (never reached for HyperFlash):
// nothing when the record already reports an error; else status 2 and
// "Block %d locked" when the host has block unlocking off, "Unable to unlock
// block %d" when it is on (the driver has no unlock command to try).
void hyper_report_locked_block(uint64_t bi, int32_t block, DriverError *error);

// --- Detection and the chip match --------------------------------------------------------------

// Detects the controller for flashBase from the host's CPU string and the
// option text; without one answers false and leaves the outs and the host
// alone. With one: enter; CFI query (0x98 at 0xAA); 16 words from offset 0
// (mid word 0, did word 1, did2 word 14, did3 word 15; words a failed read
// did not bring are 0); leave the query (0xFF at 0); exit; then the bank's
// 32 arch info words (controller and ids) go back to the host, the device
// ports are set to 0 and 0 and the erase time-out to 5 seconds, and the
// answer is true with geometrySelected 0 and algorithmsSelected 1. Back-end
// errors are not looked at: the device answers what it answers.
bool hyper_detect(uint32_t flashBase, uint64_t bi, uint8_t *algorithmsSelected, uint8_t *geometrySelected,
                  const char *option);

// Loads the chip database (once per process, from the three directories),
// then matches the bank's ids against the "hyper_chips" section: logs
// "Matching mid=0x%x, did=0x%x", prints "Detected %s Flash Module\n" for a
// matching entry with a name and sends its geometry (set_ebr), which sets
// geometrySelected. Without the section: "Warning: No chip definitions
// found for HyperFlash\n" is printed (as an error) and nothing else happens.
// Without a match both flags keep the values they came with.
void hyper_find_chip_in_db(uint64_t ti, int32_t bank, uint8_t *algorithmsSelected, uint8_t *geometrySelected,
                           const char *userdir, const char *sitedir, const char *sitedefaultdir);

// --- Erase ---------------------------------------------------------------------------------------

// Starts a sector erase of block: the lock check, then enter, the six
// cycles (0xAA at 0xAAA, 0x55 at 0x554, 0x80 at 0xAAA, 0xAA at 0xAAA, 0x55
// at 0x554, 0x30 at the block's offset), exit. The erase is not awaited.
// A bank without a detected controller touches no target memory (the
// record says why).
void hyper_start_block_erase(uint64_t bi, int32_t block, DriverError *error);

// Whether the erase of block has ended: reads the status register (0x70 at
// 0xAAA, then the word at 0). Done when the read failed (the record holds
// why), or when the ready bit is set: then a set erase-error bit gives status
// -1 and "Block %d erase failed" and the device status is cleared (0x71 at
// 0xAAA). While busy the host's erase timer is used: none runs, one starts
// for this block; this block's, more than the bank's time-out elapsed,
// status -1 and "Block %d erase timed out", done. A time-out of 0 or less
// never times out and starts no timer. Every done answer for the timed block
// stops the timer, so that the next block's erase gets one.
bool hyper_block_erase_done(uint64_t bi, int32_t block, DriverError *error);
