#include "fmtbaker/command_line.h"

#include <cstdio>

#include "common/helpers.h"
#include "common/options.h"
#include "common/program_info.h"

std::optional<std::uint32_t> parse_size(std::string_view text) {
    constexpr std::uint64_t limit = 0xffffffffu;
    std::uint64_t value = 0;
    std::size_t at = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        value = value * 10 + static_cast<std::uint64_t>(text[at] - '0');
        // Tested after each digit: value is then below 2^32 before the next multiplication, so 64
        // bits cannot wrap however many digits follow.
        if (value > limit) return std::nullopt;
    }
    std::string_view suffix = text.substr(at);
    int shift = 0;
    if (suffix == "K" || suffix == "k") {
        shift = 10;
    } else if (suffix == "M" || suffix == "m") {
        shift = 20;
    } else if (!suffix.empty() || text.empty()) {
        return std::nullopt;
    }
    // A shift of at most 20 keeps the value below 2^52, so no bits are lost before this test.
    // "4095M" gives 4293918720 and passes; "4096M" is 2^32 and is refused.
    if ((value << shift) > limit) return std::nullopt;
    return static_cast<std::uint32_t>(value << shift);
}

std::string usage_text(const std::string& program_name, const engine_info& engine) {
    const std::string& p = program_name;
    const std::string description(engine.description);
    const std::string example(engine.example_name);
    const std::string inputs(engine.example_inputs);
    return "\n" + p + " version 0.4\n" + "\nUsage:\n" + "  " + p +
           " [options] <basename> <input-1> [<input-2> ... <input-N>]\n" + "    Generate " + description +
           " and executables in the proper directories.\n" + "  " + p + " [options] -g <basename>\n" +
           "    Generate only executables in the current directory.\n" + "\nOptions:\n" +
           "  -q               Quiet mode.\n" + "  -s <stack-size>  Amount of stack space.\n" + "\nExamples:\n" +
           "  " + p + " -s 256K " + example + " " + inputs + "\n" + "  " + p + " -g " + example + "\n";
}

std::string help_text(const std::string& program_name, const engine_info& engine) {
    return help_with_options(usage_text(program_name, engine), "Every option:",
                             {{"-g", "Write only the launcher, into the current directory."},
                              {"-q", "Quiet: the engine reads /dev/null, not the terminal, so\n"
                                     "that an error ends the build instead of waiting for an\n"
                                     "answer; the engine's output still shows."},
                              {"-v", "Not quiet (the default)."},
                              {"-s <stack-size>", "The stack the launcher asks for: bytes, or with K or M;\n"
                                                  "at least 256K, 512K by default."}},
                             "Letters may be grouped (-qs512K); the options end at the first argument\n"
                             "that does not begin with '-'.\n");
}

void choose_engine(build_job& job, const std::string& program_path) {
    job.program_path = program_path;
    name_parts parts = split_name(program_path);
    job.program_name = program_path.substr(parts.base);
    // The match is exact, case included; with any other name the job keeps the engine it already
    // has.
    if (std::string_view(program_path).substr(parts.base, parts.extension - parts.base) == "bakemf") {
        job.engine = &mf_engine;
    }
}

result<std::size_t> read_options(const std::vector<std::string>& args, build_job& job) {
    auto take = [&](std::string_view letter, std::string_view value) -> problem {
        if (letter == "g") {
            job.executables_only = true;
        } else if (letter == "q" || letter == "v") {
            job.quiet = letter == "q";
        } else {
            std::optional<std::uint32_t> size = parse_size(value);
            if (!size) return std::string(value) + ": invalid value.\n";
            job.stack_size = *size;
        }
        return std::nullopt;
    };
    return read_option_words(args, {.letters = "gqv", .with_value = "s"}, take);
}

problem check_argument_count(const build_job& job, std::size_t count) {
    if (job.executables_only ? count != 1 : count < 2) return usage_text(job.program_name, *job.engine);
    return std::nullopt;
}

std::string apply_stack_floor(build_job& job) {
    if (job.stack_size >= least_stack_size) return "";
    std::string warning = std::to_string(job.stack_size) + ": user-specific amount of stack is too small.\n`" +
                          std::to_string(least_stack_size) + "' is used instead.\n";
    job.stack_size = least_stack_size;
    return warning;
}

void take_arguments(build_job& job, const std::vector<std::string>& args, std::size_t first) {
    // Needs at least one operand at `first`, which a passed check_argument_count on the operands
    // ensures.
    job.base_name = args[first];
    if (!job.executables_only) {
        job.inputs.assign(args.begin() + static_cast<long>(first) + 1, args.end());
    }
}
