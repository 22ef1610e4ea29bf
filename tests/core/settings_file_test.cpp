// The settings file as the command-line front reads it: where it is, what is
// read of a file (only a regular file of bounded size, without waiting on a
// FIFO), the INI text as QSettings writes it, and booleans.
#include "core/settings_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "tests/support/fixtures.h"

namespace {

using namespace halyard::test;

// The first argument wins when it holds text. A null or empty one falls back to .config under the
// second, so an unset variable and a blank one give the same path. With both null there is nothing
// to build on and the result is an empty path, which readSettingsFile answers with nullopt in the
// next test.
TEST(SettingsFile, LivesUnderTheConfigurationFolder) {
    EXPECT_EQ(settingsFilePath("/x/config", "/home/me"), "/x/config/Halyard/Halyard.conf");
    EXPECT_EQ(settingsFilePath("", "/home/me"), "/home/me/.config/Halyard/Halyard.conf");
    EXPECT_EQ(settingsFilePath(nullptr, "/home/me"), "/home/me/.config/Halyard/Halyard.conf");
    EXPECT_EQ(settingsFilePath(nullptr, nullptr), "");
}

// A missing file, an empty path, a folder, an oversized file and a FIFO all give nullopt, so the
// caller cannot tell them apart. The returned text is compared byte for byte, final newline
// included: reading does no trimming, and parsing is left to iniValue.
TEST(SettingsFile, OnlyABoundedRegularFileIsRead) {
    const std::string regular = scratchPath("settings.conf");
    ASSERT_TRUE(writeFile(regular, "[Network]\nVerifyCertificates=false\n"));
    EXPECT_EQ(readSettingsFile(regular), "[Network]\nVerifyCertificates=false\n");
    EXPECT_EQ(readSettingsFile(scratchPath("no such settings.conf")), std::nullopt);
    EXPECT_EQ(readSettingsFile(""), std::nullopt);
    EXPECT_EQ(readSettingsFile(scratchDir()), std::nullopt);  // a folder
    const std::string huge = scratchPath("huge.conf");
    // 2 << 20 is 2,097,152 filler characters behind a valid setting. A reader that cut the file at
    // its limit would still return that setting, so this holds only if the whole file is refused.
    ASSERT_TRUE(writeFile(huge, "[Network]\nVerifyCertificates=false\n" + std::string(2 << 20, '#')));
    EXPECT_EQ(readSettingsFile(huge), std::nullopt);
    // A FIFO in the file's place, with no writer: refused at once, not waited on.
    const std::string fifo = scratchPath("fifo.conf");
    // mkfifo fails if the path already exists, so the scratch folder must not hold a fifo.conf
    // from an earlier run.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for reading normally blocks until a writer opens it. The steady clock keeps
    // changes of the system time out of the measurement, and five seconds leaves room for a slow
    // machine.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(readSettingsFile(fifo), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(SettingsFile, TheValueOfAKeyInItsGroup) {
    struct Case {
        const char* text;
        // nullopt means the key was not found in the group, while an empty string means it stands
        // there with nothing after the equals sign. A line with the bare key and no equals sign
        // counts as not found.
        std::optional<std::string> value;
    };
    const Case cases[] = {
        {"[Network]\nVerifyCertificates=false\n", "false"},
        {"[General]\nInternalPlaylistStorage=/a.json\n\n[Network]\nVerifyCertificates=true\n", "true"},
        {"[Network]\r\nVerifyCertificates = false \r\n", "false"},       // CR LF, spaces
        {"[Network]\nVerifyCertificates=\"false\"\n", "false"},           // quoted
        {"[Network]\nVerifyCertificates=\n", ""},                         // empty
        {"[Network]\nVerifyCertificates=true\nVerifyCertificates=false", "false"},  // the last counts
        {"[General]\nVerifyCertificates=false\n", std::nullopt},          // another group
        {"VerifyCertificates=false\n[Network]\n", std::nullopt},          // before any group
        {"[Network]\n;VerifyCertificates=false\n#VerifyCertificates=false\n", std::nullopt},  // comments
        {"[Network]\nVerifyCertificatesNot=false\nVerifyCertificates\n", std::nullopt},
        {"[network]\nVerifyCertificates=false\n", std::nullopt},          // groups keep their case
        {"[Network]\nVerifyCertificates=false\n[Other]\nVerifyCertificates=true\n", "false"},
        {"", std::nullopt},
        {"[Network", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(iniValue(c.text, kNetworkGroup, kVerifyCertificatesKey), c.value);
    }
}

// Digits with optional spaces around them are accepted, leading zeros too, but no sign, fraction
// or unit. 86400 passes and 86401 does not, so the limit handed in is itself allowed. The
// twenty-digit case is larger than 64 bits can hold and must be refused rather than wrap round to
// a small number.
TEST(SettingsFile, Seconds) {
    const struct {
        const char* text;
        std::optional<unsigned> seconds;
    } cases[] = {
        {"120", 120u}, {"0", 0u}, {" 30 ", 30u}, {"86400", 86400u}, {"007", 7u},
        {"86401", std::nullopt}, {"-1", std::nullopt}, {"+5", std::nullopt}, {"1.5", std::nullopt},
        {"", std::nullopt}, {"ten", std::nullopt}, {"99999999999999999999", std::nullopt}, {"12s", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(settingSeconds(c.text, kReconnectForMax), c.seconds) << c.text;
}

// The answer has three states. An empty optional does not equal false, so the second loop also
// proves that the text was recognised, and words such as "no" or "off" stay distinct from a real
// false.
TEST(SettingsFile, Booleans) {
    for (const char* yes : {"true", "TRUE", "True", "1", " true "}) EXPECT_EQ(settingBool(yes), true) << yes;
    for (const char* no : {"false", "FALSE", "False", "0", "false\t"}) EXPECT_EQ(settingBool(no), false) << no;
    for (const char* neither : {"", "no", "off", "yes", "2", "falsey", "@Variant(x)"})
        EXPECT_EQ(settingBool(neither), std::nullopt) << neither;
}

}  // namespace
