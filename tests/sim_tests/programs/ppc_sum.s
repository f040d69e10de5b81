# Sums the 32-bit words from r4 up to and including the word at r5 into r3.
        .text
        .globl  _start
_start:
        li      3, 0
loop:
        lwz     6, 0(4)
        add     3, 3, 6
        addi    4, 4, 4
        cmplw   4, 5
        ble     loop
done:
        b       done
