// The simulated board: address decoding over RAM, flash windows and register
// pages.
#include "sim/board.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace sim {

namespace {

// Decodes target addresses into RAM, flash windows and register pages and carries out the access
// there. Single and block accesses share one lookup, find, which yields either a pointer to bytes
// or a page with an offset. RAM and flash bytes go through the board's byte order one access at a
// time, while register pages receive the value as a number. Refused accesses return false, and
// those that hit a flash window or a register page wrongly also leave a record in the shared
// violation log.
constexpr uint64_t kPage = 0x1000;

std::string hex(uint64_t value) {
  char text[24];
  snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

bool validWidth(unsigned bytes) { return bytes == 1 || bytes == 2 || bytes == 4 || bytes == 8; }

}  // namespace

IdWordsPage::IdWordsPage(ViolationLog &log, const char *name, uint64_t base) : log_(log), name_(name), base_(base) {}

// Replaces the value when the offset is already there, so an offset has one entry and read finds
// the latest value.
void IdWordsPage::setWord(uint64_t offset, uint32_t value) {
  for (auto &word : words_) {
    if (word.first == offset) {
      word.second = value;
      return;
    }
  }
  words_.emplace_back(offset, value);
}

// A word answers only to a 4-byte read at its exact offset. A 2-byte read at the same offset is
// recorded and fails, with value left at 0.
bool IdWordsPage::read(uint64_t offset, unsigned bytes, uint64_t &value) {
  value = 0;
  for (const auto &word : words_) {
    if (word.first == offset && bytes == 4) {
      value = word.second;
      return true;
    }
  }
  log_.record(name_, base_ + offset,
              std::string(name_) + ": " + std::to_string(bytes) + "-byte read of " + hex(base_ + offset) +
                  ", which holds no identification word");
  return false;
}

bool IdWordsPage::write(uint64_t offset, unsigned, uint64_t value) {
  log_.record(name_, base_ + offset,
              std::string(name_) + ": write of " + hex(value) + " to the read-only word at " + hex(base_ + offset));
  return false;
}

BoardConfig BoardConfig::small(uint64_t bytes, uint32_t sectorBytes) {
  BoardConfig config;
  config.rpcDevice = HyperFlashConfig::uniform(bytes, sectorBytes);
  config.lutcDevice = HyperFlashConfig::uniform(bytes, sectorBytes);
  return config;
}

Board::Board(const BoardConfig &config) : config_(config) {
  // Rounds RAM up to whole pages, so a ramSize of 0x1800 gives 0x2000 bytes. ramSize() and find
  // use the rounded length.
  ram_.assign((config_.ramSize + kPage - 1) / kPage * kPage, 0);
  if (config_.rpcif) {
    rpcDevice_ = std::make_unique<HyperFlashDevice>(log_, config_.rpcDevice);
    rpcif_ = std::make_unique<RpcIfModel>(log_, *rpcDevice_);
    // The address is split into page base and offset: 0xFFF00044 becomes page 0xFFF00000 and word
    // 0x44.
    productPage_ = std::make_unique<IdWordsPage>(log_, "product register", config_.productRegisterAddress & ~(kPage - 1));
    productPage_->setWord(config_.productRegisterAddress & (kPage - 1), config_.productRegister);
    windows_.push_back(FlashWindow{config_.rpcFlashBase, rpcDevice_.get()});
    pages_.push_back(rpcif_.get());
    pages_.push_back(productPage_.get());
  }
  if (config_.lutc) {
    lutcDevice_ = std::make_unique<HyperFlashDevice>(log_, config_.lutcDevice);
    lutc_ = std::make_unique<LutcModel>(log_, *lutcDevice_, config_.lutcFlashBase);
    chipIdPage_ = std::make_unique<IdWordsPage>(log_, "chip id", config_.chipIdAddress & ~(kPage - 1));
    // The two id words sit 4 and 8 bytes after the configured address, so the default 0x4006C000
    // puts them at 0x4006C004 and 0x4006C008.
    chipIdPage_->setWord((config_.chipIdAddress & (kPage - 1)) + 4, config_.chipId1);
    chipIdPage_->setWord((config_.chipIdAddress & (kPage - 1)) + 8, config_.chipId2);
    windows_.push_back(FlashWindow{config_.lutcFlashBase, lutcDevice_.get()});
    pages_.push_back(lutc_.get());
    pages_.push_back(chipIdPage_.get());
  }
  // Pages were added controller by controller; sorting gives registerPages() its promised address
  // order. The lookup in find works in any order.
  std::sort(pages_.begin(), pages_.end(), [](RegisterPage *a, RegisterPage *b) { return a->base() < b->base(); });
}

Board::~Board() = default;

// The whole range must fit in one region; a range that runs over an end gives Kind::None. RAM is
// tried first, then flash, then pages, so the earlier kind wins if regions overlap.
Board::Hit Board::find(uint64_t address, uint64_t size) {
  Hit hit;
  const auto inside = [&](uint64_t base, uint64_t length) {
    // Compares by subtraction so that address + size can't wrap around. With base 0x100000 and
    // length 0x100000, 4 bytes at 0x1FFFFE leave room for 2 and are refused.
    return address >= base && address - base < length && size <= length - (address - base);
  };
  if (inside(config_.ramBase, ram_.size())) {
    hit.kind = Kind::Ram;
    hit.bytes = ram_.data() + (address - config_.ramBase);
    return hit;
  }
  for (const FlashWindow &window : windows_) {
    if (inside(window.base, window.device->size())) {
      hit.kind = Kind::Flash;
      hit.bytes = window.device->data() + (address - window.base);
      return hit;
    }
  }
  for (RegisterPage *page : pages_) {
    if (inside(page->base(), page->size())) {
      hit.kind = Kind::Page;
      hit.page = page;
      hit.offset = address - page->base();
      return hit;
    }
  }
  return hit;
}

// Bytes 12 34 (hex) load as 0x1234 on a big-endian board and as 0x3412 on a little-endian one.
uint64_t Board::load(const uint8_t *p, unsigned bytes) const {
  uint64_t value = 0;
  for (unsigned i = 0; i < bytes; ++i) {
    const unsigned shift = config_.bigEndian ? 8 * (bytes - 1 - i) : 8 * i;
    value |= uint64_t{p[i]} << shift;
  }
  return value;
}

// The inverse of load; bits of value above the width are dropped, so storing 0x1234 in one byte
// leaves 0x34.
void Board::store(uint8_t *p, unsigned bytes, uint64_t value) const {
  for (unsigned i = 0; i < bytes; ++i) {
    const unsigned shift = config_.bigEndian ? 8 * (bytes - 1 - i) : 8 * i;
    p[i] = static_cast<uint8_t>(value >> shift);
  }
}

// value is cleared first, so a refused width or an unmapped address leaves 0 rather than the
// caller's old contents. RAM and flash accept unaligned reads; pages don't.
bool Board::read(uint64_t address, unsigned bytes, uint64_t &value) {
  value = 0;
  if (!validWidth(bytes)) {
    return false;
  }
  const Hit hit = find(address, bytes);
  switch (hit.kind) {
    case Kind::Ram:
    case Kind::Flash:
      value = load(hit.bytes, bytes);
      return true;
    case Kind::Page:
      // Alignment is judged by the offset in the page: a 4-byte read at offset 6 leaves remainder
      // 2 and is recorded without reaching the page's model.
      if (hit.offset % bytes != 0) {
        log_.record(hit.page->name(), address,
                    std::string(hit.page->name()) + ": unaligned " + std::to_string(bytes) + "-byte read at " +
                        hex(address));
        return false;
      }
      return hit.page->read(hit.offset, bytes, value);
    case Kind::None:
      return false;
  }
  return false;
}

bool Board::write(uint64_t address, unsigned bytes, uint64_t value) {
  if (!validWidth(bytes)) {
    return false;
  }
  const Hit hit = find(address, bytes);
  switch (hit.kind) {
    case Kind::Ram:
      store(hit.bytes, bytes, value);
      // Runs after the store, so an observer that looks at RAM already sees the new bytes.
      if (ramWriteObserver_) {
        ramWriteObserver_(address, bytes);
      }
      return true;
    case Kind::Flash:
      // Flash contents stay unchanged here; the window is a view for reading.
      log_.record("bus", address,
                  "bus: write of " + hex(value) + " to the flash window at " + hex(address) +
                      " (the device is programmed through its controller)");
      return false;
    case Kind::Page:
      if (hit.offset % bytes != 0) {
        log_.record(hit.page->name(), address,
                    std::string(hit.page->name()) + ": unaligned " + std::to_string(bytes) + "-byte write at " +
                        hex(address));
        return false;
      }
      return hit.page->write(hit.offset, bytes, value);
    case Kind::None:
      return false;
  }
  return false;
}

// Copies raw bytes with no byte order applied. An empty transfer succeeds before the lookup, so
// its address isn't checked.
bool Board::readBlock(uint64_t address, uint8_t *out, size_t size) {
  if (size == 0) {
    return true;
  }
  const Hit hit = find(address, size);
  if (hit.kind == Kind::Ram || hit.kind == Kind::Flash) {
    memcpy(out, hit.bytes, size);
    return true;
  }
  // Register pages are reached by single accesses only, so a block read is recorded and out stays
  // untouched. An unmapped range fails without a record.
  if (hit.kind == Kind::Page) {
    log_.record(hit.page->name(), address,
                std::string(hit.page->name()) + ": block read of " + std::to_string(size) + " bytes at " +
                    hex(address) + " from a register page");
  }
  return false;
}

// All or nothing: the range must lie wholly in RAM, otherwise no byte is written. The observer is
// told once, with the full range.
bool Board::writeBlock(uint64_t address, const uint8_t *in, size_t size) {
  if (size == 0) {
    return true;
  }
  const Hit hit = find(address, size);
  if (hit.kind == Kind::Ram) {
    memcpy(hit.bytes, in, size);
    if (ramWriteObserver_) {
      ramWriteObserver_(address, size);
    }
    return true;
  }
  if (hit.kind == Kind::Flash) {
    log_.record("bus", address,
                "bus: block write of " + std::to_string(size) + " bytes to the flash window at " + hex(address) +
                    " (the device is programmed through its controller)");
  } else if (hit.kind == Kind::Page) {
    log_.record(hit.page->name(), address,
                std::string(hit.page->name()) + ": block write of " + std::to_string(size) + " bytes at " +
                    hex(address) + " to a register page");
  }
  return false;
}

}  // namespace sim
