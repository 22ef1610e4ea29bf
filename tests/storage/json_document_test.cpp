// The compact JSON writer shared by the native playlist file and the
// playlist store, on strings whose escaped form outgrows what RapidJSON
// reckons in 32 bits.
#include "storage/json_document.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

namespace {

using halyard::storage::JsonTextWriter;

// RapidJSON reserves 2 + 6 × length bytes for a string, reckoned in its
// 32-bit size type; from this length on that sum wraps around.
constexpr std::size_t kWrappingLength = (std::numeric_limits<std::uint32_t>::max() - 2) / 6 + 1;

// A value of this size comes from a playlist file with a huge name or
// title. It is written whole, with its escapes (a quotation mark and control
// characters at its ends, a byte above 0x7F and a "/" as they are), and
// nothing is written past the text's buffer.
TEST(JsonTextWriter, WritesAStringTooLongForRapidJsonsOwnReckoningWhole) {
    const std::string head = "\"\x01\xC3/";
    const std::string tail = "\n\\";
    std::string value(kWrappingLength + 16, 'x');
    value.replace(0, head.size(), head);
    value.replace(value.size() - tail.size(), tail.size(), tail);

    JsonTextWriter w;
    w.startObject();
    w.key("name");
    w.string(value);
    w.endObject();
    ASSERT_TRUE(w.ok());

    const std::string textHead = "{\"name\":\"\\\"\\u0001\xC3/";
    const std::string textTail = "\\n\\\\\"}";
    const std::string_view text = w.text();
    ASSERT_EQ(text.size(), textHead.size() + (value.size() - head.size() - tail.size()) + textTail.size());
    EXPECT_EQ(text.substr(0, textHead.size()), textHead);
    EXPECT_EQ(text.substr(text.size() - textTail.size()), textTail);
    EXPECT_EQ(text.find_first_not_of('x', textHead.size()), text.size() - textTail.size());
}

}  // namespace
