// The tree reader: worker threads read the directories a walk will enter
// next, the nearest in the walk's order first, within a bound on memory and
// descriptors. The walk takes each directory from them as it arrives there,
// or reads it itself when no worker has got to it yet, so it never waits for
// a directory nobody reads. A worker goes on with the first subdirectory of
// what it read and offers the others to the rest, so the shared queue's lock
// is taken about once for each directory with subdirectories, not for each.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/entries.h"

namespace platform {

namespace {

constexpr std::size_t bytes_bound = std::size_t{64} << 20;
constexpr unsigned most_threads = 16;

// A directory still to be read, by its place in the walk's order.
struct pending_read {
    std::vector<std::uint32_t> key;
    std::weak_ptr<read_ahead_node> node;  // gone when the walk passed it by
};

// The nearest in the walk's order on top.
bool later_in_walk(const pending_read& a, const pending_read& b) { return a.key > b.key; }

// The descriptors this process may have open.
std::size_t descriptor_limit() {
    struct rlimit limit {};
    return ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? static_cast<std::size_t>(limit.rlim_cur) : 1024;
}

// Below this limit the read-ahead would take descriptors the walk needs.
constexpr std::size_t fewest_descriptors = 64;

// What the workers may hold: a quarter of the limit (workers reading at the
// moment come on top), so the walk keeps most for its own path.
std::size_t descriptor_bound() { return std::min<std::size_t>(descriptor_limit() / 4, 256); }

}  // namespace

struct tree_reader {
    walk_plan plan;
    std::mutex lock;                     // guards the members up to `idle`
    std::condition_variable work_ready;  // for the workers
    std::vector<pending_read> pending;   // a heap, nearest on top
    bool stopping = false;
    unsigned idle = 0;  // workers waiting for work
    std::atomic<std::size_t> bytes{0};
    std::atomic<std::size_t> descriptors{0};
    std::size_t most_descriptors = descriptor_bound();
    std::uint32_t trees = 0;
    std::vector<std::thread> workers;
    // Directories the walk is done with, freed (and closed) by the workers.
    std::vector<read_ahead_node*> to_free;  // guarded by `lock`
    std::vector<read_ahead_node*> walk_done;  // the walk's own, handed over in batches
};

shared_descriptor::shared_descriptor(int descriptor, tree_reader* owner) : fd(descriptor), reader(owner) {
    if (reader != nullptr) ++reader->descriptors;
}

shared_descriptor::~shared_descriptor() {
    ::close(fd);
    if (reader != nullptr) --reader->descriptors;
}

read_ahead_node::~read_ahead_node() {
    if (bytes == 0) return;
    std::size_t before = reader->bytes.fetch_sub(bytes);
    // Workers wait for room only once the bound is reached. Waking them takes
    // a system call, which is not worth it for every directory let go of;
    // a waiting worker looks again within a few milliseconds anyway.
    if (before >= bytes_bound && before - bytes < bytes_bound) reader->work_ready.notify_all();
}

namespace {

constexpr std::size_t free_batch = 64;
thread_local bool on_worker = false;

// Freeing a directory's records and closing its descriptor are left to the
// workers, so that the walk spends its time on the listing.
struct node_deleter {
    void operator()(read_ahead_node* node) const {
        tree_reader& reader = *node->reader;
        if (on_worker) {
            delete node;
            return;
        }
        // Descriptors are scarcer than time: those go at once.
        node->descriptor.reset();
        node->parent.reset();
        reader.walk_done.push_back(node);
        if (reader.walk_done.size() < free_batch) return;
        std::lock_guard<std::mutex> held(reader.lock);
        reader.to_free.insert(reader.to_free.end(), reader.walk_done.begin(), reader.walk_done.end());
        reader.walk_done.clear();
        if (reader.idle > 0) reader.work_ready.notify_one();
    }
};

std::shared_ptr<read_ahead_node> new_node(tree_reader& reader, std::vector<std::uint32_t> key, std::string_view name,
                                          bool follow_link, std::shared_ptr<shared_descriptor> parent) {
    std::shared_ptr<read_ahead_node> node(new read_ahead_node, node_deleter());
    node->reader = &reader;
    node->key = std::move(key);
    node->name = name;
    node->follow_link = follow_link;
    node->parent = std::move(parent);
    return node;
}

// Keys leave room between a directory's planned subdirectories for one the
// walk opens on its own (a link) before the next of them.
std::vector<std::uint32_t> child_key(const read_ahead_node& parent, std::size_t slot) {
    std::vector<std::uint32_t> key = parent.key;
    key.push_back(static_cast<std::uint32_t>(slot));
    return key;
}

// Reads the directory of `node`: opens it through its parent unless it is
// open already, takes its identity and every entry, and plans the
// subdirectories the walk will enter. Runs without the reader's lock: until
// the node is done, this thread alone touches it. False, with nothing done,
// when a worker finds no descriptor left: the walk then reads it itself, and
// fails there only as it would without read-ahead.
bool read_node(read_ahead_node& node, const walk_plan& plan) {
    if (node.descriptor == nullptr) {
        int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (node.follow_link ? 0 : O_NOFOLLOW);
        int fd = ::openat(node.parent->fd, node.name.c_str(), flags);
        if (fd < 0 && on_worker && (errno == EMFILE || errno == ENFILE)) return false;
        node.parent.reset();
        if (fd < 0) {
            node.open_error = errno;
            return true;
        }
        node.descriptor = std::make_shared<shared_descriptor>(fd, node.reader);
    }
    int fd = node.descriptor->fd;
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
        node.identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
        node.identity_known = true;
    }

    thread_local std::unique_ptr<char[]> block(new char[entry_block_size]);
    entry_reader reader{fd, false, std::move(block), 0, 0};
    bool has_link = false;  // to open through this directory's own descriptor
    std::vector<std::size_t> planned;
    while (const struct dirent64* entry = next_entry(reader, node.read_error)) {
        stored_entry stored;
        classify_entry(fd, *entry, false, stored.attributes, stored.is_link);
        std::string_view name = entry->d_name;
        stored.name_at = static_cast<std::uint32_t>(node.names.size());
        stored.name_size = static_cast<std::uint32_t>(name.size());
        node.names += name;
        bool is_directory = (stored.attributes & attr_directory) != 0;
        has_link = has_link || stored.is_link;
        if (is_directory && plan.enters(name)) planned.push_back(node.entries.size());
        node.entries.push_back(stored);
    }
    block = std::move(reader.block);
    if (plan.last_found_first) std::reverse(planned.begin(), planned.end());
    for (std::size_t at = 0; at < planned.size(); ++at) {
        const stored_entry& entry = node.entries[planned[at]];
        node.children.push_back(
            new_node(*node.reader, child_key(node, 2 * at + 2), node.entry_name(entry), false, node.descriptor));
    }
    // The subdirectories planned hold the descriptor until they are opened,
    // which is mostly on a worker, so the walk seldom spends its time closing.
    if (!has_link) node.descriptor.reset();
    node.bytes = sizeof(read_ahead_node) + node.names.capacity() + node.entries.capacity() * sizeof(stored_entry) +
                 node.children.size() * (sizeof(read_ahead_node) + 2 * node.key.size() * sizeof(std::uint32_t));
    return true;
}

bool over_bounds(const tree_reader& reader) {
    return reader.bytes >= bytes_bound || reader.descriptors >= reader.most_descriptors;
}

// Whether this thread is the one to read `node`.
bool claim(read_ahead_node& node) {
    read_state expected = read_state::pending;
    return node.state.compare_exchange_strong(expected, read_state::reading);
}

// Offers the subdirectories of `node` from `first` on to the workers and marks
// it read. Its children are not touched here after that: the walk owns them.
void finish(tree_reader& reader, read_ahead_node& node, std::size_t first) {
    reader.bytes += node.bytes;
    if (first < node.children.size()) {
        std::lock_guard<std::mutex> held(reader.lock);
        for (std::size_t at = first; at < node.children.size(); ++at) {
            reader.pending.push_back({node.children[at]->key, node.children[at]});
            std::push_heap(reader.pending.begin(), reader.pending.end(), later_in_walk);
        }
        // Wake no more workers than there is work for.
        for (std::size_t k = 0; k < std::min<std::size_t>(node.children.size() - first, reader.idle); ++k) {
            reader.work_ready.notify_one();
        }
    }
    node.state.store(read_state::done);
    node.state.notify_all();
}

// The nearest directory still to be read, when there is room for it. Under the lock.
std::shared_ptr<read_ahead_node> next_to_read(tree_reader& reader) {
    while (!reader.pending.empty()) {
        std::shared_ptr<read_ahead_node> node = reader.pending.front().node.lock();
        bool wanted = node != nullptr && node->state == read_state::pending;
        if (wanted && over_bounds(reader)) return nullptr;
        std::pop_heap(reader.pending.begin(), reader.pending.end(), later_in_walk);
        reader.pending.pop_back();
        if (wanted) return node;
    }
    return nullptr;
}

void work(tree_reader& reader) {
    on_worker = true;
    std::shared_ptr<read_ahead_node> node;
    std::vector<read_ahead_node*> to_free;
    for (;;) {
        if (node == nullptr) {
            std::unique_lock<std::mutex> held(reader.lock);
            for (;;) {
                if (reader.stopping) return;
                if (!reader.to_free.empty()) {
                    to_free.swap(reader.to_free);
                    break;
                }
                if ((node = next_to_read(reader)) != nullptr) break;
                // Room is made without the lock (a node let go): look again soon.
                ++reader.idle;
                reader.work_ready.wait_for(held, std::chrono::milliseconds(5));
                --reader.idle;
            }
        }
        if (!to_free.empty()) {
            for (read_ahead_node* done : to_free) delete done;
            to_free.clear();
            continue;
        }
        // The only holder of a node the walk passed by: nothing to read for.
        if (node.use_count() == 1 || !claim(*node)) {
            node.reset();
            continue;
        }
        if (!read_node(*node, reader.plan)) {
            node->state.store(read_state::pending);
            node->state.notify_all();  // the walk may be waiting for it
            node.reset();
            continue;
        }
        std::shared_ptr<read_ahead_node> next;
        if (!node->children.empty() && !over_bounds(reader)) next = node->children.front();
        finish(reader, *node, next != nullptr ? 1 : 0);
        node = std::move(next);  // letting go may free the old one, which takes no lock
    }
}

// Waits a short while for the worker reading `node`; whether it stopped
// reading (done, or left it to the walk) meanwhile.
bool stops_reading_soon(read_ahead_node& node) {
    // About the time a worker takes for a small directory: longer, and the
    // worker has most likely lost its processor to another program.
    auto give_up = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
    while (node.state.load() == read_state::reading) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::yield();
    }
    return true;
}

// `node` read, by the walk's own thread when no worker has it done by now.
// A directory a worker is still reading after a short wait is read again
// here (through `parent`, when there is one) instead of waited for; the
// worker's reading is dropped.
std::shared_ptr<read_ahead_node> ready(tree_reader& reader, std::shared_ptr<read_ahead_node> node,
                                       const std::shared_ptr<shared_descriptor>& parent) {
    bool waited = false;
    for (;;) {
        read_state now = node->state.load();
        if (now == read_state::done) return node;
        if (now == read_state::pending) {
            if (!claim(*node)) continue;
            read_node(*node, reader.plan);
            finish(reader, *node, 0);
            return node;
        }
        if (!waited) {
            waited = true;
            if (stops_reading_soon(*node)) continue;
            if (parent != nullptr) {
                auto again = new_node(reader, node->key, node->name, node->follow_link, parent);
                again->state = read_state::reading;
                read_node(*again, reader.plan);
                finish(reader, *again, 0);
                return again;
            }
        }
        // A worker that gives the node back stores pending and wakes us too.
        node->state.wait(read_state::reading);
    }
}

}  // namespace

int descriptor_of(const directory_handle& dir) {
    if (dir.ahead == nullptr) return dir.file.fd;
    return dir.ahead->descriptor != nullptr ? dir.ahead->descriptor->fd : -1;
}

directory_handle open_read_ahead(const directory_handle& dir, std::string_view name, bool follow_link) {
    // The walk holds `dir`, so it is read, and its children are the walk's.
    read_ahead_node& parent = *dir.ahead;
    std::shared_ptr<read_ahead_node> child;
    auto& children = parent.children;
    for (std::size_t at = parent.next_child; !follow_link && at < children.size(); ++at) {
        if (children[at]->name != name) continue;
        // The walk passed the ones before it by: their reads are dropped.
        for (std::size_t passed = parent.next_child; passed < at; ++passed) children[passed].reset();
        child = std::move(children[at]);
        parent.next_child = at + 1;
        break;
    }
    if (child == nullptr) {
        if (parent.descriptor == nullptr) {
            directory_handle none;
            none.file.failure = error{EBADF};
            return none;
        }
        child = new_node(*parent.reader, child_key(parent, 2 * parent.next_child + 1), name, follow_link,
                         parent.descriptor);
    }
    child = ready(*parent.reader, std::move(child), parent.descriptor);
    if (child->open_error != 0) {
        directory_handle none;
        none.file.failure = error{child->open_error};
        return none;
    }
    return {file_handle(), std::move(child)};
}

unsigned read_ahead_threads() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    unsigned count = ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? static_cast<unsigned>(CPU_COUNT(&cpus)) : 1;
    return count <= 1 ? 0 : std::min(count, most_threads);
}

tree_reader_ptr start_tree_reader(const walk_plan& plan, unsigned threads) {
    if (threads == 0 || plan.enters == nullptr || descriptor_limit() < fewest_descriptors) return nullptr;
    tree_reader_ptr reader(new tree_reader);
    reader->plan = plan;
    for (unsigned k = 0; k < std::min(threads, most_threads); ++k) {
        reader->workers.emplace_back(work, std::ref(*reader));
    }
    return reader;
}

void tree_reader_deleter::operator()(tree_reader* reader) const {
    {
        std::lock_guard<std::mutex> held(reader->lock);
        reader->stopping = true;
    }
    reader->work_ready.notify_all();
    for (auto& worker : reader->workers) worker.join();
    // Freeing may hand over more (the children of what is freed): as a worker would.
    on_worker = true;
    for (read_ahead_node* node : reader->to_free) delete node;
    for (read_ahead_node* node : reader->walk_done) delete node;
    on_worker = false;
    delete reader;
}

directory_handle read_ahead(tree_reader* reader, directory_handle dir) {
    if (reader == nullptr || !dir.file.is_open() || dir.ahead != nullptr) return dir;
    std::shared_ptr<read_ahead_node> root = new_node(*reader, {2 * reader->trees++}, "", false, nullptr);
    root->descriptor = std::make_shared<shared_descriptor>(dir.file.fd, reader);
    dir.file.fd = -1;
    root = ready(*reader, std::move(root), nullptr);
    return {file_handle(), std::move(root)};
}

}  // namespace platform
