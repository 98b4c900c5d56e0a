// Environment variables and the long-file-name test.
#include "platform/platform.h"
#include "platform/posix/errors.h"

#include <cstdlib>

namespace platform {

// Reads and changes the process environment. The LFN answer is taken once, on the first call, so a
// later put_env of LFN does not alter it.
bool long_file_names() {
    static const bool answer = [] {
        const char* lfn = std::getenv("LFN");
        return !(lfn != nullptr && (lfn[0] == 'n' || lfn[0] == 'N'));
    }();
    return answer;
}

std::optional<std::string> get_env(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

error put_env(std::string_view name, std::string_view value, empty_value when_empty) {
    std::string key(name);
    if (key.empty() || key.find('=') != std::string::npos) return error{EINVAL};
    if (value.empty() && when_empty == empty_value::removes) return posix::result_of(::unsetenv(key.c_str()));
    return posix::result_of(::setenv(key.c_str(), std::string(value).c_str(), 1));
}

}  // namespace platform
