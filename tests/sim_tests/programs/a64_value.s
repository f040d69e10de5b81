// Puts a value in x0; the build makes two copies, with 1 and with 2.
        .text
        .globl  _start
_start:
        mov     x0, #VALUE
done:
        b       done
