// The few kpathsea calls the program makes, behind plain strings, and the
// variable rule the program relies on: a variable is present when the
// environment holds it (also with an empty value) or texmf.cnf defines it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Gives kpathsea the program's name for configuration lookups (assignments
// qualified with `name` apply). kpathsea finds its configuration from the
// running file's directory, so that path is used rather than argv[0], which
// may be a bare name.
void set_search_program(const std::string& argv0, const std::string& name);

// The value of `variable`: the environment's when it holds it, even empty,
// else texmf.cnf's; nullopt when neither defines it. Unexpanded.
std::optional<std::string> variable_value(std::string_view variable);

// `text` with every $NAME and ${NAME} replaced by that variable's value,
// itself expanded in turn; a variable defined nowhere gives the empty text.
// A variable met again inside its own expansion gives the empty text there.
std::string expand_variables(std::string_view text);

// The expanded value of `variable`, or nullopt when it is defined nowhere.
std::optional<std::string> present_value(std::string_view variable);

// Sets NAME=VALUE for this process and its children; a failure ends the
// program inside kpathsea with its fatal report.
void set_search_variable(const std::string& name, const std::string& value);
