// Asks once: "ask bell" or "ask silent". Exit status 10 for yes, 20 for no.
#include <cstdio>
#include <cstring>

#include "common/helpers.h"
#include "platform/platform.h"

namespace {

int ask(std::vector<std::string>& args) {
    bool bell = args.size() > 1 && args[1] == "bell";
    std::fputs("continue ? (y/n) ", stderr);
    bool yes = ask_yes_no(bell ? other_key::ring_bell : other_key::ignore);
    return yes ? 10 : 20;
}

}  // namespace

int main(int argc, char** argv) { return platform::run_program(argc, argv, {}, ask); }
