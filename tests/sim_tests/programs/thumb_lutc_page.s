@ Programs one write-buffer page of 128 words through the look-up-table
@ controller, as the programming agents do on a controller whose status
@ shows the ready bit in the high byte: numbers byte-swapped, data words as
@ they lie in RAM, each word sent low byte first.
@ r0: controller base, r1: flash address of the page, r2: buffer,
@ r3: block address.
        .syntax unified
        .thumb
        .text
        .globl  _start
        .thumb_func
_start:
        movw    r4, #0xaaaa
        addw    r5, r3, #0xaaa
        bl      send
        movw    r4, #0x5555
        addw    r5, r3, #0x554
        bl      send
        movw    r4, #0x2525
        mov     r5, r3
        bl      send
        movw    r4, #0x7f00
        mov     r5, r3
        bl      send
        movs    r6, #0
1:      ldrh    r4, [r2, r6]
        add     r5, r1, r6
        bl      send
        adds    r6, r6, #2
        cmp     r6, #256
        blt     1b
        movw    r4, #0x2929
        mov     r5, r3
        bl      send
        b       done

@ Sends the word in r4 to the flash address in r5 with sequence 1.
        .thumb_func
send:
        movw    r7, #0x4700
        movt    r7, #0x2b18
        str.w   r7, [r0, #0x320]
        uxtb    r7, r4
        orr     r7, r7, #0x4700
        lsls    r7, r7, #16
        movw    r12, #0x4f10
        orr     r7, r7, r12
        str.w   r7, [r0, #0x324]
        lsrs    r7, r4, #8
        orr     r7, r7, #0x4700
        str.w   r7, [r0, #0x328]
        str.w   r5, [r0, #0x100]
        ldr     r7, [r0]
        orr     r7, r7, #0x400
        str     r7, [r0]
        mov     r7, #0x01000000
        str     r7, [r0, #8]
2:      ldr.w   r7, [r0, #0x15c]
        lsls    r7, r7, #31
        bne     2b
        ldr.w   r7, [r0, #0x160]
        bx      lr

done:
        b       done
