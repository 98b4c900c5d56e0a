// Real-mode run-time of DPMIPROB.EXE.
//
// The image is small (one segment), so the MZ header starts it with CS and
// SS at the first paragraph of the load module; the start-up code makes DS
// and ES equal to them, which is the flat 16-bit model that g++ -m16 code
// expects. DOS is reached only through int 21h functions 40h (write to a
// handle) and 4Ch (exit with a status).
#include "dos.hpp"

namespace {

constexpr uint16_t standard_output = 1;

void write_bytes(const char* bytes, uint16_t count) {
    // Writing zero bytes to a file would truncate it there.
    if (count == 0)
        return;
    // A short write or an error (a full disk, say) has nowhere to be
    // reported, so the result of function 40h is not examined.
    uint16_t ax = 0x4000;
    asm volatile("int $0x21"
                 : "+a"(ax)
                 : "b"(standard_output), "c"(count), "d"(bytes)
                 : "cc", "memory");
}

}  // namespace

namespace dos {

void multiplex(Registers& regs) {
    uint16_t ax = regs.ax;
    uint16_t dx;
    // A DPMI host answers 1687h in BX, CX, SI and ES:DI as well. ES must
    // survive: the compiler's string instructions rely on ES = DS.
    asm volatile("pushw %%es\n\t"
                 "int $0x2f\n\t"
                 "popw %%es"
                 : "+a"(ax), "=d"(dx)
                 :
                 : "bx", "cx", "si", "di", "cc", "memory");
    regs.ax = ax;
    regs.dh = static_cast<uint8_t>(dx >> 8);
    regs.dl = static_cast<uint8_t>(dx);
}

void write_text(const char* text) {
    // Runs up to each "\n" go out in one call, followed by CR LF.
    const char* run = text;
    for (const char* p = text;; ++p) {
        if (*p == '\n' || *p == '\0') {
            write_bytes(run, static_cast<uint16_t>(p - run));
            if (*p == '\0')
                return;
            write_bytes("\r\n", 2);
            run = p + 1;
        }
    }
}

void write_unsigned(unsigned value) {
    char digits[12];
    char* p = digits + sizeof digits;
    *--p = '\0';
    do {
        *--p = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    write_text(p);
}

}  // namespace dos

// Entry point (the header's CS:IP). DOS leaves the upper halves of the
// 32-bit registers undefined, and -m16 code addresses memory through them,
// so ESP is loaded in full (SS:SP from the header already point at the
// same stack). DOS does not clear the memory past the load module, hence
// the bss loop. The low byte of main's result is the exit status. The
// symbols come from mz.ld.
extern "C" [[gnu::naked, gnu::section(".start")]] void start() {
    asm("movw %cs, %ax\n\t"
        "movw %ax, %ss\n\t"
        "movl $__stack_top, %esp\n\t"
        "movw %ax, %ds\n\t"
        "movw %ax, %es\n\t"
        "cld\n\t"
        "movl $__bss_start, %edi\n\t"
        "movl $__bss_end, %ecx\n\t"
        "subl %edi, %ecx\n\t"
        "xorb %al, %al\n\t"
        "rep stosb\n\t"
        "xorl %ebp, %ebp\n\t"
        "calll main\n\t"
        "movb $0x4c, %ah\n\t"
        "int $0x21");
}
