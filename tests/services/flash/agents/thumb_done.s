@ A Thumb agent of 1268 bytes: r2 = r0 + r1, r4 = r2, then the finish
@ point, its last halfword.
        .syntax unified
        .thumb
        .text
        .globl  _start
        .thumb_func
_start:
        adds    r2, r0, r1
        mov     r4, r2
        b       finish
        .org    1266
finish:
        b       finish
