// x0: RPC-IF register base (manual mode entered by the host), x1: scratch
// RAM. Sends the status-read command 0x70 to word 0x555, reads word 0 and
// stores the low half of the first read-data register, unswapped, as the
// programming agents read the status.
        .text
        .globl  _start
_start:
        mov     w2, #0x555
        str     w2, [x0, #0x28]
        movz    w2, #0x5408
        movk    w2, #0xa222, lsl #16
        str     w2, [x0, #0x30]
        str     wzr, [x0, #0x24]
        mov     w2, #0x7070
        strh    w2, [x0, #0x40]
        mov     w2, #3
        str     w2, [x0, #0x20]
1:      ldr     w2, [x0, #0x48]
        tbz     w2, #0, 1b
        str     wzr, [x0, #0x28]
        movz    w2, #0xd40f
        movk    w2, #0xa222, lsl #16
        str     w2, [x0, #0x30]
        movz    w2, #0x00a0, lsl #16
        str     w2, [x0, #0x24]
        mov     w2, #5
        str     w2, [x0, #0x20]
2:      ldr     w2, [x0, #0x48]
        tbz     w2, #0, 2b
        ldr     w2, [x0, #0x3c]
        and     w2, w2, #0xffff
        str     w2, [x1]
done:
        b       done
