// New files and directories under names nobody else holds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"

// `prefix` + `digits` hexadecimal digits (at most 8) nobody can predict.
std::string unpredictable_name(std::string_view prefix, int digits);

// Creates `prefix` + five hexadecimal digits nobody can predict + `suffix`
// exclusively, drawing again while the name is taken; `name` gets the name.
// The handle is closed, with the failure, when no name could be had ("File
// exists" when every draw was taken).
platform::file_handle create_temporary(std::string_view prefix, std::string_view suffix, std::uint32_t mode,
                                       std::string& name);
