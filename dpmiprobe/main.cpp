// dpmiprobe: reports whether a DPMI host is active and which version of
// the interface it offers. Arguments are ignored.
#include "dos.hpp"

namespace {

// Multiplex function that asks for the real-to-protected-mode switch entry
// point; a host answers AX = 0 with its version in DH.DL.
constexpr uint16_t dpmi_get_entry_point = 0x1687;

}  // namespace

int main() {
    dos::Registers regs{};
    regs.ax = dpmi_get_entry_point;
    dos::multiplex(regs);

    dos::write_text("DPMI: ");
    if (regs.ax == 0) {
        dos::write_text("version ");
        dos::write_unsigned(regs.dh);
        dos::write_text(".");
        dos::write_unsigned(regs.dl);
        dos::write_text("\n");
    } else {
        dos::write_text("not available.\n");
    }
    return 0;
}
