#include "storage/json_document.h"

#include <rapidjson/error/error.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace halyard::storage {
namespace {

std::string_view upToNul(const char* text, std::size_t length) {
    const void* nul = std::memchr(text, '\0', length);
    return {text, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - text) : length};
}

// The bytes that RapidJSON's writer gives `text` between its quotes: two for
// the quotation mark, the backslash and control characters with a short
// form, six for other control characters (\u00XX), one for any other byte.
std::size_t escapedSize(std::string_view text) {
    std::size_t size = 0;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\' || c == '\b' || c == '\t' || c == '\n' || c == '\f' || c == '\r') {
            size += 2;
        } else if (c < 0x20) {
            size += 6;
        } else {
            size += 1;
        }
    }
    return size;
}

// Index of `key` among `keys` (exact bytes), or -1.
int keyIndex(std::span<const std::string_view> keys, const char* key, std::size_t length) {
    const std::string_view k(key, length);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] == k) return static_cast<int>(i);
    }
    return -1;
}

constexpr int kIgnored = -1;
constexpr int kEntriesKey = -2;

// SAX handler for the shape described in json_document.h. Values that are
// not wanted (unknown keys, second occurrences, containers where a scalar
// belongs, elements after a refused one) are skipped by counting the
// nesting of what they hold.
class Handler {
public:
    Handler(std::span<const std::string_view> topKeys, std::span<const std::string_view> entryKeys,
            JsonEntriesSink& sink, JsonEntriesDocument& doc)
        : topKeys_(topKeys), entryKeys_(entryKeys), sink_(sink), doc_(doc) {
        doc_.top.assign(topKeys.size(), JsonScalar{});
        fields_.assign(entryKeys.size(), JsonScalar{});
        seenTop_.assign(topKeys.size(), false);
        seenEntry_.assign(entryKeys.size(), false);
    }

    bool Null() { return scalar(JsonScalar::Kind::other); }
    bool Bool(bool) { return scalar(JsonScalar::Kind::other); }
    bool Int(int i) { return number(static_cast<double>(i), true, i); }
    bool Uint(unsigned u) {
        const bool fits = u <= static_cast<unsigned>(std::numeric_limits<std::int32_t>::max());
        return number(static_cast<double>(u), fits, fits ? static_cast<std::int32_t>(u) : 0);
    }
    bool Int64(std::int64_t i) {
        const bool fits = i >= std::numeric_limits<std::int32_t>::min() &&
                          i <= std::numeric_limits<std::int32_t>::max();
        return number(static_cast<double>(i), fits, fits ? static_cast<std::int32_t>(i) : 0);
    }
    bool Uint64(std::uint64_t u) {
        const bool fits = u <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
        return number(static_cast<double>(u), fits, fits ? static_cast<std::int32_t>(u) : 0);
    }
    bool Double(double d) { return number(d, false, 0); }
    bool RawNumber(const char*, rapidjson::SizeType, bool) { return scalar(JsonScalar::Kind::other); }

    bool String(const char* text, rapidjson::SizeType length, bool) {
        if (skipDepth_ > 0) return true;
        JsonScalar* slot = valueSlot();
        if (where_ == Where::root) return rootNotObject();
        if (where_ == Where::entries) return badElement();
        if (slot != nullptr) {
            slot->kind = JsonScalar::Kind::string;
            slot->text.assign(upToNul(text, length));
        }
        return true;
    }

    bool StartObject() {
        if (skipDepth_ > 0) {
            ++skipDepth_;
            return true;
        }
        switch (where_) {
            case Where::root:
                doc_.rootIsObject = true;
                where_ = Where::top;
                return true;
            case Where::entries:
                if (stopped_) {
                    skipDepth_ = 1;
                    return true;
                }
                for (auto& f : fields_) f = JsonScalar{};
                seenEntry_.assign(entryKeys_.size(), false);
                where_ = Where::entry;
                return true;
            case Where::top:
            case Where::entry:
                return container();
            case Where::done:
                return true;
        }
        return true;
    }

    bool Key(const char* text, rapidjson::SizeType length, bool) {
        if (skipDepth_ > 0) return true;
        if (where_ == Where::top) {
            if (std::string_view(text, length) == "entries") {
                currentKey_ = seenEntries_ ? kIgnored : kEntriesKey;
                seenEntries_ = true;
                return true;
            }
            currentKey_ = firstOccurrence(keyIndex(topKeys_, text, length), seenTop_);
        } else if (where_ == Where::entry) {
            currentKey_ = firstOccurrence(keyIndex(entryKeys_, text, length), seenEntry_);
        }
        return true;
    }

    bool EndObject(rapidjson::SizeType) {
        if (skipDepth_ > 0) {
            --skipDepth_;
            return true;
        }
        if (where_ == Where::entry) {
            where_ = Where::entries;
            if (!sink_.element(true, fields_)) stopped_ = true;
        } else if (where_ == Where::top) {
            where_ = Where::done;
        }
        return true;
    }

    bool StartArray() {
        if (skipDepth_ > 0) {
            ++skipDepth_;
            return true;
        }
        switch (where_) {
            case Where::root:
                return rootNotObject();
            case Where::top:
                if (currentKey_ == kEntriesKey) {
                    doc_.entriesIsArray = true;
                    where_ = Where::entries;
                    return true;
                }
                return container();
            case Where::entries:
                if (!stopped_) badElement();
                skipDepth_ = 1;
                return true;
            case Where::entry:
                return container();
            case Where::done:
                return true;
        }
        return true;
    }

    bool EndArray(rapidjson::SizeType) {
        if (skipDepth_ > 0) {
            --skipDepth_;
            return true;
        }
        if (where_ == Where::entries) {
            doc_.entriesClosed = true;
            where_ = Where::top;
        }
        return true;
    }

private:
    enum class Where { root, top, entries, entry, done };

    static int firstOccurrence(int index, std::vector<bool>& seen) {
        if (index < 0) return kIgnored;
        if (seen[static_cast<std::size_t>(index)]) return kIgnored;
        seen[static_cast<std::size_t>(index)] = true;
        return index;
    }

    // The slot for the value that follows the current key, or nullptr (also
    // for "entries", which is no scalar).
    JsonScalar* valueSlot() {
        if (where_ == Where::top) {
            return currentKey_ >= 0 ? &doc_.top[static_cast<std::size_t>(currentKey_)] : nullptr;
        }
        if (where_ == Where::entry) {
            return currentKey_ >= 0 ? &fields_[static_cast<std::size_t>(currentKey_)] : nullptr;
        }
        return nullptr;
    }

    bool scalar(JsonScalar::Kind kind) {
        if (skipDepth_ > 0) return true;
        if (where_ == Where::root) return rootNotObject();
        if (where_ == Where::entries) return badElement();
        if (JsonScalar* slot = valueSlot()) slot->kind = kind;
        return true;
    }

    bool number(double value, bool isInt32, std::int32_t int32) {
        if (skipDepth_ > 0) return true;
        if (where_ == Where::root) return rootNotObject();
        if (where_ == Where::entries) return badElement();
        if (JsonScalar* slot = valueSlot()) {
            slot->kind = JsonScalar::Kind::number;
            slot->number = value;
            slot->isInt32 = isInt32;
            slot->int32 = int32;
        }
        return true;
    }

    // An object or array as the value of a key: recorded as "other" and
    // skipped.
    bool container() {
        if (JsonScalar* slot = valueSlot()) slot->kind = JsonScalar::Kind::other;
        skipDepth_ = 1;
        return true;
    }

    bool badElement() {
        if (!stopped_) {
            for (auto& f : fields_) f = JsonScalar{};
            if (!sink_.element(false, fields_)) stopped_ = true;
        }
        return true;
    }

    // Nothing of the expected shape can follow: stop reading.
    bool rootNotObject() { return false; }

    std::span<const std::string_view> topKeys_;
    std::span<const std::string_view> entryKeys_;
    JsonEntriesSink& sink_;
    JsonEntriesDocument& doc_;
    std::vector<JsonScalar> fields_;
    std::vector<bool> seenTop_;
    std::vector<bool> seenEntry_;
    bool seenEntries_ = false;
    bool stopped_ = false;
    int currentKey_ = kIgnored;
    std::uint64_t skipDepth_ = 0;
    Where where_ = Where::root;
};

}  // namespace

JsonEntriesDocument readJsonEntriesDocument(std::string_view text,
                                            std::span<const std::string_view> topKeys,
                                            std::span<const std::string_view> entryKeys,
                                            JsonEntriesSink& sink) {
    JsonEntriesDocument doc;
    Handler handler(topKeys, entryKeys, sink, doc);
    rapidjson::MemoryStream stream(text.data(), text.size());
    rapidjson::Reader reader;
    const rapidjson::ParseResult result =
        reader.Parse<rapidjson::kParseIterativeFlag>(stream, handler);
    // The reader takes a NUL byte for the end of the text; anything after
    // one is not whitespace, so the text is not a single value.
    doc.parsedWhole = !result.IsError() && doc.rootIsObject && stream.Tell() == text.size();
    return doc;
}

void JsonTextWriter::key(std::string_view name) {
    ok_ = name.size() <= std::numeric_limits<rapidjson::SizeType>::max() &&
          writer_.Key(name.data(), static_cast<rapidjson::SizeType>(name.size())) && ok_;
}

void JsonTextWriter::string(std::string_view value) {
    const std::string_view cut = upToNul(value.data(), value.size());
    if (cut.size() > std::numeric_limits<rapidjson::SizeType>::max()) {
        ok_ = false;
        writer_.String("", 0);  // keeps the writer's structure whole
        return;
    }
    // RapidJSON reserves 2 + 6 × length bytes for a string, reckoned in its
    // 32-bit size type, and then writes without checking the room. From
    // about 700 MB on that sum wraps; the room is made here instead: the
    // separator before the value (',' or ':'), the quotes and the exact
    // escaped size.
    constexpr std::size_t kWrapsFrom = (std::numeric_limits<rapidjson::SizeType>::max() - 2) / 6;
    if (cut.size() > kWrapsFrom) buffer_.Reserve(1 + 2 + escapedSize(cut));
    ok_ = writer_.String(cut.data(), static_cast<rapidjson::SizeType>(cut.size())) && ok_;
}

std::int32_t truncatedSeconds(double seconds) {
    if (std::isnan(seconds)) return 0;
    if (seconds >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (seconds <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(seconds);  // truncates toward zero
}

}  // namespace halyard::storage
