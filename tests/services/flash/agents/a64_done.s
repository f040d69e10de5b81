// A 64-bit ARM agent of 60 bytes: x2 = x0 + x1, then the finish point, its
// last word.
        .text
        .globl  _start
_start:
        add     x2, x0, x1
        b       finish
        .org    56
finish:
        b       finish
