@ HyperFlash programming agent for the R-Car Gen3 RPC-IF in manual mode,
@ Thumb code for 32-bit ARM cores. The driver has entered manual mode and
@ loads the arguments:
@   r0    RPC-IF register base
@   r1    flash byte offset of the first byte, from the bank base
@   r2    data buffer in target RAM
@   r3    number of bytes to program
@   [sp]  byte offset of the block (sector) from the bank base
@   [sp+4] words per write-buffer page (128)
@ It waits for the device to be ready, clears the status, decides the byte
@ lanes from where the ready bit arrives, then programs whole write-buffer
@ pages and polls the status after each. r1 holds the flash offset of the
@ page being programmed throughout, so that a stall names it. The image
@ ends at its finish point, the branch to itself in the last halfword.
        .syntax unified
        .thumb
        .text
        .globl  _start
        .thumb_func
_start:
        ldr     r4, [sp]
        ldr     r5, [sp, #4]

        @ Wait until the device is ready: the ready bit (bit 7) in either byte.
1:      movw    r6, #0x555
        movw    r7, #0x7070
        bl      command
        movs    r6, #0
        bl      read_word
        tst     r7, #0x80
        bne     2f
        tst     r7, #0x8000
        beq     1b
2:      mov     r11, r7                       @ the ready status

        movw    r6, #0x555                    @ clear the status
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
        lsr     r4, r4, #1                    @ word address of the block
        mov     r11, #0                       @ page offset p

page:   cmp     r11, r3
        bge     finish
        movw    r6, #0x555                    @ unlock
        movw    r7, #0xAAAA
        bl      command
        movw    r6, #0x2AA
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
        lsr     r6, r6, #1
        bl      command
        adds    r5, r5, #2
        cmp     r5, r10
        blo     4b
        mov     r6, r4                        @ program buffer to flash
        movw    r7, #0x2929
        bl      command
6:      movw    r6, #0x555                    @ poll until ready
        movw    r7, #0x7070
        bl      command
        movs    r6, #0
        bl      read_word
        tst     r7, #0x80
        bne     7f
        tst     r7, #0x8000
        beq     6b
7:      add     r1, r1, r10
        add     r2, r2, r10
        add     r11, r11, r10
        b       page

@ One write transfer of the 16-bit value r7 to word address r6.
        .thumb_func
command:
        str     r6, [r0, #0x28]
        movw    r12, #0x5408
        movt    r12, #0xA222
        str     r12, [r0, #0x30]
        mov     r12, #0
        str     r12, [r0, #0x24]
        strh    r7, [r0, #0x40]
        mov     r12, #3
        str     r12, [r0, #0x20]
8:      ldr     r12, [r0, #0x48]
        tst     r12, #1
        beq     8b
        bx      lr

@ One read transfer at word address r6; r7 = the low half of the first
@ read-data register.
        .thumb_func
read_word:
        str     r6, [r0, #0x28]
        movw    r12, #0xD40F
        movt    r12, #0xA222
        str     r12, [r0, #0x30]
        mov     r12, #0x00A00000
        str     r12, [r0, #0x24]
        mov     r12, #5
        str     r12, [r0, #0x20]
9:      ldr     r12, [r0, #0x48]
        tst     r12, #1
        beq     9b
        ldr     r7, [r0, #0x3C]
        uxth    r7, r7
        bx      lr

        @ Padding up to the image size; the finish point is the last halfword.
        .org    1268 - 2
finish: b.n     finish
