// CPU family classification: the family and subtype codes the driver takes
// from the host's CPU string, which pick an agent image, its register
// convention, how the CPU is prepared for an agent run and which fault
// registers are read after a failed one.
//
// The CPU string is a processor name ("ARM920T", "MCF5282", "PowerPC") or a
// numeric id: "id" followed by hexadecimal digits (major id in bits 15:8,
// minor id in bits 7:0), optionally with ",maj<hex>" and ",min<hex>" that
// replace the major and minor id.
#pragma once

#include <cstdint>

// Family codes.
constexpr int32_t kCpuFamilyMips = 0;
constexpr int32_t kCpuFamilyPowerPc = 1;
constexpr int32_t kCpuFamilyPowerPcVle = 2;  // PowerPC with the variable-length encoding
constexpr int32_t kCpuFamilyColdFire = 3;
constexpr int32_t kCpuFamilyArm32 = 4;
constexpr int32_t kCpuFamilyBlackfin = 5;
constexpr int32_t kCpuFamilyMajor11 = 6;  // the processors of major id 0x11
constexpr int32_t kCpuFamilyMips2 = 7;    // MIPS, second class (selected minor ids)
constexpr int32_t kCpuFamilyArm64 = 8;
constexpr int32_t kCpuFamilyUnknown = 9;

// Subtype codes that other stages test. 32-bit ARM subtypes 7, 10 and 12 are
// cores without a CPSR that run Thumb code by the Thumb bit of EPSR; 7 also
// widens the finish window of an agent run; 9 (on an 8-bit bus) takes the
// byte-wise CRC agent.
constexpr int32_t kCpuSubtypeArm7tdmiS = 0;
constexpr int32_t kCpuSubtypeArmM7 = 7;
constexpr int32_t kCpuSubtypeArmByteBus = 9;
constexpr int32_t kCpuSubtypeArmM10 = 10;
constexpr int32_t kCpuSubtypeArmM12 = 12;
constexpr int32_t kCpuSubtypeNone = 13;

// True for 0 to 9, a to f and A to F.
bool is_hex_digit(char c);

// Classifies the CPU of target ti: its CPU string (get_cpu_string, at most
// 63 characters) and, where the string leaves it open, the registers
// "RAM_VLE" (a PowerPC with VLE) and "ID" (one 32-bit ARM minor id), read
// without an error record; a read that fails reads as 0 and changes nothing.
// Callers set *family to 9 and *subtype to 13 before the call; an empty CPU
// string sets family 9 and leaves *subtype as it was. Never fails.
void flash_cpu_family(uint64_t ti, int32_t *family, int32_t *subtype);

// 32-bit ARM with a CPSR: the cores an agent run switches to supervisor
// mode and Thumb state through the CPSR.
bool cpu_has_cpsr(int32_t family, int32_t subtype);
