// What a step of a program hands back: a value, or the problem that ends
// the run. The platform's calls answer with platform::error; the program
// modules turn those into problems with the message the user reads.
//
// A step hands a problem on unchanged, as its own:
//     if (problem failed = step()) return failed;
//     result<T> got = step(); if (!got.ok()) return got.failure();
// and the entry point prints it (print()) and ends with status 1.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <variant>

// What ends a run with status 1, or none (the default: the step passed).
// Mostly a message for the user, ready to print with its line end. A step
// whose messages had to come out in step with its work (a listing, a
// question, the steps of a font's run) reports as it goes, and hands back a
// problem that was already reported: nothing is left to print.
class [[nodiscard]] problem {
public:
    problem() = default;
    problem(std::nullopt_t) {}
    problem(std::string message) : state_(state::message), message_(std::move(message)) {}
    problem(const char* message) : problem(std::string(message)) {}
    static problem already_reported() {
        problem reported;
        reported.state_ = state::reported;
        return reported;
    }

    explicit operator bool() const { return state_ != state::none; }
    bool operator==(const problem&) const = default;
    bool was_reported() const { return state_ == state::reported; }
    // Empty for none and for one already reported.
    const std::string& message() const { return message_; }
    // Writes the message on standard error.
    void print() const { std::fputs(message_.c_str(), stderr); }

private:
    enum class state { none, message, reported };
    state state_ = state::none;
    std::string message_;
};

// A value, or the problem that kept the step from making one. A message is
// made a problem by name (return problem(text);), so that a result holding
// text never takes a message for its value.
template <class T>
class [[nodiscard]] result {
public:
    result(T value) : held_(std::in_place_index<0>, std::move(value)) {}
    // `failure` is a problem, never none.
    result(problem failure) : held_(std::in_place_index<1>, std::move(failure)) {}

    bool ok() const { return held_.index() == 0; }
    T& value() { return std::get<0>(held_); }
    const T& value() const { return std::get<0>(held_); }
    // The problem, to hand on; none when there is a value.
    problem failure() const { return ok() ? problem() : std::get<1>(held_); }

private:
    std::variant<T, problem> held_;
};
