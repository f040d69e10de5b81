@ A Thumb agent of 16 bytes that loads from an address where nothing is
@ mapped (0x70000000).
        .syntax unified
        .thumb
        .text
        .globl  _start
        .thumb_func
_start:
        movs    r2, #0x70
        lsls    r2, r2, #24
        ldr     r3, [r2]
        adds    r3, r3, #1
        .org    14
finish:
        b       finish
