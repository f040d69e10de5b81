// HyperFlash detection (the controller, then the CFI identification words)
// and the match of the detected ids in the chip database.
#include <cstring>

#include "services/flash/chip_db.h"
#include "services/flash/hyper_controllers.h"
#include "services/flash/hyper_device.h"
#include "services/flash/target_access.h"
#include "shared/gen_format.h"
#include "shared/libcxxutil/ut_configdatabase.h"

namespace {

// The capacity of the CPU string detect asks for.
constexpr int32_t kCpuStringSize = 256;

}  // namespace

bool hyper_detect(uint32_t flashBase, uint64_t bi, uint8_t *algorithmsSelected, uint8_t *geometrySelected,
                  const char *option) {
  const uint64_t ti = flash_get_ti(bi);
  char cpu[kCpuStringSize];
  std::memset(cpu, 0, sizeof cpu);
  flash_get_cpu_string(ti, cpu, kCpuStringSize);
  ArchInfo arch = hyper_fetch_arch_info(bi);

  if (hyper_detect_controller(ti, flashBase, cpu, &arch, option) < 0) return false;
  // A probe that answered true has set a controller the table knows.
  const HyperControllerBackend *ops = hyper_controller_ops(&arch, nullptr);
  if (ops == nullptr) return false;

  // Detection does not look at back-end errors: a device that does not
  // answer yields what the reads returned, 0 for words never read.
  uint16_t words[kHyperCfiWords];
  std::memset(words, 0, sizeof words);
  const bool enteredAnswered = flash_unanswered_question() == nullptr;
  ops->enter(ti, &arch, nullptr);
  ops->write_command(ti, &arch, flashBase, kHyperCfiQueryOffset, kHyperCmdCfiQuery, nullptr);
  ops->read_array(ti, &arch, flashBase, 0, words, kHyperCfiWords, nullptr);
  ops->write_command(ti, &arch, flashBase, 0, kHyperCmdLeaveQuery, nullptr);
  {
    FlashUndoScope undo(enteredAnswered);
    ops->exit(ti, &arch, nullptr);
  }
  arch.set_ids(words[kHyperCfiMid], words[kHyperCfiDid], words[kHyperCfiDid2], words[kHyperCfiDid3]);

  // The controller and the ids stay with the bank for the later requests.
  flash_set_arch_info(bi, arch.words, kArchInfoWordCount);
  flash_set_device_ports(bi, 0, 0);
  flash_set_block_erase_timeout_s(bi, kHyperEraseTimeoutS);
  if (geometrySelected) *geometrySelected = 0;
  if (algorithmsSelected) *algorithmsSelected = 1;
  return true;
}

void hyper_find_chip_in_db(uint64_t ti, int32_t bank, uint8_t *, uint8_t *geometrySelected, const char *userdir,
                           const char *sitedir, const char *sitedefaultdir) {
  ConfigDatabase *database = load_chip_database(kChipDatabaseFile, userdir, sitedir, sitedefaultdir);
  const uint64_t bi = flash_get_bi(ti, bank);
  const ArchInfo arch = hyper_fetch_arch_info(bi);

  ConfigNode *section = database ? database->root()->findChild(kChipSection) : nullptr;
  if (section == nullptr) {
    flash_print_string(ti, bank, "Warning: No chip definitions found for HyperFlash\n", true, false);
    return;
  }
  char text[320];
  gen_snprintf(text, sizeof text, "Matching mid=0x%x, did=0x%x", static_cast<unsigned>(arch.mid()),
               static_cast<unsigned>(arch.did()));
  flash_log_message(ti, text);

  ConfigNode *entry = find_chip_entry(section, arch.mid(), arch.did(), arch.did2(), arch.did3());
  if (entry == nullptr) return;
  const char *name = entry->lookupStringAttr("name", nullptr);
  if (name != nullptr) {
    gen_snprintf(text, sizeof text, "Detected %.255s Flash Module\n", name);
    flash_print_string(ti, bank, text, false, false);
  }
  uint8_t selected = geometrySelected ? *geometrySelected : 0;
  apply_chip_geometry(entry, bi, &selected, 0);
  if (geometrySelected) *geometrySelected = selected;
}
