@ CRC agent for 32-bit ARM (Thumb code), halfword walk: updates the running
@ CRC in r3 over the 16-bit halfwords from r1 while r1 is below r2, with
@ the byte-wise table at r0 and the byte mask 0xFF in r6, taking each
@ halfword's bytes in memory order (low byte first on a little-endian
@ target, high byte first on a big-endian one: built with -DBIG_ENDIAN).
@ No final complement.
@
@ Thumb-1 instructions only, for the oldest cores. The loop body runs before
@ its test, so the range must hold at least one halfword (the driver runs it
@ only over blocks above 2048 bytes).
        .syntax unified
        .thumb
        .text
        .globl  _start
        .thumb_func
_start:
loop:
        ldrh    r4, [r1]
        adds    r1, r1, #2
#ifdef BIG_ENDIAN
        lsrs    r5, r4, #8
#else
        movs    r5, r4
#endif
        eors    r5, r3
        ands    r5, r6
        lsls    r5, r5, #2
        ldr     r5, [r0, r5]
        lsrs    r3, r3, #8
        eors    r3, r5
#ifdef BIG_ENDIAN
        movs    r5, r4
#else
        lsrs    r5, r4, #8
#endif
        eors    r5, r3
        ands    r5, r6
        lsls    r5, r5, #2
        ldr     r5, [r0, r5]
        lsrs    r3, r3, #8
        eors    r3, r5
        cmp     r1, r2
        bcc     loop
done:
        b       done
