; Sums the 32-bit words from a1 while a1 is below a2 into d0. Written in the
; part of the instruction set that clang 14's m68k assembler encodes right
; (it has no clr, cmp or addq, and it encodes add.l #imm wrongly).
        .text
        .globl  _start
_start:
        sub.l   %d0, %d0
loop:
        move.l  (%a1)+, %d1
        add.l   %d1, %d0
        move.l  %a1, %d2
        move.l  %a2, %d4
        sub.l   %d4, %d2
        bcs     loop
done:
        bra     done
