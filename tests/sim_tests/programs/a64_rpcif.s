// x0: RPC-IF register base, x1: scratch RAM. Reads the PHY control, enters
// manual mode, writes and reads back the address register.
        .text
        .globl  _start
_start:
        ldr     w2, [x0, #0x7c]
        str     w2, [x1]
        ldr     w3, [x0]
        orr     w3, w3, #0x80000000
        str     w3, [x0]
        mov     w4, #0x55
        str     w4, [x0, #0x28]
        ldr     w5, [x0, #0x28]
        str     w5, [x1, #4]
done:
        b       done
