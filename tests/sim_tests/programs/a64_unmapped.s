// Loads from an address where nothing is mapped.
        .text
        .globl  _start
_start:
        mov     x2, #0x70000000
        ldr     w3, [x2]
        add     w3, w3, #1
done:
        b       done
