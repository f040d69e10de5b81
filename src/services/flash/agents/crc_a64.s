// CRC agent for 64-bit ARM: the CRC of x1 bytes from x0 with the byte-wise
// table at x2, started at 0xFFFFFFFF, left in w0 without the final
// complement. A size of 0 leaves 0xFFFFFFFF.
        .text
        .globl  _start
_start:
        mov     x3, x0                  // next byte
        add     x4, x0, x1              // end
        mov     w0, #-1
        cmp     x3, x4
        b.hs    done
loop:
        ldrb    w5, [x3], #1
        eor     w5, w5, w0
        and     w5, w5, #0xff
        ldr     w5, [x2, x5, lsl #2]
        eor     w0, w5, w0, lsr #8
        cmp     x3, x4
        b.lo    loop
        nop                             // padding up to the image size
        nop
done:
        b       done
