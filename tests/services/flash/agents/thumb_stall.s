@ A Thumb agent of 64 bytes that never finishes: r1 = 0x08001234, then a
@ loop at start + 16.
        .syntax unified
        .thumb
        .text
        .globl  _start
        .thumb_func
_start:
        movw    r1, #0x1234
        movt    r1, #0x0800
        b       spin
        .org    16
spin:
        b       spin
        .org    62
finish:
        b       finish
