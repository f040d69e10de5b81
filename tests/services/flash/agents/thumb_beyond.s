@ A Thumb agent of 32 bytes (finish at start + 30) that jumps past its
@ finish point to a loop at finish + SKIP. The loop lies beyond the image:
@ the test puts it into RAM itself.
        .syntax unified
        .thumb
        .text
        .globl  _start
        .thumb_func
_start:
        b.w     beyond
        .org    30
finish:
        b       finish
        .org    30 + SKIP
beyond:
        b       beyond
