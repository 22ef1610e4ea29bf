// Station addresses that answer a list of entries: which answers are lists
// (by Content-Type, else by the extension), references resolved against the
// address (RFC 3986's own examples), and expansion against real HTTP and
// HTTPS servers on loopback: PLS, XSPF and M3U answers, HLS and audio that
// stay addresses (audio's connection closed at once), bounds, a server that
// never answers, a redirect, cancelling (also inside the resolver, which
// tests/support/slow_resolver holds).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "storage/QMRemotePlaylist.h"
#include "storage/url_reference.h"
#include "tests/support/eventually.h"
#include "tests/support/fixtures.h"
#include "tests/support/http_test_proxy.h"
#include "tests/support/http_test_server.h"
#include "tests/support/https_test_server.h"
#include "tests/support/slow_resolver.h"

namespace {

using namespace halyard::test;
using Kind = QMRemotePlaylist::Kind;
using Route = HttpTestServer::Route;
using Behaviour = HttpTestServer::Behaviour;

// Drives QMRemotePlaylist from the pure helpers up to whole fetches: references and media types
// are checked in tables, then expand() is run against servers started inside each test. A fetch
// test registers a Route, calls expand() with the server's address and compares the entries as
// text, an empty result meaning that the address stays as it was added. Request and close counts
// kept by the server show what happened on the wire. The environment and slow_resolver's state
// belong to the whole process, so the tests that change them put them back before they end.
std::vector<std::string> described(const QMRemotePlaylist::Entries& entries) {
    std::vector<std::string> got;
    for (const auto& e : entries) {
        char length[32];
        // %.12g drops the decimals of a whole number, so a duration of 61000 ms appears as "61",
        // and the Length of -1 that stations write appears as "0" because the entry holds no
        // negative length.
        std::snprintf(length, sizeof length, "%.12g", e->length);
        got.push_back(e->source + "|" + e->title + "|" + length);
    }
    return got;
}

// Puts the server's address in place of "{s}" in expected entries, since the address is known only
// once the server runs. The mark must not be empty: an empty one is found at every position and
// the loop would not end.
std::string replaced(std::string text, const std::string& mark, const std::string& by) {
    // The search resumes behind the inserted text, so a replacement that itself contains the mark
    // is not replaced again.
    for (std::size_t at = 0; (at = text.find(mark, at)) != std::string::npos; at += by.size()) text.replace(at, mark.size(), by);
    return text;
}

TEST(UrlReference, ResolvesRfc3986sExamples) {
    // RFC 3986 section 5.4: normal and abnormal examples against one base.
    const std::string base = "http://a/b/c/d;p?q";
    // With the base path "/b/c/d;p", a relative path replaces the last segment: "g" gives
    // "/b/c/g". Each ".." takes one segment more and those beyond the root are dropped, so
    // "../../../g" ends at "/g". Dots after "?" or "#" are plain text, so "g?y/../x" keeps them.
    // An empty reference keeps the base's query, and "http:g" counts as complete because it has a
    // scheme.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"g:h", "g:h"},           {"g", "http://a/b/c/g"},       {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"}, {"/g", "http://a/g"},          {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"}, {"g?y", "http://a/b/c/g?y"}, {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"}, {"g?y#s", "http://a/b/c/g?y#s"}, {";x", "http://a/b/c/;x"},
        {"g;x", "http://a/b/c/g;x"}, {"g;x?y#s", "http://a/b/c/g;x?y#s"}, {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},    {"./", "http://a/b/c/"},       {"..", "http://a/b/"},
        {"../", "http://a/b/"},    {"../g", "http://a/b/g"},      {"../..", "http://a/"},
        {"../../", "http://a/"},   {"../../g", "http://a/g"},
        {"../../../g", "http://a/g"}, {"../../../../g", "http://a/g"}, {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},   {"g.", "http://a/b/c/g."},     {".g", "http://a/b/c/.g"},
        {"g..", "http://a/b/c/g.."}, {"..g", "http://a/b/c/..g"}, {"./../g", "http://a/b/g"},
        {"./g/.", "http://a/b/c/g/"}, {"g/./h", "http://a/b/c/g/h"}, {"g/../h", "http://a/b/c/h"},
        {"g;x=1/./y", "http://a/b/c/g;x=1/y"}, {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"}, {"g?y/../x", "http://a/b/c/g?y/../x"},
        {"g#s/./x", "http://a/b/c/g#s/./x"}, {"g#s/../x", "http://a/b/c/g#s/../x"}, {"http:g", "http:g"},
    };
    for (const auto& [reference, target] : cases) EXPECT_EQ(resolveUrlReference(base, reference), target) << reference;
    // A base with an authority and no path merges below "/".
    EXPECT_EQ(resolveUrlReference("http://host:8000", "live.mp3"), "http://host:8000/live.mp3");
    // The base loses its query along with its last segment: "list.pls?id=3" goes as a whole and
    // "hi.aac" takes its place.
    EXPECT_EQ(resolveUrlReference("https://host/radio/list.pls?id=3", "hi.aac"), "https://host/radio/hi.aac");
}

TEST(UrlReference, PercentEncodesOnlyWhatNoAddressHolds) {
    // Encoding works on bytes, so the two UTF-8 bytes of one accented letter become "%C3%A9". A
    // "%" already present is kept, which leaves "a%20b" as it is instead of turning it into
    // "a%2520b". Delimiters such as "?", "&", "[" and "#" also stay, since they give the address
    // its structure.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"my song.ogg", "my%20song.ogg"},
        {"caf\xC3\xA9/\"x\"<1>.mp3", "caf%C3%A9/%22x%22%3C1%3E.mp3"},
        {"a%20b?x=1&y=[2]#f", "a%20b?x=1&y=[2]#f"},
        {"{|}^`\\\t", "%7B%7C%7D%5E%60%5C%09"},
    };
    for (const auto& [text, encoded] : cases) EXPECT_EQ(percentEncodedUrl(text), encoded) << text;
}

// kindOf() takes the answer's type, where the address led, and the address that was added. The
// table pins the order in which they decide.
TEST(RemotePlaylistKind, ByContentTypeElseByExtension) {
    struct Case {
        const char* type;
        const char* location;
        const char* address;
        Kind kind;
    };
    // Types compare without regard to case or to parameters after ";". For a generic type the
    // extension is taken from the path alone: "a.xspf?x=1.mp3" is XSPF, while "p?list=a.pls" and
    // the bare host "h.pls" have none. In the row with an empty type, "/go" has no extension, so
    // the added address "/mix.m3u8#top" decides. The same ".m3u8" is HLS only when the type says
    // so.
    const std::vector<Case> cases = {
        {"audio/x-scpls", "http://h/station", "http://h/station", Kind::PLS},
        {"Audio/X-SCPLS ; charset=UTF-8", "http://h/s", "http://h/s", Kind::PLS},
        {"application/xspf+xml", "http://h/s", "http://h/s", Kind::XSPF},
        {"audio/x-mpegurl", "http://h/s", "http://h/s", Kind::M3U},
        {"audio/mpegurl", "http://h/s", "http://h/s", Kind::M3U},
        {"application/x-mpegURL", "http://h/s", "http://h/s", Kind::M3U},
        {"application/vnd.apple.mpegurl", "http://h/s.m3u8", "http://h/s.m3u8", Kind::HLS},
        // Audio is audio whatever the address is named.
        {"audio/mpeg", "http://h/live.pls", "http://h/live.pls", Kind::NotAList},
        {"audio/aacp", "http://h/live.m3u", "http://h/live.m3u", Kind::NotAList},
        {"application/ogg", "http://h/live.xspf", "http://h/live.xspf", Kind::NotAList},
        // A generic type or none: the extension, of where the address led first.
        {"text/plain", "http://h/lists/jazz.PLS", "http://h/jazz", Kind::PLS},
        {"application/octet-stream", "http://h/a.xspf?x=1.mp3", "http://h/a", Kind::XSPF},
        {"", "http://h/go", "http://h/mix.m3u8#top", Kind::M3U},
        {"text/html", "http://h/index.m3u", "http://h/index.m3u", Kind::M3U},
        {"text/plain", "http://h/p?list=a.pls", "http://h/p?list=a.pls", Kind::NotAList},
        {"text/plain", "http://h.pls", "http://h.pls", Kind::NotAList},
        {"text/html", "http://h/page", "http://h/page", Kind::NotAList},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QMRemotePlaylist::kindOf(c.type, c.location, c.address), c.kind) << c.type << " " << c.location;
}

// One address of the server and what adding it gives ("{s}": the server's
// address; no entries: it stays an address). An entry the list gives no
// title is named after its address, as every added address is.
struct ExpandCase {
    const char* name;
    // Serves both as the route's key and as the request target, so a query belongs to it:
    // "/radio/list.m3u?id=7" is one key.
    std::string path;  // the address added
    Route route;
    std::vector<std::string> entries;
};

// One byte above the bound. A playable entry stands before the padding, so the empty result comes
// from the size and not from a lack of entries.
std::string tooLongPls() {
    std::string text = "[playlist]\nFile1=http://a.example/live.mp3\n";
    text.append(QMRemotePlaylist::kMaxBytes + 1 - text.size(), ';');
    return text;
}

// The counterpart at exactly kMaxBytes, padded with blank lines that the PLS reader skips. Both
// helpers need the bound to be larger than their opening text, as the subtraction is unsigned.
std::string boundPls() {
    std::string text = "[playlist]\nFile1=live.mp3\n";
    text.append(QMRemotePlaylist::kMaxBytes - text.size(), '\n');
    return text;
}

// Leaves the status at Route's default; cases that need another status or a Location set it on the
// Route themselves.
Route served(const char* type, std::string body, Behaviour behaviour = Behaviour::Serve) {
    Route r;
    r.contentType = type;
    r.body = std::move(body);
    r.behaviour = behaviour;
    return r;
}

// All cases share one server, so each needs a path of its own for its request count to hold.
TEST(RemotePlaylistExpand, EachAnswerGivesItsEntriesOrStaysAnAddress) {
    HttpTestServer server;
    ASSERT_TRUE(server.listening());
    // References are resolved against the address that gave the list: in "/radio/list.m3u",
    // "../up/hi.aac" becomes "/up/hi.aac", and "//other.example/net.mp3" takes only the scheme.
    // Backslashes in "sub\e.mp3" become slashes, but "C:\Music\c.mp3" and "\\nas\share\d.mp3" are
    // local and go, together with the titles of their #EXTINF lines. "x:y.mp3" stays relative
    // despite its colon.
    const std::vector<ExpandCase> cases = {
        {"PLS by its content type, Windows line ends",
         "/station",
         served("audio/x-scpls; charset=UTF-8",
                "[playlist]\r\nNumberOfEntries=2\r\nFile1=http://a.example:8000/live\r\nTitle1=Radio A (128k)\r\n"
                "Length1=-1\r\nFile2=relay/live.ogg\r\nTitle2=Relay\r\nLength2=-1\r\nVersion=2\r\n"),
         {"http://a.example:8000/live|Radio A (128k)|0", "{s}/relay/live.ogg|Relay|0"}},
        {"PLS by its extension under a generic type",
         "/lists/jazz.PLS",
         served("text/plain", "[playlist]\nFile1=stream.mp3\nTitle1=Jazz\nFile2=file:///home/me/a.mp3\n"),
         {"{s}/lists/stream.mp3|Jazz|0"}},
        {"XSPF: an address, a relative and an absolute-path reference; a file: URL left out",
         "/x/mix",
         served("application/xspf+xml",
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<playlist version=\"1\" "
                "xmlns=\"http://xspf.org/ns/0/\"><trackList>\n"
                "<track><location>http://s.example/one.mp3</location><title>One &amp; Only</title>"
                "<duration>61000</duration></track>\n"
                "<track><location> two%20b.ogg </location><title>Two</title></track>\n"
                "<track><location>/abs/three.mp3</location></track>\n"
                "<track><location>file:///home/me/four.flac</location><title>Four</title></track>\n"
                "</trackList></playlist>\n"),
         {"http://s.example/one.mp3|One & Only|61", "{s}/x/two%20b.ogg|Two|0", "{s}/abs/three.mp3|three|0"}},
        {"M3U with relative entries; local paths left out with their lines",
         "/radio/list.m3u?id=7",
         served("audio/x-mpegurl",
                "#EXTM3U\n#EXTINF:-1,Low Quality\nlow.mp3\n#EXTINF:-1,Up\n../up/hi.aac\n#EXTINF:123,Local\n"
                "/home/me/Music/a.mp3\nfile:///home/me/b.mp3\nC:\\Music\\c.mp3\n\\\\nas\\share\\d.mp3\n"
                "my song.ogg\nsub\\e.mp3\nx:y.mp3\nhttps://cdn.example/abs.mp3\n//other.example/net.mp3\n?format=ogg\n"
                "mms://old.example/live\n"),
         {"{s}/radio/low.mp3|Low Quality|0", "{s}/up/hi.aac|Up|0", "{s}/radio/my%20song.ogg|my%20song|0",
          "{s}/radio/sub/e.mp3|e|0", "{s}/radio/x:y.mp3|x:y|0", "https://cdn.example/abs.mp3|abs|0",
          "http://other.example/net.mp3|net|0",
          "{s}/radio/list.m3u?format=ogg|list|0", "mms://old.example/live|live|0"}},
        {"a redirect to a list: its entries placed where it led",
         "/go",
         [&] {
             // The redirect's own type is text/html and its path has no extension, so the list can
             // be recognised only from the answer it leads to. "b.mp3" then lands in "/lists/",
             // the folder of that answer.
             Route r;
             r.status = 302;
             r.contentType = "text/html";
             r.location = server.url("/lists/a.pls");
             return r;
         }(),
         {"{s}/lists/b.mp3|B|0"}},
        {"a redirect by a relative Location",
         "/go/here",
         [] {
             // Resolved against "/go/here", "../lists/a.pls" leaves "/go/" and gives
             // "/lists/a.pls", the same target as in the case before.
             Route r;
             r.status = 302;
             r.contentType = "text/html";
             r.location = "../lists/a.pls";
             return r;
         }(),
         {"{s}/lists/b.mp3|B|0"}},
        {"a list of exactly the bound", "/bound.pls", served("text/plain", boundPls()), {"{s}/live.mp3|live|0"}},
        {"a list over the bound stays", "/big.pls", served("text/plain", tooLongPls()), {}},
        {"HLS by its type stays", "/hls/index.m3u8",
         served("application/vnd.apple.mpegurl", "#EXTM3U\n#EXT-X-TARGETDURATION:10\nseg1.aac\n"), {}},
        {"HLS under an M3U type stays", "/hls/live.m3u",
         served("audio/x-mpegurl", "#EXTM3U\n#EXT-X-VERSION:3\n#EXTINF:10,\nseg1.aac\n"), {}},
        {"a list with no address to play stays", "/locals.pls",
         served("audio/x-scpls", "[playlist]\nFile1=file:///home/me/a.mp3\nFile2=/home/me/b.mp3\n"), {}},
        {"an empty list stays", "/empty.m3u", served("audio/x-mpegurl", ""), {}},
        {"a page stays", "/page", served("text/html", "<html>File1=http://a.example/x.mp3</html>"), {}},
        {"not found stays", "/gone.pls", [] {
             Route r = served("text/plain", "not here");
             r.status = 404;
             return r;
         }(), {}},
    };
    // The list both redirect cases lead to; it must be registered before the loop fetches them.
    Route target = served("audio/x-scpls", "[playlist]\nFile1=b.mp3\nTitle1=B\n");
    server.route("/lists/a.pls", target);
    for (const ExpandCase& c : cases) {
        const std::string& path = c.path;  // the server's routes are whole request targets
        server.route(path, c.route);
        std::vector<std::string> expected;
        // url("") ends without a slash, which is why the expected entries write "{s}/" themselves.
        for (const std::string& e : c.entries) expected.push_back(replaced(e, "{s}", server.url("")));
        EXPECT_EQ(described(QMRemotePlaylist::expand(server.url(c.path))), expected) << c.name;
        // The type and the body come from a single request: a separate probe ahead of the fetch
        // would count as a second one. For a redirect this counts the first hop only.
        EXPECT_EQ(server.requests(path), 1) << c.name;
    }
}

// Expanding must end once the headers say audio, whatever the extension promises.
TEST(RemotePlaylistExpand, AudioStaysAndItsConnectionIsClosedAtOnce) {
    HttpTestServer server;
    ASSERT_TRUE(server.listening());
    // A live stream that never ends: named as a list by its address, audio
    // by its type.
    for (const char* path : {"/live.pls", "/live"}) {
        Route r = served("audio/mpeg", std::string(64 * 1024, '\xFF'), Behaviour::StallMidway);
        r.closeAfter = r.body.size();
        server.route(path, r);
        // Were the stream read, the fetch would wait for the rest of it
        // until this deadline (past the test's own time limit).
        QMRemotePlaylist::Options options;
        options.timeout = std::chrono::minutes(5);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_TRUE(QMRemotePlaylist::expand(server.url(path), options).empty()) << path;
        EXPECT_LT(std::chrono::steady_clock::now() - started, options.timeout) << path;
        // The server notices the closed connection on its own time, after expand() has returned,
        // so the count is polled instead of read once.
        EXPECT_TRUE(eventually([&] { return server.closedByClient(path) == 1; })) << path;
        EXPECT_EQ(server.requests(path), 1) << path;
    }
}

// A known audio extension settles the matter before any connection is made, which spares a station
// one extra listener. Case and query do not count: "/radio/stream.AAC" and "/hi.ogg?sid=1" are
// both recognised.
TEST(RemotePlaylistExpand, AnAddressNamedAsAudioIsNotAsked) {
    HttpTestServer server;
    ASSERT_TRUE(server.listening());
    // Were it asked, its answer would be a list.
    const Route list = served("audio/x-scpls", "[playlist]\nFile1=http://a.example/1.mp3\n");
    for (const char* path : {"/live.mp3", "/radio/stream.AAC", "/hi.ogg?sid=1", "/x.Opus"}) {
        server.route(path, list);
        EXPECT_TRUE(QMRemotePlaylist::expand(server.url(path)).empty()) << path;
        EXPECT_EQ(server.requests(path), 0) << path;
    }
    // Another extension, or none, is asked.
    for (const char* path : {"/live.mp3.pls", "/mp3", "/live.php"}) {
        // The last extension decides for "/live.mp3.pls", and "/mp3" has no dot and so no
        // extension. The single entry also shows that the same answer would have given a list to
        // the paths above.
        server.route(path, list);
        EXPECT_EQ(QMRemotePlaylist::expand(server.url(path)).size(), 1u) << path;
    }
}

TEST(RemotePlaylistExpand, AServerThatNeverAnswersEndsAtTheDeadline) {
    HttpTestServer server;
    ASSERT_TRUE(server.listening());
    struct Case {
        const char* name;
        Behaviour behaviour;
    };
    // The three cases fall silent at successive stages, so the deadline has to cover the wait for
    // headers as well as the reading of the body.
    for (const Case& c : {Case{"no answer", Behaviour::Stall}, Case{"headers, then no body", Behaviour::StallAfterHeaders},
                          Case{"half a list, then nothing", Behaviour::StallMidway}}) {
        Route r = served("audio/x-scpls", "[playlist]\nFile1=http://a.example/1.mp3\nFile2=http://a.example/2.mp3\n",
                         c.behaviour);
        r.closeAfter = 30;
        server.route("/slow.pls", r);
        QMRemotePlaylist::Options options;
        // Short enough to keep the test quick; the limit of 8 s checked below leaves room for a
        // busy machine.
        options.timeout = std::chrono::milliseconds(700);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_TRUE(QMRemotePlaylist::expand(server.url("/slow.pls"), options).empty()) << c.name;
        // Ended by the deadline given, not by the connection's own read
        // timeout of 10 s.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8)) << c.name;
    }
}

// expand() blocks its caller, so the cancel has to come from a second thread, and only once the
// fetch has reached the wait under test.
TEST(RemotePlaylistExpand, ACancelEndsTheFetchAtOnce) {
    HttpTestServer server;
    ASSERT_TRUE(server.listening());
    server.route("/slow.pls", served("audio/x-scpls", "", Behaviour::Stall));
    // The count of waiting lookups is shared by the process; the second case compares it with 1
    // and needs it to start at 0.
    slow_resolver::reset();
    struct Case {
        const char* name;
        std::string address;
        std::function<bool()> waiting;  // the fetch is waiting where it is to be cancelled
    };
    const std::vector<Case> cases = {
        {"a server that does not answer", server.url("/slow.pls"), [&] { return server.requests("/slow.pls") == 1; }},
        // No interrupt reaches into the resolver: the fetch's thread is left
        // to end by itself.
        {"a name that does not resolve", std::string("http://") + slow_resolver::kHost + "/station.pls",
         [] { return slow_resolver::waiting() == 1; }},
    };
    for (const Case& c : cases) {
        std::atomic<bool> cancel{false};
        // The outcome of eventually() is ignored on purpose: if the fetch never reaches the
        // expected wait, the cancel is still set and the test fails instead of sitting out the
        // five minutes.
        std::thread canceller([&] {
            eventually(c.waiting);
            cancel.store(true);
        });
        QMRemotePlaylist::Options options;
        options.timeout = std::chrono::minutes(5);  // far past the test's own time limit
        // Handed over as a pointer, so the flag has to outlive the call; the canceller writes it
        // while expand() reads it, hence the atomic.
        options.cancel = &cancel;
        EXPECT_TRUE(QMRemotePlaylist::expand(c.address, options).empty()) << c.name;
        // Must be reached on every path, because destroying a thread that is still joinable ends
        // the process. The check before it is therefore an EXPECT, which does not return.
        canceller.join();
        EXPECT_TRUE(cancel.load()) << c.name;
        // Returned while the fetch still waits.
        EXPECT_TRUE(c.waiting()) << c.name;
    }
    // The lookup left waiting ends before the resolver is reset.
    slow_resolver::answer();
    // That thread cannot be joined from here, so its leaving the resolver is seen only through the
    // count.
    EXPECT_TRUE(eventually([] { return slow_resolver::waiting() == 0; }));
    slow_resolver::reset();
}

// The same address is fetched twice, first with the server's certificate accepted and then without
// it, so the second result also shows that no acceptance is carried over from the first.
TEST(RemotePlaylistExpand, AnHttpsListIsReadOnlyFromATrustedServer) {
    const std::string folder = scratchPath("https-lists");
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(writeFile(folder + "/station.pls", "[playlist]\nFile1=hi.mp3\nTitle1=Secure\n"));
    HttpsTestServer tls(folder);
    ASSERT_TRUE(tls.listening());
    const char* before = std::getenv("SSL_CERT_FILE");
    // Copied, because the pointer from getenv() may no longer hold once the variable is changed. A
    // null stays apart from an empty value through the pointer itself, which the last line tests
    // again.
    const std::string kept = before != nullptr ? before : "";
    // OpenSSL takes its default certificate file from this variable. From here to the restoring
    // line only EXPECTs are used, so a failed check cannot leave the variable changed for later
    // tests.
    setenv("SSL_CERT_FILE", tls.certificate().c_str(), 1);
    EXPECT_EQ(described(QMRemotePlaylist::expand(tls.url("station.pls"))),
              std::vector<std::string>{tls.url("hi.mp3") + "|Secure|0"});
    // The system's store does not know the server's own certificate.
    unsetenv("SSL_CERT_FILE");
    EXPECT_TRUE(QMRemotePlaylist::expand(tls.url("station.pls")).empty());
    if (before != nullptr) setenv("SSL_CERT_FILE", kept.c_str(), 1);
}

// Through the proxy the environment names, as a stream would go.
TEST(RemotePlaylistExpand, AListIsFetchedThroughTheProxy) {
    HttpTestServer server;
    HttpTestProxy proxy;
    ASSERT_TRUE(server.listening() && proxy.listening());
    server.route("/station.pls", served("audio/x-scpls", "[playlist]\nFile1=live.mp3\nTitle1=Proxied\n"));
    // The other variables are cleared as well, since a no_proxy that names loopback would send the
    // request past the proxy.
    const char* names[] = {"http_proxy", "no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"};
    std::vector<std::pair<const char*, std::string>> kept;
    for (const char* name : names) {
        // The value is copied into the vector before unsetenv() on the next line can invalidate
        // the pointer.
        if (const char* value = std::getenv(name)) kept.emplace_back(name, value);
        unsetenv(name);
    }
    setenv("http_proxy", proxy.address().c_str(), 1);
    // The entry is placed against the station's address, not the proxy's, although the bytes came
    // through the proxy.
    EXPECT_EQ(described(QMRemotePlaylist::expand(server.url("/station.pls"))),
              std::vector<std::string>{server.url("/live.mp3") + "|Proxied|0"});
    const std::vector<std::string> carried = proxy.requests();
    // A proxy is sent the whole address in the request line instead of the path alone. Comparing
    // the full vector also shows that nothing else went through it.
    EXPECT_EQ(carried, std::vector<std::string>{"GET " + server.url("/station.pls") + " HTTP/1.1"});
    // Removed first, because the loop below sets only variables that existed before the test.
    unsetenv("http_proxy");
    for (const auto& [name, value] : kept) setenv(name, value.c_str(), 1);
}

TEST(RemotePlaylistExpand, OnlyHttpAndHttpsAddressesAreFetched) {
    // Each name ends in a list extension, so only the missing http or https scheme can rule it
    // out. The empty result does not depend on such a file existing.
    for (const char* source : {"ftp://127.0.0.1/list.pls", "/tmp/list.pls", "file:///tmp/list.pls", "list.m3u"})
        EXPECT_TRUE(QMRemotePlaylist::expand(source).empty()) << source;
}

}  // namespace
