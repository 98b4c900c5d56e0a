// The platform layer: everything the programs need from the operating system.
//
// Paths. A path is a DOS-style string, as a user types it: '\\' and '/' are
// both separators and a drive prefix such as "c:" is plain text. Every call
// that takes a path turns '\\' into '/' first (native_path), unless told to
// read it as a byte of a name (backslash::in_name). A name relative
// to an open directory goes to the system byte for byte: the *_at calls,
// open_subdirectory, open_linked_directory and find_first_in's `wildcard`
// take names found in the file system, where '\\' is an
// ordinary character.
//
// Failures. A call that can fail returns an `error`, empty on success; a call
// that opens something leaves the failure in what it returns (file_handle,
// directory_handle, read_directory, child_outcome, start_failure). These
// answer in their result alone, as each one's comment says: an empty string
// (current_directory, which can also fill an `error`; find_command;
// own_executable), false (exists, is_program, is_directory_followed,
// is_directory_followed_at, is_launcher and is_terminal, where a failure
// reads as "no"; find_first, find_first_in and find_next, with the failure
// in search_failed), -1 (read_key at the end of input, or when the read
// fails; spawn_and_wait when the child was not started or its end cannot
// be told, which run_child tells in full), nullopt (get_env).
//
// Process-wide state. These calls change what every thread sees and, where
// it is inherited, every child: change_directory (the current directory,
// which every relative path is resolved against); put_env (the
// environment); run_program (the new_handler, through
// install_memory_handler; SIGCHLD, set to its default; the long-file-name
// answer, fixed at long_file_names's first call; and the environment
// files); the signal
// calls (signal actions, see "signals"); read_key (the terminal's settings,
// and the actions of the signals that stop, continue or end the program, for
// the length of the read); spawn_and_wait, run_child and exec_program
// (RLIMIT_STACK, raised to a launcher's minimum stack around the start and put
// back after it; from the first child on, the program is the subreaper of
// what its children leave running, which it ends when the child ends).
//
// Threads. A file_handle and a directory_search are used by one thread at a
// time. Copies of a directory_handle share one descriptor: the calls that
// take a name relative to it may be made through copies on several threads
// at once, but a search reads through the descriptor's position, so only
// one search at a time may run on it. The platform starts no threads of its
// own. The other calls may be made from any thread, but those
// that change process-wide state (above) only while the program runs one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// ".exe" on DOS; empty here.
extern const std::string_view exe_suffix;
// ';' on DOS; ':' here, as the shell and kpathsea use.
extern const char list_separator;
// "nul" on DOS.
extern const std::string_view null_device;

// ---- errors ---------------------------------------------------------------

// What made a platform call fail; empty when it did not. A result cannot be
// dropped unnoticed: where a failure is of no consequence, the caller says so
// with (void).
struct [[nodiscard]] error {
    int code = 0;  // the system's error number; 0: no failure
    bool ok() const { return code == 0; }
    bool failed() const { return code != 0; }
    bool operator==(const error&) const = default;
    // The system's text for it, as the standard error report shows it.
    std::string text() const;
    // A name that already exists.
    bool is_name_taken() const;
    // A missing permission.
    bool is_access_denied() const;
    // No descriptor left to open something with.
    bool is_out_of_descriptors() const;
    // A lock that another process went on holding (lock_file).
    bool is_still_locked() const;
};
// The failure of looking a name up in vain ("No such file or directory").
error no_such_file();
// The failure of using something else as a directory ("Not a directory").
error not_a_directory();

// ---- start-up ------------------------------------------------------------

// Bits of a program's startup_flags word.
inline constexpr std::uint32_t no_response_files = 0x10;

// Expands one command-line argument; nullopt keeps it as typed.
using wildcard_hook_fn = std::optional<std::vector<std::string>> (*)(std::string_view argument);
using env_loader_fn = void (*)(std::string_view program_path);
using entry_fn = int (*)(std::vector<std::string>& args);

struct startup_settings {
    std::uint32_t flags = 0;
    // nullptr: the platform expands wildcards itself.
    wildcard_hook_fn wildcard_hook = nullptr;
    // Applies the environment files; nullptr reads none.
    env_loader_fn env_loader = nullptr;
    // When the program is started under `own_file_name`, argv[0] takes
    // `builtin_name` in its place (the directory part stays).
    std::string_view own_file_name;
    std::string_view builtin_name;
};

// Builds the argument vector, works out the long-file-name answer, applies the
// environment files and calls `entry`; returns the exit status for main().
int run_program(int argc, char** argv, const startup_settings& settings, entry_fn entry);

// Installs the out-of-memory handler; run_program does this first.
void install_memory_handler();
[[noreturn]] void memory_exhausted();

// ---- environment ----------------------------------------------------------

// False when LFN begins with 'n' or 'N'. Decided on the first call, then fixed.
bool long_file_names();

std::optional<std::string> get_env(std::string_view name);
// Whether an empty value removes NAME (as the environment files ask) or sets
// it empty (as a search variable must be, which kpathsea would otherwise take
// from texmf.cnf).
enum class empty_value { removes, is_kept };
// Sets NAME=VALUE.
error put_env(std::string_view name, std::string_view value, empty_value when_empty = empty_value::removes);
// The longest NAME=VALUE, terminating NUL included, that a child process can
// be started with: one entry longer than this makes every start fail.
inline constexpr std::size_t max_env_entry = 131072;

// ---- files and directories ------------------------------------------------

// The path as the kernel sees it: every '\\' turned into '/'.
std::string native_path(std::string_view path);
// How a call that takes a path reads a '\\' in it: as a separator, as every
// such call does unless told otherwise, or as a byte of a name, for a typed
// name that exists as typed (a file named "a\\b", as archives made
// elsewhere leave them).
enum class backslash { separates, in_name };
// Where the base name of a typed path begins: after its last '/', '\\' or
// ':' (a drive), or 0.
std::size_t base_name_at(std::string_view path);
// The elements of a list such as PATH, split at list_separator; an empty
// element is kept, and an empty text is one empty element.
std::vector<std::string> list_elements(std::string_view text);

bool exists(std::string_view path);
// True when the path leads to a regular file this process may execute,
// following links.
bool is_program(std::string_view path);

struct file_status {
    bool is_directory = false;  // a link to a directory is not one
    bool is_link = false;
    std::uint32_t mode = 0;  // permission bits, octal 7777
    std::uint64_t size = 0;  // bytes
};
// Status of the entry itself; a link is not followed.
error status(std::string_view path, file_status& out, backslash reading = backslash::separates);
// True when the path leads to a directory, following links.
bool is_directory_followed(std::string_view path);
// Whether this process may make and remove entries in the directory `path`
// (links followed): none, or the failure, such as "Permission denied" or
// "Read-only file system".
error may_write_in(std::string_view path);

// Identity of what the path leads to (links followed), for loop detection.
struct file_identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const file_identity&) const = default;
};
error identity(std::string_view path, file_identity& out);

error set_mode(std::string_view path, std::uint32_t mode);
inline constexpr std::uint32_t owner_write = 0200;
error remove_file(std::string_view path);
error remove_directory(std::string_view path);
// Replaces an existing target in one step.
error rename_file(std::string_view from, std::string_view to);
// Gives the file `from` the name `to` only when nothing has that name, decided
// in one step: when it fails with is_name_taken() the existing file is
// untouched and `from` is still there; any other failure leaves `from` as
// it was and, where it can, `to` free. Both names must be on one file system.
error rename_no_replace(std::string_view from, std::string_view to);
error make_directory(std::string_view path, std::uint32_t mode);
// A value from the system's random source, which nobody can predict; the
// source's failure when it has none to give.
error unpredictable_value(std::uint32_t& out);
error change_directory(std::string_view path);
// The current directory; empty when it cannot be had, with the failure in
// `*failure` when given.
std::string current_directory(error* failure = nullptr);
// Does nothing on POSIX: there are no drives.
void select_drive(int drive);

// An open file; closed when it goes out of scope.
enum class open_mode {
    read,             // existing file, read only
    read_regular,     // existing regular file, read only; opened without
                      // blocking, so a FIFO, a device or a directory fails
    read_write,       // existing file
    rewrite_regular,  // existing regular file, read and write, never a link,
                      // never created or truncated; opened without blocking
    append_regular,   // existing regular file, read from its start and every
                      // write at its end; opened without blocking, and never
                      // created
    write_truncate,   // created or truncated
    create_exclusive  // created; fails when the name exists
};
struct file_handle {
    int fd = -1;
    file_handle() = default;
    explicit file_handle(int descriptor) : fd(descriptor) {}
    file_handle(file_handle&& other) noexcept : fd(other.fd), failure(other.failure) { other.fd = -1; }
    file_handle& operator=(file_handle&& other) noexcept;
    file_handle(const file_handle&) = delete;
    file_handle& operator=(const file_handle&) = delete;
    ~file_handle();
    bool is_open() const { return fd >= 0; }
    error failure;  // why it is not open
};
file_handle open_file(std::string_view path, open_mode mode, std::uint32_t create_mode = 0666);
// Writes all of `data`; a short write is a failure too.
error write_all(file_handle& file, std::string_view data);
// Reads the whole file from its current position; a regular file in one read.
error read_all(file_handle& file, std::string& out);
// Status of the open file; set_mode on it, never on what a name leads to.
error status(file_handle& file, file_status& out);
error set_mode(file_handle& file, std::uint32_t mode);
// Cuts the file to `size` bytes.
error resize_file(file_handle& file, std::uint64_t size);
// Closes and reports whether the close (and so the data) went through.
error close_file(file_handle& file);
// The file's size now.
error file_size(file_handle& file, std::uint64_t& out);
// Waits until this handle alone holds the file's lock, for `wait_ms`
// milliseconds at most, then fails with is_still_locked(): whoever may open
// the file may lock it, for as long as they like. Other processes'
// lock_file calls wait in turn until it is closed.
error lock_file(file_handle& file, std::uint32_t wait_ms);
// Writes all of `data` on standard output, unbuffered.
error write_standard_output(std::string_view data);

// ---- directories by handle ----------------------------------------------------

// The descriptors this process may have open at once (its soft limit; 1024
// when it has none).
std::size_t descriptor_limit();

// An open directory. A name given relative to it is looked up in this very
// directory, wherever it has been moved meanwhile, so a walk that goes from
// handle to handle never resolves a path twice and never passes through a
// link that replaced a directory on the way. Copies share one descriptor,
// closed when the last copy goes.
struct directory_handle {
    std::shared_ptr<const file_handle> file;
    error open_failure;  // why it is not open
    bool is_open() const { return file != nullptr; }
    error failure() const { return open_failure; }
};

// What a directory is opened for: reading its entries (and everything
// else), or only looking up, opening and removing entries by name, which
// needs no more than the permission to search it.
enum class directory_use { read, look_up };
// The directory `path` leads to, links on the way followed as typed. A
// directory opened to look up fails every search of it.
directory_handle open_directory(std::string_view path, directory_use use = directory_use::read,
                                backslash reading = backslash::separates);
// The entry `name` of `dir`, when it is a directory itself; never follows a
// link ("Not a directory" for a link or any other kind of entry). ".." is the
// directory above `dir`.
directory_handle open_subdirectory(const directory_handle& dir, std::string_view name);
// The directory the entry `name` of `dir` leads to, a link followed.
directory_handle open_linked_directory(const directory_handle& dir, std::string_view name);
// True when the entry `name` of `dir` leads to a directory, following links.
bool is_directory_followed_at(const directory_handle& dir, std::string_view name);
// Identity of what `path`, relative to `dir` (such as "../.."), leads to,
// links followed.
error identity_at(const directory_handle& dir, std::string_view path, file_identity& out);

// Status and identity of the open directory itself.
error status(const directory_handle& dir, file_status& out);
error identity(const directory_handle& dir, file_identity& out);
error set_mode(const directory_handle& dir, std::uint32_t mode);

// Status of the entry `name` of `dir`; a link is not followed.
error status_at(const directory_handle& dir, std::string_view name, file_status& out);
// Sets the mode of the entry `name` of `dir`; fails for a link instead of
// changing what it points to.
error set_mode_at(const directory_handle& dir, std::string_view name, std::uint32_t mode);
// Removes the entry `name` of `dir`: a file, or a link itself.
error remove_file_at(const directory_handle& dir, std::string_view name);
// Removes the empty directory `name` of `dir`.
error remove_directory_at(const directory_handle& dir, std::string_view name);
// Makes the directory `name` in `dir` (`mode` less the umask) and opens it.
// Fails with is_name_taken() when the name is taken, also when by the time
// it is opened the name leads to no directory: another user who may write
// `dir` took the name meanwhile. Fails with "Operation not permitted" when
// the directory it leads to is not this process's user's, which another
// user may have put there, and which one that user may write.
directory_handle make_subdirectory(const directory_handle& dir, std::string_view name, std::uint32_t mode);
// Makes `dir` the current directory, wherever it has been moved meanwhile.
error change_directory(const directory_handle& dir);
// Opens the entry `name` of `dir` as open_file opens a path; a link is
// never followed (it fails with "Too many levels of symbolic links").
file_handle open_file_at(const directory_handle& dir, std::string_view name, open_mode mode,
                         std::uint32_t create_mode = 0666);
// Gives the entry `name` of `dir` the path `to`, replacing what is there in
// one step.
error rename_from(const directory_handle& dir, std::string_view name, std::string_view to);

// ---- directory search -------------------------------------------------------

// DOS attribute bits.
inline constexpr unsigned attr_read_only = 0x01;
inline constexpr unsigned attr_hidden = 0x02;
inline constexpr unsigned attr_system = 0x04;
inline constexpr unsigned attr_directory = 0x10;

struct found_entry {
    std::string name;
    unsigned attributes = 0;  // attr_directory, attr_read_only
    bool is_link = false;     // a symbolic link, reported as itself
    std::uint64_t inode = 0;  // its file's number on the file system, as the directory gives it
};

// Whether the search must stat each entry to report attr_read_only.
enum class search_detail { types_only, with_read_only };

struct search_state;
struct search_state_deleter {
    void operator()(search_state* state) const;
};

// A directory search over a pattern whose last component may hold the DOS
// wildcards '*' and '?' (matched without regard to case; "*.*" also matches
// names without a dot). A last component without wildcards names exactly the
// entry of that name, case included, and nothing when there is none.
// Directories are found only when `mask` holds attr_directory. "." and ".."
// are found like any other name.
struct directory_search {
    std::unique_ptr<search_state, search_state_deleter> state;
    error failure;  // what ended the search; see search_failed
};
// Starts a search and returns its first entry; false when the directory
// cannot be read or nothing matches (search_failed says which).
bool find_first(directory_search& search, std::string_view pattern, unsigned mask, found_entry& out,
                search_detail detail = search_detail::types_only);
// Starts a search of the open directory `dir` for the pattern component
// `wildcard`, read from the directory's start; otherwise as find_first. The
// search reads through `dir`, which must stay open while it runs.
bool find_first_in(directory_search& search, const directory_handle& dir, std::string_view wildcard,
                   unsigned mask, found_entry& out);
// The next entry; false when there are no more, or when reading the
// directory failed part-way (search_failed tells which).
bool find_next(directory_search& search, found_entry& out);
// What ended the search: after find_first, why nothing was found ("No such
// file or directory" when nothing matches); after find_next, a read that
// failed part-way, or none when the directory was read to its end.
error search_failed(const directory_search& search);

// ---- reading a directory in one pass ----------------------------------------

// A directory's entries as read in one pass, in the directory's own order,
// "." and ".." among them.
struct directory_entries {
    struct item {
        std::uint32_t name_at = 0;  // in `names`
        std::uint32_t name_size = 0;
        unsigned attributes = 0;       // attr_directory
        bool is_link = false;
        bool leads_to_directory = false;  // a link whose target is a directory
    };
    std::string names;
    std::vector<item> items;
    error failure;  // a read that failed part-way; the entries before it are kept
    std::string_view name(const item& entry) const {
        return std::string_view(names).substr(entry.name_at, entry.name_size);
    }
};

// Every entry of the open directory `dir`, read from its start, and for each
// link whether it leads to a directory. Reads through the descriptor's
// position, as a search does.
directory_entries read_entries(const directory_handle& dir);

// The processors this process may run on.
unsigned processor_count();
// How often the calling thread has given up its processor to wait so far:
// for the storage, in a read that is not served from memory.
std::uint64_t waits_of_this_thread();

// A-Z to a-z, and a-z to A-Z, nothing else: names are folded so whatever
// the locale, as DOS folds them.
inline char lower_case(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
inline char upper_case(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// DOS wildcard match of one name against one pattern component, in time
// linear in practice: a mismatch goes back to the last '*' only.
bool wildcard_match(std::string_view pattern, std::string_view name);
bool has_wildcards(std::string_view text);

// ---- console ----------------------------------------------------------------

// One key from standard input without echo; -1 at end of input or when the
// read fails. On a terminal only this read runs without line editing and
// echo: a signal that stops or ends the program meanwhile gives the terminal
// its settings back first, and when the program is continued the read takes
// the terminal again.
int read_key();

// The standard streams.
enum class standard_stream { input, output, error };
// Whether the stream is a terminal.
bool is_terminal(standard_stream stream);

// ---- signals ------------------------------------------------------------------

// Signal actions have one owner, the platform. A signal that was ignored
// when the program started stays ignored, for the program and every child
// it starts; the calls below leave such a signal alone. SIGCHLD alone is
// the program's own: run_program sets it to its default first, since
// ignored it would lose the statuses of the children waited for. A child
// (run_child) runs in the program's own process group, as system(3) runs a
// command: what the terminal sends (Ctrl-C, Ctrl-\, Ctrl-Z, a stop for
// reading or writing it in the background) and what the shell sends the job
// (fg, bg, a hang-up) reaches both at once. While it runs, the terminate and
// hang-up signals, SIGUSR1, SIGUSR2 and SIGALRM that reach the program are
// passed on to it before the program's own action.

// Ignores Ctrl-C (SIGINT) from now on; children still get it at its default.
void ignore_interrupts();
// As ignore_interrupts(), but each Ctrl-C is noted: interrupt_arrived() tells
// whether one came since this call or since it last asked.
void watch_interrupts();
bool interrupt_arrived();

// From now on the terminate, hang-up and quit signals, SIGUSR1, SIGUSR2 and
// SIGALRM do not end the program at once: no further child is started once
// one arrived, and end_if_terminated() ends the program later.
void hold_termination();
// Whether a held signal has arrived.
bool termination_arrived();
// Ends the program as the held signal would have ended it; returns when none arrived.
void end_if_terminated();
// Ends the program as Ctrl-C would have ended it, had it not been watched
// or ignored since (not when it was ignored at the start: then it returns).
void end_as_interrupted();

// From now on a write to a pipe that nobody reads, or beyond the file size
// limit, fails with an error instead of ending the program (SIGPIPE, SIGXFSZ
// ignored); children still get both signals at their default.
void report_failed_writes();

// ---- processes ----------------------------------------------------------------

// none: the name as given. current_then_path: the current directory, then
// each PATH element. shell_path: as the shell does, a name with '/' as given,
// else each PATH element, an empty one meaning the current directory.
enum class command_lookup { none, current_then_path, shell_path };

// Where a child's standard streams go; an empty path keeps the parent's.
// The child starts in `directory` when it is open, else in the parent's
// current directory; stream paths are opened before it is entered.
struct child_streams {
    std::string input;
    std::string output;
    std::string error;
    directory_handle directory = {};
};

// The file `lookup` finds for `program`; empty when there is none.
std::string find_command(std::string_view program, command_lookup lookup);

// Runs `program` with `args` (args[0] is the child's argv[0]) and waits.
// Returns the exit status, 128 + the signal number when the child was killed,
// -1 when it could not be started or how it ended cannot be told. A launcher is run as its stub would run
// it (see "launchers" below).
int spawn_and_wait(std::string_view program, const std::vector<std::string>& args,
                   command_lookup lookup = command_lookup::none, const child_streams& streams = {});

// Why a program was not started: the failure; the file it concerns when
// that is not the program named (the image a launcher names, when that one is
// missing or cannot be run); and whether launchers named each other in a loop.
struct start_failure {
    error failure;
    std::string file;
    bool launcher_loop = false;
};

// How a child ended: its exit status, or the signal that killed it.
struct child_outcome {
    bool started = false;
    // Why it was not started; once started, why how it ended cannot be
    // told (the wait for it failed), when it cannot.
    error failure;
    int exit_status = -1;
    int signal = 0;  // 0 when it exited
};
// spawn_and_wait with the outcome in full. The child ends when the thread
// that started it ends, however it ends (killed with SIGKILL, on Linux by
// the parent-death signal): start children from a thread that outlives
// them, as one that waits for them does.
child_outcome run_child(std::string_view program, const std::vector<std::string>& args,
                        command_lookup lookup = command_lookup::none, const child_streams& streams = {});
// The system's description of a signal, such as "Terminated".
std::string signal_text(int signal_number);

// Replaces this process by `program` started as spawn_and_wait would start
// it; returns only when that fails, with the failure.
start_failure exec_program(std::string_view program, const std::vector<std::string>& args,
                 command_lookup lookup = command_lookup::none);

// The file this process runs from; empty when it cannot be had.
std::string own_executable();

// ---- launchers --------------------------------------------------------------

// A launcher is a file of at least 2048 bytes that begins with "MZ" and holds
// the stub magic at offset 512, in the stub information block. Run through
// spawn_and_wait or exec_program, it starts the file named by its image name
// field (+ exe_suffix) in its own directory, with argv[0] = that directory +
// its program name field (its own name when the field is empty), a stack
// limit of at least its minimum stack field as far as the hard limit allows,
// and the arguments unchanged. A launcher whose image is a launcher passes on
// to that one's image, up to 8 levels deep (deeper fails with ELOOP);
// argv[0] and the stack come from the first. The image is a
// file of the launcher's own directory, the directory of the launcher file
// itself where the path given is a link to it: an image name holding '/' or
// '\\', or being "." or "..", is refused ("Operation not permitted").
// Launchers that lead back to one already passed are a loop (ELOOP, with
// start_failure::launcher_loop).
// Only a regular file is a launcher; looking does not wait on a FIFO.
inline constexpr std::size_t stub_size = 2048;
inline constexpr std::size_t stub_magic_offset = 512;
inline constexpr std::string_view stub_magic = "go32stub, v 2.00";
inline constexpr std::size_t stub_minimum_stack_offset = 532;  // 32-bit little-endian
inline constexpr std::size_t stub_image_name_offset = 556;
inline constexpr std::size_t stub_image_name_size = 8;
inline constexpr std::size_t stub_program_name_offset = 564;
inline constexpr std::size_t stub_program_name_size = 16;

bool is_launcher(std::string_view path);
// The same for the open file, read from its start.
bool is_launcher(const file_handle& file);

// The 2048-byte stub image launchers are made of, with empty name fields
// (library launcher_stub).
std::string_view stub_image();

}  // namespace platform
