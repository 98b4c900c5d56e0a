; The launcher stub image: 2048 bytes that make up every launcher.
;
; A DOS executable of 4 pages whose loaded image begins with the stub
; information block; the runner on POSIX reads the block's fields. Started
; under DOS, the code at the entry says where the launcher runs and exits
; with status 1.

        cpu     8086
        bits    16

; ---- MZ header ---------------------------------------------------------
header:
        db      "MZ"
        dw      0               ; bytes in the last page: all 512 used
        dw      4               ; pages in the file
        dw      0               ; relocations
        dw      32              ; header size in paragraphs
        dw      stack_paragraphs ; memory needed past the image
        dw      stack_paragraphs ; memory wanted past the image
        dw      image_paragraphs ; SS, just past the loaded image
        dw      stack_bytes     ; SP
        dw      0               ; checksum
        dw      entry - image   ; IP
        dw      0               ; CS
        dw      relocations - header ; relocation table, empty
        dw      0               ; overlay number
relocations:
        times   512 - ($ - header) db 0

; ---- loaded image ------------------------------------------------------
image:
; The stub information block, 84 bytes.
        db      "go32stub, v 2.00"   ; magic, no terminator
        dd      84              ; size of the block
        dd      262144          ; minimum stack of the started program
        dd      0               ; memory handle
        dd      0               ; initial size
        dw      16384           ; conventional memory the stub keeps
        times   5 dw 0          ; selectors, segment, environment size
        times   8 db 0          ; image base name
        times   16 db 0         ; program name
host_name:
        db      "DPMIHOST.EXE"  ; DPMI host started when none is present
        times   16 - ($ - host_name) db 0
%if $ - image != 84
%error "the stub information block must be 84 bytes"
%endif

entry:
        push    cs
        pop     ds
        mov     dx, message - image
        mov     ah, 09h         ; write the text up to '$' to standard output
        int     21h
        mov     ax, 4c01h       ; end with status 1
        int     21h

message:
        db      "This launcher runs only on POSIX, through runstub.", 13, 10, "$"

        times   2048 - ($ - header) db 0

image_bytes      equ 2048 - 512
image_paragraphs equ image_bytes / 16
stack_bytes      equ 512
stack_paragraphs equ stack_bytes / 16
