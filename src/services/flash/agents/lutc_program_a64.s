// HyperFlash programming agent for the look-up-table sequence controller,
// 64-bit ARM. The driver's probe has loaded the read sequence (9); the
// arguments:
//   x0  controller register base
//   x1  absolute flash address of the first byte
//   x2  data buffer in target RAM
//   x3  number of bytes to program
//   x4  absolute address of the block (sector)
//   x5  words per write-buffer page (128)
// It waits for the device to be ready, clears the status, decides the byte
// lanes from where the ready bit arrives, then programs whole write-buffer
// pages and polls the status after each. x1 holds the flash address of the
// page being programmed throughout, so that a stall names it. Each word goes
// out low byte first, mirroring the little-endian packing of the receive
// buffer. The image ends at its finish point, the branch to itself in the
// last word.
        .text
        .globl  _start
_start:
        add     x18, x4, #0xAAA               // first command address
        add     x19, x4, #0x554               // second command address
        mov     w11, #0x4700                  // command-byte instruction, no operand

        // Wait until the device is ready: the ready bit (bit 7) in either byte.
1:      mov     x6, x18
        mov     w7, #0x7070
        bl      command
        mov     x6, x4
        bl      read_word
        tst     w7, #0x80
        b.ne    2f
        tst     w7, #0x8000
        b.eq    1b
2:      mov     w12, w7                       // the ready status

        mov     x6, x18                       // clear the status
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
        mov     w16, #0                       // page offset p

page:   cmp     w16, w3
        b.ge    finish
        mov     x6, x18                       // unlock
        mov     w7, #0xAAAA
        bl      command
        mov     x6, x19
        mov     w7, #0x5555
        bl      command
        mov     x6, x4                        // write to buffer
        mov     w7, #0x2525
        bl      command
        mov     x6, x4                        // word count minus one
        mov     w7, w14
        bl      command
        mov     w17, #0                       // byte offset in the page
4:      ldrh    w7, [x2, x17]
        cbz     w10, 5f
        rev16   w7, w7
5:      add     x6, x1, x17
        bl      command
        add     w17, w17, #2
        cmp     w17, w15
        b.lo    4b
        mov     x6, x4                        // program buffer to flash
        mov     w7, #0x2929
        bl      command
6:      mov     x6, x18                       // poll until ready
        mov     w7, #0x7070
        bl      command
        mov     x6, x4
        bl      read_word
        tst     w7, #0x80
        b.ne    7f
        tst     w7, #0x8000
        b.eq    6b
7:      add     x1, x1, x15
        add     x2, x2, x15
        add     w16, w16, w15
        b       page

// Sends the 16-bit word w7 to flash address x6 with sequence 1: command byte
// 0, 24 address bits, 16 column-address bits, then the word's low byte and
// its high byte.
command:
        movz    w9, #0x4700
        movk    w9, #0x2B18, lsl #16
        str     w9, [x0, #0x320]
        and     w9, w7, #0xFF
        orr     w9, w9, w11
        lsl     w9, w9, #16
        movk    w9, #0x4F10
        str     w9, [x0, #0x324]
        lsr     w9, w7, #8
        and     w9, w9, #0xFF
        orr     w9, w9, w11
        str     w9, [x0, #0x328]
        str     w6, [x0, #0x100]
        ldr     w9, [x0]
        orr     w9, w9, #0x400
        str     w9, [x0]
        mov     w9, #0x01000000
        str     w9, [x0, #0x8]
8:      ldr     w9, [x0, #0x15C]
        tbnz    w9, #0, 8b
        ret

// Reads the word at flash address x6 with sequence 9 into w7.
read_word:
        str     w6, [x0, #0x100]
        ldr     w9, [x0]
        orr     w9, w9, #0x400
        str     w9, [x0]
        movz    w9, #0x0024
        movk    w9, #0x0900, lsl #16
        str     w9, [x0, #0x8]
9:      ldr     w9, [x0, #0x15C]
        tbnz    w9, #0, 9b
        tbz     w9, #16, 9b
        ldrh    w7, [x0, #0x200]
        ret

        // Padding up to the image size; the finish point is the last word.
        .org    1548 - 4
finish: b       finish
