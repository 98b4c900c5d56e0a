// The tree reader: worker threads read the directories a walk will enter
// next, so that a walk over a tree on slow storage, or a large one, waits
// less. What the walk sees does not change: the same entries in the same
// order, the same failures where it meets them; only the reading happens
// sooner. With no workers the walk reads every directory itself, as one
// thread. Written in platform calls alone (open a subdirectory at a handle,
// read a directory's entries); the threads and their bounds are its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"

// Which subdirectories a walk enters, and in which order, so that workers
// can read them before the walk arrives there.
struct walk_plan {
    // Whether the walk enters the subdirectory `name` (never a link). Called
    // from the worker threads.
    bool (*enters)(std::string_view name) = nullptr;
    // The walk enters the subdirectories the last found first.
    bool last_found_first = true;
    // What the program makes of a directory's entries before the walk gets
    // there, on the worker that read them, so that the walk's own share of
    // the work stays small; false when it makes nothing of these. The walk
    // goes through the entries itself where nothing was made (prepared_of),
    // as it does for the directories it reads. Optional.
    bool (*prepare)(const platform::directory_entries& entries, std::string& made) = nullptr;
};

struct tree_reader;
struct tree_reader_deleter {
    // Stops the workers and waits for them. Every directory the reader
    // handed out (read_directory) must be gone by then, and every descriptor
    // it counted closed: anything else ends the program with a message.
    void operator()(tree_reader* reader) const;
};
using tree_reader_ptr = std::unique_ptr<tree_reader, tree_reader_deleter>;

// Workers worth starting here: one for each processor this process may run
// on, at most 16; none when that is a single one.
unsigned read_ahead_threads();

// Whether the reader may add workers: as_storage_rewards adds them while
// reads spend most of their time waiting on the storage (a network file
// system) and each step up makes the reading faster, up to 128 workers
// within the bound on descriptors.
enum class reader_growth { fixed, as_storage_rewards };

// The bound on the bytes of the directories the reader holds, read ahead or
// let go of by the walk and not yet freed: past it the workers read no more,
// so that it holds the bound and a directory for each worker at most, and
// the few the walk is in.
inline constexpr std::size_t read_ahead_bytes = std::size_t{64} << 20;

// Starts `threads` workers (none for 0) for walks that follow `plan`. Below
// 64 descriptors no workers start, since they would take the walk's; where
// the system gives fewer threads, the reader works with those it got.
// `bytes_bound` other than read_ahead_bytes is for tests.
tree_reader_ptr start_tree_reader(const walk_plan& plan, unsigned threads,
                                  reader_growth growth = reader_growth::fixed,
                                  std::size_t bytes_bound = read_ahead_bytes);
// The most bytes of directories the reader held at once so far, for tests.
std::size_t most_bytes_held(const tree_reader& reader);

// One directory as the reader hands it to the walk, which owns it from then
// on: its handle and entries, and what the reader knows of its planned
// subdirectories. Its handle can be closed (when the directory has neither
// subdirectories nor links, or the reader holds it for its workers); the
// walk opens it again when it needs it.
struct read_record;
struct read_directory {
    platform::directory_handle handle;
    std::shared_ptr<read_record> record;  // nullptr when it could not be opened
    platform::error failure;              // why it could not be opened
    platform::file_identity identity;
};
const platform::directory_entries& entries_of(const read_directory& dir);
// What the plan's `prepare` made of the entries of `dir`; nullptr when it
// made nothing.
const std::string* prepared_of(const read_directory& dir);

// `dir`, opened by the walk itself, read now; its planned subdirectories are
// read ahead. `parent`: the directory it was entered from (through a link,
// before the next planned subdirectory there), nullptr for a starting one.
read_directory read_now(tree_reader& reader, platform::directory_handle dir, const read_directory* parent);

// The planned subdirectory `name` of `parent`, read ahead or read now
// through `parent_handle`; the subdirectories must be taken in the plan's
// order. A name the plan does not hold is opened and read now.
read_directory read_subdirectory(tree_reader& reader, const read_directory& parent,
                                 const platform::directory_handle& parent_handle, std::string_view name);

// The walk is done with `dir`, every planned subdirectory of it taken: its
// memory is freed by a worker where it holds nothing else, off the walk's way.
void let_go(tree_reader& reader, read_directory dir);

// Whether the planned subdirectories of `dir` not yet taken can be read
// without the walk's handle of `dir`.
bool reads_planned_alone(const read_directory& dir);

// Closes every descriptor the reader holds for directories the walk has not
// reached, for a walk that ran out of them, once the reads under way have
// ended; the walk then opens those directories itself when it arrives there,
// and the workers read one directory at a time at most from then on.
void give_back_descriptors(tree_reader& reader);
