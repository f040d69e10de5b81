// The HyperFlash chip database and chip geometry: the list of chips the
// driver knows, read once per process from the configuration directories
// the host names, the matching of a detected device's identification words
// against its entries, and the turning of a chip's erase-block regions into
// the host's region records (set_ebr).
//
// The database is an object database named "flash chips" whose section
// "hyper_chips" holds one child per chip: the integer attributes "mid" and
// "did" (required), "did2" and "did3" (optional, a missing one matches any
// device), the string "name" (optional) and the child "geometry", whose
// children are the chip's regions in address order: "count" blocks of
// "size" bytes (a text such as "256KB" or "1MB", or an integer), optionally
// starting at the absolute "address", with "valid" (default 1) and
// "page_bytes" (default: the caller's).
//
// Region planning is a plain function of the chip entry and the bank's base
// address and widths, so it is tested without a host; apply_chip_geometry
// asks the host for those three and sends the planned regions.
#pragma once

#include <cstdint>

class ConfigDatabase;
class ConfigNode;

// The database file below each configuration directory, in the system's
// own spelling; the path boundary reads '\' as '/'.
inline constexpr const char *kChipDatabaseFile = "flash\\flash_chips_hyper.odb";
inline constexpr const char *kChipDatabaseName = "flash chips";
inline constexpr const char *kChipSection = "hyper_chips";

// ---- The process-wide database ----------------------------------------------------

// The chip database, or null before the first load_chip_database.
ConfigDatabase *chip_database();

// Creates the chip database (with its own default hooks) and reads the file
// fileName below userdir, sitedir and sitedefaultdir, in this order, each
// only when it is readable; a null or empty directory stands for the file
// name alone. The three files merge into the one database by the object
// database's rules, so chip entries keep the order in which they were first
// created: user entries before site entries before site-default entries.
// A path already read by this load (two directories naming the same
// place) is not read again. Errors of a file are the database's messages and
// do not stop the next file. Once the database exists (even empty) it is returned as it is and
// nothing is read again, whatever directories are named.
ConfigDatabase *load_chip_database(const char *fileName, const char *userdir, const char *sitedir,
                                   const char *sitedefaultdir);

// Deletes the chip database, so that the next load reads the files again.
// Only for tests, which run many cases in one process.
void reset_chip_database();

// ---- Matching -----------------------------------------------------------------------

// Whether the chip entry describes the device with these identification
// words. "mid" and "did" are required (a missing one is the database's
// missing-attribute warning and counts as -1, which is 0xFFFF after the cut
// to 16 bits); "did2" and "did3" take part only when the entry has them as
// integers. Checked in the order mid, did, did2, did3; the first mismatch
// ends the test, so a later missing attribute is then not reported.
bool chip_entry_matches(ConfigNode *entry, uint16_t mid, uint16_t did, uint16_t did2, uint16_t did3);

// The first child of the section (hidden children included) that matches,
// or null; a null section gives null.
ConfigNode *find_chip_entry(ConfigNode *section, uint16_t mid, uint16_t did, uint16_t did2, uint16_t did3);

// ---- Geometry -------------------------------------------------------------------------

// A block size text: an unsigned number in C notation (decimal, 0x
// hexadecimal, a leading 0 octal) up to the first character that does not
// belong to it, times 1024 when the text contains "KB", else times 1048576
// when it contains "MB" (both case-sensitive, anywhere in the text). The
// product is not cut to 32 bits, so that a size too large to send shows.
// A null text gives 0.
uint64_t chip_block_size_from_text(const char *text);

// The number of chips side by side in the bank: 1 when chipBits is 0, else
// deviceBits / chipBits. 0 (not usable) when either width is negative, or
// when the quotient is 0.
int32_t chip_interleave(int32_t chipBits, int32_t deviceBits);

// One erase-block region as set_ebr sends it: the index from 0, the byte
// offset from the bank's base, the number of its first block (blocks are
// numbered from 0 across the bank), the block count, the bytes of one
// block of the bank (the chip's block size times the interleave), the
// valid flag and the page size.
struct ChipRegion {
  int32_t i;
  int32_t offset;
  int32_t first_block;
  int32_t block_count;
  int32_t block_size;
  bool valid;
  int32_t page_bytes;

  friend bool operator==(const ChipRegion &, const ChipRegion &) = default;
};

enum class ChipGeometryResult {
  // No "geometry" child, or one without entries: the selection stays as it was.
  Unchanged,
  // Every entry became regions: geometry is selected.
  Selected,
  // An entry could not be processed (a warning said why): geometry is not
  // selected. The regions planned before it were delivered.
  Refused,
};

using ChipRegionSink = void (*)(void *context, const ChipRegion &region);

// Plans the chip's regions for a bank at bankBase with the given widths and
// hands each to sink, in order. An entry with an "address" is preceded by
// one invalid block (valid 0, page size 0) that covers the stretch from the
// running offset up to that address; its size is 0 when the address is the
// running offset. An entry is refused, with a warning that names its path,
// when the address lies below the running offset ("cannot process geometry
// entries out of order"), when the address is not an integer, when its
// count, its size or the bank's interleave is not positive, or when its
// block size, or its blocks' offsets and numbers, would not fit in the
// host's signed 32-bit fields (a region may end at 2 GiB at most); planning
// stops there.
ChipGeometryResult plan_chip_geometry(ConfigNode *chip, uint32_t bankBase, int32_t chipBits, int32_t deviceBits,
                                      int32_t defaultPageBytes, ChipRegionSink sink, void *context);

// Reports the chip's regions to the host for bank bi: the bank's base
// address (low 32 bits), chip bits and device bits come from the host, then
// one flash_set_ebr per planned region. geometrySelected becomes 1 when
// every entry was sent, 0 when an entry was refused, and stays as it was
// when the chip has no geometry (the host is then not asked anything).
// Must run inside a driver function (currentFlashServer set).
void apply_chip_geometry(ConfigNode *chip, uint64_t bi, uint8_t *geometrySelected, int32_t defaultPageBytes);
