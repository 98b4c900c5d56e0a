# cmake -DSTUB=image -DOUTPUT=file.cpp -P embed.cmake
# Writes the stub image as the C++ definition of platform::stub_image().
file(READ "${STUB}" bytes HEX)
string(LENGTH "${bytes}" digits)
math(EXPR size "${digits} / 2")
if(NOT size EQUAL 2048)
  message(FATAL_ERROR "${STUB}: the stub image must be 2048 bytes, not ${size}")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," listed "${bytes}")
string(REGEX REPLACE "(('\\\\x[0-9a-f][0-9a-f]',){16})" "\\1\n    " listed "${listed}")
file(WRITE "${OUTPUT}.new"
"// Generated from ${STUB}; do not edit.
#include \"platform/platform.h\"

namespace platform {

namespace {
constexpr char image[2048] = {
    ${listed}
};
}  // namespace

std::string_view stub_image() { return {image, sizeof image}; }

}  // namespace platform
")
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
