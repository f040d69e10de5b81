// HyperFlash programming agent for the R-Car Gen3 RPC-IF in manual mode,
// 64-bit ARM. The driver has entered manual mode and loads the arguments:
//   x0  RPC-IF register base
//   x1  flash byte offset of the first byte, from the bank base
//   x2  data buffer in target RAM
//   x3  number of bytes to program
//   x4  byte offset of the block (sector) from the bank base
//   x5  words per write-buffer page (128)
// It waits for the device to be ready, clears the status, decides the byte
// lanes from where the ready bit arrives, then programs whole write-buffer
// pages and polls the status after each. x1 holds the flash offset of the
// page being programmed throughout, so that a stall names it. The image
// ends at its finish point, the branch to itself in the last word.
        .text
        .globl  _start
_start:
        movz    w20, #0x5408                  // write-transfer enable
        movk    w20, #0xA222, lsl #16
        movz    w21, #0xD40F                  // read-transfer enable
        movk    w21, #0xA222, lsl #16
        mov     w22, #0x00A00000              // read command

        // Wait until the device is ready: the ready bit (bit 7) in either byte.
1:      mov     w6, #0x555
        mov     w7, #0x7070
        bl      command
        mov     w6, #0
        bl      read_word
        tst     w7, #0x80
        b.ne    2f
        tst     w7, #0x8000
        b.eq    1b
2:      mov     w12, w7                       // the ready status

        mov     w6, #0x555                    // clear the status
        mov     w7, #0x7171
        bl      command

        // Byte lanes. The ready bit in the high byte only: numbers are sent
        // byte-swapped and data words as they lie in RAM; otherwise numbers
        // as they are and data words byte-swapped.
        sub     w14, w5, #1                   // word count minus one
        mov     w10, #1                       // swap data words
        tst     w12, #0x80
        b.ne    3f
        mov     w10, #0
        rev16   w14, w14
3:      lsl     w15, w5, #1                   // page bytes
        lsr     w13, w4, #1                   // word address of the block
        mov     w16, #0                       // page offset p

page:   cmp     w16, w3
        b.ge    finish
        mov     w6, #0x555                    // unlock
        mov     w7, #0xAAAA
        bl      command
        mov     w6, #0x2AA
        mov     w7, #0x5555
        bl      command
        mov     w6, w13                       // write to buffer
        mov     w7, #0x2525
        bl      command
        mov     w6, w13                       // word count minus one
        mov     w7, w14
        bl      command
        mov     w17, #0                       // byte offset in the page
4:      ldrh    w7, [x2, x17]
        cbz     w10, 5f
        rev16   w7, w7
5:      add     x6, x1, x17
        lsr     x6, x6, #1
        bl      command
        add     w17, w17, #2
        cmp     w17, w15
        b.lo    4b
        mov     w6, w13                       // program buffer to flash
        mov     w7, #0x2929
        bl      command
6:      mov     w6, #0x555                    // poll until ready
        mov     w7, #0x7070
        bl      command
        mov     w6, #0
        bl      read_word
        tst     w7, #0x80
        b.ne    7f
        tst     w7, #0x8000
        b.eq    6b
7:      add     x1, x1, x15
        add     x2, x2, x15
        add     w16, w16, w15
        b       page

// One write transfer of the 16-bit value w7 to word address w6.
command:
        str     w6, [x0, #0x28]
        str     w20, [x0, #0x30]
        str     wzr, [x0, #0x24]
        strh    w7, [x0, #0x40]
        mov     w9, #3
        str     w9, [x0, #0x20]
8:      ldr     w9, [x0, #0x48]
        tbz     w9, #0, 8b
        ret

// One read transfer at word address w6; w7 = the low half of the first
// read-data register.
read_word:
        str     w6, [x0, #0x28]
        str     w21, [x0, #0x30]
        str     w22, [x0, #0x24]
        mov     w9, #5
        str     w9, [x0, #0x20]
9:      ldr     w9, [x0, #0x48]
        tbz     w9, #0, 9b
        ldr     w7, [x0, #0x3C]
        and     w7, w7, #0xFFFF
        ret

        // Padding up to the image size; the finish point is the last word.
        .org    1612 - 4
finish: b       finish
