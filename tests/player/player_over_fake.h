// The fixture of the player's tests over the fake audio library: a player
// whose posted work waits in a queue until the test drains it, as the main
// thread's loop would run it.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "player/QMPlayer.h"
#include "tests/support/FakeAudioLibrary.h"

namespace halyard::test {

inline std::string h(HSTREAM handle) {
    return std::to_string(handle);
}

class PlayerOverFake : public ::testing::Test {
protected:
    void SetUp() override {
        fake::reset();
        player = std::make_unique<QMPlayer>(
            [this](std::function<void()> work) { posted.push_back(std::move(work)); });
    }
    void TearDown() override { player.reset(); }

    // Runs the work posted so far, as the main thread's loop would.
    int drain() {
        int ran = 0;
        while (!posted.empty()) {
            auto work = std::move(posted.front());
            posted.pop_front();
            work();
            ++ran;
        }
        return ran;
    }

    HSTREAM current() const { return player->stream ? player->stream->handle : 0; }
    std::string playingSource() const {
        QMPlaylistEntry* e = player->playlist->currentEntry();
        return e ? e->source : "";
    }

    std::deque<std::function<void()>> posted;  // main thread only (tests fire syncs on it)
    std::unique_ptr<QMPlayer> player;
};

}  // namespace halyard::test
