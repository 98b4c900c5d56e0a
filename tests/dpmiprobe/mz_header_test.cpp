// Checks the MZ header of the built DPMIPROB.EXE against the file itself:
// what DOS reads from it to load and start the program.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

std::vector<unsigned char> read_image() {
    std::ifstream in(DPMIPROB_EXE, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class MzHeader : public ::testing::Test {
protected:
    void SetUp() override {
        image = read_image();
        ASSERT_GE(image.size(), 0x1Cu) << DPMIPROB_EXE << " is missing or shorter than a header";
    }

    unsigned word(std::size_t offset) const {
        return image[offset] | image[offset + 1] << 8;
    }
    unsigned last_page_bytes() const { return word(0x02); }
    unsigned pages() const { return word(0x04); }
    unsigned relocations() const { return word(0x06); }
    unsigned header_paragraphs() const { return word(0x08); }
    unsigned min_extra_paragraphs() const { return word(0x0A); }
    unsigned max_extra_paragraphs() const { return word(0x0C); }
    unsigned ss() const { return word(0x0E); }
    unsigned sp() const { return word(0x10); }
    unsigned ip() const { return word(0x14); }
    unsigned cs() const { return word(0x16); }
    unsigned relocation_table() const { return word(0x18); }

    // The load module: everything after the header.
    std::size_t load_size() const { return image.size() - header_paragraphs() * 16u; }
    // What DOS allocates at least: the load module in whole paragraphs and
    // the extra paragraphs the header asks for.
    std::size_t memory_size() const {
        return (load_size() + 15) / 16 * 16 + min_extra_paragraphs() * 16u;
    }

    std::vector<unsigned char> image;
};

TEST_F(MzHeader, StartsWithSignature) {
    EXPECT_EQ(image[0], 'M');
    EXPECT_EQ(image[1], 'Z');
}

TEST_F(MzHeader, PageCountMatchesFileSize) {
    EXPECT_EQ(pages(), (image.size() + 511) / 512);
}

TEST_F(MzHeader, LastPageBytesMatchFileSize) {
    // 0 stands for a full last page.
    EXPECT_EQ(last_page_bytes(), image.size() % 512);
}

TEST_F(MzHeader, HeaderHoldsItsFieldsAndFitsTheFile) {
    EXPECT_GE(header_paragraphs() * 16u, 0x1Cu);
    EXPECT_LT(header_paragraphs() * 16u, image.size());
    EXPECT_GE(relocation_table(), 0x1Cu);
    EXPECT_LE(relocation_table(), header_paragraphs() * 16u);
}

TEST_F(MzHeader, NeedsNoRelocations) {
    EXPECT_EQ(relocations(), 0u);
}

TEST_F(MzHeader, EntryPointLiesInTheLoadModule) {
    EXPECT_LT(cs() * 16u + ip(), load_size());
}

TEST_F(MzHeader, StackLiesInAllocatedMemoryBeyondTheLoadModule) {
    const std::size_t top = ss() * 16u + sp();
    EXPECT_EQ(sp() % 2, 0u) << "an odd stack pointer";
    EXPECT_GT(top, load_size()) << "the stack would grow into the code";
    EXPECT_LE(top, memory_size()) << "the stack lies beyond the memory DOS allocates";
    EXPECT_LE(min_extra_paragraphs(), max_extra_paragraphs());
}

TEST_F(MzHeader, ProgramFitsOneSegment) {
    // The start-up code sets DS = ES = SS = CS, so everything must be
    // addressable from that one segment base.
    EXPECT_EQ(cs(), 0u);
    EXPECT_EQ(ss(), 0u);
    EXPECT_LE(memory_size(), 0x10000u);
}

}  // namespace
