# CRC agent for MIPS32: updates the running CRC in r3 over the 32-bit words
# from r4 up to and including the word at r5, with the byte-wise table at r1,
# taking each word's bytes in memory order (least significant first on a
# little-endian target, most significant first on a big-endian one: built
# with -DBIG_ENDIAN). No final complement.
#
# The loop body runs before its test, so the range must hold at least one
# word (the driver runs it only over blocks above 2048 bytes). The finish
# point is the last instruction, reached by falling through the loop's
# branch: a breakpoint in a branch delay slot reports pc at the branch, so
# the last instruction must not sit in one; its own delay slot lies past the
# image and never runs.
        .set    noreorder
        .set    noat
        .text
        .globl  _start
_start:
word:
        lw      $2, 0($4)
        addiu   $4, $4, 4
        sltu    $6, $5, $4              # past the last word after this one?
        # byte 0
#ifdef BIG_ENDIAN
        srl     $7, $2, 24
        xor     $7, $7, $3
#else
        xor     $7, $2, $3
#endif
        andi    $7, $7, 0xff
        sll     $7, $7, 2
        addu    $7, $7, $1
        lw      $7, 0($7)
        srl     $3, $3, 8
        xor     $3, $3, $7
        # byte 1
#ifdef BIG_ENDIAN
        srl     $7, $2, 16
#else
        srl     $7, $2, 8
#endif
        xor     $7, $7, $3
        andi    $7, $7, 0xff
        sll     $7, $7, 2
        addu    $7, $7, $1
        lw      $7, 0($7)
        srl     $3, $3, 8
        xor     $3, $3, $7
        # byte 2
#ifdef BIG_ENDIAN
        srl     $7, $2, 8
#else
        srl     $7, $2, 16
#endif
        xor     $7, $7, $3
        andi    $7, $7, 0xff
        sll     $7, $7, 2
        addu    $7, $7, $1
        lw      $7, 0($7)
        srl     $3, $3, 8
        xor     $3, $3, $7
        # byte 3
#ifdef BIG_ENDIAN
        xor     $7, $2, $3
#else
        srl     $7, $2, 24
        xor     $7, $7, $3
#endif
        andi    $7, $7, 0xff
        sll     $7, $7, 2
        addu    $7, $7, $1
        lw      $7, 0($7)
        srl     $3, $3, 8
        beq     $6, $0, word
        xor     $3, $3, $7              # delay slot: the last update of the word
done:
        b       done
