#include "storage/url_reference.h"

#include <optional>

namespace {

// The five parts of an address (RFC 3986 appendix B); a part not present
// is nullopt, which differs from one present and empty ("http://a?" has an
// empty query).
struct Parts {
    std::optional<std::string_view> scheme;
    std::optional<std::string_view> authority;
    std::string_view path;
    std::optional<std::string_view> query;
    std::optional<std::string_view> fragment;
};

Parts split(std::string_view text) {
    Parts parts;
    const std::size_t schemeEnd = text.find_first_of(":/?#");
    if (schemeEnd != std::string_view::npos && schemeEnd > 0 && text[schemeEnd] == ':') {
        parts.scheme = text.substr(0, schemeEnd);
        text.remove_prefix(schemeEnd + 1);
    }
    if (text.substr(0, 2) == "//") {
        text.remove_prefix(2);
        const std::size_t end = text.find_first_of("/?#");
        parts.authority = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end);
    }
    const std::size_t hash = text.find('#');
    if (hash != std::string_view::npos) {
        parts.fragment = text.substr(hash + 1);
        text = text.substr(0, hash);
    }
    const std::size_t question = text.find('?');
    if (question != std::string_view::npos) {
        parts.query = text.substr(question + 1);
        text = text.substr(0, question);
    }
    parts.path = text;
    return parts;
}

// RFC 3986 section 5.2.4.
std::string removeDotSegments(std::string_view input) {
    std::string output;
    while (!input.empty()) {
        if (input.substr(0, 3) == "../") {
            input.remove_prefix(3);
        } else if (input.substr(0, 2) == "./") {
            input.remove_prefix(2);
        } else if (input.substr(0, 3) == "/./") {
            input.remove_prefix(2);
        } else if (input == "/.") {
            input = "/";
        } else if (input.substr(0, 4) == "/../" || input == "/..") {
            input = input.size() == 3 ? std::string_view("/") : input.substr(3);
            const std::size_t cut = output.rfind('/');
            output.resize(cut == std::string::npos ? 0 : cut);
        } else if (input == "." || input == "..") {
            input = {};
        } else {
            const std::size_t end = input.find('/', input[0] == '/' ? 1 : 0);
            const std::string_view segment = input.substr(0, end);
            output.append(segment);
            input.remove_prefix(segment.size());
        }
    }
    return output;
}

// RFC 3986 section 5.2.3.
std::string merge(const Parts& base, std::string_view path) {
    if (base.authority && base.path.empty()) return "/" + std::string(path);
    const std::size_t cut = base.path.rfind('/');
    if (cut == std::string_view::npos) return std::string(path);
    return std::string(base.path.substr(0, cut + 1)) + std::string(path);
}

}  // namespace

std::string resolveUrlReference(std::string_view base, std::string_view reference) {
    const Parts b = split(base);
    const Parts r = split(reference);
    std::optional<std::string_view> scheme = b.scheme;
    std::optional<std::string_view> authority;
    std::string path;
    std::optional<std::string_view> query;
    if (r.scheme) {
        scheme = r.scheme;
        authority = r.authority;
        path = removeDotSegments(r.path);
        query = r.query;
    } else if (r.authority) {
        authority = r.authority;
        path = removeDotSegments(r.path);
        query = r.query;
    } else {
        authority = b.authority;
        if (r.path.empty()) {
            path = std::string(b.path);
            query = r.query ? r.query : b.query;
        } else {
            path = r.path.front() == '/' ? removeDotSegments(r.path) : removeDotSegments(merge(b, r.path));
            query = r.query;
        }
    }
    // RFC 3986 section 5.3.
    std::string target;
    if (scheme) target.append(*scheme).append(":");
    if (authority) target.append("//").append(*authority);
    target.append(path);
    if (query) target.append("?").append(*query);
    if (r.fragment) target.append("#").append(*r.fragment);
    return target;
}

std::string percentEncodedUrl(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool kept = byte > 0x20 && byte < 0x7F && c != '"' && c != '<' && c != '>' && c != '\\' && c != '^' &&
                          c != '`' && c != '{' && c != '|' && c != '}';
        if (kept) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0x0F]);
        }
    }
    return out;
}
