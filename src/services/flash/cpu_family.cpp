// CPU family classification from the host's CPU string and, where the
// string leaves it open, a register read.
#include "services/flash/cpu_family.h"

#include <cstring>
#include <initializer_list>

#include "services/flash/target_access.h"

namespace {

// The CPU string buffer: at most 63 characters.
constexpr int32_t kCpuStringSize = 64;

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Stops at the first difference or when either text ends; the final comparison is then true only
// if both ended together, so "thumb" does not match "thumb2".
bool equalsNoCase(const char *text, const char *word) {
  for (; *text && *word; ++text, ++word)
    if (lowerAscii(*text) != lowerAscii(*word)) return false;
  return *text == *word;
}

// A text shorter than the prefix fails at its own terminator, before anything past it is read. An
// empty prefix matches any text.
bool startsWithNoCase(const char *text, const char *prefix) {
  for (; *prefix; ++text, ++prefix)
    if (!*text || lowerAscii(*text) != lowerAscii(*prefix)) return false;
  return true;
}

// Valid only for characters that is_hex_digit accepts: whatever is not 0 to 9 or a to f is taken
// as A to F without a check.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// The hexadecimal number at text, up to the first character that is not a
// hexadecimal digit; a longer number keeps its low 32 bits.
uint32_t readHex(const char *text) {
  uint32_t value = 0;
  for (; is_hex_digit(*text); ++text) value = value << 4 | static_cast<uint32_t>(hexValue(*text));
  return value;
}

// The number after the first occurrence of key that a hexadecimal digit
// follows, into *value; false (and *value unchanged) when there is none.
bool hexAfter(const char *text, const char *key, uint32_t *value) {
  const size_t keyLength = strlen(key);
  // The search resumes one character after a match without a digit, so a later occurrence of key
  // can still supply the number.
  for (const char *at = strstr(text, key); at; at = strstr(at + 1, key)) {
    // A match lies wholly inside text, so this index reaches at most the terminating NUL, which is
    // not a digit.
    if (is_hex_digit(at[keyLength])) {
      *value = readHex(at + keyLength);
      return true;
    }
  }
  return false;
}

bool isOneOf(uint32_t value, std::initializer_list<uint32_t> values) {
  for (uint32_t v : values)
    if (value == v) return true;
  return false;
}

// Subtypes of the 32-bit ARM processors (major id 0x18) by minor id.
int32_t armSubtype(uint64_t ti, uint32_t minor) {
  if (minor == 0x02) return 1;
  if (minor == 0x0F) return 4;
  if (minor == 0x12) {
    // One minor id covers two cores; the "ID" register tells them apart.
    const uint64_t id = flash_target_regread(ti, "ID", nullptr);
    // Tests bits 19:16 of the register: 0x00050000 gives subtype 6, any other nibble 5. A failed
    // read counts as 0 and so also gives 5.
    return (id >> 16 & 0xF) == 5 ? 6 : 5;
  }
  if ((minor >= 0x19 && minor <= 0x1D) || minor == 0x2A) return kCpuSubtypeArm7tdmiS;
  if (minor == 0x21) return kCpuSubtypeArmByteBus;
  if (minor == 0x25) return kCpuSubtypeArmM7;
  if (minor == 0x2D || minor == 0x45) return 11;
  if (minor == 0x31 || minor == 0x43) return kCpuSubtypeArmM12;
  if (minor == 0x36 || minor == 0x44) return kCpuSubtypeArmM10;
  return kCpuSubtypeNone;
}

void classifyId(uint64_t ti, const char *cpu, int32_t *family, int32_t *subtype) {
  // Skips "id" and keeps the low 16 bits. "id1812" gives 0x1812, hence major 0x18 and minor 0x12;
  // a comma ends the number.
  const uint32_t number = readHex(cpu + 2) & 0xFFFF;
  uint32_t major = number >> 8;
  uint32_t minor = number & 0xFF;
  // An absent key leaves the value from the id in place. A replacement is not cut to 8 bits, so
  // ",maj118" gives 0x118, which matches no case below and stays unknown.
  hexAfter(cpu, ",maj", &major);
  hexAfter(cpu, ",min", &minor);
  *family = kCpuFamilyUnknown;
  *subtype = kCpuSubtypeNone;
  switch (major) {
    case 0x03:
      if (minor > 7) *family = kCpuFamilyColdFire;
      break;
    case 0x0A:
      *family = isOneOf(minor, {0x02, 0x26, 0x29, 0x2A, 0x35, 0x38, 0x42, 0x43, 0x44}) ? kCpuFamilyMips2
                                                                                       : kCpuFamilyMips;
      break;
    case 0x10:
      *family = (minor >= 0x80 && minor <= 0x83) || isOneOf(minor, {0xCC, 0xE3, 0xE4, 0xE6, 0xE7, 0xE9, 0xEA})
                    ? kCpuFamilyPowerPcVle
                    : kCpuFamilyPowerPc;
      // None of these minor ids is in the VLE list above, so subtypes 8 and 2 start out with the
      // plain PowerPC family. They survive if flash_cpu_family later changes the family to VLE.
      if (isOneOf(minor, {0x0D, 0x0E, 0x1D, 0x23, 0x24, 0x25, 0x26, 0x34, 0x35, 0x3D, 0x3E, 0x3F, 0x4F, 0x50, 0x51,
                          0x52}))
        *subtype = 8;
      else if (minor == 0x48)
        *subtype = 2;
      break;
    case 0x11:
      *family = kCpuFamilyMajor11;
      break;
    case 0x18:
      // The listed minor ids keep the unknown family and no subtype, and skip armSubtype with its
      // possible register read.
      if (!isOneOf(minor, {0x00, 0x01, 0x03, 0x04, 0x05})) {
        *family = kCpuFamilyArm32;
        *subtype = armSubtype(ti, minor);
      }
      break;
    case 0x24:
      *family = kCpuFamilyBlackfin;
      break;
    case 0x32:
      *family = kCpuFamilyArm64;
      break;
    default:
      break;
  }
}

// Matches either whole names or prefixes: "MCF5282" is ColdFire through "MCF5", while "ppc755"
// must match entirely. "ARM7TDMI-S" gets its family through the "ARM7T" prefix and then its own
// subtype; every other name ends with kCpuSubtypeNone.
void classifyName(const char *cpu, int32_t *family, int32_t *subtype) {
  if (startsWithNoCase(cpu, "mips32") || equalsNoCase(cpu, "bcm7115"))
    *family = kCpuFamilyMips;
  else if (equalsNoCase(cpu, "ppc755") || equalsNoCase(cpu, "PowerPC") || equalsNoCase(cpu, "powerpc32"))
    *family = kCpuFamilyPowerPc;
  else if (startsWithNoCase(cpu, "MCF5") || equalsNoCase(cpu, "coldfire"))
    *family = kCpuFamilyColdFire;
  else if (startsWithNoCase(cpu, "ARM920T") || startsWithNoCase(cpu, "ARM7T") || startsWithNoCase(cpu, "ARM1136JF") ||
           equalsNoCase(cpu, "thumb"))
    *family = kCpuFamilyArm32;
  else if (startsWithNoCase(cpu, "blackfin"))
    *family = kCpuFamilyBlackfin;
  else
    *family = kCpuFamilyUnknown;
  *subtype = *family == kCpuFamilyArm32 && equalsNoCase(cpu, "ARM7TDMI-S") ? kCpuSubtypeArm7tdmiS : kCpuSubtypeNone;
}

}  // namespace

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

void flash_cpu_family(uint64_t ti, int32_t *family, int32_t *subtype) {
  char cpu[kCpuStringSize];
  // Starts as an empty string, so a call that stores nothing is handled as an empty CPU string.
  cpu[0] = '\0';
  flash_get_cpu_string(ti, cpu, kCpuStringSize);
  // Guarantees a terminator within the buffer, which the string scans below rely on to stop.
  cpu[kCpuStringSize - 1] = '\0';
  if (cpu[0] == '\0') {
    *family = kCpuFamilyUnknown;
    // Returning here keeps the caller's *subtype; classifyName would also report the unknown
    // family but overwrite the subtype.
    return;
  }
  // "id" is case-sensitive: "ID..." is a name.
  if (cpu[0] == 'i' && cpu[1] == 'd' && is_hex_digit(cpu[2]))
    classifyId(ti, cpu, family, subtype);
  else
    classifyName(cpu, family, subtype);
  // Runs after either classifier, since both can yield plain PowerPC. The family test comes first,
  // so RAM_VLE is not read for other families or for ids already classed as VLE.
  if (*family == kCpuFamilyPowerPc && flash_target_regread(ti, "RAM_VLE", nullptr) != 0) *family = kCpuFamilyPowerPcVle;
}

// An ARM core without a known subtype counts as having a CPSR, as do those classified by name,
// because the three excluded subtypes come only from numeric ids.
bool cpu_has_cpsr(int32_t family, int32_t subtype) {
  return family == kCpuFamilyArm32 && subtype != kCpuSubtypeArmM7 && subtype != kCpuSubtypeArmM10 &&
         subtype != kCpuSubtypeArmM12;
}
