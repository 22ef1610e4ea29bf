// What kind of source a text names: an http(s) address in any case, an
// address of a kind that is not played, a local file, a file: URL.
#include <gtest/gtest.h>

#include <string>

#include "core/QMSource.h"

namespace {

// In each row a scheme that is found makes exactly one of the two flags true, and an empty scheme
// makes both false, which leaves the text to be taken as a file path. The scheme comes back in
// lower case whatever the input. A slash before the colon rules a scheme out, so "./live:set.mp3"
// is a path while "live:set.mp3" reads as the unplayable scheme "live".
TEST(Source, SchemesAreReadInAnyCaseAndOnlyHttpAndHttpsPlay) {
    const struct {
        const char* source;
        const char* scheme;
        bool internet;
        bool unplayable;
    } cases[] = {
        {"http://radio.example/live", "http", true, false},
        {"HTTP://radio.example/x.mp3", "http", true, false},
        {"hTTpS://radio.example/x.mp3", "https", true, false},
        {"ftp://files.example/a.mp3", "ftp", false, true},
        {"RTSP://radio.example/live", "rtsp", false, true},
        {"mms://radio.example/live", "mms", false, true},
        {"data:audio/mpeg;base64,AAAA", "data", false, true},
        {"svn+ssh://host/a.mp3", "svn+ssh", false, true},
        {"file://nas/music/a.mp3", "file", false, true},
        {"/music/a.mp3", "", false, false},
        {"/music/http://x.mp3", "", false, false},
        {"/music/live:set.mp3", "", false, false},
        {"./live:set.mp3", "", false, false},
        {"live:set.mp3", "live", false, true},
        {"C:\\Music\\a.mp3", "", false, false},  // one letter: a drive, no scheme
        {"music/a.mp3", "", false, false},
        {"1a://x", "", false, false},  // a scheme begins with a letter
        {"a b://x", "", false, false},
        {"http", "", false, false},
        {"", "", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(addressScheme(c.source), c.scheme);
        EXPECT_EQ(isInternetStreamAddress(c.source), c.internet);
        EXPECT_EQ(isUnplayableAddress(c.source), c.unplayable);
    }
}

// Only a valid escape is decoded: in "/100%25%zz%4" the %25 becomes a percent sign, while %zz is
// not hexadecimal and %4 is too short, so both stay as written. A '#' or '?' belongs to the file
// name and does not end the path. The host must be empty or exactly localhost in any case, so
// "localhostile" fails. An encoded zero byte is refused, as it would end the path early in C
// calls.
TEST(Source, FileUrlsOfThisMachineAreTheirDecodedPaths) {
    const struct {
        const char* url;
        bool local;
        const char* path;
    } cases[] = {
        {"file:///music/a%20b.flac", true, "/music/a b.flac"},
        {"file://localhost/music/a.flac", true, "/music/a.flac"},
        {"FILE://LocalHost/music/a.flac", true, "/music/a.flac"},
        {"file:/music/a.flac", true, "/music/a.flac"},
        {"file:///Bj%C3%B6rk%20%c3%a9.mp3", true, "/Bj\xc3\xb6rk \xc3\xa9.mp3"},
        {"file:///100%25%zz%4", true, "/100%%zz%4"},
        {"file:///track%20#1?.mp3", true, "/track #1?.mp3"},
        {"file://nas/music/a.flac", false, ""},
        {"file://localhostile/a.flac", false, ""},
        {"file:///C:/Music/x.mp3", false, ""},
        {"file:///x%00y.flac", false, ""},
        {"file:music/a.flac", false, ""},
        {"file://", false, ""},
        {"/music/a.flac", false, ""},
        {"http://x/a.flac", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // The marker shows that a refused URL leaves the output argument as it was, so a caller
        // may keep an earlier value in it.
        std::string path = "untouched";
        EXPECT_EQ(localPathOfFileUrl(c.url, path), c.local);
        EXPECT_EQ(path, c.local ? c.path : "untouched");
    }
}

}  // namespace
