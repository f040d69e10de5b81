@ r0: look-up-table controller base, r1: scratch RAM. Reads the probe id,
@ writes the first word of sequence 1 and reads it back.
        .syntax unified
        .thumb
        .text
        .globl  _start
        .thumb_func
_start:
        ldr.w   r2, [r0, #0x104]
        str     r2, [r1]
        movw    r3, #0x4700
        movt    r3, #0x2b18
        str.w   r3, [r0, #0x320]
        ldr.w   r4, [r0, #0x320]
        str     r4, [r1, #4]
        adds    r5, r5, #1
done:
        b       done
