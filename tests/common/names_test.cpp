// Path-name helpers. The suite runs twice, with and without long file names.
#include <gtest/gtest.h>

#include "common/helpers.h"
#include "platform/platform.h"

namespace {

struct split_case {
    const char* path;
    const char* base;
    const char* extension;
};

TEST(SplitName, FindsBaseAndExtension) {
    const split_case cases[] = {
        {"c:/tex/fonts/cmr10.600pk", "cmr10.600pk", ".600pk"},
        {"a.b/c", "c", ""},
        {"archive.tar.gz", "archive.tar.gz", ".gz"},
        {".profile", ".profile", ".profile"},
        {"dir/.profile", ".profile", ".profile"},
        {"c:name", "name", ""},
        {"dir\\sub\\x.tex", "x.tex", ".tex"},
        {"dir/", "", ""},
        {"", "", ""},
        {"name.", "name.", "."},
    };
    for (const auto& c : cases) {
        std::string_view path = c.path;
        name_parts parts = split_name(path);
        EXPECT_EQ(path.substr(parts.base), c.base) << c.path;
        EXPECT_EQ(path.substr(parts.extension), c.extension) << c.path;
        EXPECT_LE(parts.base, parts.extension) << c.path;
    }
}

// A typed path follows the DOS rules, where '\\', '/' and ':' end a prefix; a
// path the system gave holds ':' and '\\' as bytes of its names.
TEST(Append, AddsASlashOnlyWhereThePathsOriginNeedsOne) {
    struct append_case {
        const char* path;
        const char* name;
        const char* typed;
        const char* found;
    };
    const append_case cases[] = {
        {"", "x", "x", "x"},
        {"c:", "*.*", "c:*.*", "c:/*.*"},
        {"dir\\", "x", "dir\\x", "dir\\/x"},
        {"dir/", "x", "dir/x", "dir/x"},
        {"dir", "x", "dir/x", "dir/x"},
        {"c:\\tex", "*", "c:\\tex/*", "c:\\tex/*"},
        {"dir", "", "dir/", "dir/"},
        {"/", "x", "/x", "/x"},
    };
    for (const auto& c : cases) {
        std::string typed = c.path;
        std::string found = c.path;
        EXPECT_EQ(append_typed(typed, c.name), c.typed) << c.path << " + " << c.name;
        EXPECT_EQ(append_found(found, c.name), c.found) << c.path << " + " << c.name;
    }
}

// A typed path is read from a directory the system gave: its name's bytes
// stay, ':' and '\\' among them.
TEST(AbsoluteFrom, TakesARelativePathFromTheStartDirectory) {
    struct absolute_case {
        const char* start;
        const char* path;
        const char* absolute;
    };
    const absolute_case cases[] = {
        {"/start", "x/y", "/start/x/y"}, {"/start", "/x", "/x"},     {"/start", "\\x", "\\x"},
        {"/", "x", "/x"},                {"/s\\", "x", "/s\\/x"}, {"/s:", "x", "/s:/x"},
    };
    for (const auto& c : cases) EXPECT_EQ(absolute_from(c.start, c.path), c.absolute) << c.start << " " << c.path;
}

// What a name may hold that a terminal would act on is shown as \xHH; all
// else, valid UTF-8 and the DOS separator included, stays as it is.
TEST(EscapedBytes, ShowsControlBytesAndInvalidUtf8Visibly) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain name.tex", "plain name.tex"},
        {"d\\sub/x%y", "d\\sub/x%y"},
        {"\xc3\xa9t\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80", "\xc3\xa9t\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80"},
        {"old/junk.log\r", "old/junk.log\\x0d"},
        {"\x1b[2Jx", "\\x1b[2Jx"},
        {"a\tb\nc\x7f\x01", "a\\x09b\\x0ac\\x7f\\x01"},
        {"\xff\x80", "\\xff\\x80"},                                // no lead byte
        {"\xc0\xaf", "\\xc0\\xaf"},                                // overlong '/'
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},                       // a surrogate
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},              // beyond U+10FFFF
        {"\xe2\x82", "\\xe2\\x82"},                                // cut short at the end
        {"\xc3\xa9\xa9", "\xc3\xa9\\xa9"},                           // a stray continuation byte
        {"\xe2\x82\xac\xe2\x82x", "\xe2\x82\xac\\xe2\\x82x"},        // cut short before an ASCII byte
    };
    for (const auto& [text, shown] : cases) EXPECT_EQ(escaped_bytes(text), shown) << text;
}

}  // namespace
