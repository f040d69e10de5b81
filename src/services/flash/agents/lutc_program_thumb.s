@ HyperFlash programming agent for the look-up-table sequence controller,
@ Thumb code for 32-bit ARM cores. The driver's probe has loaded the read
@ sequence (9); the arguments:
@   r0    controller register base
@   r1    absolute flash address of the first byte
@   r2    data buffer in target RAM
@   r3    number of bytes to program
@   [sp]  absolute address of the block (sector)
@   [sp+4] words per write-buffer page (128)
@ It waits for the device to be ready, clears the status, decides the byte
@ lanes from where the ready bit arrives, then programs whole write-buffer
@ pages and polls the status after each. r1 holds the flash address of the
@ page being programmed throughout, so that a stall names it. Each word goes
@ out low byte first, mirroring the little-endian packing of the receive
@ buffer. The image ends at its finish point, the branch to itself in the
@ last halfword.
        .syntax unified
        .thumb
        .text
        .globl  _start
        .thumb_func
_start:
        ldr     r4, [sp]
        ldr     r5, [sp, #4]

        @ Wait until the device is ready: the ready bit (bit 7) in either byte.
1:      addw    r6, r4, #0xAAA
        movw    r7, #0x7070
        bl      command
        mov     r6, r4
        bl      read_word
        tst     r7, #0x80
        bne     2f
        tst     r7, #0x8000
        beq     1b
2:      mov     r11, r7                       @ the ready status

        addw    r6, r4, #0xAAA                @ clear the status
        movw    r7, #0x7171
        bl      command

        @ Byte lanes. The ready bit in the high byte only: numbers are sent
        @ byte-swapped and data words as they lie in RAM; otherwise numbers
        @ as they are and data words byte-swapped.
        sub     r9, r5, #1                    @ word count minus one
        mov     r8, #1                        @ swap data words
        tst     r11, #0x80
        bne     3f
        mov     r8, #0
        rev16   r9, r9
3:      lsl     r10, r5, #1                   @ page bytes
        mov     r11, #0                       @ page offset p

page:   cmp     r11, r3
        bge     finish
        addw    r6, r4, #0xAAA                @ unlock
        movw    r7, #0xAAAA
        bl      command
        addw    r6, r4, #0x554
        movw    r7, #0x5555
        bl      command
        mov     r6, r4                        @ write to buffer
        movw    r7, #0x2525
        bl      command
        mov     r6, r4                        @ word count minus one
        mov     r7, r9
        bl      command
        movs    r5, #0                        @ byte offset in the page
4:      ldrh    r7, [r2, r5]
        cmp     r8, #0
        it      ne
        rev16ne r7, r7
        add     r6, r1, r5
        bl      command
        adds    r5, r5, #2
        cmp     r5, r10
        blo     4b
        mov     r6, r4                        @ program buffer to flash
        movw    r7, #0x2929
        bl      command
6:      addw    r6, r4, #0xAAA                @ poll until ready
        movw    r7, #0x7070
        bl      command
        mov     r6, r4
        bl      read_word
        tst     r7, #0x80
        bne     7f
        tst     r7, #0x8000
        beq     6b
7:      add     r1, r1, r10
        add     r2, r2, r10
        add     r11, r11, r10
        b       page

@ Sends the 16-bit word r7 to flash address r6 with sequence 1: command byte
@ 0, 24 address bits, 16 column-address bits, then the word's low byte and
@ its high byte.
        .thumb_func
command:
        movw    r12, #0x4700
        movt    r12, #0x2B18
        str.w   r12, [r0, #0x320]
        uxtb    r12, r7
        orr     r12, r12, #0x4700
        lsl     r12, r12, #16
        orr     r12, r12, #0x4F00
        orr     r12, r12, #0x10
        str.w   r12, [r0, #0x324]
        ubfx    r12, r7, #8, #8
        orr     r12, r12, #0x4700
        str.w   r12, [r0, #0x328]
        str.w   r6, [r0, #0x100]
        ldr     r12, [r0]
        orr     r12, r12, #0x400
        str     r12, [r0]
        mov     r12, #0x01000000
        str     r12, [r0, #8]
8:      ldr.w   r12, [r0, #0x15C]
        tst     r12, #1
        bne     8b
        bx      lr

@ Reads the word at flash address r6 with sequence 9 into r7.
        .thumb_func
read_word:
        str.w   r6, [r0, #0x100]
        ldr     r12, [r0]
        orr     r12, r12, #0x400
        str     r12, [r0]
        movw    r12, #0x0024
        movt    r12, #0x0900
        str     r12, [r0, #8]
9:      ldr.w   r12, [r0, #0x15C]
        tst     r12, #1
        bne     9b
        tst     r12, #0x10000
        beq     9b
        ldrh.w  r7, [r0, #0x200]
        bx      lr

        @ Padding up to the image size; the finish point is the last halfword.
        .org    1266 - 2
finish: b.n     finish
