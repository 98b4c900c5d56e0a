// New files under names nobody else holds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"

// Creates `prefix` + five hexadecimal digits of a random value + `suffix`
// exclusively, drawing another value while the name is taken; `name` gets
// the name. The handle is closed, with the failure, when no name could be had.
platform::file_handle create_temporary(std::string_view prefix, std::string_view suffix, std::uint32_t mode,
                                       std::string& name);
