// CRC-32 of the block CRC: the reflected polynomial 0xEDB88320, initial
// value 0xFFFFFFFF and final complement (the CRC of zlib and ISO HDLC).
//
// crc32_update works on the running value without the complements, so that
// a CRC can be carried across pieces: crc32_buffer(d, n) ==
// ~crc32_update(0xFFFFFFFF, d, n). The byte-wise table is the one uploaded
// to the target for the CRC agents; the host computes with a faster method
// that gives the same values (carry-less multiply where the CPU has it,
// else sixteen bytes per step through sliced tables).
#pragma once

#include <cstdint>

extern "C" {

// Builds the table (and the host's sliced tables) once per process; later
// calls do nothing.
void crc32_init_table(void);
// The 256 entries of the byte-wise table, built on first use.
const uint32_t *crc32_table(void);
// For each byte b: crc = (crc >> 8) ^ table[(crc ^ b) & 0xFF]; no
// complements. A length of 0 or below leaves crc as it is.
uint32_t crc32_update(uint32_t crc, const void *data, int32_t length);
// The CRC-32 of length bytes; 0 for a length of 0 or below.
uint32_t crc32_buffer(const void *data, int32_t length);
// The CRC-32 of n copies of byte (0 for n of 0 or below). The last question
// and its answer are remembered (per thread), so a repeated one is answered
// from memory.
uint32_t crc32_repeated_byte(int32_t n, uint8_t byte);
// Checks the table and the buffer CRC against known values.
bool crc32_self_test(void);

}  // extern "C"
