// The JSON shape shared by the native playlist file and the playlist store:
// one object with a few scalar keys and an "entries" array of objects with
// scalar keys. Read with RapidJSON's SAX reader in its iterative form (its
// own stack lives on the heap, so no nesting depth can overflow ours) and
// its default grammar; written with its compact writer.
//
// Rules: keys match exactly (bytes, case); the first occurrence of a key in
// an object counts, later ones are ignored; keys not asked for are skipped
// with whatever they hold; a string ends at its first NUL, both ways. Bytes
// from 0x80 on are neither checked nor converted.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace halyard::storage {

// The value of one key asked for; containers and other kinds are only told
// apart from strings and numbers.
struct JsonScalar {
    enum class Kind : std::uint8_t { absent, string, number, other };
    Kind kind = Kind::absent;
    bool isInt32 = false;  // a JSON integer (no fraction, no exponent) within 32 bits
    std::int32_t int32 = 0;
    double number = 0.0;
    std::string text;  // for strings, up to the first NUL

    bool present() const { return kind != Kind::absent; }
    bool isString() const { return kind == Kind::string; }
    bool isNumber() const { return kind == Kind::number; }
};

class JsonEntriesSink {
public:
    virtual ~JsonEntriesSink() = default;
    // One element of "entries", in order, once it has been read whole.
    // `fields` holds the entry keys by their index; a sink may move the
    // texts out. `isObject` is false for an element that is no object (its
    // fields are then all absent). Returning false takes no further element.
    virtual bool element(bool isObject, std::vector<JsonScalar>& fields) = 0;
};

struct JsonEntriesDocument {
    bool rootIsObject = false;  // the text begins with an object
    bool parsedWhole = false;   // one JSON value and nothing after it
    bool entriesIsArray = false;  // "entries" holds an array
    bool entriesClosed = false;  // the array was read to its end
    std::vector<JsonScalar> top;  // the top keys by their index
};

// Reads `text`. Elements reach `sink` as they are read, so what stands
// before a syntax error has been delivered when the reading stops there.
JsonEntriesDocument readJsonEntriesDocument(std::string_view text,
                                            std::span<const std::string_view> topKeys,
                                            std::span<const std::string_view> entryKeys,
                                            JsonEntriesSink& sink);

// Composes compact JSON: no whitespace, no line end; strings escaped with
// \" \\ \b \t \n \f \r, other control characters as \u00XX (upper-case
// hexadecimal), "/" and bytes from 0x80 on as they are; each string cut at
// its first NUL.
class JsonTextWriter {
public:
    // `expectedSize`: room to reserve for the text, so that it grows once.
    explicit JsonTextWriter(std::size_t expectedSize = 0) : writer_(buffer_) {
        if (expectedSize > 0) buffer_.Reserve(expectedSize);
    }
    void startObject() { ok_ = writer_.StartObject() && ok_; }
    void endObject() { ok_ = writer_.EndObject() && ok_; }
    void startArray() { ok_ = writer_.StartArray() && ok_; }
    void endArray() { ok_ = writer_.EndArray() && ok_; }
    void key(std::string_view name);
    void string(std::string_view value);
    void integer(std::int32_t value) { ok_ = writer_.Int(value) && ok_; }
    // false when some value could not be written (a string of 4 GiB or more).
    bool ok() const { return ok_ && writer_.IsComplete(); }
    std::string_view text() const { return {buffer_.GetString(), buffer_.GetSize()}; }

private:
    rapidjson::StringBuffer buffer_;
    rapidjson::Writer<rapidjson::StringBuffer> writer_;
    bool ok_ = true;
};

// `seconds` truncated toward zero to a 32-bit signed integer; values beyond
// its range become its limits, NaN becomes 0.
std::int32_t truncatedSeconds(double seconds);

}  // namespace halyard::storage
