#include "fontsmith/run.h"

#include <cctype>
#include <cstdio>
#include <random>

#include "common/helpers.h"
#include "fontsmith/filename_database.h"
#include "fontsmith/names.h"
#include "common/path_search.h"
#include "platform/platform.h"

namespace {

// `prefix` followed by six random letters and digits.
std::string unique_name(std::string_view prefix) {
    static std::mt19937_64 generator{std::random_device{}()};
    static constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string name(prefix);
    for (int i = 0; i < 6; ++i) name += alphabet[generator() % alphabet.size()];
    return name;
}

constexpr int name_attempts = 100;

// The stem of a temporary name beside `destination`: the destination itself,
// its name cut so that with a random suffix it still fits a file system's
// limit of 255 bytes a name.
std::string temporary_stem(const std::string& destination) {
    constexpr std::size_t longest_stem = 200;
    std::size_t cut = destination.find_last_of("/\\");
    std::size_t name_at = cut == std::string::npos ? 0 : cut + 1;
    return destination.substr(0, name_at + longest_stem) + ".";
}

// The drive of a path that begins with a letter and ':'.
void select_drive_of(std::string_view path) {
    if (path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':') {
        select_drive(std::tolower(static_cast<unsigned char>(path[0])) - 'a');
    }
}

// The directory the font programs run in, made afresh for this run inside
// the current (work) directory, so that runs at the same time (the same font
// even) never meet in their files. `name` is empty when none could be made;
// the programs then run in the work directory itself.
struct run_directory {
    std::string parent;
    std::string name;
    // What leads from the work directory to the run's files.
    std::string prefix() const { return name.empty() ? std::string() : name + "/"; }
};

run_directory enter_run_directory() {
    run_directory run{platform::current_directory(), {}};
    if (run.parent.empty()) return run;  // no way back to file the results
    for (int attempt = 0; attempt < name_attempts; ++attempt) {
        std::string name = unique_name("fontsmith-");
        platform::error made = platform::make_directory(name, 0755);
        if (made.ok()) {
            if (platform::change_directory(name).ok()) {
                run.name = name;
            } else {
                (void)platform::remove_directory(name);
            }
            break;
        }
        if (!made.is_name_taken()) break;
    }
    return run;
}

// Back in the work directory, where the tree's paths are read as the
// programs' outputs are filed.
void leave_run_directory(const run_directory& run) {
    if (!run.name.empty()) (void)platform::change_directory(run.parent);
}

void print_line(const std::string& text) {
    std::string line = text + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
}

// Step of the PK form: the PK file into the PK directory, its path printed.
int file_pk_font(const font_job& job, const std::string& tree_root, const std::string& made_in) {
    std::string directory = variable_value("MAKETEX_PKDIR").value_or(tree_root + "/fonts/pk");
    if (truncation_active()) directory += "/dpi" + dpi_text(job.dpi);
    std::string destination = directory + "/" + job.pk_name;
    int status = 0;
    if (!platform::exists(directory)) status = make_dirs(directory);
    if (status >= 0) status = copy_file(destination, made_in + job.pk_name, existing_file::replace);
    if (status >= 0) {
        add_to_database(tree_root, destination);  // a failure there leaves the font filed
        print_line(destination);
        (void)platform::remove_file(made_in + job.pk_name);
    }
    return status;
}

// Step of both forms: the TFM file into the TFM directory unless one is there
// already. Its outcome never changes the run's. Returns the path of the
// tree's TFM file, the one filed or the one that was there, or "" when
// there is none.
std::string file_tfm(const font_job& job, const std::string& tree_root, const std::string& made_in) {
    std::string directory = variable_value("MAKETEX_TFMDIR").value_or(tree_root + "/fonts/tfm");
    std::string tfm_name = job.font_name + ".tfm";
    std::string destination = directory + "/" + tfm_name;
    if (!platform::exists(destination)) {
        if ((platform::exists(directory) || make_dirs(directory) == 0) &&
            copy_file(destination, made_in + tfm_name, existing_file::keep) == 0) {
            add_to_database(tree_root, destination);
        }
    }
    (void)platform::remove_file(made_in + tfm_name);
    bool filed = platform::exists(destination) && !platform::is_directory_followed(destination);
    return filed ? destination : std::string();
}

}  // namespace

int spawn_silent(const std::vector<std::string>& args) {
    std::string null(platform::null_device);
    return platform::spawn_and_wait(args[0], args, platform::command_lookup::current_then_path, {null, null, null});
}

int run_font_programs(font_job& job) {
    std::string suffix(platform::exe_suffix);
    std::string command = "\\mode:=" + job.mode + ";mag:=" + job.mag + ";input " + job.font_name;
    platform::interrupt_arrived();
    int result = spawn_silent({"mf" + suffix, command});
    // An interrupted METAFONT still closes its files, with only the
    // characters it had made.
    if (platform::interrupt_arrived()) return -1;
    // The PK form asks for the GF file instead of METAFONT's status.
    if (result < 0 || (job.tfm_only && result != 0)) return -1;
    job.log_name = job.font_name + ".log";
    (void)platform::remove_file(job.log_name);
    if (job.tfm_only) {
        // Only shipped characters reach the TFM file, so METAFONT may have
        // written a GF file too; it is not wanted.
        (void)platform::remove_file(job.gf_name);
        return 0;
    }
    if (!platform::exists(job.gf_name)) return -1;
    if (spawn_silent({"gftopk" + suffix, job.gf_name, job.pk_name}) != 0) return -1;
    (void)platform::remove_file(job.gf_name);
    return 0;
}

int make_dirs(std::string_view path) {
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
        if (platform::exists(prefix)) {
            if (!platform::is_directory_followed(prefix)) return -1;
        } else if (platform::error made = platform::make_directory(prefix, 0755); made.failed()) {
            // Made by another run between the test and the creation.
            if (!made.is_name_taken() || !platform::is_directory_followed(prefix)) return -1;
        }
        if (end == std::string_view::npos) return 0;
        at = end + 1;
    }
}

int copy_file(const std::string& destination, const std::string& source, existing_file existing) {
    std::string bytes;
    {
        platform::file_handle input = platform::open_file(source, platform::open_mode::read);
        platform::error failed = input.is_open() ? platform::read_all(input, bytes) : input.failure;
        if (failed.failed()) {
            report_error(source, failed);
            return -1;
        }
    }
    std::string temporary;
    platform::file_handle output;
    for (int attempt = 0; attempt < name_attempts && !output.is_open(); ++attempt) {
        temporary = unique_name(temporary_stem(destination));
        output = platform::open_file(temporary, platform::open_mode::create_exclusive);
        if (!output.is_open() && !output.failure.is_name_taken()) break;
    }
    if (!output.is_open()) {
        report_error(destination, output.failure);
        return -1;
    }
    platform::error failed = platform::write_all(output, bytes);
    platform::error closed = platform::close_file(output);
    if (failed.ok()) failed = closed;
    if (failed.ok()) {
        if (existing == existing_file::replace) {
            failed = platform::rename_file(temporary, destination);
        } else if (platform::error taken = platform::rename_no_replace(temporary, destination); taken.failed()) {
            // A TFM filed by another run meanwhile is as good as ours.
            failed = taken.is_name_taken() ? platform::error{} : taken;
            if (failed.ok()) (void)platform::remove_file(temporary);
        }
    }
    if (failed.failed()) {
        report_error(destination, failed);
        (void)platform::remove_file(temporary);
        return -1;
    }
    return 0;
}

int make_and_file_font(font_job& job) {
    std::string tree_root = expand_variables("$TEXMF");
    // Ctrl-C does not end the run, which still cleans up and restores.
    platform::watch_interrupts();
    // A terminate or hang-up signal reaches the font program running then;
    // the run goes no further, but cleans up and restores before it ends.
    platform::hold_termination();
    // A full disk, or the file size limit, fails the copy, which cleans up.
    platform::report_failed_writes();
    std::string work_directory = tree_root + "/fonts/tmp";
    std::string start_directory = platform::current_directory();
    if (!platform::exists(work_directory) && make_dirs(work_directory) != 0) work_directory = start_directory;
    select_drive_of(work_directory);
    std::string saved_directory = platform::current_directory();
    (void)platform::change_directory(work_directory);
    run_directory run = enter_run_directory();

    int status = run_font_programs(job);
    leave_run_directory(run);
    if (status >= 0) {
        if (!job.tfm_only) status = file_pk_font(job, tree_root, run.prefix());
        std::string tfm = file_tfm(job, tree_root, run.prefix());
        if (job.print_tfm && !tfm.empty()) print_line(tfm);
    }
    // Kept with what a failed run left in it; an empty one goes.
    if (!run.name.empty()) (void)platform::remove_directory(run.name);
    (void)platform::change_directory(saved_directory);
    select_drive_of(start_directory);
    (void)platform::change_directory(start_directory);
    platform::end_if_terminated();
    return status < 0 ? 1 : 0;
}
