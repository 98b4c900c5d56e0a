// The tree reader's scheduling. Each directory the walk will enter is a slot
// of its parent's record, and goes through these states, each change made
// under the record's lock but for the start of a queued one:
//
//   planned --claim--> queued --start--> reading --store--> read --take--> taken
//      |                  |                    |                       ^
//      |                  |                    +--> given up ----------+  (the walk reads it itself)
//      |                  +--- the walk takes it over ---------------------+
//      +--- the walk claims it itself -------------------------------------+
//
// Workers claim the planned slots nearest to the walk in its order, depth
// first from the latest directory read, within bounds on memory and on
// descriptors. The reader's lock guards that order; each record's own lock
// its slots, so that the walk, taking one directory after another, meets
// the workers only where it waits for one of them. A record's lock is taken
// after the reader's, never before it. A worker claims several siblings at a
// time and reads them one after another: the walk that reaches one it has
// not started yet (the worker is still on another, or waits for the reader's
// lock) reads it itself rather than wait behind the others, and the worker
// passes over it. The walk waits for a slot being read by watching it for a
// moment, then on a notification; a worker that finds no descriptor left
// gives the slot up with the handle it read through, and the walk reads it
// as it would alone.
//
// Descriptors: each reference to one that the reader keeps is a
// `held_handle` with one owner at a time (a record's share, a slot, a
// worker's read), counted against the bound while the reader owns it and
// given out of the count when the walk takes it. A read under way counts
// one, for what it opens; the copy of a share it reads through is not
// counted again.
// Shutdown requires that no record is alive and that the count is back to
// zero, in every build: anything else would be a fault of the walk or of
// the reader, caught here rather than by a use after free or a stalled
// read-ahead later.
//
// Reading ahead does not pay on every tree: where directories are small and
// in the page cache (a flat directory of empty ones, a chain), a worker's
// read takes the walk as long to wait for as to do itself, and the workers'
// reads in one parent slow each other down in the kernel. So the walk times
// its steps, by turns with the workers and alone, and goes on the faster
// way for a good while before it looks again.
//
// On storage where each read waits on a round trip (a network file system),
// a worker spends most of a read waiting, not computing: the reader then adds
// workers, so that more reads are in flight, for as long as each step up
// makes the reading faster, up to its bound on descriptors.
#include "common/tree_reader.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Records the walk is done with, for the workers to free, are handed to them
// once they hold this share of the bound: counted against it until freed,
// a full batch of wide directories would hold most of it.
constexpr std::size_t let_go_share = 16;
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
// Deeper than this the walk reads alone: the places in its order would cost
// memory, and the order's comparisons time, with the square of the depth.
constexpr std::size_t deepest_ahead = 64;

// Steps the walk times each way, and how many times as many it then goes
// on the faster way.
constexpr std::size_t trial_steps = 128;
constexpr std::size_t settled_factor = 64;
// Reading alone is settled on for this many times as many steps until two
// trials in a row found it faster: a trial misjudged where the workers pay
// then costs the walk a short while, not most of a tree.
constexpr std::size_t first_alone_factor = 4;

// Workers started with the walk's first offer, the others once a window of
// the warm-up (below) finds them getting ahead of the walk, or short of time
// for what is on offer: each worker starting up slows the walk's first steps
// (its thread start, then its first reads and allocations, all on the
// process's one memory map) by 0.07 ms or so, which on a tree where they do
// not pay is the walk's loss. Where the walk's read of a top directory
// waited on the storage, all start at once.
constexpr unsigned first_workers = 2;
// Reads of the first workers that tell whether reads wait on the storage: a
// thread starting up may wait once or twice on the memory map in its first.
constexpr std::uint64_t first_reads_judged = 4;
// The warm-up counts, in windows of this many steps, those where the walk
// found its directory read ahead. Where the workers get ahead of it, many
// are, from the first or second window on (with the first two workers, on
// the standard tree 1 to 7 of 32 in the first, 16 to 26 in the second; on a
// flat directory all): `ahead_in_window` or more start the others. Where
// fewer than `fewest_read_ahead` were, in two windows in a row, the workers
// are not getting ahead of the walk (a comb of empty teeth: 0 to 5): each of
// its steps then waits for a read under way or is read as alone, and the
// turns of the trial would only cost it. That only while the workers have
// read about all there was on offer, `most_on_offer_behind` directories with
// planned subdirectories at most (on the comb 0 or 1; on the standard tree 20
// to 40): with more, they are short of processor time, not of work, as on a
// busy machine, where the others start too and the trial's turns decide.
constexpr std::size_t window_steps = 32;
constexpr std::size_t most_on_offer_behind = 2;
constexpr std::size_t ahead_in_window = 8;
constexpr std::size_t fewest_read_ahead = 4;
constexpr unsigned windows_behind = 2;

// Planned siblings a worker claims at a time: each claim takes the reader's
// lock, which all the workers share.
constexpr std::size_t claim_batch = 8;

// How long the walk watches a directory being read before it sleeps.
constexpr std::chrono::microseconds watch_bound{200};

// Records the walk lets go of at a time, for the workers to free, at most.
constexpr std::size_t let_go_batch = 64;

enum class slot_state : unsigned char { planned, queued, reading, read, given_up, taken };

// The time of a turn of steps but for its few longest: a step that lost its
// processor to another program (milliseconds at a time on a busy machine)
// says nothing of which way is faster, and a few of them in the turn with
// the workers would have the walk read alone for a long while where the
// workers pay several times over. Steps that wait on a read now and then
// are many more than these, and still count.
struct turn_time {
    double total = 0;
    std::array<double, 4> longest{};  // the shortest of them first

    void add(double step) {
        total += step;
        if (step <= longest[0]) return;
        longest[0] = step;
        std::sort(longest.begin(), longest.end());
    }
    double typical() const { return total - (longest[0] + longest[1] + longest[2] + longest[3]); }
};

// The walk's account of which way is faster here: with the workers reading
// ahead, or alone.
struct pace_trial {
    // The workers first get ahead of the walk, untimed.
    enum phase_type { warming, with_workers, alone, settled };
    phase_type phase = warming;
    std::size_t steps_left = trial_steps;
    bool timing = false;  // `last` is set
    std::chrono::steady_clock::time_point last;
    turn_time with_workers_time;
    turn_time alone_time;
    bool alone_before = false;  // the last trial found reading alone faster
    // The warm-up's window: steps left in it, those found read ahead, and
    // the windows in a row with too few.
    std::size_t window_left = window_steps;
    std::size_t window_read = 0;
    unsigned behind = 0;
};

}  // namespace

// A descriptor the reader owns, counted against its bound while it does;
// `counter` is null for a copy of one counted elsewhere.
struct held_handle {
    std::atomic<std::size_t>* counter = nullptr;
    platform::directory_handle handle;

    held_handle() = default;
    held_handle(std::atomic<std::size_t>* count, platform::directory_handle dir) : handle(std::move(dir)) {
        if (handle.is_open() && count != nullptr) {
            counter = count;
            ++*counter;
        }
    }
    held_handle(held_handle&& other) noexcept : counter(other.counter), handle(std::move(other.handle)) {
        other.counter = nullptr;
        other.handle = {};
    }
    held_handle& operator=(held_handle&& other) noexcept {
        if (this != &other) {
            let_go();
            counter = other.counter;
            handle = std::move(other.handle);
            other.counter = nullptr;
            other.handle = {};
        }
        return *this;
    }
    held_handle(const held_handle&) = delete;
    held_handle& operator=(const held_handle&) = delete;
    ~held_handle() { let_go(); }

    bool is_open() const { return handle.is_open(); }
    // Out of the reader's hands and count: the walk's from now on.
    platform::directory_handle hand_over() {
        platform::directory_handle out = std::move(handle);
        handle = {};
        if (counter != nullptr) --*counter;
        counter = nullptr;
        return out;
    }
    void let_go() { (void)hand_over(); }
};

namespace {

struct slot {
    // Changed under the record's lock; the walk that waits for a read under
    // way watches it without the lock too. A worker starts a queued one
    // without the lock: the first of it and the walk to change the state from
    // queued owns `through`.
    std::atomic<slot_state> state{slot_state::planned};
    read_directory result;  // once read; its handle is in `handle`
    held_handle handle;     // the directory's own, until the walk takes it
    held_handle through;    // queued, given up: the handle of its parent to read it through

    slot() = default;
    slot(slot&& other) noexcept
        : state(other.state.load(std::memory_order_relaxed)), result(std::move(other.result)),
          handle(std::move(other.handle)), through(std::move(other.through)) {}
};

}  // namespace

struct read_record {
    tree_reader* reader = nullptr;
    platform::directory_entries entries;
    std::string prepared;  // by the plan's `prepare`
    bool is_prepared = false;
    // The subdirectories the walk enters, as indexes into entries.items, in
    // the walk's order.
    std::vector<std::uint32_t> planned;
    // Its place in the walk's order: a component per level, two per planned
    // subdirectory so that a link the walk enters between two of them has a
    // place too. Empty below `deepest_ahead`, where nothing is read ahead.
    std::vector<std::uint32_t> key;
    std::size_t bytes = 0;
    // Guards the members below: a slot per planned subdirectory, those still
    // planned, and the directory's handle to read them through; and whether
    // the walk waits for one of its slots.
    std::mutex lock;
    bool walk_waits = false;
    std::vector<slot> slots;
    std::size_t unclaimed = 0;
    // Slots given up whose handle to read them through was given back: the
    // walk reads them through its own.
    std::size_t given_up_alone = 0;
    held_handle share;
    std::size_t next_taken = 0;  // the walk's own
    ~read_record();
};

namespace {

// A record with planned subdirectories not yet claimed, by the place of the
// next of them in the walk's order.
struct pending_parent {
    std::vector<std::uint32_t> key;
    // The first components of `key`, packed, so that most comparisons of two
    // places, made under the lock all the workers share, take two integers.
    std::array<std::uint64_t, 2> lead{};
    std::weak_ptr<read_record> record;
    std::size_t next = 0;
};

// Packs the first eight components of the key, 16 bits each, one more than
// its value, so that a shorter key comes first; a component that does not fit
// ends the packing, the rest left 0. So keys packed differently are in the
// order of their packing, and those packed alike are compared in full.
void pack_lead(pending_parent& entry) {
    constexpr std::uint64_t widest = 0xFFFF;
    entry.lead = {};
    for (std::size_t k = 0; k < entry.key.size() && k < 8; ++k) {
        std::uint64_t part = std::min<std::uint64_t>(std::uint64_t{entry.key[k]} + 1, widest);
        entry.lead[k / 4] |= part << (48 - 16 * (k % 4));
        if (part == widest) break;
    }
}

// The nearest in the walk's order on top of the heap.
bool later_in_walk(const pending_parent& a, const pending_parent& b) {
    if (a.lead != b.lead) return a.lead > b.lead;
    return a.key > b.key;
}

std::uint32_t planned_component(std::size_t slot) { return static_cast<std::uint32_t>(2 * slot + 2); }
// A link entered before the planned subdirectory `next`.
std::uint32_t linked_component(std::size_t next) { return static_cast<std::uint32_t>(2 * next + 1); }

}  // namespace

// The members that the workers change at every read, and the walk at every
// step, are each on a cache line of their own: sharing one, with each other
// or with the lock, every change waited for the others' (3-4% of the walk's
// time on the standard tree).
struct tree_reader {
    walk_plan plan;
    std::size_t most_bytes = 0;  // the bound on `bytes`
    alignas(64) std::mutex lock;  // guards the members up to `workers`, and the growth below
    std::condition_variable work_ready;  // for the workers: work, room, or the end
    std::vector<pending_parent> pending;  // a heap, the nearest in the walk's order on top
    std::atomic<bool> stopping{false};
    unsigned idle = 0;
    // Reads under way; the walk out of descriptors waits for them to end.
    alignas(64) std::atomic<unsigned> in_flight{0};
    bool out_of_descriptors = false;  // the walk ran out once: the bound stays low
    // Records with slots given up, whose handles a walk out of descriptors takes back.
    std::vector<std::weak_ptr<read_record>> given_up;
    std::condition_variable flights_done;
    std::vector<std::thread> workers;
    // Workers are started by the walk with the first directory that has
    // more than one planned subdirectory: on a chain, or a tree too small
    // to need them, none ever start; and the first few only, the others
    // once they are found to pay (`held_back`). Then `has_workers` tells
    // whether any did and still read. Set under `lock`, by the walk.
    unsigned threads_to_start = 0;
    bool started = false;
    std::atomic<bool> held_back{false};
    bool top_read_waited = false;  // the walk's read of its first top directory; the walk's own
    alignas(64) std::atomic<bool> has_workers{false};
    // The workers ended while the walk was below the depth read ahead; they
    // start again with the walk's next offer.
    bool workers_ended = false;
    bool paused = false;       // the walk reads alone for now; under `lock`
    pace_trial trial;          // the walk's own
    // For the walk: a slot it waits for was read or given up; waited on with
    // that record's lock.
    std::condition_variable slot_done;
    std::uint32_t trees = 0;   // walks started with read_now and no parent; the walk's own
    // What the reader owns, against its bounds.
    alignas(64) std::atomic<std::size_t> descriptors{0};
    alignas(64) std::atomic<std::size_t> ready{0};  // slots read and not taken
    alignas(64) std::atomic<std::size_t> bytes{0};
    alignas(64) std::atomic<std::size_t> live{0};  // records made, not yet gone
    // Workers wait for room: the walk wakes them once it has taken enough.
    alignas(64) std::atomic<bool> stalled{false};
    std::atomic<std::size_t> most_descriptors{0};  // raised, under `lock`, once reads are found to wait
    unsigned most_workers = 0;
    // The bound on descriptors once reads are found to wait on the storage:
    // each worker then has directories read ahead waiting for the walk, and
    // the parents they came from, in far greater number.
    std::size_t most_waiting_descriptors = 0;
    // How the reading goes, for the decision to add workers; under `lock`.
    alignas(64) std::atomic<std::uint64_t> reads{0};
    alignas(64) std::atomic<std::uint64_t> waits{0};  // times a read gave up its processor
    std::uint64_t step_reads = 0;  // at the end of the last step
    std::uint64_t step_waits = 0;
    std::chrono::steady_clock::time_point step_start = std::chrono::steady_clock::now();
    double step_pace = 0;  // the last step's reads a second
    alignas(64) std::atomic<bool> growing{false};
    // Records the walk is done with, for the workers to free: freeing memory
    // a worker allocated takes the walk as long as the rest of its step.
    std::vector<std::shared_ptr<read_record>> letting_go;  // the walk's own
    std::size_t letting_go_bytes = 0;                      // and their bytes
    alignas(64) std::mutex retired_lock;  // guards `retired`
    std::vector<std::shared_ptr<read_record>> retired;
    alignas(64) std::atomic<bool> has_retired{false};
    // Apart from the counts the workers change all the time: the largest
    // directory read so far, what a read under way may cost; the most bytes
    // held at once.
    alignas(64) std::atomic<std::size_t> largest_record{0};
    std::atomic<std::size_t> peak_bytes{0};
};

// The place in the walk's order of what is entered from `record` at
// `component`: none where the record has none.
std::vector<std::uint32_t> key_below(const read_record& record, std::uint32_t component) {
    if (record.key.empty()) return {};
    std::vector<std::uint32_t> key = record.key;
    key.push_back(component);
    return key;
}

read_record::~read_record() {
    for (const slot& each : slots) {
        if (each.state == slot_state::read) --reader->ready;
    }
    reader->bytes -= bytes;
    --reader->live;
}

namespace {

bool has_links(const platform::directory_entries& entries) {
    return std::any_of(entries.items.begin(), entries.items.end(), [](const auto& item) { return item.is_link; });
}

std::string_view planned_name(const read_record& record, std::size_t slot) {
    return record.entries.name(record.entries.items[record.planned[slot]]);
}

void raise_to(std::atomic<std::size_t>& most, std::size_t value) {
    std::size_t now = most.load(std::memory_order_relaxed);
    while (value > now && !most.compare_exchange_weak(now, value, std::memory_order_relaxed)) {
    }
}

// Which thread reads: a worker prepares what the plan asks for; the walk
// would only do the same work twice.
enum class reader_thread { walk, worker };

// Reads the open directory `handle` into a new record: every entry, and the
// subdirectories the plan enters. The handle stays with it only when
// something may be opened through it: subdirectories or links.
read_directory read_opened(tree_reader& reader, platform::directory_handle handle, std::vector<std::uint32_t> key,
                           reader_thread by) {
    read_directory dir;
    auto record = std::make_shared<read_record>();
    record->reader = &reader;
    ++reader.live;
    if (key.size() <= deepest_ahead) record->key = std::move(key);
    (void)platform::identity(handle, dir.identity);
    record->entries = platform::read_entries(handle);
    const platform::directory_entries& entries = record->entries;
    if (by == reader_thread::worker && reader.plan.prepare != nullptr) record->is_prepared = reader.plan.prepare(entries, record->prepared);
    for (std::size_t at = 0; at < entries.items.size(); ++at) {
        const auto& item = entries.items[at];
        if ((item.attributes & platform::attr_directory) != 0 && !item.is_link && reader.plan.enters(entries.name(item))) {
            record->planned.push_back(static_cast<std::uint32_t>(at));
        }
    }
    if (reader.plan.last_found_first) std::reverse(record->planned.begin(), record->planned.end());
    record->slots.resize(record->planned.size());
    record->unclaimed = record->planned.size();
    record->bytes = sizeof(read_record) + entries.names.capacity() + record->prepared.capacity() +
                    entries.items.capacity() * sizeof(platform::directory_entries::item) +
                    record->planned.capacity() * (sizeof(std::uint32_t) + sizeof(slot)) +
                    record->key.capacity() * sizeof(std::uint32_t);
    raise_to(reader.peak_bytes, reader.bytes += record->bytes);
    // The estimate is for the workers' reads under way: the walk's own, a
    // top directory far wider than those below it, would leave each worker
    // claiming one sibling at a time, each claim a taking of the shared lock.
    if (by == reader_thread::worker) raise_to(reader.largest_record, record->bytes);
    if (!record->planned.empty() || has_links(entries)) dir.handle = std::move(handle);
    dir.record = std::move(record);
    return dir;
}

read_directory open_and_read(tree_reader& reader, const platform::directory_handle& parent, std::string_view name,
                             std::vector<std::uint32_t> key, reader_thread by) {
    platform::directory_handle opened = platform::open_subdirectory(parent, name);
    if (!opened.is_open()) {
        read_directory failed;
        failed.failure = opened.failure();
        return failed;
    }
    return read_opened(reader, std::move(opened), std::move(key), by);
}

bool worth_offering(const tree_reader& reader, const read_directory& dir) {
    if (dir.record == nullptr || dir.record->planned.empty() || !dir.handle.is_open() || dir.record->key.empty()) {
        return false;
    }
    return reader.started ? reader.has_workers.load() : reader.threads_to_start > 0 && dir.record->planned.size() > 1;
}

void work(tree_reader& reader);

// Starts workers up to `count` in all. Under the lock.
void start_up_to(tree_reader& reader, unsigned count) {
    try {
        while (reader.workers.size() < count) reader.workers.emplace_back(work, std::ref(reader));
    } catch (const std::system_error&) {
        // The system has no more threads to give (a limit on processes or
        // on memory): the workers started do the reading, or the walk alone.
    }
}

// Under the lock; by the walk.
void start_workers(tree_reader& reader) {
    reader.started = true;
    unsigned count = reader.top_read_waited ? reader.threads_to_start : std::min(reader.threads_to_start, first_workers);
    start_up_to(reader, count);
    reader.held_back = reader.workers.size() == count && count < reader.threads_to_start;
    reader.has_workers = !reader.workers.empty();
    reader.growing = reader.has_workers && reader.most_workers > reader.workers.size();
}

// The workers held back start: the warm-up found the first ones ahead of
// the walk, or a read waited on the storage.
void start_held_back(tree_reader& reader) {
    if (!reader.held_back.load(std::memory_order_relaxed)) return;
    std::lock_guard<std::mutex> held(reader.lock);
    if (!reader.held_back || reader.stopping || reader.workers_ended) return;
    reader.held_back = false;
    start_up_to(reader, reader.threads_to_start);
    reader.growing = reader.most_workers > reader.workers.size();
}

// Gives the handle of `dir`, read just now and seen by nobody else yet, to
// its record, for the workers to read its planned subdirectories through:
// the walk keeps a copy only when it will open links through it.
void share_handle(tree_reader& reader, read_directory& dir) {
    read_record& record = *dir.record;
    if (has_links(record.entries)) {
        record.share = held_handle(&reader.descriptors, dir.handle);
    } else {
        record.share = held_handle(&reader.descriptors, std::move(dir.handle));
        dir.handle = {};
    }
}

// The planned subdirectories of `dir` from `first` on, as they go on offer;
// made before the reader's lock is taken. No key when there are none.
pending_parent on_offer(const read_directory& dir, std::size_t first) {
    pending_parent entry;
    entry.record = dir.record;
    entry.next = first;
    if (first < dir.record->planned.size()) entry.key = key_below(*dir.record, planned_component(first));
    pack_lead(entry);
    return entry;
}

// Puts the planned subdirectories of a record whose handle was shared on
// offer. Under the reader's lock.
void offer(tree_reader& reader, pending_parent entry) {
    if (!reader.started) start_workers(reader);
    if (entry.key.empty()) return;
    reader.pending.push_back(std::move(entry));
    std::push_heap(reader.pending.begin(), reader.pending.end(), later_in_walk);
    if (reader.idle > 0 && !reader.paused) reader.work_ready.notify_one();
}

// Marks a planned slot of `record` claimed. The share goes with the last
// one, so that a chain of directories does not keep one for each level;
// before that `through` gets an uncounted copy. Under the record's lock.
void claim_slot(read_record& record, std::size_t at, slot_state now, held_handle& through) {
    record.slots[at].state = now;
    if (--record.unclaimed == 0) {
        through = std::move(record.share);
    } else if (record.share.is_open()) {
        through = held_handle(nullptr, record.share.handle);
    }
}

// Starts the workers again for the walk's offer of `dir`, once those that
// retired have ended.
void restart_workers(tree_reader& reader) {
    std::vector<std::thread> ended;
    {
        std::lock_guard<std::mutex> held(reader.lock);
        ended.swap(reader.workers);
    }
    for (std::thread& worker : ended) worker.join();
    std::lock_guard<std::mutex> held(reader.lock);
    reader.workers_ended = false;
    reader.paused = false;
    reader.trial = pace_trial{};
    start_workers(reader);
}

// The walk's own read of `dir`: its planned subdirectories go on offer
// when reading them ahead is worth it.
void offer_if_worth(tree_reader& reader, read_directory& dir) {
    if (reader.workers_ended && !reader.paused && dir.record != nullptr && !dir.record->key.empty() &&
        dir.record->planned.size() > 1 && dir.handle.is_open()) {
        restart_workers(reader);
    }
    if (!worth_offering(reader, dir)) return;
    share_handle(reader, dir);
    pending_parent entry = on_offer(dir, 0);
    std::lock_guard<std::mutex> held(reader.lock);
    offer(reader, std::move(entry));
}

void set_paused(tree_reader& reader, bool paused) {
    std::lock_guard<std::mutex> held(reader.lock);
    reader.paused = paused;
    if (!paused) reader.work_ready.notify_all();
}

// Whether the workers' reads so far mostly waited on the storage.
bool reads_wait(const tree_reader& reader) {
    std::uint64_t reads = reader.reads;
    return reads > 0 && static_cast<double>(reader.waits) >= waiting_reads * static_cast<double>(reads);
}

// The trial decided: the walk goes on alone, or with the workers, for a good
// while; alone for a shorter one until two trials in a row found it faster.
void settle(tree_reader& reader, pace_trial& trial, bool alone) {
    trial.phase = pace_trial::settled;
    trial.steps_left = trial_steps * (alone && !trial.alone_before ? first_alone_factor : settled_factor);
    trial.alone_before = alone;
    if (alone != reader.paused) set_paused(reader, alone);
}

// Whether the warm-up's windows, the step `found` counted, show the workers
// not getting ahead of the walk, where the reads do not wait on the storage
// (there the workers pay however the walk finds its directories). A window
// that finds them ahead, or their reads waiting, starts those held back.
bool workers_behind(tree_reader& reader, pace_trial& trial, slot_state found) {
    if (found == slot_state::read) ++trial.window_read;
    if (--trial.window_left > 0) return false;
    const bool waiting = reads_wait(reader);
    bool little_on_offer = false;
    {
        std::lock_guard<std::mutex> held(reader.lock);
        little_on_offer = reader.pending.size() <= most_on_offer_behind;
    }
    if (waiting || trial.window_read >= ahead_in_window || !little_on_offer) start_held_back(reader);
    const bool behind = trial.window_read < fewest_read_ahead && !waiting && little_on_offer;
    trial.behind = behind ? trial.behind + 1 : 0;
    trial.window_left = window_steps;
    trial.window_read = 0;
    return trial.behind >= windows_behind && reader.reads > 0;
}

// One step of the walk done, the directory taken as it was found: read
// ahead, being read, or still planned (the walk read it itself).
void note_step(tree_reader& reader, slot_state found) {
    // Workers ended while the walk reads alone: it still counts its steps
    // to the next trial.
    if (!reader.has_workers && !(reader.workers_ended && reader.paused)) return;
    pace_trial& trial = reader.trial;
    // Settled, nothing is timed but the last step, which starts the next
    // trial: the clock costs the walk as much as a tenth of its step.
    if (trial.phase == pace_trial::settled && trial.steps_left > 1) {
        --trial.steps_left;
        return;
    }
    auto now = std::chrono::steady_clock::now();
    double took = std::chrono::duration<double>(now - trial.last).count();
    bool timed = trial.timing;
    trial.last = now;
    trial.timing = true;
    if (!timed) return;
    // Alone, only the steps that read are timed: those the workers read
    // before they paused would make the walk alone look faster than it is.
    bool counts = trial.phase != pace_trial::alone || found == slot_state::planned;
    if (!counts) return;
    if (trial.phase == pace_trial::warming && workers_behind(reader, trial, found)) {
        settle(reader, trial, true);
        return;
    }
    if (trial.phase == pace_trial::warming && --trial.steps_left == 0) {
        trial.phase = pace_trial::with_workers;
        trial.steps_left = trial_steps;
    }
    if (trial.phase == pace_trial::warming) return;
    if (trial.phase == pace_trial::with_workers) trial.with_workers_time.add(took);
    if (trial.phase == pace_trial::alone) trial.alone_time.add(took);
    // Alone already slower than the whole turn with the workers: decided,
    // without waiting out a turn that costs most where reads are slow.
    if (trial.phase == pace_trial::alone && trial.alone_time.typical() > trial.with_workers_time.typical()) {
        trial.steps_left = 1;
    }
    if (--trial.steps_left > 0) return;
    switch (trial.phase) {
        case pace_trial::warming:
            break;
        case pace_trial::with_workers:
            if (reads_wait(reader)) {
                // On slow storage the workers pay, as many as it rewards.
                trial.phase = pace_trial::settled;
                trial.steps_left = trial_steps * settled_factor;
                break;
            }
            trial.phase = pace_trial::alone;
            trial.steps_left = trial_steps;
            set_paused(reader, true);
            break;
        case pace_trial::alone:
            settle(reader, trial, trial.alone_time.typical() < trial.with_workers_time.typical());
            break;
        case pace_trial::settled: {
            bool alone_before = trial.alone_before;
            trial = pace_trial{};
            trial.alone_before = alone_before;
            trial.last = now;
            trial.timing = true;
            set_paused(reader, false);
            break;
        }
    }
}

bool over_bounds(const tree_reader& reader) {
    return reader.descriptors + 1 > reader.most_descriptors || reader.ready >= most_ready ||
           reader.bytes >= reader.most_bytes;
}

// The siblings a worker may claim at once. What a directory costs is known
// only once it is read: the reads under way are reckoned at the largest one
// so far, and until a worker has read one only the first batch is more than
// one, so that where directories are large the reads under way fit the bound,
// and pass it by about one directory for each worker at most.
std::size_t batch_room(const tree_reader& reader) {
    std::size_t flying = reader.in_flight;
    if (reader.reads == 0) return flying == 0 ? claim_batch : 1;
    std::size_t bytes = reader.bytes;
    std::size_t largest = std::max<std::size_t>(reader.largest_record, 1);
    if (bytes >= reader.most_bytes) return 1;
    std::size_t fit = (reader.most_bytes - bytes) / largest;
    return fit <= flying + 1 ? 1 : std::min(fit - flying, claim_batch);
}

// A worker's read: where, and what it holds for it.
struct claim {
    std::shared_ptr<read_record> record;
    std::size_t slot = 0;
    held_handle parent;
    std::string name;
    std::vector<std::uint32_t> key;
};

// Claims the planned slot `at` of `record` for a worker's read, but for
// `job.record`: read at once, or queued behind the worker's other claims,
// with the handle to read it through in the slot until it starts. Under the
// record's lock.
void claim_for_worker(tree_reader& reader, read_record& record, std::size_t at, claim& job, slot_state now) {
    claim_slot(record, at, now, now == slot_state::queued ? record.slots[at].through : job.parent);
    ++reader.descriptors;  // the one the read opens, until it is stored
    ++reader.in_flight;
    job.slot = at;
}

// The name and place of a claimed directory, once the locks are let go of:
// they are the record's, which does not change once read.
void name_claim(claim& job) {
    job.name = planned_name(*job.record, job.slot);
    job.key = key_below(*job.record, planned_component(job.slot));
}

// The next planned directories for a worker, nearest to the walk: up to
// `claim_batch` siblings, the walk's next in the order where the first of them
// has not been read and so has nothing offered below it. Under the reader's
// lock; false when there is none, or no room. Records whose walk let go of
// them meanwhile go to `gone`, to be let go of after the lock.
bool claim_next(tree_reader& reader, std::vector<claim>& jobs, std::vector<std::shared_ptr<read_record>>& gone) {
    while (!reader.pending.empty() && !reader.paused) {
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
            if (record_held) record_held.unlock();
            if (record != nullptr) gone.push_back(std::move(record));
            continue;
        }
        const std::size_t batch = batch_room(reader);
        while (jobs.size() < batch && top.next < record->planned.size() && (jobs.empty() || !over_bounds(reader))) {
            std::size_t at = top.next++;
            if (record->slots[at].state != slot_state::planned) continue;  // the walk got there first
            jobs.emplace_back();
            claim_for_worker(reader, *record, at, jobs.back(), slot_state::queued);
            jobs.back().record = record;
        }
        if (top.next < record->planned.size()) {
            top.key.back() = planned_component(top.next);
            pack_lead(top);
            std::push_heap(reader.pending.begin(), reader.pending.end(), later_in_walk);
        } else {
            reader.pending.pop_back();
        }
        record_held.unlock();
        gone.push_back(std::move(record));
        if (!jobs.empty()) return true;
    }
    return false;
}

// After each step of reads: whether the reads mostly wait, and whether the
// last step up made the reading faster; if so, twice the workers (within the
// bound). A step that gained too little ends the growth for good. Under the lock.
void consider_more_workers(tree_reader& reader) {
    auto now = std::chrono::steady_clock::now();
    double seconds = std::chrono::duration<double>(now - reader.step_start).count();
    std::uint64_t reads = reader.reads;
    std::uint64_t waits = reader.waits;
    if (reads <= reader.step_reads) return;
    double pace = static_cast<double>(reads - reader.step_reads) / std::max(seconds, 1e-9);
    double waiting = static_cast<double>(waits - reader.step_waits) / static_cast<double>(reads - reader.step_reads);
    bool gained = reader.step_pace == 0 || pace >= reader.step_pace * worthwhile_gain;
    reader.step_reads = reads;
    reader.step_waits = waits;
    reader.step_start = now;
    reader.step_pace = pace;
    if (waiting < waiting_reads) return;
    if (!reader.out_of_descriptors) reader.most_descriptors = reader.most_waiting_descriptors;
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

// Puts what a worker read in its slot; true when its planned subdirectories
// are to be offered. Takes the record's lock.
bool store(tree_reader& reader, claim& job, read_directory& result, bool no_descriptor) {
    bool offered = !no_descriptor && worth_offering(reader, result);
    if (offered) share_handle(reader, result);
    std::lock_guard<std::mutex> held(job.record->lock);
    --reader.descriptors;  // the reservation of the claim; what was opened is counted where it goes
    slot& done = job.record->slots[job.slot];
    if (no_descriptor) {
        done.through = std::move(job.parent);
        done.state = slot_state::given_up;
    } else {
        done.handle = held_handle(&reader.descriptors, std::move(result.handle));
        result.handle = {};
        done.result = result;
        done.state = slot_state::read;
        ++reader.ready;
    }
    if (job.record->walk_waits) reader.slot_done.notify_one();
    return offered;
}

// The growth's account of a worker's read: the reader's lock only once a
// step. The first reads waiting on the storage start the workers held back.
void note_read(tree_reader& reader, std::uint64_t waits) {
    reader.waits += waits;
    const std::uint64_t reads = ++reader.reads;
    if (reader.held_back.load(std::memory_order_relaxed) && reads >= first_reads_judged && reads_wait(reader)) {
        start_held_back(reader);
    }
    if (reads % reads_per_step != 0 || !reader.growing) return;
    std::lock_guard<std::mutex> held(reader.lock);
    if (reader.growing && !reader.stopping) consider_more_workers(reader);
}

// The first planned subdirectory of `record`, just read by this worker, for
// it to read next, so that a worker going down a branch takes the reader's
// lock about once for each directory with several subdirectories, not for
// each directory. Takes the record's lock.
bool claim_first(tree_reader& reader, const std::shared_ptr<read_record>& record, claim& job) {
    if (record == nullptr || record->planned.empty() || over_bounds(reader) || reader.stopping) return false;
    std::lock_guard<std::mutex> held(record->lock);
    if (record->slots[0].state != slot_state::planned || !record->share.is_open()) return false;
    claim_for_worker(reader, *record, 0, job, slot_state::reading);
    job.record = record;
    return true;
}

// A worker's claim begins its read, unless the walk took the directory over
// meanwhile: then the claim's reservations go. False in that case.
bool start_claim(tree_reader& reader, claim& job) {
    slot& mine = job.record->slots[job.slot];
    slot_state was = slot_state::queued;
    if (mine.state.compare_exchange_strong(was, slot_state::reading, std::memory_order_acq_rel)) {
        job.parent = std::move(mine.through);
        return true;
    }
    if (was == slot_state::reading) return true;  // claimed to be read at once
    --reader.descriptors;
    return false;
}

// A worker's read ended: the walk out of descriptors may be waiting for that.
void end_flight(tree_reader& reader) {
    if (--reader.in_flight != 0) return;
    std::lock_guard<std::mutex> held(reader.lock);
    reader.flights_done.notify_all();
}

// The siblings a worker claimed and has not read yet, `jobs` from `from` on,
// go back on offer, but for those the walk took over meanwhile: what a
// directory costs is known only once it is read, so a batch claimed below the
// bound on bytes, read through past it, would have each worker hold several
// directories over it where the others hold one.
void give_back_claims(tree_reader& reader, std::vector<claim>& jobs, std::size_t from) {
    std::shared_ptr<read_record> record = jobs[from].record;  // claimed from one record
    pending_parent entry;
    entry.record = record;
    entry.next = jobs[from].slot;
    entry.key = key_below(*record, planned_component(entry.next));
    pack_lead(entry);
    bool offered_again = false;
    std::lock_guard<std::mutex> held(reader.lock);
    {
        std::lock_guard<std::mutex> record_held(record->lock);
        for (std::size_t k = from; k < jobs.size(); ++k) {
            slot& given = record->slots[jobs[k].slot];
            --reader.descriptors;
            --reader.in_flight;
            if (given.state != slot_state::queued) continue;  // the walk took it over
            given.state = slot_state::planned;
            ++record->unclaimed;
            // The share went with the last claim, or with a claim of another
            // worker's, which may close it: a copy takes its place, counted, so
            // that the walk can read these through it.
            held_handle through = std::move(given.through);
            if (through.counter != nullptr) {
                record->share = std::move(through);
            } else if (!record->share.is_open()) {
                record->share = held_handle(&reader.descriptors, std::move(through.handle));
            }
        }
        offered_again = record->share.is_open();
    }
    jobs.resize(from);
    if (reader.in_flight == 0) reader.flights_done.notify_all();
    if (offered_again) {
        reader.pending.push_back(std::move(entry));
        std::push_heap(reader.pending.begin(), reader.pending.end(), later_in_walk);
    }
}

// Records let go of by the walk, for this worker to free with its own.
void take_retired(tree_reader& reader, std::vector<std::shared_ptr<read_record>>& gone) {
    if (!reader.has_retired.load(std::memory_order_relaxed)) return;
    std::lock_guard<std::mutex> held(reader.retired_lock);
    std::move(reader.retired.begin(), reader.retired.end(), std::back_inserter(gone));
    reader.retired.clear();
    reader.has_retired = false;
}

// Whether a worker holds back what its claimed siblings offer until the last
// of them is read, to put it all on offer under one taking of the reader's
// lock, which all the workers share and where reads from the page cache
// spend much of their time waiting. Where reads wait on the storage, what a
// read offers goes on offer at once: held back, it left fewer reads under way
// (a third slower on storage with 1 ms round trips).
bool holds_offers(const tree_reader& reader) { return !reads_wait(reader); }

// Puts the offers a worker held back on offer, and the record `given_up`
// (when not null) with the reader's records that hold slots given up.
void put_on_offer(tree_reader& reader, std::unique_lock<std::mutex>& held, std::vector<pending_parent>& offers,
                  const std::shared_ptr<read_record>* given_up) {
    if (offers.empty() && given_up == nullptr) return;
    held.lock();
    if (given_up != nullptr) reader.given_up.push_back(*given_up);
    for (pending_parent& entry : offers) offer(reader, std::move(entry));
    held.unlock();
    offers.clear();
}

void work(tree_reader& reader) {
    // Claimed and read in this order.
    std::vector<claim> jobs;
    std::size_t next_job = 0;
    // The planned subdirectories of the siblings read so far, not yet on offer.
    std::vector<pending_parent> offers;
    std::vector<std::shared_ptr<read_record>> gone;
    std::unique_lock<std::mutex> held(reader.lock, std::defer_lock);
    for (;;) {
        if (next_job > 0 && next_job < jobs.size() && reader.bytes >= reader.most_bytes) {
            // What was held back goes out first, while the claims still count
            // as reads under way (see below).
            put_on_offer(reader, held, offers, nullptr);
            give_back_claims(reader, jobs, next_job);
        }
        if (next_job == jobs.size()) {
            jobs.clear();
            next_job = 0;
            held.lock();
            for (;;) {
                if (reader.stopping || reader.workers_ended) break;
                if (claim_next(reader, jobs, gone)) break;
                if (gone.empty()) {
                    ++reader.idle;
                    reader.work_ready.wait(held);
                    --reader.idle;
                } else {
                    held.unlock();
                    gone.clear();
                    held.lock();
                }
            }
            held.unlock();
            if (jobs.empty()) break;
        }
        gone.clear();
        claim job = std::move(jobs[next_job++]);
        const bool batch_done = next_job == jobs.size();
        if (!start_claim(reader, job)) {
            // Offers held back go out before the batch's last read counts as
            // ended: a walk out of descriptors, once no read is under way,
            // finds every record it may take a share back from on offer.
            if (batch_done) put_on_offer(reader, held, offers, nullptr);
            end_flight(reader);
            gone.push_back(std::move(job.record));
            continue;
        }
        name_claim(job);
        const std::uint64_t waits_before = platform::waits_of_this_thread();
        read_directory result =
            open_and_read(reader, job.parent.handle, job.name, std::move(job.key), reader_thread::worker);
        bool no_descriptor = result.failure.is_out_of_descriptors();
        if (!no_descriptor) job.parent = {};
        note_read(reader, platform::waits_of_this_thread() - waits_before);
        bool offered = store(reader, job, result, no_descriptor);
        std::shared_ptr<read_record> done = std::move(job.record);
        job = {};
        // Down the branch just read, once the claimed siblings are done.
        std::size_t first = 0;
        if (offered && batch_done) {
            jobs.clear();
            next_job = 0;
            jobs.emplace_back();
            if (claim_first(reader, result.record, jobs.back())) {
                first = 1;
            } else {
                jobs.clear();
            }
        }
        if (offered && first < result.record->planned.size()) offers.push_back(on_offer(result, first));
        if (no_descriptor || batch_done || !holds_offers(reader)) {
            put_on_offer(reader, held, offers, no_descriptor ? &done : nullptr);
        }
        end_flight(reader);
        gone.push_back(std::move(done));
        gone.push_back(std::move(result.record));
        take_retired(reader, gone);
    }
    gone.clear();
}

// Wakes the workers that stopped at a bound once there is room for a good
// many reads again: waking them for each directory taken would cost the walk
// a system call each time.
void wake_if_room(tree_reader& reader) {
    if (!reader.stalled.load(std::memory_order_relaxed)) return;
    bool room = reader.descriptors * 4 < reader.most_descriptors * 3 && reader.ready * 4 < most_ready * 3 &&
                reader.bytes * 4 < reader.most_bytes * 3;
    if (!room) return;
    std::lock_guard<std::mutex> held(reader.lock);
    reader.stalled = false;
    reader.work_ready.notify_all();
}

// A slot queued for a worker, taken by the walk before the worker starts
// it; `through` is the walk's then. Under the record's lock.
bool take_over(slot& queued) {
    slot_state was = slot_state::queued;
    return queued.state.compare_exchange_strong(was, slot_state::taken, std::memory_order_acq_rel);
}

// A slot the walk passes over: nobody reads it any more, and what was read
// of it goes to `passed`, to close after the lock. Under the record's lock.
void pass_over(read_record& record, std::size_t at, std::vector<held_handle>& passed,
               std::vector<read_directory>& results) {
    slot& each = record.slots[at];
    if (each.state == slot_state::planned) {
        held_handle through;
        claim_slot(record, at, slot_state::taken, through);
        passed.push_back(std::move(through));
    } else if (take_over(each)) {
        passed.push_back(std::move(each.through));
    } else if (each.state == slot_state::read) {
        --record.reader->ready;
        passed.push_back(std::move(each.handle));
        results.push_back(std::move(each.result));
        each.state = slot_state::taken;
    } else if (each.state == slot_state::given_up) {
        if (!each.through.is_open()) --record.given_up_alone;
        passed.push_back(std::move(each.through));
        each.state = slot_state::taken;
    }
}

// The walk has read `dir` itself, below the depth read ahead or settled on
// reading alone for a while. With nothing left on offer above it, or the
// walk reading alone, the workers have nothing to do for as long as it stays
// down there, which on a deep tree is most of the walk, or reads alone, and
// idle threads still cost it: each of its calls on a descriptor counts a
// reference in a process with threads. So they end, and start again with
// the walk's next offer, once it no longer reads alone.
void retire_if_idle(tree_reader& reader, const read_directory& dir) {
    if (!reader.has_workers || dir.record == nullptr) return;
    const bool settled_alone = reader.paused && reader.trial.phase == pace_trial::settled;
    if (!dir.record->key.empty() && !settled_alone) return;
    std::lock_guard<std::mutex> held(reader.lock);
    if (!reader.pending.empty() && !reader.paused) return;
    reader.workers_ended = true;
    reader.has_workers = false;
    reader.growing = false;
    reader.work_ready.notify_all();
}

// The walk's wait for a read under way. A worker's read of a directory in
// the page cache ends within microseconds, sooner than a thread put to sleep
// is woken again, so the walk first watches the slot for about as long as a
// sleep and a wake-up take, and sleeps only past that: where the workers
// keep just ahead of the walk (siblings in one parent, a narrow tree), each
// step would otherwise cost it a sleep.
void watch_briefly(const slot& awaited) {
    const auto until = std::chrono::steady_clock::now() + watch_bound;
    for (unsigned turn = 1;; ++turn) {
        if (awaited.state.load(std::memory_order_acquire) != slot_state::reading) return;
        if (turn % 32 == 0 && std::chrono::steady_clock::now() >= until) return;
    }
}

}  // namespace

const platform::directory_entries& entries_of(const read_directory& dir) { return dir.record->entries; }

const std::string* prepared_of(const read_directory& dir) {
    return dir.record->is_prepared ? &dir.record->prepared : nullptr;
}

unsigned read_ahead_threads() {
    unsigned count = platform::processor_count();
    return count <= 1 ? 0 : std::min(count, most_threads);
}

read_directory read_now(tree_reader& reader, platform::directory_handle handle, const read_directory* parent) {
    std::vector<std::uint32_t> key;
    const bool top = parent == nullptr;
    if (top) {
        key.push_back(2 * reader.trees++);
    } else {
        key = key_below(*parent->record, linked_component(parent->record->next_taken));
    }
    // Before the workers start, its own reads tell the walk whether the
    // storage keeps it waiting.
    const std::uint64_t waits_before = top && !reader.started ? platform::waits_of_this_thread() : 0;
    read_directory dir = read_opened(reader, std::move(handle), std::move(key), reader_thread::walk);
    if (top && !reader.started) reader.top_read_waited = platform::waits_of_this_thread() != waits_before;
    offer_if_worth(reader, dir);
    return dir;
}

read_directory read_subdirectory(tree_reader& reader, const read_directory& parent,
                                 const platform::directory_handle& parent_handle, std::string_view name) {
    read_record& record = *parent.record;
    std::size_t at = record.next_taken;
    while (at < record.planned.size() && planned_name(record, at) != name) ++at;
    const bool planned = at < record.planned.size();
    // Closed, and let go of, after the lock.
    std::vector<held_handle> passed;
    std::vector<read_directory> passed_results;
    held_handle through;
    read_directory result;
    bool taken = false;
    slot_state found = slot_state::planned;
    if (planned || !parent_handle.is_open()) {
        std::unique_lock<std::mutex> held(record.lock);
        if (!planned) {
            through = held_handle(nullptr, record.share.handle);
        } else {
            for (std::size_t k = record.next_taken; k < at; ++k) pass_over(record, k, passed, passed_results);
            record.next_taken = at + 1;
            slot& mine = record.slots[at];
            found = mine.state;
            if (mine.state == slot_state::planned) {
                claim_slot(record, at, slot_state::taken, through);
            } else if (take_over(mine)) {
                through = std::move(mine.through);
                found = slot_state::planned;  // read by the walk, as if it had been
            } else {
                if (mine.state == slot_state::reading) {
                    held.unlock();
                    watch_briefly(mine);
                    held.lock();
                }
                if (mine.state == slot_state::reading) {
                    record.walk_waits = true;
                    reader.slot_done.wait(held, [&] { return mine.state != slot_state::reading; });
                    record.walk_waits = false;
                }
                if (mine.state == slot_state::read) {
                    --reader.ready;
                    result = std::move(mine.result);
                    result.handle = mine.handle.hand_over();
                    taken = true;
                } else if (mine.state == slot_state::given_up) {
                    if (!mine.through.is_open()) --record.given_up_alone;
                    through = std::move(mine.through);
                }
                mine.state = slot_state::taken;
            }
        }
    }
    passed.clear();
    passed_results.clear();
    wake_if_room(reader);
    note_step(reader, found);
    if (taken) return result;
    std::vector<std::uint32_t> key =
        key_below(record, planned ? planned_component(at) : linked_component(record.next_taken));
    const platform::directory_handle& opener =
        parent_handle.is_open() || !through.is_open() ? parent_handle : through.handle;
    result = open_and_read(reader, opener, name, key, reader_thread::walk);
    if (result.failure.is_out_of_descriptors()) {
        give_back_descriptors(reader);
        result = open_and_read(reader, opener, name, std::move(key), reader_thread::walk);
    }
    through.let_go();
    retire_if_idle(reader, result);
    offer_if_worth(reader, result);
    return result;
}

void give_back_descriptors(tree_reader& reader) {
    std::vector<std::shared_ptr<read_record>> records;
    std::vector<held_handle> shares;
    {
        std::unique_lock<std::mutex> held(reader.lock);
        // The process is out of descriptors: from now on the workers read one
        // at a time at most, and the reads under way end (closing what they
        // opened, or giving their directory up) before the walk tries again.
        reader.most_descriptors = 1;
        reader.out_of_descriptors = true;
        reader.flights_done.wait(held, [&] { return reader.in_flight == 0; });
        for (pending_parent& entry : reader.pending) {
            std::shared_ptr<read_record> record = entry.record.lock();
            if (record == nullptr) continue;
            std::lock_guard<std::mutex> record_held(record->lock);
            if (record->share.is_open()) shares.push_back(std::move(record->share));
            records.push_back(record);
        }
        for (const std::weak_ptr<read_record>& entry : reader.given_up) {
            std::shared_ptr<read_record> record = entry.lock();
            if (record == nullptr) continue;
            std::lock_guard<std::mutex> record_held(record->lock);
            for (slot& each : record->slots) {
                if (each.state != slot_state::given_up || !each.through.is_open()) continue;
                shares.push_back(std::move(each.through));
                ++record->given_up_alone;
            }
            records.push_back(record);
        }
        reader.given_up.clear();
    }
}

// The walk frees what it let go of and the workers have not taken, while
// they read nothing: held and counted meanwhile, it would stall them once
// they read again.
void free_let_go(tree_reader& reader) {
    reader.letting_go.clear();
    reader.letting_go_bytes = 0;
    if (!reader.has_retired.load(std::memory_order_relaxed)) return;
    std::vector<std::shared_ptr<read_record>> retired;
    {
        std::lock_guard<std::mutex> held(reader.retired_lock);
        retired.swap(reader.retired);
        reader.has_retired = false;
    }
}

void let_go(tree_reader& reader, read_directory dir) {
    if (dir.record == nullptr) return;
    if (!reader.has_workers || reader.paused) {
        if (!reader.letting_go.empty() || reader.has_retired.load(std::memory_order_relaxed)) free_let_go(reader);
        return;
    }
    {
        // Only memory goes to the workers: what holds a descriptor, or a
        // directory read and not taken, is let go of here.
        read_record& record = *dir.record;
        std::lock_guard<std::mutex> held(record.lock);
        if (record.share.is_open()) return;
        for (const slot& each : record.slots) {
            if (each.state != slot_state::taken) return;
        }
    }
    dir.handle = {};
    reader.letting_go_bytes += dir.record->bytes;
    reader.letting_go.push_back(std::move(dir.record));
    if (reader.letting_go.size() < let_go_batch && reader.letting_go_bytes < reader.most_bytes / let_go_share) return;
    reader.letting_go_bytes = 0;
    // Workers that wait for room, or have not taken the last batch yet, free
    // nothing: the walk frees these itself, so that what it let go of never
    // piles up.
    if (reader.has_retired.load(std::memory_order_relaxed) || reader.stalled.load(std::memory_order_relaxed)) {
        reader.letting_go.clear();
        return;
    }
    std::lock_guard<std::mutex> held(reader.retired_lock);
    std::move(reader.letting_go.begin(), reader.letting_go.end(), std::back_inserter(reader.retired));
    reader.letting_go.clear();
    reader.has_retired = true;
}

bool reads_planned_alone(const read_directory& dir) {
    read_record& record = *dir.record;
    std::lock_guard<std::mutex> held(record.lock);
    return record.given_up_alone == 0 && (record.unclaimed == 0 || record.share.is_open());
}

tree_reader_ptr start_tree_reader(const walk_plan& plan, unsigned threads, reader_growth growth,
                                  std::size_t bytes_bound) {
    tree_reader_ptr reader(new tree_reader);
    reader->plan = plan;
    reader->most_bytes = bytes_bound;
    std::size_t limit = platform::descriptor_limit();
    // A quarter of the limit, reads under way included, so that the walk
    // keeps most of them for its own path.
    reader->most_descriptors = std::min<std::size_t>(limit / 4, 256);
    reader->most_waiting_descriptors = limit / 4;
    if (plan.enters == nullptr || limit < fewest_descriptors) threads = 0;
    threads = std::min(threads, most_threads);
    auto waiting_bound = static_cast<unsigned>(
        std::min<std::size_t>(most_waiting_threads, reader->most_waiting_descriptors / descriptors_per_worker));
    reader->most_workers = growth == reader_growth::as_storage_rewards ? std::max(threads, waiting_bound) : threads;
    reader->threads_to_start = threads;
    return reader;
}

std::size_t most_bytes_held(const tree_reader& reader) { return reader.peak_bytes; }

void tree_reader_deleter::operator()(tree_reader* reader) const {
    {
        std::lock_guard<std::mutex> held(reader->lock);
        reader->stopping = true;
    }
    reader->work_ready.notify_all();
    for (auto& worker : reader->workers) worker.join();
    reader->pending.clear();
    reader->letting_go.clear();
    reader->retired.clear();
    // Checked in every build: a record still alive would use the reader once
    // it is gone, and a descriptor counted and never given back would have
    // stalled the workers for the rest of the run.
    if (reader->live != 0) {
        std::fputs("tree reader: a directory it read outlives it\n", stderr);
        std::abort();
    }
    if (reader->descriptors != 0) {
        std::fputs("tree reader: a descriptor it counted was not given back\n", stderr);
        std::abort();
    }
    delete reader;
}
