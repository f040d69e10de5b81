; CRC agent for ColdFire: updates the running CRC in d0 over the 16-bit
; words from a1 while a1 is below a2, each word's high byte first, then its
; low byte, with the byte-wise table at a0 and the byte mask 0xFF in d3. No
; final complement.
;
; The loop body runs before its test, so the range must hold at least one
; word (the driver runs it only over blocks above 2048 bytes). Written in the
; part of the instruction set that clang 14's m68k assembler encodes right;
; cmpa.l is given as its instruction word; (0,%a0,%dn) indexes with the
; whole 32-bit register.
        .text
        .globl  _start
_start:
loop:
        move.w  (%a1)+, %d1
        move.l  %d1, %d2
        lsr.l   #8, %d2                 ; the high byte
        eor.l   %d0, %d2
        and.l   %d3, %d2
        lsl.l   #2, %d2
        move.l  (0,%a0,%d2), %d2
        lsr.l   #8, %d0
        eor.l   %d2, %d0
        eor.l   %d0, %d1                ; the low byte
        and.l   %d3, %d1
        lsl.l   #2, %d1
        move.l  (0,%a0,%d1), %d1
        lsr.l   #8, %d0
        eor.l   %d1, %d0
        .short  0xB3CA                  ; cmpa.l %a2, %a1
        bcs     loop
        nop                             ; padding up to the image size
        nop
done:
        bra     done
