// Grows a string until memory runs out.
#include <string>

#include "platform/platform.h"

namespace {

int hog(std::vector<std::string>&) {
    std::string text = "x";
    for (;;) text += text;
}

}  // namespace

int main(int argc, char** argv) { return platform::run_program(argc, argv, {}, hog); }
