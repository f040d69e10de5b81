// The HyperFlash chip database and chip geometry (see chip_db.h).
#include "services/flash/chip_db.h"

#include <cstring>

#include "services/flash/target_access.h"
#include "shared/gen_number.h"
#include "shared/gen_path.h"
#include "shared/gen_vpath.h"
#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/libcxxutil/ut_configdatabase.h"
#include "shared/libcxxutil/ut_confighooks.h"

namespace {

// Read permission of the access test.
constexpr int kAccessRead = 4;
// The largest value the host's signed 32-bit region fields hold.
constexpr int64_t kMaxField = INT32_MAX;

ConfigDatabase *&chipDatabasePointer() {
  static ConfigDatabase *database = nullptr;
  return database;
}

// The path of the file below each directory, in the order they are read.
struct CandidatePaths {
  char *paths[3] = {nullptr, nullptr, nullptr};
  ~CandidatePaths() {
    for (char *p : paths) gen_free(p);
  }
};

// A file the host names through two of its directories (the same directory
// as user and site directory, or no directory twice) is read only the first
// time: read again it would add its unnamed entries and its "+=" rows twice.
bool readBefore(const CandidatePaths &candidates, int index) {
  for (int i = 0; i < index; ++i)
    if (candidates.paths[i] && std::strcmp(candidates.paths[i], candidates.paths[index]) == 0) return true;
  return false;
}

// The entry's dotted path with the file in front when the database read
// exactly one file; "" when there is none.
class EntryPath {
 public:
  explicit EntryPath(const ConfigNode *entry) : path_(entry->getPath(true)) {}
  ~EntryPath() { gen_free(path_); }
  EntryPath(const EntryPath &) = delete;
  EntryPath &operator=(const EntryPath &) = delete;
  const char *text() const { return path_ ? path_ : ""; }

 private:
  char *path_;
};

bool idMatches(int32_t value, uint16_t id) { return static_cast<uint16_t>(value) == id; }

// An optional id matches when the entry does not have it as an integer.
bool optionalIdMatches(const ConfigNode *entry, const char *name, uint16_t id) {
  const ConfigAttribute *row = entry->findAttribute(name);
  if (row == nullptr || row->kind != ConfigAttributeKind::Int32) return true;
  return idMatches(row->int32(), id);
}

// The block size of one chip: a string attribute is a size text; without
// one the integer form is required (warning and -1 when missing).
int64_t entryBlockSize(ConfigNode *entry) {
  const char *text = entry->lookupStringAttr("size", nullptr);
  if (text != nullptr) return static_cast<int64_t>(chip_block_size_from_text(text));
  return entry->getIntAttr("size", -1);
}

}  // namespace

// ---- The process-wide database ----------------------------------------------------

ConfigDatabase *chip_database() { return chipDatabasePointer(); }

ConfigDatabase *load_chip_database(const char *fileName, const char *userdir, const char *sitedir,
                                   const char *sitedefaultdir) {
  ConfigDatabase *&database = chipDatabasePointer();
  if (database != nullptr) return database;
  database = new ConfigDatabase(kChipDatabaseName, new ConfigIoHooks(), true);
  if (fileName == nullptr) return database;
  const char *directories[3] = {userdir, sitedir, sitedefaultdir};
  CandidatePaths candidates;
  for (int i = 0; i < 3; ++i) {
    candidates.paths[i] = gen_pathcat(directories[i], fileName);
    if (candidates.paths[i] == nullptr || readBefore(candidates, i)) continue;
    if (V_access(candidates.paths[i], kAccessRead) == 0) (void)database->parseConfigFile(candidates.paths[i]);
  }
  return database;
}

void reset_chip_database() {
  ConfigDatabase *&database = chipDatabasePointer();
  delete database;
  database = nullptr;
}

namespace {
// The database goes with the image that loaded it: when a host unloads the
// module (or the process ends normally) it is deleted, so that loading and
// unloading leaves nothing behind. Once the exit hook runs nothing is freed.
struct ChipDatabaseReaper {
  ~ChipDatabaseReaper() {
    if (!gen_exit_in_progress) reset_chip_database();
  }
} g_chip_database_reaper;
}  // namespace

// ---- Matching -----------------------------------------------------------------------

bool chip_entry_matches(ConfigNode *entry, uint16_t mid, uint16_t did, uint16_t did2, uint16_t did3) {
  if (entry == nullptr) return false;
  return idMatches(entry->getIntAttr("mid", -1), mid) && idMatches(entry->getIntAttr("did", -1), did) &&
         optionalIdMatches(entry, "did2", did2) && optionalIdMatches(entry, "did3", did3);
}

ConfigNode *find_chip_entry(ConfigNode *section, uint16_t mid, uint16_t did, uint16_t did2, uint16_t did3) {
  if (section == nullptr) return nullptr;
  for (ConfigNode *entry = section->firstChild(false); entry != nullptr; entry = entry->nextSibling(false))
    if (chip_entry_matches(entry, mid, did, did2, did3)) return entry;
  return nullptr;
}

// ---- Geometry -------------------------------------------------------------------------

uint64_t chip_block_size_from_text(const char *text) {
  if (text == nullptr) return 0;
  uint64_t value = gen_strtoul(text, nullptr, 0);
  if (std::strstr(text, "KB") != nullptr) return value * 1024;
  if (std::strstr(text, "MB") != nullptr) return value * 1048576;
  return value;
}

int32_t chip_interleave(int32_t chipBits, int32_t deviceBits) {
  if (chipBits == 0) return 1;
  if (chipBits < 0 || deviceBits < 0) return 0;
  return deviceBits / chipBits;
}

ChipGeometryResult plan_chip_geometry(ConfigNode *chip, uint32_t bankBase, int32_t chipBits, int32_t deviceBits,
                                      int32_t defaultPageBytes, ChipRegionSink sink, void *context) {
  ConfigNode *geometry = chip ? chip->findChild("geometry") : nullptr;
  if (geometry == nullptr) return ChipGeometryResult::Unchanged;
  const int64_t interleave = chip_interleave(chipBits, deviceBits);

  // The running position, wide enough that a region past the host's 32-bit
  // fields is seen before it is sent.
  int32_t index = 0;
  int64_t offset = 0;
  int64_t firstBlock = 0;
  ChipGeometryResult result = ChipGeometryResult::Unchanged;
  for (ConfigNode *entry = geometry->firstChild(false); entry != nullptr; entry = entry->nextSibling(false)) {
    const int32_t count = entry->getIntAttr("count", -1);
    const int64_t size = entryBlockSize(entry);
    const bool valid = entry->lookupIntAttr("valid", 1) != 0;
    const int32_t pageBytes = entry->lookupIntAttr("page_bytes", defaultPageBytes);
    const ConfigAttribute *addressRow = entry->findAttribute("address");

    // A count, size or interleave that is not positive would send block
    // counts and sizes of zero or below.
    if (count <= 0 || size <= 0 || interleave <= 0 || size * interleave > kMaxField) {
      EntryPath path(entry);
      gen_warning("\"%s\": cannot process geometry entry with block count %d, block size %lld and interleave %d",
                  path.text(), count, static_cast<long long>(size), static_cast<int>(interleave));
      return ChipGeometryResult::Refused;
    }
    const int64_t blockSize = size * interleave;

    if (addressRow != nullptr) {
      if (addressRow->kind != ConfigAttributeKind::Int32) {
        (void)entry->getIntAttr("address", 0);  // the database's warning for the wrong kind
        return ChipGeometryResult::Refused;
      }
      const uint32_t address = static_cast<uint32_t>(addressRow->int32());
      const int64_t gap = static_cast<int64_t>(address) - bankBase - offset;
      if (gap < 0) {
        EntryPath path(entry);
        gen_warning("\"%s\": cannot process geometry entries out of order", path.text());
        return ChipGeometryResult::Refused;
      }
      if (gap > kMaxField || firstBlock + 1 > kMaxField) {
        EntryPath path(entry);
        gen_warning("\"%s\": cannot process geometry entries beyond the bank's 32-bit offsets", path.text());
        return ChipGeometryResult::Refused;
      }
      // The stretch up to the address is one block that must not be
      // programmed, also when it is empty.
      sink(context, ChipRegion{index, static_cast<int32_t>(offset), static_cast<int32_t>(firstBlock), 1,
                               static_cast<int32_t>(gap), false, 0});
      offset += gap;
      firstBlock += 1;
      index += 1;
    }

    // The region ends at most where the host's 32-bit offsets and block
    // numbers end.
    if (offset + count * blockSize > kMaxField + 1 || firstBlock + count > kMaxField + 1) {
      EntryPath path(entry);
      gen_warning("\"%s\": cannot process geometry entries beyond the bank's 32-bit offsets", path.text());
      return ChipGeometryResult::Refused;
    }
    sink(context, ChipRegion{index, static_cast<int32_t>(offset), static_cast<int32_t>(firstBlock), count,
                             static_cast<int32_t>(blockSize), valid, pageBytes});
    offset += count * blockSize;
    firstBlock += count;
    index += 1;
    result = ChipGeometryResult::Selected;
  }
  return result;
}

namespace {

void sendRegion(void *context, const ChipRegion &region) {
  const uint64_t bi = *static_cast<const uint64_t *>(context);
  flash_set_ebr(bi, region.i, region.offset, region.first_block, region.block_count, region.block_size, region.valid,
                region.page_bytes);
}

}  // namespace

void apply_chip_geometry(ConfigNode *chip, uint64_t bi, uint8_t *geometrySelected, int32_t defaultPageBytes) {
  if (chip == nullptr || chip->findChild("geometry") == nullptr) return;
  const uint32_t bankBase = static_cast<uint32_t>(flash_get_base_address(bi));
  const int32_t chipBits = flash_get_chip_bits(bi);
  const int32_t deviceBits = flash_get_device_bits(bi);
  uint64_t context = bi;
  switch (plan_chip_geometry(chip, bankBase, chipBits, deviceBits, defaultPageBytes, &sendRegion, &context)) {
    case ChipGeometryResult::Selected:
      if (geometrySelected) *geometrySelected = 1;
      break;
    case ChipGeometryResult::Refused:
      if (geometrySelected) *geometrySelected = 0;
      break;
    case ChipGeometryResult::Unchanged:
      break;
  }
}
