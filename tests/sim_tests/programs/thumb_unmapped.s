@ Loads from an address where nothing is mapped.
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
done:
        b       done
