// `cmake --install` of this build into a fresh prefix: the programs, the
// modules and the desktop's files land in their XDG places under the
// application's id, the icons are real pictures of their sizes, the
// desktop's own validators accept the .desktop file and the AppStream
// metainfo, the .desktop file offers every audio type the player reads, and
// the installed command-line front plays through the installed modules.
#include <gtest/gtest.h>

#include <QImage>
#include <QMimeDatabase>
#include <QHash>
#include <QStringList>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/playlist_sources.h"
#include "tests/support/fixtures.h"

namespace {

using namespace halyard::test;
namespace fs = std::filesystem;

// Installs the build once for the whole suite, then checks the resulting tree as a set of paths,
// as images, through outside validators, as text and by running the programs. The tests share
// prefix_ and installed_, which are set before the first test and only read afterwards. They need
// no order among themselves, but anything written under the prefix would show up in the exact
// comparison of files.
constexpr const char* kId = HALYARD_DESKTOP_ID;
// Drives both the expected file list and the picture checks, so a size added here needs an
// installed PNG.
constexpr int kIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256, 512};

class Install : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        prefix_ = scratchPath("prefix");
        installed_ = runProgram({HALYARD_CMAKE, "--install", HALYARD_BUILD_DIR, "--prefix", prefix_}) == 0;
    }
    // A fatal failure here makes GoogleTest skip the test body, so no test examines a
    // half-installed tree.
    void SetUp() override { ASSERT_TRUE(installed_) << "cmake --install failed"; }
    static std::string at(const std::string& relative) { return prefix_ + "/" + relative; }
    static std::string desktopFile() { return at(std::string("share/applications/") + kId + ".desktop"); }
    static std::string metainfoFile() { return at(std::string("share/metainfo/") + kId + ".metainfo.xml"); }

    static inline std::string prefix_;
    static inline bool installed_ = false;
};

TEST_F(Install, PutsEachFileInItsPlaceAndNothingElse) {
    const std::string lib = HALYARD_LIBDIR;
    std::set<std::string> expected = {
        "bin/halyard",
        "bin/halyard-cli",
        lib + "/halyard/libhalyard_ffmpeg.so",
        lib + "/halyard/libhalyard_output.so",
        std::string("share/applications/") + kId + ".desktop",
        std::string("share/metainfo/") + kId + ".metainfo.xml",
        std::string("share/icons/hicolor/scalable/apps/") + kId + ".svg",
    };
    for (int size : kIconSizes) {
        const std::string folder = std::to_string(size) + "x" + std::to_string(size);
        expected.insert("share/icons/hicolor/" + folder + "/apps/" + kId + ".png");
    }
    std::set<std::string> found;
    for (const auto& item : fs::recursive_directory_iterator(prefix_)) {
        // Directories are left out, so an empty one goes unnoticed. Paths are made relative to the
        // prefix to match the expected form, such as bin/halyard.
        if (!item.is_directory()) found.insert(fs::relative(item.path(), prefix_).string());
    }
    EXPECT_EQ(found, expected);
    for (const char* program : {"bin/halyard", "bin/halyard-cli"}) {
        const fs::perms perms = fs::status(at(program)).permissions();
        EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none) << program;
    }
}

TEST_F(Install, IconsArePicturesOfTheirSizes) {
    for (int size : kIconSizes) {
        const std::string folder = std::to_string(size) + "x" + std::to_string(size);
        const QImage icon(QString::fromStdString(at("share/icons/hicolor/" + folder + "/apps/" + kId + ".png")));
        ASSERT_FALSE(icon.isNull()) << size;
        EXPECT_EQ(icon.size(), QSize(size, size));
        // The rounded square: transparent in its corner, opaque in its middle.
        EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0) << size;
        // Integer division puts the probe a little below the centre: (8, 10) for size 16, (11, 13)
        // for 22, (256, 320) for 512.
        EXPECT_EQ(qAlpha(icon.pixel(size / 2, size / 2 + size / 8)), 255) << size;
    }
    const QImage svg(QString::fromStdString(at(std::string("share/icons/hicolor/scalable/apps/") + kId + ".svg")));
    // QImage reads SVG through a Qt image plugin, so a null image can mean a missing plugin as
    // well as a bad file.
    EXPECT_FALSE(svg.isNull());
}

TEST_F(Install, TheDesktopsValidatorsAcceptTheFiles) {
    std::string out;
    EXPECT_EQ(runProgram({"desktop-file-validate", desktopFile()}, &out), 0) << out;
    out.clear();
    EXPECT_EQ(runProgram({"appstreamcli", "validate", "--no-net", "--explain", metainfoFile()}, &out), 0) << out;
}

TEST_F(Install, TheDesktopFileOpensEveryAudioTypeThePlayerReads) {
    // The keys of the one group (the validator has checked the syntax).
    QHash<QString, QString> entry;
    for (const QString& line : QString::fromStdString(readFile(desktopFile())).split(QLatin1Char('\n'))) {
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // Lines without an equals sign, such as the group header, give -1 and are dropped. Only
        // the first sign splits the line, and a repeated key keeps its last value.
        if (equals > 0) entry.insert(line.left(equals), line.mid(equals + 1));
    }
    // A closing semicolon would otherwise add an empty name; a missing key gives an empty list,
    // which the assertion below stops at.
    const QStringList mimeTypes = entry.value(QStringLiteral("MimeType")).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    ASSERT_FALSE(mimeTypes.isEmpty());
    EXPECT_EQ(entry.value(QStringLiteral("Icon")), QString::fromLatin1(kId));
    // The installed program, by its full path.
    EXPECT_EQ(entry.value(QStringLiteral("Exec")),
              QStringLiteral("\"%1\" %F").arg(QString::fromStdString(at("bin/halyard"))));

    const QMimeDatabase database;
    auto offered = [&](const QMimeType& type) {
        for (const QString& name : mimeTypes) {
            // inherits() also accepts a parent type, so listing a general type covers its
            // subtypes.
            if (type.inherits(name)) return true;
        }
        return false;
    };
    for (const QString& extension : audioFileTypes()) {
        // MatchExtension looks at the name alone, so no such file has to exist.
        const QMimeType type =
            database.mimeTypeForFile(QStringLiteral("x.") + extension, QMimeDatabase::MatchExtension);
        // Files the desktop knows no type of, or knows as video (.mpg,
        // .mpeg: MPEG program streams), are not claimed.
        if (type.isDefault() || !type.name().startsWith(QStringLiteral("audio/"))) continue;
        EXPECT_TRUE(offered(type)) << qPrintable(extension) << " is " << qPrintable(type.name());
    }
    EXPECT_TRUE(mimeTypes.contains(QStringLiteral("audio/x-mpegurl")));
    for (const QString& name : mimeTypes) {
        EXPECT_TRUE(database.mimeTypeForName(name).isValid()) << qPrintable(name) << " is no type the desktop knows";
    }
}

TEST_F(Install, TheMetainfoNamesTheDesktopFileAndTheRelease) {
    // The checks below search plain text, so spacing and attribute order in the file must match
    // their strings exactly.
    const std::string xml = readFile(metainfoFile());
    EXPECT_NE(xml.find(std::string("<id>") + kId + "</id>"), std::string::npos);
    EXPECT_NE(xml.find(std::string("<launchable type=\"desktop-id\">") + kId + ".desktop</launchable>"),
              std::string::npos);
    // The quote after the version keeps 1.2 from matching 1.20, while further attributes may
    // follow it.
    EXPECT_NE(xml.find(std::string("<release version=\"") + HALYARD_VERSION + "\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("<screenshot type=\"default\">"), std::string::npos);
}

TEST_F(Install, TheInstalledProgramsFindTheInstalledModules) {
    const std::string tone = scratchPath("tone.flac");
    ASSERT_TRUE(makeTone(tone, 1.0));
    std::string out;
    // The variable is set through env for the child alone, leaving this process's environment
    // unchanged.
    EXPECT_EQ(runProgram({"env", "HALYARD_AUDIO_OUTPUT=null-untimed", at("bin/halyard-cli"), "--once", tone}, &out),
              0)
        << out;
    out.clear();
    EXPECT_EQ(runProgram({at("bin/halyard"), "--version"}, &out), 0);
    EXPECT_EQ(out, std::string("halyard ") + HALYARD_VERSION + "\n");
}

}  // namespace
