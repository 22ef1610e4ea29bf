// The music-like files of the benchmarks: what each format holds, and that a
// file once made is kept and found again instead of being made anew.
#include "tests/support/fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace halyard::test;

namespace {

class MusicLikeFileTest : public testing::Test {
protected:
    void SetUp() override {
        cache_ = scratchPath(testing::UnitTest::GetInstance()->current_test_info()->name());
        setenv("HALYARD_FIXTURE_CACHE", cache_.c_str(), 1);
    }
    void TearDown() override { unsetenv("HALYARD_FIXTURE_CACHE"); }
    std::string cache_;
};

TEST_F(MusicLikeFileTest, EachFormatHoldsStereoMusicOfTheAskedLength) {
    constexpr double kSeconds = 3.0;
    for (const std::string format : {"flac", "mp3", "opus", "m4a"}) {
        SCOPED_TRACE(format);
        const std::string path = musicLikeFile(format, kSeconds);
        ASSERT_FALSE(path.empty());
        EXPECT_EQ(std::filesystem::path(path).parent_path(), std::filesystem::path(cache_));
        const std::vector<float> s = decodeWithFfmpeg(path);
        const std::size_t frames = s.size() / 2;
        // Lossy codecs add up to a few thousand frames of padding.
        EXPECT_NEAR(static_cast<double>(frames), kSeconds * 44100, 4096);
        double peak = 0, sum = 0, sumSide = 0;
        for (std::size_t i = 0; i < frames; ++i) {
            const double l = s[2 * i], r = s[2 * i + 1];
            peak = std::max({peak, std::fabs(l), std::fabs(r)});
            sum += l * l + r * r;
            sumSide += (l - r) * (l - r);
        }
        const double rms = std::sqrt(sum / (2.0 * static_cast<double>(frames)));
        // Loud as mastered music, short of clipping.
        EXPECT_GT(peak, 0.4);
        EXPECT_LT(peak, 0.9);
        EXPECT_GT(rms, 0.1);
        EXPECT_LT(rms, 0.3);
        // Two channels that differ, as a stereo mix's do.
        EXPECT_GT(std::sqrt(sumSide / static_cast<double>(frames)), 0.02);
    }
}

TEST_F(MusicLikeFileTest, AFileMadeOnceIsFoundAgain) {
    const std::string path = musicLikeFile("mp3", 1.0);
    ASSERT_FALSE(path.empty());
    const auto made = std::filesystem::last_write_time(path);
    const auto count = [&] {
        return std::distance(std::filesystem::directory_iterator(cache_),
                             std::filesystem::directory_iterator());
    };
    const auto files = count();
    EXPECT_EQ(files, 2);  // the FLAC master and the MP3; no partial file
    EXPECT_EQ(musicLikeFile("mp3", 1.0), path);
    EXPECT_EQ(std::filesystem::last_write_time(path), made);
    EXPECT_EQ(count(), files);
    // Another length is another file.
    EXPECT_NE(musicLikeFile("mp3", 2.0), path);
}

TEST_F(MusicLikeFileTest, AnUnknownFormatGivesNoFile) {
    EXPECT_EQ(musicLikeFile("xyz", 1.0), "");
    EXPECT_EQ(musicLikeFile("flac", 0.0), "");
    EXPECT_FALSE(std::filesystem::exists(cache_) && !std::filesystem::is_empty(cache_));
}

}  // namespace
