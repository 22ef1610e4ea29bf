#include "core/QMPlayOrder.h"

#include <algorithm>
#include <unordered_set>

#include "core/QMPlaylist.h"

std::string_view repeatModeName(QMRepeatMode mode) {
    switch (mode) {
        case QMRepeatMode::One:
            return "one";
        case QMRepeatMode::Off:
            return "off";
        case QMRepeatMode::All:
            break;
    }
    return "all";
}

bool parseRepeatMode(std::string_view text, QMRepeatMode* mode) {
    for (const QMRepeatMode m : {QMRepeatMode::All, QMRepeatMode::One, QMRepeatMode::Off}) {
        if (text == repeatModeName(m)) {
            *mode = m;
            return true;
        }
    }
    return false;
}

namespace {

std::vector<QMPlayOrder::Entry> entriesOf(const QMPlaylist& playlist) {
    std::vector<QMPlayOrder::Entry> entries;
    entries.reserve(playlist.entries.size());
    for (const auto& entry : playlist.entries) entries.push_back(entry.get());
    return entries;
}

// The entry that plays (or was played last): the current one when it is
// active, not a first entry that has never been selected.
QMPlayOrder::Entry currentOf(const QMPlaylist& playlist) {
    const QMPlaylistEntry* entry = playlist.currentRemoved ? nullptr : playlist.currentEntry();
    return entry != nullptr && entry->active ? entry : nullptr;
}

}  // namespace

QMPlayOrder::QMPlayOrder(std::uint64_t seed) : random_(seed) {}

void QMPlayOrder::setShuffle(bool on, const QMPlaylist& playlist) {
    if (on == shuffle_) return;
    shuffle_ = on;
    lap_.clear();
    playedInLap_ = 0;
    lapFollowsLap_ = false;
    if (!on) return;
    drawLap(entriesOf(playlist), nullptr);
    // The lap starts at the entry playing: the rest follows it.
    if (Entry current = currentOf(playlist)) markPlayed(current);
}

void QMPlayOrder::reset(const QMPlaylist& playlist) {
    history_.clear();
    back_ = 0;
    queue_.clear();
    lap_.clear();
    playedInLap_ = 0;
    lapFollowsLap_ = false;
    if (shuffle_) drawLap(entriesOf(playlist), nullptr);
}

void QMPlayOrder::sync(const QMPlaylist& playlist) {
    const std::vector<Entry> entries = entriesOf(playlist);
    const std::unordered_set<Entry> present(entries.begin(), entries.end());
    const auto gone = [&present](Entry entry) { return present.count(entry) == 0; };

    queue_.erase(std::remove_if(queue_.begin(), queue_.end(), gone), queue_.end());

    // The entries played: the one stepped back to keeps its place, or the
    // first kept after it takes it.
    if (!history_.empty()) {
        const std::size_t cursor = history_.size() - 1 - back_;
        std::vector<Entry> kept;
        kept.reserve(history_.size());
        std::size_t keptAfter = 0;
        for (std::size_t i = 0; i < history_.size(); ++i) {
            if (gone(history_[i])) continue;
            kept.push_back(history_[i]);
            if (i > cursor) ++keptAfter;
        }
        history_ = std::move(kept);
        back_ = history_.empty() ? 0 : std::min(keptAfter, history_.size() - 1);
    }

    if (!shuffle_) return;
    // Removed entries leave the lap; the played part shrinks by those of it.
    std::size_t played = 0;
    std::vector<Entry> lap;
    lap.reserve(present.size());
    for (std::size_t i = 0; i < lap_.size(); ++i) {
        if (gone(lap_[i])) continue;
        lap.push_back(lap_[i]);
        if (i < playedInLap_) ++played;
    }
    lap_ = std::move(lap);
    playedInLap_ = played;
    // Entries new to the order: each at a random place of the part not
    // played yet (a shuffle of that part that keeps it uniform).
    const std::unordered_set<Entry> inLap(lap_.begin(), lap_.end());
    for (Entry entry : entries) {
        if (inLap.count(entry) != 0) continue;
        lap_.push_back(entry);
        const std::size_t last = lap_.size() - 1;
        std::uniform_int_distribution<std::size_t> place(playedInLap_, last);
        std::swap(lap_[last], lap_[place(random_)]);
    }
    // Every entry left has played: this lap is over.
    if (!lap_.empty() && playedInLap_ >= lap_.size()) {
        drawLap(lap_, history_.empty() ? nullptr : history_.back());
        lapFollowsLap_ = true;
    }
}

QMPlayOrder::Step QMPlayOrder::ahead(const QMPlaylist& playlist, std::size_t k) const {
    if (playlist.entries.empty()) return {};
    if (k < queue_.size()) return {queue_[k], false};
    if (!queue_.empty()) {
        // After the queue: the order from the last queued entry, as it will
        // stand once that entry has played.
        k -= queue_.size();
        if (!shuffle_) {
            const Entry last = queue_.back();
            const auto at = std::find_if(playlist.entries.begin(), playlist.entries.end(),
                                         [last](const auto& e) { return e.get() == last; });
            const std::size_t n = playlist.entries.size();
            if (at == playlist.entries.end() || k + 1 >= n) return {};
            const std::size_t index = static_cast<std::size_t>(at - playlist.entries.begin()) + 1 + k;
            return {playlist.entries[index % n].get(), index >= n};
        }
        // Under shuffle the queued entries leave the rest of the lap.
        std::size_t skip = k;
        for (std::size_t i = playedInLap_; i < lap_.size(); ++i) {
            if (std::find(queue_.begin(), queue_.end(), lap_[i]) != queue_.end()) continue;
            if (skip-- == 0) return {lap_[i], lapFollowsLap_ && playedInLap_ == 0};
        }
        return {};
    }
    if (!shuffle_) return inPlaylistOrder(playlist, k);
    // Stepped back: the entries played after, again, first.
    if (k < back_) return {history_[history_.size() - back_ + k], false};
    k -= back_;
    if (playedInLap_ + k >= lap_.size()) return {};
    return {lap_[playedInLap_ + k], lapFollowsLap_ && playedInLap_ == 0};
}

QMPlayOrder::Step QMPlayOrder::atEnd(const QMPlaylist& playlist, Entry playing) const {
    if (repeat == QMRepeatMode::One && playing != nullptr) {
        const bool there = std::any_of(playlist.entries.begin(), playlist.entries.end(),
                                       [playing](const auto& e) { return e.get() == playing; });
        if (there) return {playing, false};
    }
    return ahead(playlist, 0);
}

QMPlayOrder::Entry QMPlayOrder::behind() const {
    if (history_.size() < back_ + 2) return nullptr;
    return history_[history_.size() - 2 - back_];
}

void QMPlayOrder::started(Entry entry, Move move) {
    if (entry == nullptr) return;
    if (move == Move::Back && behind() == entry) {
        ++back_;
        return;
    }
    if (move == Move::Forward) {
        if (!queue_.empty() && queue_.front() == entry) {
            queue_.erase(queue_.begin());
        } else if (queue_.empty() && back_ > 0 && history_[history_.size() - back_] == entry) {
            --back_;  // retracing what was played: the lap is as it was
            return;
        }
    } else {
        // Chosen (or a step back that did not retrace): no longer waits in
        // the queue.
        queue_.erase(std::remove(queue_.begin(), queue_.end(), entry), queue_.end());
    }
    // A new way from here: what was played after the one stepped back to is
    // no longer ahead.
    history_.resize(history_.size() - back_);
    back_ = 0;
    if (history_.empty() || history_.back() != entry) {
        if (history_.size() >= kHistoryLimit) history_.erase(history_.begin());
        history_.push_back(entry);
    }
    markPlayed(entry);
}

void QMPlayOrder::enqueue(const std::vector<Entry>& entries) {
    for (Entry entry : entries) {
        if (entry != nullptr && std::find(queue_.begin(), queue_.end(), entry) == queue_.end()) {
            queue_.push_back(entry);
        }
    }
}

std::size_t QMPlayOrder::queuePlace(Entry entry) const {
    const auto at = std::find(queue_.begin(), queue_.end(), entry);
    return at == queue_.end() ? 0 : static_cast<std::size_t>(at - queue_.begin()) + 1;
}

void QMPlayOrder::drawLap(const std::vector<Entry>& entries, Entry avoid) {
    lap_ = entries;
    playedInLap_ = 0;
    lapFollowsLap_ = false;
    std::shuffle(lap_.begin(), lap_.end(), random_);
    if (lap_.size() > 1 && lap_.front() == avoid) {
        // Any other entry first, each as likely as the others.
        std::uniform_int_distribution<std::size_t> other(1, lap_.size() - 1);
        std::swap(lap_[0], lap_[other(random_)]);
    }
}

void QMPlayOrder::markPlayed(Entry entry) {
    if (!shuffle_) return;
    const auto at = std::find(lap_.begin() + static_cast<std::ptrdiff_t>(playedInLap_), lap_.end(), entry);
    if (at == lap_.end()) return;  // played in this lap already (or not in it)
    std::iter_swap(lap_.begin() + static_cast<std::ptrdiff_t>(playedInLap_), at);
    ++playedInLap_;
    if (playedInLap_ == lap_.size()) {
        drawLap(lap_, entry);
        lapFollowsLap_ = true;
    }
}

QMPlayOrder::Step QMPlayOrder::inPlaylistOrder(const QMPlaylist& playlist, std::size_t k) {
    const std::size_t n = playlist.entries.size();
    if (n == 0 || k >= n) return {};
    // As QMPlaylist::followingIndex: after a removal the entry that
    // followed the removed one stands at currentIndex already; after the
    // removal of the last one, the first, round the end.
    std::size_t start = 0;
    bool wrapped = playlist.currentRemoved && playlist.removedAtEnd;
    if (playlist.currentIndex >= 0 && static_cast<std::size_t>(playlist.currentIndex) < n) {
        start = static_cast<std::size_t>(playlist.currentIndex) + (playlist.currentRemoved ? 0 : 1);
    }
    std::size_t index = start + k;
    if (index >= n) {
        wrapped = true;
        index -= n;
    }
    return {playlist.entries[index].get(), wrapped};
}
