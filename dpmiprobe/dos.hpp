// The probe's real-mode run-time: start-up, standard output and exit
// through DOS, and the one interrupt call the probe makes.
#pragma once

#include <stdint.h>

namespace dos {

// Register record of a software interrupt call: only AX is loaded
// before the call; AX, DH and DL are read back after it.
struct Registers {
    uint16_t ax;
    uint8_t dh;
    uint8_t dl;
};

// Issues interrupt 2Fh (multiplex) with regs.ax and stores the result.
void multiplex(Registers& regs);

// Writes a NUL-terminated string to standard output in text mode: every
// "\n" leaves the program as CR LF, as a DOS text stream does.
void write_text(const char* text);

// Writes an unsigned number in decimal to standard output.
void write_unsigned(unsigned value);

}  // namespace dos

// Entered by the start-up code; its result becomes the exit status.
int main();
