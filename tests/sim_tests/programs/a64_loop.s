// Counts in x0 for ever; never reaches its last instruction.
        .text
        .globl  _start
_start:
        mov     x0, #0
loop:
        add     x0, x0, #1
        b       loop
done:
        b       done
