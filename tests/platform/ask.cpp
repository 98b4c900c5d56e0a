// Asks once: "ask bell" or "ask silent". Exit status 10 for yes, 20 for no.
// "ask FORM hold" holds the terminate and hang-up signals first and ends as
// a held one would once the question is answered.
#include <cstdio>
#include <cstring>

#include "common/helpers.h"
#include "platform/platform.h"

namespace {

int ask(std::vector<std::string>& args) {
    bool bell = args.size() > 1 && args[1] == "bell";
    bool hold = args.size() > 2 && args[2] == "hold";
    if (hold) platform::hold_termination();
    std::fputs("continue ? (y/n) ", stderr);
    bool yes = ask_yes_no(bell ? other_key::ring_bell : other_key::ignore);
    platform::end_if_terminated();
    return yes ? 10 : 20;
}

}  // namespace

int main(int argc, char** argv) { return platform::run_program(argc, argv, {}, ask); }
