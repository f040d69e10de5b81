# A PowerPC agent of 16 bytes: r5 = r3 + r4, then the finish point, its
# last word.
        .text
        .globl  _start
_start:
        add     5, 3, 4
        b       finish
        .org    12
finish:
        b       finish
