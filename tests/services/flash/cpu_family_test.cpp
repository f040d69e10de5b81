// CPU family classification against the simulated host: the CPU string and
// the classification registers come from the host, every call crossing the
// in-process link.
#include "services/flash/cpu_family.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "services/flash/agent_fixture.h"

namespace {

using agenttest::AgentTest;
using agenttest::kTi;

class CpuFamily : public AgentTest {
 protected:
  // Classifies with the caller's starting values 9 and 13.
  void classify(int32_t &family, int32_t &subtype) {
    family = kCpuFamilyUnknown;
    subtype = kCpuSubtypeNone;
    flash_cpu_family(kTi, &family, &subtype);
  }
};

struct Row {
  const char *cpu;
  uint64_t ramVle;  // what "RAM_VLE" reads
  uint64_t id;      // what "ID" reads
  int32_t family;
  int32_t subtype;
  std::vector<std::string> reads;  // registers read, in order
};

TEST_F(CpuFamily, ClassifiesNamesAndIdStringsByTheTables) {
  const std::vector<std::string> vle = {"RAM_VLE"}, id = {"ID"}, none = {};
  const Row rows[] = {
      // Names, without regard to letter case.
      {"mips32_4kc", 0, 0, 0, 13, none},
      {"MIPS32", 0, 0, 0, 13, none},
      {"bcm7115", 0, 0, 0, 13, none},
      {"BCM7115x", 0, 0, 9, 13, none},  // equals, not begins with
      {"ppc755", 0, 0, 1, 13, vle},
      {"PowerPC", 0, 0, 1, 13, vle},
      {"POWERPC", 1, 0, 2, 13, vle},
      {"powerpc32", 0, 0, 1, 13, vle},
      {"powerpc64", 0, 0, 9, 13, none},
      {"MCF5282", 0, 0, 3, 13, none},
      {"mcf5407", 0, 0, 3, 13, none},
      {"ColdFire", 0, 0, 3, 13, none},
      {"ARM920T", 0, 0, 4, 13, none},
      {"ARM920T-rev2", 0, 0, 4, 13, none},
      {"arm7tdmi", 0, 0, 4, 13, none},
      {"ARM7TDMI-S", 0, 0, 4, 0, none},
      {"arm7tdmi-s", 0, 0, 4, 0, none},
      {"ARM7TDMI-S2", 0, 0, 4, 13, none},
      {"ARM1136JF-S", 0, 0, 4, 13, none},
      {"Thumb", 0, 0, 4, 13, none},
      {"Blackfin", 0, 0, 5, 13, none},
      {"blackfin533", 0, 0, 5, 13, none},
      {"ARM Cortex-A57", 0, 0, 9, 13, none},
      {"ID1841", 0, 0, 9, 13, none},  // "id" is case-sensitive
      {"idx1841", 0, 0, 9, 13, none},  // no hex digit after "id"
      // Id strings: major id in bits 15:8, minor in bits 7:0.
      {"id0307", 0, 0, 9, 13, none},
      {"id0308", 0, 0, 3, 13, none},
      {"id0A02", 0, 0, 7, 13, none},
      {"id0a26", 0, 0, 7, 13, none},
      {"id0A29", 0, 0, 7, 13, none},
      {"id0A2A", 0, 0, 7, 13, none},
      {"id0A35", 0, 0, 7, 13, none},
      {"id0A38", 0, 0, 7, 13, none},
      {"id0A42", 0, 0, 7, 13, none},
      {"id0A44", 0, 0, 7, 13, none},
      {"id0A45", 0, 0, 0, 13, none},
      {"id0A03", 0, 0, 0, 13, none},
      {"id1080", 0, 0, 2, 13, none},
      {"id1083", 0, 0, 2, 13, none},
      {"id10CC", 0, 0, 2, 13, none},
      {"id10e3", 0, 0, 2, 13, none},
      {"id10EA", 0, 0, 2, 13, none},
      {"id10E5", 0, 0, 1, 13, vle},
      {"id1084", 0, 0, 1, 13, vle},
      {"id100D", 0, 0, 1, 8, vle},
      {"id1023", 0, 0, 1, 8, vle},
      {"id103F", 0, 0, 1, 8, vle},
      {"id1052", 0, 0, 1, 8, vle},
      {"id1053", 0, 0, 1, 13, vle},
      {"id1048", 0, 0, 1, 2, vle},
      {"id1048", 1, 0, 2, 2, vle},  // a PowerPC by id with VLE too
      {"id1100", 0, 0, 6, 13, none},
      {"id11FF", 0, 0, 6, 13, none},
      {"id2400", 0, 0, 5, 13, none},
      {"id3200", 0, 0, 8, 13, none},
      {"id2300", 0, 0, 9, 13, none},
      {"id12345", 0, 0, 9, 13, none},  // cut to 0x2345: major 0x23
      // 32-bit ARM (major 0x18) and its subtypes.
      {"id1800", 0, 0, 9, 13, none},
      {"id1801", 0, 0, 9, 13, none},
      {"id1802", 0, 0, 4, 1, none},
      {"id1803", 0, 0, 9, 13, none},
      {"id1804", 0, 0, 9, 13, none},
      {"id1805", 0, 0, 9, 13, none},
      {"id1806", 0, 0, 4, 13, none},
      {"id180F", 0, 0, 4, 4, none},
      {"id1812", 0, 0x00040000, 4, 5, id},
      {"id1812", 0, 0x00050000, 4, 6, id},
      {"id1812", 0, 0xFFF5FFFF, 4, 6, id},  // bits 19:16 only
      {"id1819", 0, 0, 4, 0, none},
      {"id181D", 0, 0, 4, 0, none},
      {"id182A", 0, 0, 4, 0, none},
      {"id1821", 0, 0, 4, 9, none},
      {"id1825", 0, 0, 4, 7, none},
      {"id182D", 0, 0, 4, 11, none},
      {"id1845", 0, 0, 4, 11, none},
      {"id1831", 0, 0, 4, 12, none},
      {"id1843", 0, 0, 4, 12, none},
      {"id1836", 0, 0, 4, 10, none},
      {"id1844", 0, 0, 4, 10, none},
      {"id1841", 0, 0, 4, 13, none},
      // ",maj" and ",min" replace the ids, with all 32 bits.
      {"id1841,maj00000032", 0, 0, 8, 13, none},
      {"id0000,maj18,min25", 0, 0, 4, 7, none},
      {"id1800,min00000044", 0, 0, 4, 10, none},
      {"id1800,min125", 0, 0, 4, 13, none},  // a minor id above 0xFF
      {"id1841,maj118", 0, 0, 9, 13, none},  // a major id above 0xFF
      {"id1841,majx,min25", 0, 0, 4, 7, none},  // ",maj" without a digit changes nothing
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.cpu);
    start(row.cpu);
    cpu().setPseudoRegister("RAM_VLE", row.ramVle);
    cpu().setPseudoRegister("ID", row.id);
    int32_t family = -1, subtype = -1;
    classify(family, subtype);
    EXPECT_EQ(family, row.family);
    EXPECT_EQ(subtype, row.subtype);
    EXPECT_EQ(callNames().front(), "get_cpu_string");
    EXPECT_EQ(registersRead(), row.reads);
    for (const sim::FlashHostCall &c : callsOf("target_regread")) EXPECT_EQ(c.field("einfo_set"), "0x0");
    EXPECT_TRUE(target().violations().empty());
  }
}

TEST_F(CpuFamily, AnEmptyStringGivesFamily9AndLeavesTheSubtype) {
  for (const bool absent : {false, true}) {
    start("");
    if (absent) session->flashTarget().cpuString = std::nullopt;
    int32_t family = 4, subtype = 42;
    flash_cpu_family(kTi, &family, &subtype);
    EXPECT_EQ(family, kCpuFamilyUnknown) << absent;
    EXPECT_EQ(subtype, 42) << absent;
    EXPECT_EQ(callNames(), std::vector<std::string>{"get_cpu_string"}) << absent;
  }
}

TEST_F(CpuFamily, OnlyThe63CharactersOfTheStringBufferCount) {
  // "id1841", padding, then ",maj32" placed so that the 63-character cut
  // falls after it, inside its digits, or right after ",maj".
  const auto cpu = [](size_t padding) { return "id1841" + std::string(padding, '_') + ",maj32" + "tail"; };
  ASSERT_EQ(cpu(51).substr(57, 6), ",maj32");  // ends with the 63rd character
  struct Case {
    size_t padding;
    int32_t family;
  } cases[] = {
      {51, 8},  // major 0x32
      {52, 3},  // ",maj3": major 0x3, and minor 0x41 is above 7
      {53, 4},  // ",maj" without a digit: the id's own major 0x18
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.padding);
    start(cpu(c.padding));
    int32_t family = -1, subtype = -1;
    classify(family, subtype);
    EXPECT_EQ(family, c.family);
  }
}

TEST_F(CpuFamily, AFailedRegisterReadLeavesTheFamilyAndSubtype) {
  struct Case {
    const char *cpu;
    int32_t family;
    int32_t subtype;
  } cases[] = {{"PowerPC", 1, 13}, {"id1812", 4, 5}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.cpu);
    start(c.cpu);
    cpu().setPseudoRegister("RAM_VLE", 1);
    cpu().setPseudoRegister("ID", 0x00050000);
    target().setFault("target_regread", sim::FlashCallFault::missing({"*"}));
    int32_t family = -1, subtype = -1;
    classify(family, subtype);
    EXPECT_EQ(family, c.family);
    EXPECT_EQ(subtype, c.subtype);
    EXPECT_EQ(callsOf("target_regread").size(), 1u);
  }
}

TEST(CpuFamilyHexDigit, AcceptsExactlyTheHexadecimalDigits) {
  const char *digits = "0123456789abcdefABCDEF";
  for (int c = -128; c < 128; ++c) {
    const char ch = static_cast<char>(c);
    EXPECT_EQ(is_hex_digit(ch), ch != 0 && std::strchr(digits, ch) != nullptr) << c;
  }
}

}  // namespace
