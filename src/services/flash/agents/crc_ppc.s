# CRC agent for 32-bit PowerPC: updates the running CRC in r3 over the
# 32-bit words from r4 up to and including the word at r5, with the
# byte-wise table at r1, taking each word's bytes in memory order (most
# significant first on a big-endian target, least significant first on a
# little-endian one: built with -DLITTLE_ENDIAN). No final complement.
#
# Byte k of the loaded word is picked by rotating it into the low byte. The
# loop body runs before its test, so the range must hold at least one word
# (the driver runs it only over blocks above 2048 bytes).
#ifdef LITTLE_ENDIAN
#define ROT0 0
#define ROT1 24
#define ROT2 16
#define ROT3 8
#else
#define ROT0 8
#define ROT1 16
#define ROT2 24
#define ROT3 0
#endif
        .text
        .globl  _start
_start:
word:
        lwz     6, 0(4)
        addi    4, 4, 4
        rlwinm  7, 6, ROT0, 24, 31
        xor     7, 7, 3
        rlwinm  7, 7, 2, 22, 29         # ((crc ^ byte) & 0xff) * 4
        lwzx    7, 1, 7
        srwi    3, 3, 8
        xor     3, 3, 7
        rlwinm  7, 6, ROT1, 24, 31
        xor     7, 7, 3
        rlwinm  7, 7, 2, 22, 29
        lwzx    7, 1, 7
        srwi    3, 3, 8
        xor     3, 3, 7
        rlwinm  7, 6, ROT2, 24, 31
        xor     7, 7, 3
        rlwinm  7, 7, 2, 22, 29
        lwzx    7, 1, 7
        srwi    3, 3, 8
        xor     3, 3, 7
        rlwinm  7, 6, ROT3, 24, 31
        xor     7, 7, 3
        rlwinm  7, 7, 2, 22, 29
        lwzx    7, 1, 7
        srwi    3, 3, 8
        xor     3, 3, 7
        cmplw   4, 5
        ble     word
        nop                             # padding up to the image size
done:
        b       done
