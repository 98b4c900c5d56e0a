/* Lays out DPMIPROB.EXE: a 32-byte MZ header followed by a one-segment
   load module linked at offset 0. CS and SS both start at the load
   module's first paragraph, so the image and its data, bss and stack
   share one 64 KiB segment, and no segment relocations are needed. */

OUTPUT_FORMAT(binary)
ENTRY(start)

STACK_SIZE = 2048;
HEADER_SIZE = 32;

SECTIONS
{
  /* Fields in the order of the MZ header; sizes count 512-byte pages and
     16-byte paragraphs. */
  .header 0 : AT(0)
  {
    SHORT(0x5A4D)                                /* "MZ" */
    SHORT(__file_size % 512)                     /* bytes in the last page, 0 = full */
    SHORT((__file_size + 511) / 512)             /* pages in the file */
    SHORT(0)                                     /* relocation entries */
    SHORT(HEADER_SIZE / 16)                      /* header paragraphs */
    SHORT((__stack_top - __image_end + 15) / 16) /* paragraphs needed beyond the image */
    SHORT(0xFFFF)                                /* paragraphs wanted at most */
    SHORT(0)                                     /* SS, relative to the load module */
    SHORT(__stack_top)                           /* SP */
    SHORT(0)                                     /* checksum, unused */
    SHORT(start)                                 /* IP */
    SHORT(0)                                     /* CS, relative to the load module */
    SHORT(0x1C)                                  /* relocation table offset */
    SHORT(0)                                     /* overlay number */
    . = HEADER_SIZE;
  }

  .text 0 : AT(HEADER_SIZE)
  {
    *(.start)
    *(.text .text.*)
    *(.rodata .rodata.*)
    *(.data .data.*)
    __image_end = .;
  }
  __file_size = HEADER_SIZE + __image_end;

  .bss (NOLOAD) :
  {
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    __bss_end = .;
  }

  . = ALIGN(16) + STACK_SIZE;
  __stack_top = .;
  ASSERT(__stack_top <= 0xFFF0, "DPMIPROB.EXE outgrew its 64 KiB segment")

  /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) }
}
