// The plan of a flashing job, apart from the target: which sectors of a
// bank an image touches, what each touched sector must hold afterwards
// (the image laid over the sector's other bytes, so that nothing outside the
// image changes) and which runs of whole program pages a sector needs once
// it is erased. Also the host's own CRC-32, the one block_crc answers.
//
//   std::vector<Sector> geometry = sectorsOf(bank.ebrs);
//   std::vector<SectorWork> work;
//   planSectors(geometry, offset, image.size(), deviceBytes, work, error);
//   std::vector<uint8_t> wanted = mergeSector(current, work[0], image.data());
//   programRuns(wanted, 256, bufferBytes, 0xFF);   // [{0, 0x800}, ...]
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sim/flash_target_host.h"

namespace demo {

// One erase sector of a bank: its block number and its place, as a byte
// offset from the bank's base.
struct Sector {
  int32_t block = 0;
  uint64_t offset = 0;
  uint32_t size = 0;
};

// A sector the image touches, and which part of it.
struct SectorWork {
  Sector sector;
  uint64_t imageBegin = 0;  // offset in the image of the first byte in this sector
  uint32_t inSector = 0;    // offset in the sector of that byte
  uint32_t length = 0;      // image bytes in this sector
  bool whole() const { return inSector == 0 && length == sector.size; }
};

// A run of bytes to program, as offsets in its sector: whole pages.
struct ProgramRun {
  uint32_t begin = 0;
  uint32_t length = 0;
};

// The sectors of the erase-block regions the driver set at the host
// (set_ebr), in address order; regions marked invalid and empty ones are
// left out.
std::vector<Sector> sectorsOf(const std::map<int32_t, sim::FlashEbr> &regions);

// The sectors that the image of `length` bytes at `offset` (from the bank's
// base) touches, in address order. False, with a text, when the image is
// empty, ends beyond `deviceBytes` or touches an address that no sector
// covers.
[[nodiscard]] bool planSectors(const std::vector<Sector> &geometry, uint64_t offset, uint64_t length,
                               uint64_t deviceBytes, std::vector<SectorWork> &out, std::string &error);

// What the sector must hold: its current bytes (sector.size of them) with the
// image's part laid over them.
std::vector<uint8_t> mergeSector(const std::vector<uint8_t> &current, const SectorWork &work, const uint8_t *image);

// The runs of whole pages of `pageBytes` that hold anything but the erased
// value, each at most `maxBytes` long (rounded down to whole pages, at least
// one page), in address order. An erased sector needs only these: a page of
// erased bytes is already what it should be.
std::vector<ProgramRun> programRuns(const std::vector<uint8_t> &sector, uint32_t pageBytes, uint32_t maxBytes,
                                    uint8_t erasedValue);

// The standard CRC-32 (reflected 0xEDB88320, initial and final complement).
uint32_t crc32Of(const uint8_t *data, size_t length);

}  // namespace demo
