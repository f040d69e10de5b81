# Sums the 32-bit words from r4 up to and including the word at r5 into r3.
# The finish point is the last word, reached by falling through: a
# breakpoint in a branch delay slot reports pc at the branch, so the last
# instruction must not sit in one (its own delay slot lies past the image and
# never runs, the breakpoint stops before it).
        .set    noreorder
        .text
        .globl  _start
_start:
        move    $3, $0
loop:
        lw      $2, 0($4)
        addiu   $4, $4, 4
        sltu    $6, $5, $4
        beq     $6, $0, loop
        addu    $3, $3, $2
done:
        b       done
