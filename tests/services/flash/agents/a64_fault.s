// A 64-bit ARM agent of 16 bytes that loads from an address where nothing
// is mapped (0x70000000).
        .text
        .globl  _start
_start:
        mov     x2, #0x70000000
        ldr     x3, [x2]
        .org    12
finish:
        b       finish
