// The module's own copy and length routines, which stand in for the C
// library's memcpy and strlen in the DLL. Compiled natively and into the
// Windows test program, which links the freestanding build of them.
#include "TextRoutines.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace {

// Bytes of every value, NUL and those above 0x7f included.
std::vector<char> AllByteValues(std::size_t size)
{
    std::vector<char> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(0xff - (i * 7) % 256);
    return bytes;
}

TEST(TextRoutines, CopyTextCopiesExactlyTheCountAtEveryAlignment)
{
    constexpr std::size_t MaxCount = 80, Offsets = 16, Room = MaxCount + 2 * Offsets;
    const std::vector<char> source = AllByteValues(Room);
    for (std::size_t count = 0; count <= MaxCount; ++count)
        for (std::size_t from = 0; from < Offsets; ++from)
            for (std::size_t to = 0; to < Offsets; ++to) {
                std::vector<char> target(Room, '#');
                CopyText(target.data() + to, source.data() + from, count);
                for (std::size_t i = 0; i < Room; ++i) {
                    const bool inside = i >= to && i < to + count;
                    const char want = inside ? source[from + i - to] : '#';
                    ASSERT_EQ(target[i], want)
                        << "count " << count << ", from " << from << ", to " << to << ", byte " << i;
                }
            }
}

TEST(TextRoutines, TextLengthCountsUpToTheFirstNul)
{
    struct Case {
        std::string Text;
    };
    const Case cases[] = {
        {""},
        {"a"},
        {"Adler32"},
        {"\xff\x80\x7f\x01"}, // bytes above 0x7f are characters, not ends
        {std::string(4095, 'x')},
        {std::string(40000, '\xe9')}, // a path far beyond MAX_PATH
    };
    for (const Case& c : cases)
        for (std::size_t offset = 0; offset < 16; ++offset) {
            // Placed at every alignment, with bytes after the NUL that must not count.
            std::vector<char> bytes(offset, 'q');
            bytes.insert(bytes.end(), c.Text.begin(), c.Text.end());
            bytes.push_back('\0');
            bytes.insert(bytes.end(), 8, 'z');
            ASSERT_EQ(TextLength(bytes.data() + offset), c.Text.size()) << "offset " << offset;
        }
}

} // namespace
