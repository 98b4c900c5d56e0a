#include "fontsmith/run.h"

#include <cctype>
#include <cstdio>
#include <optional>

#include "common/helpers.h"
#include "common/path_search.h"
#include "common/temporary_file.h"
#include "fontsmith/filename_database.h"
#include "fontsmith/names.h"
#include "platform/platform.h"

namespace {

// The stem of a temporary name beside `destination`: the destination itself,
// its name cut so that with a random suffix it still fits a file system's
// limit of 255 bytes a name.
std::string temporary_stem(const std::string& destination) {
    constexpr std::size_t longest_stem = 200;
    std::size_t cut = destination.find_last_of("/\\");
    std::size_t name_at = cut == std::string::npos ? 0 : cut + 1;
    return destination.substr(0, name_at + longest_stem) + ".";
}

// The directory above `path`'s last component ("/" for one at the root).
std::string parent_of(std::string_view path) {
    std::size_t cut = path.find_last_of("/\\");
    if (cut == std::string_view::npos) return ".";
    return cut == 0 ? std::string("/") : std::string(path.substr(0, cut));
}

constexpr std::uint32_t read_and_search = 055;
constexpr std::uint32_t read_only = 044;
// A directory fontsmith makes is one it works in.
constexpr std::uint32_t owner_all = 0700;

// Lets everyone read and search the directory `path` who may read and
// search `parent`, whatever the umask took away; never more than `parent`
// grants. The trees are shared: a font one user made is read by all, and is
// not made again by each. The owner gets all of its permissions back as well.
void share_like(std::string_view path, std::string_view parent) {
    platform::file_status own, above;
    if (platform::status(path, own).failed() || platform::status(std::string(parent) + "/.", above).failed()) return;
    std::uint32_t shared = own.mode | owner_all | (above.mode & read_and_search);
    if (shared != own.mode) (void)platform::set_mode(path, shared);
}

// A filed font: its owner's bits as the umask left them, less the
// group's and others' write bits, whatever the umask allowed (a font every
// document loads is no one else's to change); readable by all who may read
// its directory, and by no one else. Set on the open file, so a name
// changed meanwhile leads nowhere.
void share_filed(platform::file_handle& file, std::string_view parent) {
    platform::file_status own, above;
    if (platform::status(file, own).failed() || platform::status(std::string(parent) + "/.", above).failed()) return;
    std::uint32_t shared = (own.mode & owner_all) | (above.mode & read_only);
    if (shared != own.mode) (void)platform::set_mode(file, shared);
}

// The directory the font programs run in, made afresh for this run inside a
// tree's work directory, so that runs at the same time (the same font even)
// never meet in their files, and so that the programs are found only where
// the run put nothing. The work directory is shared: the run reaches its
// own through its handle alone.
struct run_place {
    std::string tree;
    own_directory place;  // its path absolute
    bool keep = false;    // kept after a failure, as the user asked
    bool named = false;   // kept, since a message names it
};

// The files in the run's directory that hold what METAFONT wrote on its
// terminal and what the converter wrote on its standard error, for the
// message when one fails: names without a '.', which none of the font's
// files has.
constexpr std::string_view metafont_terminal = "mf-terminal";
constexpr std::string_view converter_errors = "gftopk-errors";

// Whether the user asked to keep the directory of a run that failed.
bool keeps_failed_runs() {
    std::optional<std::string> keep = variable_value("FONTSMITH_KEEP_FAILED");
    return keep && !keep->empty() && *keep != "0";
}

// Why the run failed: `how` (which program, and what went wrong) and,
// when the run's directory is kept, where it is; then the program's own
// words, when it said any.
std::string failure_message(const std::string& how, const std::string& words, const own_directory& run,
                            bool kept) {
    std::string text = how;
    if (kept) text += "; what it left is in " + shown_name(run.path);
    return text + (words.empty() ? "\n" : ":\n" + words);
}

// A directory fontsmith works in keeps all of its owner's permissions.
void give_owner_all(const platform::directory_handle& dir) {
    platform::file_status own;
    if (platform::status(dir, own).ok() && (own.mode & owner_all) != owner_all) {
        (void)platform::set_mode(dir, own.mode | owner_all);
    }
}

// Adds to the list `tried` a tree that was passed over, and why.
void add_refusal(std::string& tried, const std::string& tree, const std::string& why) {
    if (!tried.empty()) tried += ", ";
    tried += shown_name(tree) + " (" + why + ")";
}

// Writes `text` and "\n" on standard output; false after reporting a failure.
bool print_line(const std::string& text) {
    platform::error failed = platform::write_standard_output(text + "\n");
    if (failed.failed()) report_error("standard output", failed);
    return failed.ok();
}

// The directory a variable names outright, absolute, or `fallback`; "" for
// a variable set empty, which names none (reported when `report`).
std::string directory_from(std::string_view variable, const std::string& fallback, const std::string& start,
                           bool report = true) {
    std::optional<std::string> named = variable_value(variable);
    if (!named) return fallback;
    if (named->empty() && report) std::fprintf(stderr, "%s is empty.\n", std::string(variable).c_str());
    return named->empty() ? std::string() : absolute_from(start, *named);
}

// Makes `directory` unless it is there; false after reporting a failure.
bool have_directory(const std::string& directory) {
    std::string where;
    platform::error failure = make_dirs(directory, &where);
    if (failure.failed()) report_error(where, failure);
    return failure.ok();
}

// The PK form's PK directory. kpathsea looks for PK fonts below a directory
// named after the mode, and finds them there also when it names none; an
// empty mode names none. "" for MAKETEX_PKDIR set empty.
std::string pk_directory(const font_job& job, const run_place& run, const std::string& start, bool report) {
    std::string in_tree = run.tree;
    append_typed(in_tree, "fonts/pk");
    if (!job.mode.empty()) append_found(in_tree, job.mode);
    std::string directory = directory_from("MAKETEX_PKDIR", in_tree, start, report);
    if (!directory.empty() && truncation_active()) directory += "/dpi" + dpi_text(job.dpi);
    return directory;
}

// Why nothing can be filed in `directory`: a file stands on the way to it,
// or it, or the nearest directory above it that is there, is one this user
// may not write in; `where` names that place. A directory that is not there
// yet but can be made counts.
platform::error filing_refused(std::string directory, std::string& where) {
    while (!platform::exists(directory)) {
        std::string above = parent_of(directory);
        if (above == directory) break;
        directory = std::move(above);
    }
    where = directory;
    if (!platform::is_directory_followed(directory)) return platform::not_a_directory();
    return platform::may_write_in(directory);
}

// Why the job's fonts cannot be filed in `tree`'s own directories for them
// (those MAKETEX_PKDIR and MAKETEX_TFMDIR do not replace).
platform::error tree_refused(const std::string& tree, const font_job& job, const std::string& start,
                             std::string& where) {
    std::vector<std::string> directories;
    if (!job.tfm_only && !variable_value("MAKETEX_PKDIR")) {
        directories.push_back(pk_directory(job, run_place{tree, {}}, start, false));
    }
    if (!variable_value("MAKETEX_TFMDIR")) {
        std::string in_tree = tree;
        directories.push_back(append_typed(in_tree, "fonts/tfm"));
    }
    for (const std::string& directory : directories) {
        if (platform::error refused = filing_refused(directory, where); refused.failed()) return refused;
    }
    return {};
}

// The run's directory in the first tree where the job's fonts can be filed
// and the run's directory made, the tree made below an existing directory
// when it is not there yet. A tree whose work directory is shared but whose
// font directories are not would take the run only to fail at filing.
std::optional<run_place> make_run_directory(const std::vector<path_element>& trees, const font_job& job,
                                            const std::string& start, std::string& tried) {
    for (const auto& [tree, database_only] : trees) {
        std::string work = tree;
        append_typed(work, "fonts/tmp");
        std::string database = tree;
        append_typed(database, "ls-R");
        std::string where;
        platform::error failure = tree_refused(tree, job, start, where);
        // kpathsea would never find a font filed there, and it would be made
        // again on every run. Starting an ls-R would hide the tree's other
        // files from the searches that read it from the disk.
        if (failure.ok() && database_only && !platform::exists(database)) {
            std::fprintf(stderr, "TEXMF: !!%s passed over: kpathsea searches it through its ls-R alone, and it has none.\n",
                         shown_name(tree).c_str());
            add_refusal(tried, tree, "no ls-R");
            continue;
        }
        if (failure.ok()) failure = make_dirs(work, &where);
        if (failure.ok()) {
            run_place run{tree, {}};
            failure = make_own_directory(work, "fontsmith-", 0755, run.place);
            if (failure.ok()) {
                give_owner_all(run.place.handle);
                return run;
            }
            where = work;
        }
        add_refusal(tried, tree, shown_name(where) + ": " + failure.text());
    }
    return std::nullopt;
}

// Step of the PK form: the PK file into the PK directory, its path printed.
// A PK font that was not there when the run began and is there now was
// filed by another run for the same font, which lists it in ls-R: that one
// stays, and is not listed twice.
bool file_pk_font(const font_job& job, const run_place& run, const std::string& start, bool was_there) {
    std::string directory = pk_directory(job, run, start, true);
    if (directory.empty()) return false;
    std::string destination = directory;
    append_typed(destination, job.pk_name);
    if (!have_directory(directory)) return false;
    bool placed = false;
    if (problem failed = copy_file(destination, run.place, job.pk_name,
                                   was_there ? existing_file::replace : existing_file::keep, &placed)) {
        failed.print();
        return false;
    }
    (void)platform::remove_file_at(run.place.handle, job.pk_name);
    // A failure there leaves the font filed.
    if (problem failed = placed ? add_to_database(run.tree, destination) : std::nullopt) {
        failed.print();
    }
    return print_line(destination);
}

// Step of both forms: the TFM file into the TFM directory unless one is there
// already; the one made goes in any case. Returns the path of the tree's
// TFM file, the one filed or the one that was there, or "" after reporting
// why there is none.
std::string file_tfm(const font_job& job, run_place& run, const std::string& start) {
    std::string tfm_name = job.font_name + ".tfm";
    std::string in_tree = run.tree;
    std::string directory = directory_from("MAKETEX_TFMDIR", append_typed(in_tree, "fonts/tfm"), start);
    std::string destination = directory;
    append_typed(destination, tfm_name);
    bool there = !directory.empty() && platform::exists(destination);
    bool was_there = there;
    if (!directory.empty() && !there) {
        if (!has_entry(run.place, tfm_name)) {
            std::string mf = "mf" + std::string(platform::exe_suffix);
            std::string how = shown_name(mf) + " made no " + shown_name(tfm_name);
            std::fputs(failure_message(how, "", run.place, run.keep).c_str(), stderr);
            run.named = run.keep;
            return "";
        }
        there = have_directory(directory);
        bool placed = false;
        if (problem failed =
                there ? copy_file(destination, run.place, tfm_name, existing_file::keep, &placed) : std::nullopt) {
            failed.print();
            there = false;
        }
        // One filed meanwhile by another run is listed by that run.
        if (problem failed = placed ? add_to_database(run.tree, destination) : std::nullopt) {
            failed.print();
        }
    }
    (void)platform::remove_file_at(run.place.handle, tfm_name);
    if (there && platform::is_directory_followed(destination)) {
        std::fprintf(stderr, "%s: Is a directory\n", shown_name(destination).c_str());
        there = false;
    }
    // One there already that ls-R does not list (its run could not append)
    // is listed now: a search through ls-R alone would never find it, and
    // would start the TFM form for it again on every run.
    if (problem failed = there && was_there ? add_to_database(run.tree, destination) : std::nullopt) {
        failed.print();
    }
    return there ? destination : std::string();
}

bool succeeded(const platform::child_outcome& outcome) {
    return outcome.started && outcome.failure.ok() && outcome.signal == 0 && outcome.exit_status == 0;
}

// Which font program failed and how, for the message.
std::string how_it_failed(const std::string& program, const platform::child_outcome& outcome) {
    if (!outcome.started) return shown_name(program) + ": " + outcome.failure.text();
    std::string how = outcome.failure.failed() ? "could not be waited for (" + outcome.failure.text() + ")"
                      : outcome.signal != 0    ? "was ended by a signal (" + platform::signal_text(outcome.signal) + ")"
                                               : "failed with status " + std::to_string(outcome.exit_status);
    return shown_name(program) + " " + how;
}

// The file `name` of the run's directory; "" when it cannot be read.
std::string text_of(const own_directory& run, const std::string& name) {
    std::string text;
    platform::file_handle file = platform::open_file_at(run.handle, name, platform::open_mode::read_regular);
    if (!file.is_open() || platform::read_all(file, text).failed()) return "";
    return text;
}

// `text`'s lines, each without its line end and trailing blanks.
std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.remove_suffix(1);
        lines.emplace_back(line);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return lines;
}

// `lines` as a message quotes them, each escaped as names are.
std::string quoted(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += shown_name(line) + "\n";
    return text;
}

// METAFONT's first error line ("! ...") and the line after it, which shows
// where it stopped.
std::vector<std::string> first_error(const std::vector<std::string>& lines) {
    for (std::size_t at = 0; at < lines.size(); ++at) {
        if (lines[at].starts_with("!")) return {lines.begin() + at, lines.begin() + std::min(at + 2, lines.size())};
    }
    return {};
}

// Why METAFONT failed, in its own words: its first error, from what it wrote
// on its terminal, which holds every error its log does and also those
// before the log was opened (a font source it cannot find); from its log
// when a font source kept the terminal quiet. One that found no base wrote
// no log, and says so last on its terminal, without the error mark.
std::string metafont_words(const own_directory& run, const font_job& job) {
    std::vector<std::string> terminal = lines_of(text_of(run, std::string(metafont_terminal)));
    std::vector<std::string> error = first_error(terminal);
    bool logged = false;
    for (const std::string& log : {job.font_name + ".log", std::string("mfput.log")}) {
        if (!has_entry(run, log)) continue;
        logged = true;
        if (error.empty()) error = first_error(lines_of(text_of(run, log)));
    }
    while (error.empty() && !logged && terminal.size() > 1 && terminal.back().empty()) terminal.pop_back();
    // Its first line is the banner.
    if (error.empty() && !logged && terminal.size() > 1) error.push_back(terminal.back());
    return quoted(error);
}

}  // namespace

platform::child_outcome spawn_silent(const std::vector<std::string>& args, const std::string& output,
                                     const std::string& errors) {
    std::string null(platform::null_device);
    platform::child_streams streams{null, output.empty() ? null : output, errors.empty() ? null : errors};
    return platform::run_child(args[0], args, platform::command_lookup::current_then_path, streams);
}

problem run_font_programs(font_job& job, const own_directory& run_directory, bool kept) {
    std::string suffix(platform::exe_suffix);
    std::string mf = "mf" + suffix;
    std::string command = "\\mode:=" + job.mode + ";mag:=" + job.mag + ";input " + job.font_name;
    (void)platform::interrupt_arrived();
    // Relative to the run's directory, the current one.
    platform::child_outcome outcome = spawn_silent({mf, command}, std::string(metafont_terminal));
    // An interrupted METAFONT still closes its files, with only the
    // characters it had made; so does one that stops at an error.
    if (platform::interrupt_arrived() || platform::termination_arrived()) return problem::already_reported();
    if (!succeeded(outcome)) {
        std::string words = outcome.started ? metafont_words(run_directory, job) : "";
        return failure_message(how_it_failed(mf, outcome), words, run_directory, kept);
    }
    job.log_name = job.font_name + ".log";
    if (job.tfm_only) return std::nullopt;
    if (!has_entry(run_directory, job.gf_name)) {
        return failure_message(shown_name(mf) + " made no " + shown_name(job.gf_name),
                               metafont_words(run_directory, job), run_directory, kept);
    }
    std::string gftopk = "gftopk" + suffix;
    // The converter reads the one file it is given from where it runs: it
    // is spared kpathsea's filename databases, which it would load whole
    // (a second in a large tree). An empty value would stand for the
    // configured one; the run's directory holds no ls-R.
    if (platform::error failed = platform::put_env("TEXMFDBS", "."); failed.failed()) {
        report_error("TEXMFDBS", failed);
        return problem::already_reported();
    }
    outcome = spawn_silent({gftopk, job.gf_name, job.pk_name}, "", std::string(converter_errors));
    // An interrupt or a held signal reaches the converter too, which may
    // finish all the same: the run goes no further.
    if (platform::interrupt_arrived() || platform::termination_arrived()) return problem::already_reported();
    if (!succeeded(outcome)) {
        std::string errors = outcome.started ? text_of(run_directory, std::string(converter_errors)) : "";
        return failure_message(how_it_failed(gftopk, outcome), quoted(lines_of(errors)), run_directory, kept);
    }
    return std::nullopt;
}

platform::error make_dirs(std::string_view path, std::string* failed_at) {
    std::size_t at = 0;
    if (!path.empty() && (path[0] == '/' || path[0] == '\\')) {
        at = 1;
    } else if (path.size() > 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
               (path[2] == '/' || path[2] == '\\')) {
        at = 3;
    }
    for (;;) {
        std::size_t end = path.find_first_of("/\\", at);
        std::string_view prefix = path.substr(0, end);
        platform::error failure;
        if (platform::exists(prefix)) {
            if (!platform::is_directory_followed(prefix)) failure = platform::not_a_directory();
        } else if (platform::error made = platform::make_directory(prefix, 0755); made.ok()) {
            share_like(prefix, parent_of(prefix));
        } else if (!made.is_name_taken() || !platform::is_directory_followed(prefix)) {
            // A directory made by another run between the test and the
            // creation counts as found.
            failure = made;
        }
        if (failure.failed()) {
            if (failed_at != nullptr) *failed_at = std::string(prefix);
            return failure;
        }
        if (end == std::string_view::npos) return {};
        at = end + 1;
    }
}

problem copy_file(const std::string& destination, const own_directory& from, const std::string& name,
                  existing_file existing, bool* placed) {
    if (placed != nullptr) *placed = false;
    std::string bytes;
    {
        platform::file_handle input = platform::open_file_at(from.handle, name, platform::open_mode::read);
        platform::error failed = input.is_open() ? platform::read_all(input, bytes) : input.failure;
        std::string path = from.path;
        if (failed.failed()) return error_line(append_found(path, name), failed);
    }
    std::string temporary;
    platform::file_handle output = create_temporary(temporary_stem(destination), "", 0666, temporary);
    if (!output.is_open()) return error_line(destination, output.failure);
    platform::error failed = platform::write_all(output, bytes);
    if (failed.ok()) share_filed(output, parent_of(destination));
    platform::error closed = platform::close_file(output);
    if (failed.ok()) failed = closed;
    if (failed.ok()) {
        bool taken_meanwhile = false;
        if (existing == existing_file::replace) {
            failed = platform::rename_file(temporary, destination);
        } else if (platform::error taken = platform::rename_no_replace(temporary, destination); taken.failed()) {
            // A font filed by another run meanwhile is as good as ours.
            taken_meanwhile = taken.is_name_taken();
            failed = taken_meanwhile ? platform::error{} : taken;
            if (failed.ok()) (void)platform::remove_file(temporary);
        }
        if (placed != nullptr) *placed = failed.ok() && !taken_meanwhile;
    }
    if (failed.failed()) {
        (void)platform::remove_file(temporary);
        return error_line(destination, failed);
    }
    return std::nullopt;
}

int make_and_file_font(font_job& job) {
    platform::error no_start;
    std::string start_directory = platform::current_directory(&no_start);
    if (start_directory.empty()) {
        report_error(".", no_start);
        return 1;
    }
    std::optional<std::string> texmf = variable_value("TEXMF");
    if (!texmf) {
        std::fputs("TEXMF is not set.\n", stderr);
        return 1;
    }
    std::vector<path_element> trees;
    for (path_element& element : path_list_elements(*texmf)) {
        // kpathsea leaves a variable defined nowhere as it was typed: the
        // element names no tree, and would be made where TeX runs.
        if (element.path.find('$') != std::string::npos) {
            std::fprintf(stderr, "TEXMF: %s passed over: it names a variable defined nowhere.\n",
                         shown_name(element.path).c_str());
            continue;
        }
        element.path = absolute_from(start_directory, element.path);
        trees.push_back(std::move(element));
    }
    if (trees.empty()) {
        std::fputs("TEXMF names no tree.\n", stderr);
        return 1;
    }
    // Ctrl-C does not end the run, which still cleans up and restores.
    platform::watch_interrupts();
    // A terminate or hang-up signal reaches the font program running then;
    // the run goes no further, but cleans up and restores before it ends.
    platform::hold_termination();
    // A full disk, or the file size limit, fails the copy, which cleans up.
    platform::report_failed_writes();

    std::string tried;
    std::optional<run_place> run = make_run_directory(trees, job, start_directory, tried);
    if (!run) {
        std::fprintf(stderr, "No tree in TEXMF can be written: %s\n", tried.c_str());
        return 1;
    }
    select_drive_of(run->place.path);
    if (platform::error failed = platform::change_directory(run->place.handle); failed.failed()) {
        report_error(run->place.path, failed);
        remove_own_directory(run->place);
        select_drive_of(start_directory);
        return 1;
    }
    bool pk_was_there = false;
    if (!job.tfm_only) {
        std::string directory = pk_directory(job, *run, start_directory, false);
        pk_was_there = !directory.empty() && platform::exists(append_typed(directory, job.pk_name));
    }
    run->keep = keeps_failed_runs();
    problem failed = run_font_programs(job, run->place, run->keep);
    // Each message it hands back names the directory when kept; it reports
    // none for a run stopped by a signal or Ctrl-C.
    run->named = run->keep && failed && !failed.was_reported();
    select_drive_of(start_directory);
    if (platform::error back = platform::change_directory(start_directory); back.failed()) {
        report_error(start_directory, back);
        if (!failed) failed = problem::already_reported();
    }
    bool filed = false;  // the run's answer: what it was asked for is in the tree
    if (!failed) {
        bool pk_filed = job.tfm_only || file_pk_font(job, *run, start_directory, pk_was_there);
        std::string tfm = file_tfm(job, *run, start_directory);
        bool tfm_filed = !tfm.empty() && (!job.print_tfm || print_line(tfm));
        // kpathsea takes the TFM form's path as its answer; MakeTeXTFM
        // succeeds as soon as METAFONT did.
        filed = job.print_tfm ? tfm_filed : job.tfm_only || pk_filed;
    } else {
        failed.print();
    }
    // A failed run leaves nothing either, unless the user asked to look
    // and a message says where: one kept and named nowhere would never be
    // found, one named and removed would send the user nowhere.
    if (!run->named) remove_own_directory(run->place);
    platform::end_if_terminated();
    return filed ? 0 : 1;
}
