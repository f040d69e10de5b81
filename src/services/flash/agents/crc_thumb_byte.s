@ CRC agent for 32-bit ARM (Thumb code), byte walk, for cores whose bus
@ reads the flash a byte at a time: updates the running CRC in r3 over the
@ bytes from r1 while r1 is below r2, with the byte-wise table at r0 and
@ the byte mask 0xFF in r6. No final complement; the same code for either
@ byte order.
@
@ Thumb-1 instructions only. The loop body runs before its test, so the
@ range must hold at least one byte (the driver runs it only over blocks
@ above 2048 bytes).
        .syntax unified
        .thumb
        .text
        .globl  _start
        .thumb_func
_start:
loop:
        ldrb    r4, [r1]
        adds    r1, r1, #1
        eors    r4, r3
        ands    r4, r6
        lsls    r4, r4, #2
        ldr     r4, [r0, r4]
        lsrs    r3, r3, #8
        eors    r3, r4
        cmp     r1, r2
        bcc     loop
done:
        b       done
