// x0: an address in a flash window. Reads the word there in place, then
// tries to store it back.
        .text
        .globl  _start
_start:
        ldr     w1, [x0]
        str     w1, [x0]
        add     w1, w1, #1
done:
        b       done
