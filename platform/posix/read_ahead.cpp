// The tree reader: worker threads read the directories a walk will enter
// next, depth first from the latest directory read, so mostly in the walk's
// own order, within a bound on memory and on descriptors.
//
// Each directory the walk will enter is a slot of its parent's record, and
// goes through these states:
//
//   planned --claim--> reading --store--> read --take--> taken
//                         |                        ^
//                         +--- given up ---> (the walk reads it itself)
//
//   planned  The slot is empty. The pending stack holds the parent's record
//            (weakly) and a share of the parent's handle to read it through.
//   reading  A worker, or the walk, put a node in the slot under the lock;
//            that thread alone writes the node until it stores `read` (or
//            `given_up`, when a worker found no descriptor: the walk then
//            reads the directory itself and fails only as it would alone).
//   read     The node holds the directory's handle and record; its handle
//            counts against the descriptor bound, its record against the
//            memory bound.
//   taken    read_subdirectory emptied the slot under the lock and moved
//            the node's contents out: the walk owns them from then on, and
//            the reader keeps only the pending entry of their subdirectories.
//
// The walk waits for a node in `reading` (the wait ends with `read` or
// `given_up`, both stored with a notification); it never frees a node a
// worker holds, since workers keep a reference while reading. A record whose
// walk is gone drops its slots, and with them their nodes, and its pending
// entry is passed over. Shutdown stops and joins the workers, closes what
// they were to close, and then requires that no record and no handle the
// reader made is alive: they count against the reader and close through it,
// so a live one is a fault of the walk, caught by an assertion here rather
// than by a use after free later.
//
// On storage where each read waits on a round trip (a network file system),
// a worker spends most of a read waiting, not computing: the reader then adds
// workers, so that more reads are in flight, for as long as each step up
// makes the reading faster, up to its bound on descriptors.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/entries.h"

namespace platform {

namespace {

constexpr std::size_t bytes_bound = std::size_t{64} << 20;
// Directories read and not yet taken: enough to keep every worker busy far
// ahead of the walk, few enough to cost little memory on any shape of tree.
constexpr std::size_t most_ready = 4096;
constexpr unsigned most_threads = 16;
// Workers in all when reads wait on the storage: each holds a descriptor or
// two while it reads.
constexpr unsigned most_waiting_threads = 128;
// Reads between two looks at whether more workers pay.
constexpr std::uint64_t reads_per_step = 32;
// More workers are added when reads wait on the storage, that is when a
// read gives up its processor this often on average (a read from the page
// cache never does; a read on a network file system, once for each round
// trip), and kept adding while a step makes the reading this much faster.
constexpr double waiting_reads = 0.5;
constexpr double worthwhile_gain = 1.15;
// Descriptors the reader may hold for each worker once reads wait.
constexpr std::size_t descriptors_per_worker = 8;
// Below this limit the workers would take descriptors the walk needs.
constexpr std::size_t fewest_descriptors = 64;
constexpr std::size_t most_in_close_batch = 64;
// Deeper than this the walk reads alone: the places in its order would cost
// memory with the square of the depth.
constexpr std::size_t deepest_ahead = 512;

thread_local bool on_worker = false;

enum class node_state { reading, read, given_up };

}  // namespace

struct read_node {
    tree_reader* reader = nullptr;
    std::atomic<node_state> state{node_state::reading};
    read_directory result;
    // The handle its parent is read through, left to the walk by a worker
    // that gave the node up; still counted against the bound.
    directory_handle parent_for_walk;
    // What the node counts against the bounds until it is taken.
    bool counted_ready = false;
    bool counted_handle = false;
    explicit read_node(tree_reader& owner) : reader(&owner) {}
    ~read_node();
};

struct read_record {
    tree_reader* reader = nullptr;
    directory_entries entries;
    // The subdirectories the walk enters, as indexes into entries.items, in
    // the walk's order, and their slots, guarded by `lock` as the members up
    // to `share` are. Taken after the reader's lock, never before it.
    std::vector<std::uint32_t> planned;
    std::mutex lock;
    std::vector<std::shared_ptr<read_node>> slots;
    std::vector<bool> claimed;  // a slot is emptied again once taken
    std::size_t unclaimed = 0;  // slots never claimed
    // The directory's handle, for reading the slots still empty through, as
    // long as there are any; counted against the bound.
    directory_handle share;
    std::size_t next_taken = 0;  // the walk's own
    // Its place in the walk's order: a component per level, two per planned
    // subdirectory so that a link the walk enters between two of them has a
    // place too. Empty below `deepest_ahead`, where nothing is read ahead.
    std::vector<std::uint32_t> key;
    std::size_t bytes = 0;
    ~read_record();
};

namespace {

// A record with planned subdirectories not yet claimed, by the place of the
// next of them in the walk's order.
struct pending_parent {
    std::vector<std::uint32_t> key;
    std::weak_ptr<read_record> record;
    std::size_t next = 0;
};

// The nearest in the walk's order on top of the heap.
bool later_in_walk(const pending_parent& a, const pending_parent& b) { return a.key > b.key; }

std::uint32_t planned_component(std::size_t slot) { return static_cast<std::uint32_t>(2 * slot + 2); }

}  // namespace

struct tree_reader {
    walk_plan plan;
    std::mutex lock;  // guards the members up to `idle`, and the records' slots
    std::condition_variable work_ready;
    std::vector<pending_parent> pending;  // a heap, the nearest in the walk's order on top
    std::uint32_t trees = 0;              // walks started with read_now and no parent
    std::vector<const file_handle*> to_close;
    std::atomic<bool> stopping{false};
    unsigned idle = 0;
    // Shares in `pending`, read nodes' handles and reads under way.
    std::atomic<std::size_t> descriptors{0};
    std::atomic<std::size_t> ready{0};  // nodes read and not taken
    // Workers wait for room: the walk wakes them once it has taken enough.
    std::atomic<bool> stalled{false};
    std::atomic<std::size_t> most_descriptors{0};  // raised, under `lock`, once reads are found to wait
    std::size_t close_batch = 1;  // of the walk's closes, handed over at once
    std::atomic<std::size_t> bytes{0};
    std::atomic<std::size_t> live{0};  // records and handles made, not yet gone
    std::vector<const file_handle*> walk_closes;  // the walk's own, handed over in batches
    std::vector<std::thread> workers;  // guarded by `lock` once the workers run
    bool has_workers = false;          // set before they run
    unsigned most_workers = 0;
    // The bound on descriptors once reads are found to wait on the storage:
    // each worker then has directories read ahead waiting for the walk, and
    // the parents they came from, in far greater number.
    std::size_t most_waiting_descriptors = 0;
    // How the reading goes, for the decision to add workers; the step's
    // members guarded by `lock`.
    std::atomic<std::uint64_t> reads{0};
    std::atomic<std::uint64_t> waits{0};  // times a read gave up its processor
    std::uint64_t step_reads = 0;         // at the end of the last step
    std::uint64_t step_waits = 0;
    std::chrono::steady_clock::time_point step_start = std::chrono::steady_clock::now();
    double step_pace = 0;  // the last step's reads a second
    std::atomic<bool> growing{false};
};

read_record::~read_record() {
    if (share.is_open()) --reader->descriptors;
    reader->bytes -= bytes;
    --reader->live;
}

read_node::~read_node() {
    if (counted_ready) --reader->ready;
    if (counted_handle) --reader->descriptors;
}

namespace {

// Handles made by the reader close on a worker: the walk lets go of one for
// nearly every directory, and its time is better spent on the listing.
directory_handle reader_handle(tree_reader& reader, int fd) {
    ++reader.live;
    tree_reader* owner = &reader;
    directory_handle dir;
    dir.file = std::shared_ptr<const file_handle>(new file_handle(fd), [owner](const file_handle* file) {
        if (on_worker || !owner->has_workers) {
            delete file;
        } else {
            owner->walk_closes.push_back(file);
            ++owner->descriptors;
            if (owner->walk_closes.size() >= owner->close_batch) {
                std::lock_guard<std::mutex> held(owner->lock);
                owner->to_close.insert(owner->to_close.end(), owner->walk_closes.begin(), owner->walk_closes.end());
                if (owner->idle > 0) owner->work_ready.notify_one();
                owner->walk_closes.clear();
            }
        }
        --owner->live;
    });
    return dir;
}

constexpr int directory_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// Reads the open directory `fd` into a new record: every entry, whether its
// links lead to directories, and the subdirectories the plan enters.
std::shared_ptr<read_record> read_entries(tree_reader& reader, int fd, file_identity& identity,
                                          std::vector<std::uint32_t> key) {
    auto record = std::make_shared<read_record>();
    record->reader = &reader;
    if (key.size() <= deepest_ahead) record->key = std::move(key);
    ++reader.live;
    struct stat st {};
    if (::fstat(fd, &st) == 0) identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    thread_local std::unique_ptr<char[]> block(new char[entry_block_size]);
    entry_reader entries{fd, false, std::move(block), 0, 0};
    directory_entries& out = record->entries;
    int failure = 0;
    while (const struct dirent64* entry = next_entry(entries, failure)) {
        directory_entries::item item;
        classify_entry(fd, *entry, false, item.attributes, item.is_link);
        std::string_view name = entry->d_name;
        if (item.is_link) {
            struct stat target {};
            item.leads_to_directory = ::fstatat(fd, entry->d_name, &target, 0) == 0 && S_ISDIR(target.st_mode);
        }
        item.name_at = static_cast<std::uint32_t>(out.names.size());
        item.name_size = static_cast<std::uint32_t>(name.size());
        out.names += name;
        if ((item.attributes & attr_directory) != 0 && reader.plan.enters(name)) {
            record->planned.push_back(static_cast<std::uint32_t>(out.items.size()));
        }
        out.items.push_back(item);
    }
    block = std::move(entries.block);
    out.failure = error{failure};
    if (reader.plan.last_found_first) std::reverse(record->planned.begin(), record->planned.end());
    record->slots.resize(record->planned.size());
    record->claimed.resize(record->planned.size());
    record->unclaimed = record->planned.size();
    record->bytes = sizeof(read_record) + out.names.capacity() +
                    out.items.capacity() * sizeof(directory_entries::item) +
                    record->planned.capacity() * (sizeof(std::uint32_t) + sizeof(std::shared_ptr<read_node>)) +
                    record->key.capacity() * sizeof(std::uint32_t);
    reader.bytes += record->bytes;
    return record;
}

bool has_links(const directory_entries& entries) {
    return std::any_of(entries.items.begin(), entries.items.end(), [](const auto& item) { return item.is_link; });
}

// Offers the planned subdirectories of `dir` to the workers, its handle
// going to its record for them. Under the lock.
bool worth_offering(const tree_reader& reader, const read_directory& dir) {
    return reader.has_workers && dir.record != nullptr && !dir.record->planned.empty() && dir.handle.is_open() &&
           !dir.record->key.empty();
}

// Gives the handle of `dir` to its record, for the workers to read its
// planned subdirectories through.
void give_share(tree_reader& reader, read_directory& dir) {
    read_record& record = *dir.record;
    std::lock_guard<std::mutex> held(record.lock);
    record.share = has_links(record.entries) ? dir.handle : std::move(dir.handle);
    ++reader.descriptors;
}

// Puts the planned subdirectories of `record` from `first` on the pending
// heap. Under the reader's lock.
void push_pending(tree_reader& reader, const std::shared_ptr<read_record>& record, std::size_t first) {
    if (first >= record->planned.size()) return;
    std::vector<std::uint32_t> key = record->key;
    key.push_back(planned_component(first));
    reader.pending.push_back({std::move(key), record, first});
    std::push_heap(reader.pending.begin(), reader.pending.end(), later_in_walk);
    if (reader.idle > 0) reader.work_ready.notify_one();
}

void offer(tree_reader& reader, read_directory& dir) {
    if (!worth_offering(reader, dir)) return;
    give_share(reader, dir);
    push_pending(reader, dir.record, 0);
}

// Marks a slot of `record` claimed; the record's handle goes with the last
// one, which is given it in `parent` (else a copy). Under the record's lock.
void claim_slot(tree_reader& reader, read_record& record, std::size_t slot, directory_handle& parent) {
    record.claimed[slot] = true;
    if (--record.unclaimed > 0 || !record.share.is_open()) {
        parent = record.share;
        if (parent.is_open()) ++reader.descriptors;  // the one being opened
        return;
    }
    // The last one: the share goes with it, so that a chain of directories
    // does not keep one for each level.
    parent = std::move(record.share);
    record.share = {};
}

// Reads the directory opened as `fd`. The handle stays with it only when
// something may be opened through it: subdirectories or links.
read_directory read_opened(tree_reader& reader, directory_handle handle, std::vector<std::uint32_t> key) {
    read_directory dir;
    dir.record = read_entries(reader, descriptor_of(handle), dir.identity, std::move(key));
    if (!dir.record->planned.empty() || has_links(dir.record->entries)) dir.handle = std::move(handle);
    return dir;
}

// Opens the entry `name` of `parent` and reads it; false when a worker finds
// no descriptor left, with nothing done.
bool read_at(tree_reader& reader, const directory_handle& parent, const std::string& name,
             std::vector<std::uint32_t> key, read_directory& out) {
    int fd = ::openat(descriptor_of(parent), name.c_str(), directory_flags | O_NOFOLLOW);
    if (fd < 0) {
        if (on_worker && (errno == EMFILE || errno == ENFILE)) return false;
        out.failure = error{errno};
        return true;
    }
    out = read_opened(reader, reader_handle(reader, fd), std::move(key));
    return true;
}

bool over_bounds(const tree_reader& reader) {
    return reader.descriptors + 1 > reader.most_descriptors || reader.ready >= most_ready ||
           reader.bytes >= bytes_bound;
}

// The next planned directory for a worker, its node placed in its slot.
// Under the lock; false when there is none, or no room.
bool claim_next(tree_reader& reader, std::shared_ptr<read_node>& node, directory_handle& parent, std::string& name,
                std::vector<std::uint32_t>& key) {
    while (!reader.pending.empty()) {
        if (over_bounds(reader)) {
            reader.stalled = true;
            return false;
        }
        std::pop_heap(reader.pending.begin(), reader.pending.end(), later_in_walk);
        pending_parent& top = reader.pending.back();
        std::shared_ptr<read_record> record = top.record.lock();
        std::unique_lock<std::mutex> record_held;
        if (record != nullptr) record_held = std::unique_lock<std::mutex>(record->lock);
        if (record == nullptr || top.next >= record->planned.size() || !record->share.is_open()) {
            reader.pending.pop_back();
            continue;
        }
        std::size_t slot = top.next++;
        if (top.next < record->planned.size()) {
            top.key.back() = planned_component(top.next);
            std::push_heap(reader.pending.begin(), reader.pending.end(), later_in_walk);
        } else {
            reader.pending.pop_back();
        }
        if (record->claimed[slot]) continue;  // the walk got there first
        node = std::make_shared<read_node>(reader);
        record->slots[slot] = node;
        name = record->entries.name(record->entries.items[record->planned[slot]]);
        key = record->key;
        key.push_back(planned_component(slot));
        claim_slot(reader, *record, slot, parent);
        return true;
    }
    return false;
}

// Claims the first planned subdirectory of `record` for the worker that has
// just read it, so that a walk down a branch takes the shared lock about once
// for each directory with several subdirectories, not for each directory.
std::shared_ptr<read_node> claim_first(tree_reader& reader, read_record& record, directory_handle& parent,
                                       std::string& name, std::vector<std::uint32_t>& key) {
    std::lock_guard<std::mutex> held(record.lock);
    if (record.claimed[0] || !record.share.is_open()) return nullptr;
    auto node = std::make_shared<read_node>(reader);
    record.slots[0] = node;
    name = record.entries.name(record.entries.items[record.planned[0]]);
    key = record.key;
    key.push_back(planned_component(0));
    claim_slot(reader, record, 0, parent);
    return node;
}

// How often this thread has given up its processor to wait: for the storage,
// inside a read.
std::uint64_t waits_so_far() {
    struct rusage usage {};
    ::getrusage(RUSAGE_THREAD, &usage);
    return static_cast<std::uint64_t>(usage.ru_nvcsw);
}

void work(tree_reader& reader);

// After each step of reads: whether the reads mostly wait, and whether the
// last step up made the reading faster; if so, twice the workers (within the
// bound). A step that gained too little ends the growth for good. Under the lock.
void consider_more_workers(tree_reader& reader, std::uint64_t reads, std::uint64_t waits) {
    auto now = std::chrono::steady_clock::now();
    double seconds = std::chrono::duration<double>(now - reader.step_start).count();
    double pace = static_cast<double>(reads - reader.step_reads) / std::max(seconds, 1e-9);
    double waiting = static_cast<double>(waits - reader.step_waits) / static_cast<double>(reads - reader.step_reads);
    bool gained = reader.step_pace == 0 || pace >= reader.step_pace * worthwhile_gain;
    reader.step_reads = reads;
    reader.step_waits = waits;
    reader.step_start = now;
    reader.step_pace = pace;
    if (waiting < waiting_reads) return;
    reader.most_descriptors = reader.most_waiting_descriptors;
    if (!gained || reader.workers.size() >= reader.most_workers) {
        reader.growing = false;
        return;
    }
    std::size_t more = std::min<std::size_t>(reader.workers.size(), reader.most_workers - reader.workers.size());
    try {
        for (std::size_t k = 0; k < more; ++k) reader.workers.emplace_back(work, std::ref(reader));
    } catch (const std::system_error&) {
        reader.growing = false;  // the system has no more threads to give: those running do the reading
    }
}

// A worker's read done, in which it gave up its processor `waits` times.
void note_read(tree_reader& reader, std::uint64_t waits) {
    std::uint64_t all_waits = reader.waits += waits;
    std::uint64_t reads = ++reader.reads;
    if (reads % reads_per_step != 0 || !reader.growing) return;
    std::lock_guard<std::mutex> held(reader.lock);
    if (reader.growing && !reader.stopping && reads > reader.step_reads) consider_more_workers(reader, reads, all_waits);
}

void work(tree_reader& reader) {
    on_worker = true;
    std::shared_ptr<read_node> node;
    directory_handle parent;
    std::string name;
    std::vector<std::uint32_t> key;
    for (;;) {
        if (reader.stopping) return;
        if (node == nullptr) {
            std::unique_lock<std::mutex> held(reader.lock);
            if (reader.stopping) return;
            if (!reader.to_close.empty()) {
                std::vector<const file_handle*> closing;
                closing.swap(reader.to_close);
                held.unlock();
                for (const file_handle* file : closing) delete file;
                reader.descriptors -= closing.size();
                continue;
            }
            if (!claim_next(reader, node, parent, name, key)) {
                // Room is made without a notification (a node taken, a
                // record gone): look again soon.
                ++reader.idle;
                reader.work_ready.wait_for(held, std::chrono::milliseconds(5));
                --reader.idle;
                continue;
            }
        }
        read_directory result;
        const std::uint64_t waits_before = waits_so_far();
        bool done = read_at(reader, parent, name, std::move(key), result);
        note_read(reader, waits_so_far() - waits_before);
        if (!done) {
            node->parent_for_walk = std::move(parent);
            parent = {};
            node->state.store(node_state::given_up);
            node->state.notify_all();
            node.reset();
            continue;
        }
        parent = {};
        --reader.descriptors;
        // Until `read` is stored, this thread alone touches the node.
        std::shared_ptr<read_node> next;
        if (worth_offering(reader, result)) {
            give_share(reader, result);
            bool room = !over_bounds(reader);
            if (room) next = claim_first(reader, *result.record, parent, name, key);
            std::size_t first = next != nullptr ? 1 : 0;
            if (first < result.record->planned.size()) {
                std::lock_guard<std::mutex> held(reader.lock);
                push_pending(reader, result.record, first);
            }
        }
        node->result = std::move(result);
        if (node->result.handle.is_open()) {
            node->counted_handle = true;
            ++reader.descriptors;
        }
        node->counted_ready = true;
        ++reader.ready;
        node->state.store(node_state::read);
        node->state.notify_all();
        node = std::move(next);
    }
}

// Wakes the workers that stopped at a bound once there is room for a good
// many reads again: waking them for each directory taken would cost the walk
// a system call each time.
void wake_if_room(tree_reader& reader) {
    if (!reader.stalled.load(std::memory_order_relaxed)) return;
    bool room = reader.descriptors * 4 < reader.most_descriptors * 3 && reader.ready * 4 < most_ready * 3 &&
                reader.bytes * 4 < bytes_bound * 3;
    if (!room) return;
    std::lock_guard<std::mutex> held(reader.lock);
    reader.stalled = false;
    reader.work_ready.notify_all();
}

// Waits a short while for the worker reading `node`; whether it stopped
// reading (done, or given up) meanwhile. About the time a worker takes for a
// small directory: longer, and it has most likely lost its processor to
// another program.
bool stops_reading_soon(const read_node& node) {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
    while (node.state.load() == node_state::reading) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::yield();
    }
    return true;
}

// Waits for the thread reading `node`; whether it read it.
bool wait_for(read_node& node) {
    for (;;) {
        node_state now = node.state.load();
        if (now != node_state::reading) return now == node_state::read;
        node.state.wait(node_state::reading);
    }
}

}  // namespace

const directory_entries& entries_of(const read_directory& dir) { return dir.record->entries; }

read_directory read_now(tree_reader& reader, directory_handle handle, const read_directory* parent) {
    std::vector<std::uint32_t> key;
    if (parent == nullptr) {
        key.push_back(2 * reader.trees++);
    } else if (!parent->record->key.empty()) {
        // Entered before the next planned subdirectory of its parent.
        key = parent->record->key;
        key.push_back(static_cast<std::uint32_t>(2 * parent->record->next_taken + 1));
    }
    read_directory dir = read_opened(reader, std::move(handle), std::move(key));
    if (reader.has_workers) {
        std::lock_guard<std::mutex> held(reader.lock);
        offer(reader, dir);
    }
    return dir;
}

read_directory read_subdirectory(tree_reader& reader, const read_directory& parent,
                                 const directory_handle& parent_handle, std::string_view name) {
    read_record& record = *parent.record;
    std::size_t slot = record.next_taken;
    while (slot < record.planned.size() && record.entries.name(record.entries.items[record.planned[slot]]) != name) {
        ++slot;
    }
    // Nodes leave their slots under the lock and go after it: letting go of
    // a handle may take the lock.
    std::vector<std::shared_ptr<read_node>> passed;
    std::shared_ptr<read_node> node;
    bool mine = false;
    directory_handle through;  // the record's handle, when it has one
    if (slot < record.planned.size()) {
        std::lock_guard<std::mutex> held(record.lock);
        for (std::size_t at = record.next_taken; at < slot; ++at) passed.push_back(std::move(record.slots[at]));
        record.next_taken = slot + 1;
        node = record.slots[slot];
        if (!record.claimed[slot]) {
            node = std::make_shared<read_node>(reader);
            record.slots[slot] = node;
            mine = true;
            claim_slot(reader, record, slot, through);
        }
    }
    passed.clear();
    bool read_again = false;
    if (node != nullptr && !mine && !stops_reading_soon(*node)) {
        // Read here again rather than waited for, when there is a handle to
        // read it through; what the worker reads is dropped.
        std::lock_guard<std::mutex> held(record.lock);
        through = record.share;
        if (through.is_open()) ++reader.descriptors;
        read_again = parent_handle.is_open() || through.is_open();
    }
    read_directory result;
    bool read_ahead = node != nullptr && !mine && !read_again && wait_for(*node);
    if (node != nullptr && !mine && !read_again && !read_ahead) through = std::move(node->parent_for_walk);
    if (read_ahead) {
        std::shared_ptr<read_node> taken;
        {
            std::lock_guard<std::mutex> held(record.lock);
            result = std::move(node->result);
            node.reset();
            taken = std::move(record.slots[slot]);
        }
        taken.reset();
        wake_if_room(reader);
        return result;
    }
    std::string own_name(name);
    std::vector<std::uint32_t> key;
    if (!record.key.empty()) {
        key = record.key;
        key.push_back(node != nullptr ? planned_component(slot) : static_cast<std::uint32_t>(2 * record.next_taken + 1));
    }
    const directory_handle& opener = parent_handle.is_open() || !through.is_open() ? parent_handle : through;
    read_at(reader, opener, own_name, key, result);
    if (result.failure.is_out_of_descriptors()) {
        give_back_descriptors(reader);
        result = {};
        read_at(reader, opener, own_name, std::move(key), result);
    }
    if (through.is_open()) {
        through = {};
        --reader.descriptors;
    }
    if (node != nullptr) {
        std::lock_guard<std::mutex> held(record.lock);
        passed.push_back(std::move(record.slots[slot]));
    }
    if (result.record != nullptr && reader.has_workers) {
        std::lock_guard<std::mutex> held(reader.lock);
        offer(reader, result);
    }
    return result;
}

void give_back_descriptors(tree_reader& reader) {
    // A record whose last owner let go meanwhile dies here, and its handles
    // close the walk's way, which takes the reader's lock: so the records
    // outlive the lock.
    std::vector<std::shared_ptr<read_record>> records;
    std::vector<directory_handle> shares;
    std::vector<const file_handle*> closing;
    {
        std::lock_guard<std::mutex> held(reader.lock);
        for (pending_parent& entry : reader.pending) {
            std::shared_ptr<read_record> record = entry.record.lock();
            if (record == nullptr) continue;
            records.push_back(record);
            std::lock_guard<std::mutex> record_held(record->lock);
            if (!record->share.is_open()) continue;
            shares.push_back(std::move(record->share));
            record->share = {};
            --reader.descriptors;
        }
        closing.swap(reader.to_close);
    }
    closing.insert(closing.end(), reader.walk_closes.begin(), reader.walk_closes.end());
    reader.walk_closes.clear();
    for (const file_handle* file : closing) delete file;
    reader.descriptors -= closing.size();
    bool was_worker = on_worker;
    on_worker = true;  // the shares close here and now
    shares.clear();
    on_worker = was_worker;
}

bool reads_planned_alone(const read_directory& dir) {
    read_record& record = *dir.record;
    std::lock_guard<std::mutex> held(record.lock);
    return record.unclaimed == 0 || record.share.is_open();
}

unsigned read_ahead_threads() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    unsigned count = ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? static_cast<unsigned>(CPU_COUNT(&cpus)) : 1;
    return count <= 1 ? 0 : std::min(count, most_threads);
}

tree_reader_ptr start_tree_reader(const walk_plan& plan, unsigned threads, reader_growth growth) {
    tree_reader_ptr reader(new tree_reader);
    reader->plan = plan;
    std::size_t limit = descriptor_limit();
    // A quarter of the limit, reads under way included, so that the walk
    // keeps most of them for its own path.
    reader->most_descriptors = std::min<std::size_t>(limit / 4, 256);
    reader->most_waiting_descriptors = limit / 4;
    reader->close_batch = std::clamp<std::size_t>(reader->most_descriptors / 4, 1, most_in_close_batch);
    if (plan.enters == nullptr || limit < fewest_descriptors) threads = 0;
    threads = std::min(threads, most_threads);
    auto waiting_bound = static_cast<unsigned>(
        std::min<std::size_t>(most_waiting_threads, reader->most_waiting_descriptors / descriptors_per_worker));
    reader->most_workers = growth == reader_growth::as_storage_rewards ? std::max(threads, waiting_bound) : threads;
    std::lock_guard<std::mutex> held(reader->lock);
    try {
        for (unsigned k = 0; k < threads; ++k) reader->workers.emplace_back(work, std::ref(*reader));
    } catch (const std::system_error&) {
        // The system has no more threads to give (a limit on processes or
        // on memory): the workers started do the reading, or the walk alone.
    }
    reader->has_workers = !reader->workers.empty();
    reader->growing = reader->has_workers && reader->most_workers > reader->workers.size();
    return reader;
}

void tree_reader_deleter::operator()(tree_reader* reader) const {
    {
        std::lock_guard<std::mutex> held(reader->lock);
        reader->stopping = true;
    }
    reader->work_ready.notify_all();
    for (auto& worker : reader->workers) worker.join();
    on_worker = true;
    reader->pending.clear();
    for (const file_handle* file : reader->to_close) delete file;
    for (const file_handle* file : reader->walk_closes) delete file;
    on_worker = false;
    // Checked in every build: the records and handles still alive would use
    // the reader once it is gone.
    if (reader->live != 0) {
        std::fputs("tree reader: a directory it read outlives it\n", stderr);
        std::abort();
    }
    delete reader;
}

}  // namespace platform
