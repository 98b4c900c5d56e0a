// One walk over a directory tree, for the programs that list and remove
// trees: the walk knows how to go down and up, the program says what to do
// at each directory.
//
// The walk keeps the directories of its current path on a stack of its own,
// so a tree of any depth takes neither deep recursion nor a path per level.
// Every directory is opened from its parent's handle, never by a path. A
// program visits each directory twice: on the way down (pre-order), when it
// reads the directory's entries and names the subdirectories to enter, and
// on the way up (post-order), after the last of them. Subdirectories are
// entered from the back of the list the program made.
//
// Handles: the top level keeps its handle throughout, the others among the
// top `kept_levels` levels of the path as long as they need one; below them a
// level's handle is closed while its subdirectory is walked and taken back
// when the walk returns, through the ".." of the
// subdirectory, provided that is still the same directory (else by name from
// the nearest level that kept its handle, each step checked). So a walk needs
// a few descriptors beyond the kept ones at any depth. A level the program
// needs no handle for (it has entered the last subdirectory it opens itself)
// gives its handle up at once.
//
// A program is a record with a type `data`, what it keeps per level, and
// one member the walk calls at each moment of it:
//   unsigned visit(walk_visit<data>& at);
// which answers with walk_flags:
//   down: opens `at.child` into `at.level` (handle, identity) and visits it
//       on the way down. enter walks its pending subdirectories, again asks
//       for the up moment after them, stop ends the walk; without enter the
//       directory is left out.
//   up: the visit of `at.level` on the way up, after its subdirectories;
//       `at.parent->handle` is open unless it was lost.
//   handle: no_handle when the walk need not keep a handle of `at.level`,
//       or take it back, for what is still to be done there (entering the
//       pending subdirectories, the up moments of those).
//   lost: the handle of `at.level` could not be taken back, for `at.why`
//       (the directory was moved meanwhile: "No such file or directory"; or
//       the open's own failure): the rest of it is left alone.
//   short_of_descriptors: the program frees what descriptors it can, before
//       the walk tries once more to take a handle back.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/platform.h"

// A subdirectory found by a program, still to be entered.
struct walk_child {
    std::string name;  // as found in the parent
    bool through_link = false;
};

// What a visit answers, or-ed together.
enum walk_flags : unsigned {
    walk_enter = 1,      // walk the subdirectories of the directory visited
    walk_again = 2,      // visit it again on the way up, after them
    walk_no_handle = 4,  // the level needs no handle for what is left there
    walk_stop = 8,       // end the walk
};

enum class walk_moment { down, up, handle, lost, short_of_descriptors };

template <class Data>
struct walk_level {
    platform::directory_handle handle;  // closed while the walk saves descriptors
    platform::file_identity identity;   // to take the handle back
    bool identity_known = false;
    std::string name;  // as found in the level above
    bool through_link = false;
    std::vector<walk_child> pending;  // the next to enter at the back
    bool again = false;               // visited on the way up
    // A level above, reached through levels without a handle, needs one:
    // the way back up must then be taken through "..". As it was when this
    // level was entered, which holds while the walk is below it.
    bool needed_above = false;
    Data data{};
};

// One moment of the walk, as the program's visit gets it.
template <class Data>
struct walk_visit {
    walk_moment moment;
    walk_level<Data>* level = nullptr;   // the directory visited
    walk_level<Data>* parent = nullptr;  // down, up: the level above it
    const walk_child* child = nullptr;   // down: what it was found as
    platform::error why;                 // lost
};

// The levels that keep their handles: about half of what the descriptor
// limit leaves once the standard streams and a few more are counted, at
// most 64.
inline std::size_t kept_levels() {
    std::size_t limit = platform::descriptor_limit();
    std::size_t spare = limit > 12 ? (limit - 12) / 2 : 1;
    return std::clamp<std::size_t>(spare, 2, 64);
}

namespace walk_detail {

template <class Program, class Data>
unsigned visit(Program& program, walk_moment moment, walk_level<Data>* level, walk_level<Data>* parent = nullptr,
               const walk_child* child = nullptr, platform::error why = {}) {
    walk_visit<Data> at{moment, level, parent, child, why};
    return program.visit(at);
}

template <class Program, class Data>
bool needs_handle(Program& program, walk_level<Data>& level) {
    return (visit(program, walk_moment::handle, &level) & walk_no_handle) == 0;
}

// Gives up the handle of `level`, its identity noted to take it back;
// keeps it when the identity cannot be had.
template <class Data>
void release(walk_level<Data>& level) {
    if (!level.handle.is_open()) return;
    if (!level.identity_known) level.identity_known = platform::identity(level.handle, level.identity).ok();
    if (level.identity_known) level.handle = {};
}

template <class Data>
bool is_same(const platform::directory_handle& dir, const walk_level<Data>& level) {
    platform::file_identity now;
    return dir.is_open() && level.identity_known && platform::identity(dir, now).ok() && now == level.identity;
}

// Why a handle could not be taken back.
struct take_back_failure {
    bool short_of_descriptors = false;  // in any of the opens
    platform::error why;                // of the last attempt
};

// Whether `dir`, opened to take `level` back, is that directory; else notes why not.
template <class Data>
bool is_taken_back(const platform::directory_handle& dir, const walk_level<Data>& level, take_back_failure& failed) {
    if (!dir.is_open()) {
        failed.short_of_descriptors = failed.short_of_descriptors || dir.failure().is_out_of_descriptors();
        failed.why = dir.failure();
        return false;
    }
    // Another directory in its place: the one the walk left was moved away.
    if (!is_same(dir, level)) {
        failed.why = platform::no_such_file();
        return false;
    }
    return true;
}

// Opens `level` again through the ".." of `below`, the level just left,
// when that has a handle and is still where it was.
template <class Data>
bool take_back_above(const walk_level<Data>& below, walk_level<Data>& level, take_back_failure& failed) {
    if (!below.handle.is_open()) return false;
    platform::directory_handle above = platform::open_subdirectory(below.handle, "..");
    if (!is_taken_back(above, level, failed)) return false;
    level.handle = std::move(above);
    return true;
}

// Opens `levels[at]` again: through the ".." of `below` (the level just
// left) when that has a handle and is still where it was, else down from the
// nearest level that has one, each step checked against the identity it had.
template <class Data>
bool take_back_once(std::vector<walk_level<Data>>& levels, std::size_t at, const walk_level<Data>* below,
                    take_back_failure& failed) {
    walk_level<Data>& level = levels[at];
    if (below != nullptr && take_back_above(*below, level, failed)) return true;
    std::size_t from = at;
    while (from > 0 && !levels[from].handle.is_open()) --from;
    if (!levels[from].handle.is_open()) {
        failed.why = platform::no_such_file();
        return false;
    }
    platform::directory_handle dir = levels[from].handle;
    for (std::size_t step = from + 1; step <= at; ++step) {
        const walk_level<Data>& next = levels[step];
        dir = next.through_link ? platform::open_linked_directory(dir, next.name)
                                : platform::open_subdirectory(dir, next.name);
        if (!is_taken_back(dir, next, failed)) return false;
    }
    level.handle = std::move(dir);
    return true;
}

// Takes the handle of `levels[at]` back, or tells the program it was lost
// and why; once more after the program freed descriptors, where it ran out.
template <class Program, class Data>
bool take_back(Program& program, std::vector<walk_level<Data>>& levels, std::size_t at,
               const walk_level<Data>* below) {
    take_back_failure failed;
    if (take_back_once(levels, at, below, failed)) return true;
    if (failed.short_of_descriptors) {
        (void)visit(program, walk_moment::short_of_descriptors, static_cast<walk_level<Data>*>(nullptr));
        failed = {};
        if (take_back_once(levels, at, below, failed)) return true;
    }
    (void)visit(program, walk_moment::lost, &levels[at], static_cast<walk_level<Data>*>(nullptr), nullptr,
                failed.why);
    return false;
}

}  // namespace walk_detail

// Walks the tree below `top`, whose own visit on the way down is done: its
// handle is open and its pending list made. `kept` levels keep their handles
// (several walks at once share the descriptors). False when the program
// stopped the walk.
template <class Program>
bool walk_tree(Program& program, walk_level<typename Program::data> top, std::size_t kept = kept_levels()) {
    using level_type = walk_level<typename Program::data>;
    std::vector<level_type> levels;
    levels.push_back(std::move(top));
    for (;;) {
        level_type& here = levels.back();
        if (here.pending.empty()) {
            if (levels.size() == 1) return true;
            level_type done = std::move(levels.back());
            levels.pop_back();
            level_type& parent = levels.back();
            if (!parent.handle.is_open() && walk_detail::needs_handle(program, parent)) {
                if (!walk_detail::take_back(program, levels, levels.size() - 1, &done)) parent.pending.clear();
            } else if (!parent.handle.is_open() && levels.size() >= kept && parent.needed_above) {
                // Given up for the depth: taken back through "..", so that
                // the level above that needs its handle can be in turn,
                // rather than by the path down from the last level that kept
                // its handle. Where none does (a chain), nothing is opened.
                walk_detail::take_back_failure ignored;
                (void)walk_detail::take_back_above(done, parent, ignored);
            }
            done.handle = {};
            if (done.again) (void)walk_detail::visit(program, walk_moment::up, &done, &parent);
            continue;
        }
        if (!here.handle.is_open() && walk_detail::needs_handle(program, here) &&
            !walk_detail::take_back(program, levels, levels.size() - 1, static_cast<const level_type*>(nullptr))) {
            here.pending.clear();
            continue;
        }
        walk_child child = std::move(here.pending.back());
        here.pending.pop_back();
        level_type level;
        level.name = child.name;
        level.through_link = child.through_link;
        unsigned step = walk_detail::visit(program, walk_moment::down, &level, &here, &child);
        if ((step & walk_stop) != 0) return false;
        if ((step & walk_enter) == 0) continue;
        level.again = (step & walk_again) != 0;
        const bool here_needs = walk_detail::needs_handle(program, here);
        if (levels.size() >= kept) {
            // Below the kept levels the way back up is through "..": a level
            // entered without a handle cannot lead back, so the one above
            // keeps its own, or each return would open the path down from the
            // last kept level again.
            if (level.handle.is_open()) walk_detail::release(here);
        } else if (levels.size() > 1 && !here_needs) {
            here.handle = {};
        }
        level.needed_above = !here.handle.is_open() && (here_needs || here.needed_above);
        levels.push_back(std::move(level));
    }
}
