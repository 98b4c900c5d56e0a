#include "wipetree/wipe.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/helpers.h"
#include "common/tree_reader.h"
#include "common/tree_walk.h"
#include "platform/platform.h"

namespace {

constexpr unsigned search_mask =
    platform::attr_read_only | platform::attr_hidden | platform::attr_system | platform::attr_directory;

// Owner read, write and search: what removing a directory's entries needs.
constexpr std::uint32_t owner_access = 0700;

// Threads removing subtrees at once, at most.
constexpr std::size_t most_removal_threads = 64;

// What the walk keeps per directory: where its path ends in the shared path
// buffer, and what was done to it.
struct level_data {
    std::size_t path_size = 0;    // of its path, at the start of the path buffer
    std::size_t prefix_size = 0;  // of that path with the separator its entries follow
    // False for the directory a name was typed in: it stays, so its mode is
    // not the program's to change.
    bool may_change_mode = true;
    std::shared_ptr<struct shared_level> shared = std::make_shared<struct shared_level>();
    // With the pool, a directory without subdirectories keeps its handle
    // here through its own removal (see close_removed).
    platform::directory_handle held;
};

// What the threads removing a directory's subtrees at once share of it.
struct shared_level {
    // Whether its mode was changed to give the owner access: not yet, being
    // changed, or done (tried at most once).
    enum : int { not_yet, changing, done };
    std::atomic<int> access{not_yet};
    // Something below it stays, declined or not removable: so does it.
    std::atomic<bool> keeps_something{false};
    // Reading its entries failed (reported): what was not read stays, and
    // its removal's failure says nothing more.
    std::atomic<bool> unread{false};
    // Subdirectories removed elsewhere, not yet done: counted up by the walk
    // of the directory itself, down under the pool's lock.
    std::atomic<unsigned> handed_off{0};
};

using directory_level = walk_level<level_data>;

// One run of wipe_matches: the settings, the path of the entry at hand, and
// whether anything the user did not decline stayed.
struct wipe_run {
    const wipe_settings& settings;
    std::string path;
    std::atomic<bool>& failed;
    removal_pool* pool = nullptr;  // with force on several processors: removes subtrees at once
    // Removed directories closed by this walk, and how long the last
    // closes measured took, on average (seconds).
    std::size_t removed_closes = 0;
    double close_seconds = 0;
};

bool confirmed(const wipe_settings& settings, std::string_view path, std::string_view question) {
    if (settings.force) return true;
    std::string prompt = shown_name(path);
    prompt += ": ";
    prompt += question;
    prompt += " ? (y/n) ";
    std::fwrite(prompt.data(), 1, prompt.size(), stderr);
    bool yes = ask_yes_no(other_key::ignore);
    // The answer, echoed on standard output, or the end of input, ends the
    // question's line: what comes next starts a line of its own, on a
    // terminal as in what standard error was sent to.
    std::fputc('\n', stderr);
    return yes;
}

// Adds owner read, write and search to the directory, once. True when it
// tried, so that the denied operation is tried again: that then succeeds,
// or fails with its own error rather than the mode change's.
//
// Where the subtrees of one directory are removed at once, an operation
// denied while another thread changes the mode may have been denied only
// because it came first: it waits for the change and is tried again.
bool make_accessible(const wipe_run& run, directory_level& level) {
    if (!level.data.may_change_mode) return false;
    std::atomic<int>& access = level.data.shared->access;
    int before = shared_level::not_yet;
    if (!access.compare_exchange_strong(before, shared_level::changing)) {
        for (int now = access.load(); now == shared_level::changing; now = access.load()) access.wait(now);
        return run.pool != nullptr;
    }
    platform::file_status status;
    bool changed = platform::status(level.handle, status).ok() && (status.mode & owner_access) != owner_access;
    if (changed) (void)platform::set_mode(level.handle, status.mode | owner_access);
    access.store(shared_level::done);
    access.notify_all();
    return changed;
}

// The same for the subdirectory `name` of `parent`, which could not be opened.
bool make_entry_accessible(const directory_level& parent, std::string_view name) {
    platform::file_status status;
    if (platform::status_at(parent.handle, name, status).failed() || !status.is_directory ||
        (status.mode & owner_access) == owner_access) {
        return false;
    }
    (void)platform::set_mode_at(parent.handle, name, status.mode | owner_access);
    return true;
}

// With force, an entry found and then gone before it could be removed or
// entered (another program, another run on the same tree, removed or renamed
// it) is as a name that matches nothing, as rm -f takes it; asked about it, the
// user hears of it.
bool is_gone(const wipe_run& run, const platform::error& failed) {
    return run.settings.force && failed == platform::no_such_file();
}

using remove_fn = platform::error (*)(const platform::directory_handle&, std::string_view);

// What is known to stay inside a directory about to be removed.
enum class left_inside {
    nothing,
    kept,   // entries declined or not removable: its failure is reported, not counted
    unread  // entries its failed read did not give: its failure is not reported again
};

// Removes the entry `name` of `level`; a directory that denies it is made
// accessible first. Failures are reported with `path`; one that is not just
// a directory kept by what stayed inside it counts for the exit status.
void remove_entry(wipe_run& run, directory_level& level, std::string_view name, remove_fn remove, left_inside left) {
    platform::error failed = remove(level.handle, name);
    if (failed.ok() || is_gone(run, failed)) return;
    if (failed.is_access_denied() && make_accessible(run, level)) {
        failed = remove(level.handle, name);
        if (failed.ok() || is_gone(run, failed)) return;
    }
    level.data.shared->keeps_something = true;
    if (left == left_inside::unread) return;
    report_error(run.path, failed);
    if (left == left_inside::nothing) run.failed = true;
}

left_inside what_is_left(const shared_level& level) {
    if (level.unread) return left_inside::unread;
    return level.keeps_something ? left_inside::kept : left_inside::nothing;
}

// Opens the subdirectory `name` of `parent`, never through a link. When it is
// denied, the parent and then the subdirectory itself are made accessible.
platform::directory_handle open_accessible(const wipe_run& run, directory_level& parent, std::string_view name) {
    platform::directory_handle sub = platform::open_subdirectory(parent.handle, name);
    if (sub.is_open() || !sub.failure().is_access_denied()) return sub;
    if (make_accessible(run, parent)) {
        sub = platform::open_subdirectory(parent.handle, name);
        if (sub.is_open() || !sub.failure().is_access_denied()) return sub;
    }
    if (make_entry_accessible(parent, name)) sub = platform::open_subdirectory(parent.handle, name);
    return sub;
}

// An entry found in `level`: a file is offered and removed at once, a
// subdirectory kept for later.
void take_entry(wipe_run& run, directory_level& level, std::string name, bool is_directory) {
    if (is_directory) {
        level.pending.push_back({std::move(name), false});
        return;
    }
    run.path.resize(level.data.prefix_size);
    run.path += folded_name(name);
    if (confirmed(run.settings, run.path, "remove")) {
        remove_entry(run, level, name, platform::remove_file_at, left_inside::nothing);
    } else {
        level.data.shared->keeps_something = true;
    }
}

// Which entries a search takes.
enum class entries_taken { all, directories };

// Subdirectories of one directory, beyond which wipetree -f removes them in
// the order of their numbers on the file system rather than in the
// directory's: on a disk, neighbours in number are mostly neighbours in place.
constexpr std::size_t subdirectories_by_number = 10000;

// The search of `level` for `wildcard`. A read that fails, at once or
// part-way, is reported as `read_name`; a wildcard that matches nothing is not.
void search_level(wipe_run& run, directory_level& level, std::string_view wildcard, std::string_view read_name,
                  entries_taken taken = entries_taken::all) {
    platform::directory_search search;
    platform::found_entry entry;
    std::vector<std::uint64_t> numbers;  // of the pending subdirectories, with force
    for (bool found = platform::find_first_in(search, level.handle, wildcard, search_mask, entry); found;
         found = platform::find_next(search, entry)) {
        if (entry.name == "." || entry.name == "..") continue;
        bool is_directory = (entry.attributes & platform::attr_directory) != 0;
        if (taken == entries_taken::directories && !is_directory) continue;
        if (is_directory && run.settings.force) numbers.push_back(entry.inode);
        take_entry(run, level, std::move(entry.name), is_directory);
    }
    if (numbers.size() >= subdirectories_by_number && numbers.size() == level.pending.size()) {
        std::vector<std::size_t> order(numbers.size());
        for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
        // Entered from the back: the lowest number last in the list.
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return numbers[a] > numbers[b]; });
        std::vector<walk_child> sorted;
        sorted.reserve(order.size());
        for (std::size_t k : order) sorted.push_back(std::move(level.pending[k]));
        level.pending = std::move(sorted);
    }
    platform::error failed = platform::search_failed(search);
    if (failed.ok() || failed == platform::no_such_file()) return;
    report_error(read_name, failed);
    level.data.shared->unread = true;
    level.data.shared->keeps_something = true;
    run.failed = true;
}

// Opens the subdirectory `name` of `parent` into `level`, shown as run.path,
// unless `level` holds its handle already, and handles its files, unless it
// was found empty. False when it cannot be opened (reported).
bool open_and_search(wipe_run& run, directory_level& parent, std::string_view name, directory_level& level,
                     bool found_empty = false) {
    if (!level.handle.is_open()) level.handle = open_accessible(run, parent, name);
    if (!level.handle.is_open()) {
        if (is_gone(run, level.handle.failure())) return false;
        report_error(run.path, level.handle.failure());
        parent.data.shared->keeps_something = true;
        run.failed = true;
        return false;
    }
    level.data.path_size = run.path.size();
    std::string read_name = run.path;
    append_found(run.path, "");
    level.data.prefix_size = run.path.size();
    if (!found_empty) search_level(run, level, run.settings.all_entries, read_name);
    return true;
}

bool hand_off(wipe_run& run, const directory_level& parent, const std::string& name,
              platform::directory_handle& opened);
bool close_elsewhere(removal_pool& pool, platform::directory_handle& opened);

// The last close of a removed directory frees it. On storage told of every
// freed block that waits for the device, some 60 microseconds, and a
// directory removed unopened is freed by its removal, under the parent's
// lock, so that its siblings' removals wait for it in turn. Elsewhere it
// takes a microsecond or two, much less than a hand-off to another thread.
// So the closes slower than this go to other threads, where several such
// waits are under way at once; some are kept here, to measure them again.
constexpr double close_worth_handing_off = 20e-6;  // seconds
constexpr std::size_t closes_measured_first = 4;
constexpr std::size_t closes_between_measures = 64;

void close_removed(wipe_run& run, platform::directory_handle& opened) {
    std::size_t number = run.removed_closes++;
    bool measure = number < closes_measured_first || number % closes_between_measures == 0;
    if (!measure) {
        if (run.close_seconds < close_worth_handing_off || !close_elsewhere(*run.pool, opened)) opened = {};
        return;
    }
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    opened = {};
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.close_seconds = number == 0 ? took : (3 * run.close_seconds + took) / 4;
}

// The subdirectory `name` of `parent`, found empty, removed while `opened`
// still holds it, then closed (see close_removed). False where the removal
// failed: it is tried again, and reported, as any other's.
bool removed_while_open(wipe_run& run, directory_level& parent, std::string_view name,
                        platform::directory_handle& opened) {
    if (platform::remove_directory_at(parent.handle, name).failed()) return false;
    close_removed(run, opened);
    return true;
}

// Files a subdirectory must hold, when it holds no directory, for its removal
// to go to another thread: removing fewer is about as quick as handing them
// over, and the directory's own removal, in the parent the walk removes from
// too, only waits there for the walk's.
constexpr std::size_t files_worth_handing_off = 16;

// What removing the open directory `dir` takes besides its own removal.
enum class removal_work { none, little, worth_handing_off };

removal_work work_in(const platform::directory_handle& dir) {
    platform::directory_search search;
    platform::found_entry entry;
    std::size_t files = 0;
    for (bool found = platform::find_first_in(search, dir, "*", search_mask, entry); found;
         found = platform::find_next(search, entry)) {
        if (entry.name == "." || entry.name == "..") continue;
        if ((entry.attributes & platform::attr_directory) != 0 || ++files >= files_worth_handing_off) {
            return removal_work::worth_handing_off;
        }
    }
    // A failed read is met again, and reported, by the search that removes.
    platform::error failed = platform::search_failed(search);
    bool read_failed = failed.failed() && !(failed == platform::no_such_file());
    return files > 0 || read_failed ? removal_work::little : removal_work::none;
}
void wait_for_handed_off(removal_pool& pool, shared_level& level);

// The remover's part of the walk: a question before each descent, the
// directory removed once its entries are handled.
struct remover {
    using data = level_data;
    wipe_run& run;

    unsigned enter(directory_level& parent, const walk_child& child, directory_level& level) {
        run.path.resize(parent.data.prefix_size);
        run.path += folded_name(child.name);
        if (!confirmed(run.settings, run.path, "recursively descend directory")) {
            parent.data.shared->keeps_something = true;
            return 0;
        }
        removal_work work = removal_work::little;
        if (run.pool != nullptr && !parent.pending.empty()) {
            // Opened here, so that a subtree goes to another thread only where
            // that pays.
            level.handle = open_accessible(run, parent, child.name);
            if (level.handle.is_open()) work = work_in(level.handle);
            if (work == removal_work::none && removed_while_open(run, parent, child.name, level.handle)) return 0;
            if (work == removal_work::worth_handing_off && hand_off(run, parent, child.name, level.handle)) {
                return 0;
            }
        }
        if (!open_and_search(run, parent, child.name, level, work == removal_work::none)) return 0;
        if (run.pool != nullptr && level.pending.empty()) level.data.held = level.handle;
        return walk_enter | walk_again;
    }

    void leave(directory_level& parent, directory_level& done) {
        if (run.pool != nullptr) wait_for_handed_off(*run.pool, *done.data.shared);
        run.path.resize(done.data.path_size);
        if (!parent.handle.is_open()) return;
        remove_entry(run, parent, done.name, platform::remove_directory_at, what_is_left(*done.data.shared));
        if (done.data.held.is_open()) close_removed(run, done.data.held);
    }

    void lost(directory_level& level, platform::error why) {
        report_error(std::string_view(run.path).substr(0, level.data.path_size), why);
        level.data.shared->keeps_something = true;
        run.failed = true;
    }

    unsigned visit(walk_visit<level_data>& at) {
        switch (at.moment) {
            case walk_moment::down: return enter(*at.parent, *at.child, *at.level);
            case walk_moment::up: leave(*at.parent, *at.level); return 0;
            case walk_moment::handle: return 0;  // each directory is removed from its parent's handle
            case walk_moment::lost: lost(*at.level, at.why); return 0;
            case walk_moment::short_of_descriptors: return 0;
        }
        return 0;
    }
};

}  // namespace

// Threads that remove whole subtrees while the walk that found them goes on,
// so that removals in different directories are under way at once. A walk
// hands a subdirectory over only when it has others still to enter, and
// only to a thread that is idle (started when none is, up to the most);
// before it removes a directory it waits for the subdirectories it handed
// over. Failures below a directory are thus still reported before the
// directory's own, and a chain of single subdirectories stays on one thread.
// The threads also close removed directories where closing is slow (see
// close_removed).
struct removal_pool {
    std::mutex lock;
    std::condition_variable queued;   // a task queued, or the end: for the threads
    std::condition_variable changed;  // a task done: for the walks waiting on theirs
    std::deque<std::function<void()>> tasks;
    unsigned idle = 0;  // threads without a task, those being started among them
    bool stopping = false;
    std::size_t most_threads = 0;
    std::size_t kept_levels = 1;  // for each walk: the walks share the descriptors
    std::vector<std::thread> threads;
};

namespace {

void run_pool_thread(removal_pool& pool) {
    std::unique_lock<std::mutex> held(pool.lock);
    for (;;) {
        if (!pool.tasks.empty()) {
            std::function<void()> task = std::move(pool.tasks.front());
            pool.tasks.pop_front();
            --pool.idle;
            held.unlock();
            task();
            held.lock();
            ++pool.idle;
            continue;
        }
        if (pool.stopping) return;
        pool.queued.wait(held);
    }
}

// A thread for one more task: an idle one, or one started now. Under the lock.
bool thread_for_task(removal_pool& pool) {
    if (pool.idle > pool.tasks.size()) return true;
    if (pool.threads.size() >= pool.most_threads) return false;
    try {
        pool.threads.emplace_back(run_pool_thread, std::ref(pool));
    } catch (const std::system_error&) {
        pool.most_threads = pool.threads.size();  // the system gives no more
        return false;
    }
    ++pool.idle;
    return true;
}

void wait_for_handed_off(removal_pool& pool, shared_level& level) {
    if (level.handed_off == 0) return;
    std::unique_lock<std::mutex> held(pool.lock);
    pool.changed.wait(held, [&] { return level.handed_off == 0; });
}

// The subtree `name` of `parent`, removed on its own: opened, emptied by a
// walk of its own and removed, as the walk that handed it over would have.
void remove_handed_off(removal_pool& pool, const wipe_settings& settings, std::atomic<bool>& failed,
                       std::string path, directory_level parent, const std::string& name,
                       platform::directory_handle opened) {
    wipe_run run{settings, std::move(path), failed, &pool};
    directory_level level;
    level.name = name;
    level.handle = std::move(opened);
    if (open_and_search(run, parent, name, level)) {
        std::shared_ptr<shared_level> shared = level.data.shared;
        std::size_t path_size = level.data.path_size;
        // Closed after its removal, on this thread of the pool (see close_removed).
        platform::directory_handle held = level.pending.empty() ? level.handle : platform::directory_handle{};
        remover walk{run};
        walk_tree(walk, std::move(level), pool.kept_levels);
        wait_for_handed_off(pool, *shared);
        run.path.resize(path_size);
        remove_entry(run, parent, name, platform::remove_directory_at, what_is_left(*shared));
        held = {};
    }
    std::lock_guard<std::mutex> held(pool.lock);
    --parent.data.shared->handed_off;
    pool.changed.notify_all();
}

bool hand_off(wipe_run& run, const directory_level& parent, const std::string& name,
              platform::directory_handle& opened) {
    removal_pool& pool = *run.pool;
    std::lock_guard<std::mutex> held(pool.lock);
    if (!thread_for_task(pool)) return false;
    directory_level share;
    share.handle = parent.handle;
    share.data = parent.data;
    ++parent.data.shared->handed_off;
    pool.tasks.push_back([&pool, &settings = run.settings, &failed = run.failed, path = run.path,
                          share = std::move(share), name, dir = std::move(opened)]() mutable {
        remove_handed_off(pool, settings, failed, std::move(path), std::move(share), name, std::move(dir));
    });
    pool.queued.notify_one();
    return true;
}

// Has a thread of the pool close `opened`, where one is idle or can be
// started. False where none can.
bool close_elsewhere(removal_pool& pool, platform::directory_handle& opened) {
    std::lock_guard<std::mutex> held(pool.lock);
    if (!thread_for_task(pool)) return false;
    // Closed in the task, as the task itself is let go under the lock.
    pool.tasks.push_back([closed = std::move(opened)]() mutable { closed = {}; });
    pool.queued.notify_one();
    return true;
}

}  // namespace

namespace {

// A name as typed on the command line, read the way rm reads one.
struct typed_name {
    std::string directory;  // up to its last '/', as shown and as opened
    std::string last;       // the rest: a name, or a pattern
    platform::backslash reading = platform::backslash::separates;
    bool exact = false;            // names the entry `last` itself, wildcards or not
    bool names_directory = false;  // it ended in '/': only a directory is meant
};

// A name that exists as typed names that entry, a '\\' in it included;
// any other is read with '\\' as a separator, and shown with '/' as found.
typed_name read_typed_name(std::string_view typed) {
    typed_name name;
    std::string text(typed);
    name.names_directory = drop_trailing_separators(text);
    name.reading = backslash_reading(text);
    if (name.reading == platform::backslash::separates) {
        text = platform::native_path(text);
        if (drop_trailing_separators(text)) name.names_directory = true;
    }
    std::size_t cut = text.find_last_of('/');
    name.directory = cut == std::string::npos ? "" : text.substr(0, cut + 1);
    name.last = text.substr(name.directory.size());
    name.exact = name.reading == platform::backslash::in_name || name.last.find_first_of("*?") == std::string::npos;
    return name;
}

// Failures of a name that is not there: it matches nothing.
bool matches_nothing(platform::error failure) {
    return failure == platform::no_such_file() || failure == platform::not_a_directory();
}

// The entry of `top` that a name without wildcards, or one that exists as
// typed, names: exactly that one. Anything but its absence that keeps it
// from being removed is reported as `typed`.
void take_named_entry(wipe_run& run, directory_level& top, const typed_name& name, std::string_view typed) {
    if (name.last.empty() || name.last == "." || name.last == "..") return;
    platform::file_status status;
    platform::error failed = platform::status_at(top.handle, name.last, status);
    if (failed == platform::no_such_file()) return;
    if (failed.ok() && name.names_directory && !status.is_directory) failed = platform::not_a_directory();
    if (failed.failed()) {
        report_error(typed, failed);
        run.failed = true;
        return;
    }
    take_entry(run, top, name.last, status.is_directory);
}

}  // namespace

bool wipe_matches(const wipe_settings& settings, std::string_view pattern, removal_pool* pool) {
    typed_name name = read_typed_name(pattern);
    directory_level top;
    platform::directory_use use = name.exact ? platform::directory_use::look_up : platform::directory_use::read;
    top.handle = platform::open_directory(name.directory.empty() ? "." : name.directory, use, name.reading);
    if (!top.handle.is_open()) {
        if (matches_nothing(top.handle.failure())) return true;
        report_error(pattern, top.handle.failure());
        return false;
    }
    top.data.path_size = name.directory.size();
    top.data.prefix_size = name.directory.size();
    top.data.may_change_mode = false;
    std::atomic<bool> failed = false;
    wipe_run run{settings, name.directory, failed, pool};
    if (name.exact) {
        take_named_entry(run, top, name, pattern);
    } else {
        search_level(run, top, name.last, pattern,
                     name.names_directory ? entries_taken::directories : entries_taken::all);
    }
    std::shared_ptr<shared_level> shared = top.data.shared;
    remover walk{run};
    walk_tree(walk, std::move(top), pool != nullptr ? pool->kept_levels : kept_levels());
    if (pool != nullptr) wait_for_handed_off(*pool, *shared);
    return !failed;
}

removal_pool_ptr start_removal_pool(const wipe_settings& settings) {
    unsigned processors = read_ahead_threads();
    if (!settings.force || processors == 0) return nullptr;
    // Each walk keeps a few handles of its own: as many threads as the
    // descriptors allow, several for each processor, since most of a
    // removal's time is spent waiting on the file system.
    std::size_t spare = platform::descriptor_limit() / 2;
    std::size_t threads = std::min<std::size_t>({4 * processors, most_removal_threads, spare / 8});
    if (threads < 2) return nullptr;
    removal_pool_ptr pool(new removal_pool);
    pool->most_threads = threads;
    pool->kept_levels = std::clamp<std::size_t>(spare / (threads + 1), 1, kept_levels());
    return pool;
}

void removal_pool_deleter::operator()(removal_pool* pool) const {
    {
        std::lock_guard<std::mutex> held(pool->lock);
        pool->stopping = true;
    }
    pool->queued.notify_all();
    for (std::thread& thread : pool->threads) thread.join();
    delete pool;
}
