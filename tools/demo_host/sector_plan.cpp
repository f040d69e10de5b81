/*
 * Works out, without touching the board, what has to be written where. sectorsOf flattens the
 * erase-block regions into a sorted sector list, planSectors cuts the image along it, mergeSector
 * builds the full contents of one sector, and programRuns picks the stretches worth programming.
 * crc32Of is the checksum for comparing contents. Apart from a constant CRC table, nothing is kept
 * between calls.
 */
#include "sector_plan.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace demo {

std::vector<Sector> sectorsOf(const std::map<int32_t, sim::FlashEbr> &regions) {
  std::vector<Sector> out;
  for (const auto &entry : regions) {
    const sim::FlashEbr &r = entry.second;
    if (!r.valid || r.blockCount <= 0 || r.blockSize <= 0 || r.offset < 0) continue;
    for (int32_t i = 0; i < r.blockCount; ++i) {
      Sector s;
      s.block = r.firstBlock + i;
      // Computed in 64 bits, so a large region cannot overflow the product: block 255 of 0x40000
      // bytes starts 0x3FC0000 into its region.
      s.offset = static_cast<uint64_t>(r.offset) + static_cast<uint64_t>(i) * static_cast<uint32_t>(r.blockSize);
      s.size = static_cast<uint32_t>(r.blockSize);
      out.push_back(s);
    }
  }
  // The map is ordered by its key, not by address, and planSectors depends on ascending offsets.
  std::sort(out.begin(), out.end(), [](const Sector &a, const Sector &b) { return a.offset < b.offset; });
  return out;
}

namespace {

std::string hex(uint64_t v) {
  char b[32];
  snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
  return b;
}

}  // namespace

// With 0x40000-byte sectors, 0x200 bytes at offset 0x3FF00 become two pieces: 0x100 bytes at
// 0x3FF00 in the first sector, then image bytes from 0x100 on at the start of the second.
bool planSectors(const std::vector<Sector> &geometry, uint64_t offset, uint64_t length, uint64_t deviceBytes,
                 std::vector<SectorWork> &out, std::string &error) {
  out.clear();
  if (length == 0) {
    error = "the image is empty";
    return false;
  }
  // Subtracting instead of adding keeps a huge offset or length from wrapping past the test.
  if (offset > deviceBytes || length > deviceBytes - offset) {
    error = "the image of " + std::to_string(length) + " bytes at offset " + hex(offset) +
            " ends beyond the device of " + std::to_string(deviceBytes) + " bytes";
    return false;
  }
  const uint64_t end = offset + length;
  uint64_t next = offset;  // the first image byte not yet placed in a sector
  for (const Sector &s : geometry) {
    const uint64_t sEnd = s.offset + s.size;
    if (sEnd <= next) continue;
    if (s.offset >= end) break;
    if (s.offset > next) break;  // a hole before this sector
    SectorWork w;
    w.sector = s;
    w.inSector = static_cast<uint32_t>(next - s.offset);
    w.imageBegin = next - offset;
    w.length = static_cast<uint32_t>(std::min(sEnd, end) - next);
    out.push_back(w);
    next += w.length;
    if (next == end) return true;
  }
  error = "no sector covers offset " + hex(next) + " of the bank";
  // A partial plan is dropped, so a caller never gets work for only part of the image.
  out.clear();
  return false;
}

std::vector<uint8_t> mergeSector(const std::vector<uint8_t> &current, const SectorWork &work, const uint8_t *image) {
  std::vector<uint8_t> out = current;
  // Bytes missing from a short read count as erased.
  out.resize(work.sector.size, 0xFF);
  std::copy(image + work.imageBegin, image + work.imageBegin + work.length, out.begin() + work.inSector);
  return out;
}

std::vector<ProgramRun> programRuns(const std::vector<uint8_t> &sector, uint32_t pageBytes, uint32_t maxBytes,
                                    uint8_t erasedValue) {
  std::vector<ProgramRun> runs;
  if (pageBytes == 0) return runs;
  // Rounds the limit down to whole pages but never below one: with 512-byte pages, 1000 gives 512,
  // and so does 100.
  const uint32_t limit = std::max(pageBytes, maxBytes / pageBytes * pageBytes);
  const size_t size = sector.size();
  auto blank = [&](size_t page) {
    const size_t b = page * pageBytes;
    const size_t e = std::min(size, b + pageBytes);
    return std::all_of(sector.begin() + static_cast<ptrdiff_t>(b), sector.begin() + static_cast<ptrdiff_t>(e),
                       [erasedValue](uint8_t v) { return v == erasedValue; });
  };
  const size_t pages = (size + pageBytes - 1) / pageBytes;
  for (size_t p = 0; p < pages; ++p) {
    if (blank(p)) continue;
    const uint32_t begin = static_cast<uint32_t>(p * pageBytes);
    // Only adjacent pages join, up to the limit. With 512-byte pages, a limit of 1024 and page 1
    // of 5 blank, the runs are 0 (512 bytes), 1024 (1024 bytes) and 2048 (512 bytes).
    if (!runs.empty() && runs.back().begin + runs.back().length == begin && runs.back().length < limit) {
      runs.back().length += pageBytes;
    } else {
      runs.push_back(ProgramRun{begin, pageBytes});
    }
  }
  return runs;
}

// The common reflected CRC-32, as in zlib: "123456789" gives 0xCBF43926 and empty input gives 0.
uint32_t crc32Of(const uint8_t *data, size_t length) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < length; ++i) crc = (crc >> 8) ^ table[(crc ^ data[i]) & 0xFF];
  return ~crc;
}

}  // namespace demo
