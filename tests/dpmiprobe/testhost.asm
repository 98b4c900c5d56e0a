; TESTHOST.COM: a resident stand-in for a DPMI host, used by the probe's
; DOS tests. "TESTHOST major,minor" (decimal, 0-255, separated by a comma
; or blanks) hooks interrupt 2Fh and answers function 1687h with AX = 0
; and DH = major, DL = minor; every other multiplex call goes on to the
; previous handler. The entry point it reports refuses to switch modes.
; With a missing or malformed argument it prints a usage line, stays out
; of memory and exits with status 1.

        cpu     8086
        org     100h

start:  jmp     install

; ---- resident part -------------------------------------------------------

old_2f:  dd      0
major:   db      0
minor:   db      0

multiplex:
        cmp     ax, 1687h
        je      .answer
        jmp     far [cs:old_2f]
.answer:
        xor     ax, ax
        mov     bx, 1                   ; 32-bit programs supported
        mov     cl, 3                   ; an 80386
        mov     dh, [cs:major]
        mov     dl, [cs:minor]
        xor     si, si                  ; no private data needed
        push    cs
        pop     es
        mov     di, switch_entry
        iret

; Mode switch entry: carry set means the switch failed. Nothing here
; ever enters protected mode.
switch_entry:
        stc
        retf

resident_end:

; ---- transient part ------------------------------------------------------

install:
        mov     si, 81h                 ; command tail, ended by CR
        call    skip_blanks
        call    read_number
        jc      usage
        mov     [major], al
        call    skip_separator
        call    read_number
        jc      usage
        mov     [minor], al
        call    skip_blanks
        cmp     byte [si], 0Dh
        jne     usage

        mov     ax, 352Fh               ; current int 2Fh vector -> ES:BX
        int     21h
        mov     [old_2f], bx
        mov     [old_2f + 2], es
        mov     ax, 252Fh               ; DS:DX becomes the new vector
        mov     dx, multiplex
        int     21h

        mov     es, [2Ch]               ; the environment is not needed
        mov     ah, 49h
        int     21h

        mov     dx, (resident_end - $$ + 100h + 15) / 16
        mov     ax, 3100h               ; stay resident, exit status 0
        int     21h

usage:
        mov     dx, usage_text
        mov     ah, 09h
        int     21h
        mov     ax, 4C01h
        int     21h

; Advances SI past blanks and tabs.
skip_blanks:
        cmp     byte [si], ' '
        je      .next
        cmp     byte [si], 09h
        je      .next
        ret
.next:  inc     si
        jmp     skip_blanks

; Advances SI past blanks with at most one comma among them.
skip_separator:
        call    skip_blanks
        cmp     byte [si], ','
        jne     .done
        inc     si
        call    skip_blanks
.done:  ret

; Reads a decimal number of 0-255 at SI into AL; carry set when there is
; no digit or the number is too large.
read_number:
        xor     ax, ax
        mov     cx, 0                   ; digits seen
.digit: mov     bl, [si]
        sub     bl, '0'
        cmp     bl, 9
        ja      .end
        mov     bh, 10
        mul     bh                      ; AX = AL * 10
        add     al, bl
        adc     ah, 0
        test    ah, ah
        jnz     .bad
        inc     si
        inc     cx
        jmp     .digit
.end:   jcxz    .bad
        clc
        ret
.bad:   stc
        ret

usage_text:
        db      "usage: TESTHOST major,minor", 0Dh, 0Ah, "$"
