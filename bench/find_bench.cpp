// Find as you type over a playlist of 20,000 entries: the time from a
// keystroke in the find field to the table painted with the rows found (the
// field's text set, the rows found again, the view laid out and its
// viewport painted), for each keystroke of typing two words letter by
// letter and taking them back. The folded texts are made as the field
// opens; that cost is printed on its own. The reference is one frame at
// 60 Hz (16 ms): the last line is the slowest keystroke's median over the
// rounds divided by 16 ms (target: at most 1.0).
//
// Run on Qt's offscreen platform (set here unless QT_QPA_PLATFORM is set):
//   build/bench/find_bench
#include <QApplication>
#include <QLineEdit>
#include <QMetaObject>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/ZDPlaylistController.h"
#include "app/ZDPlaylistModel.h"
#include "app/ZDPlaylistView.h"
#include "bench/bench_support.h"
#include "player/QMPlayer.h"
#include "core/QMPlaylistEntry.h"

using halyard::bench::median;
using halyard::bench::wallSeconds;

namespace {

constexpr int kEntries = 20000;
constexpr int kRounds = 7;
constexpr double kFrame = 0.016;

// Texts as a music library's: a few hundred artists and albums, titles of
// several words, some with accents and other scripts.
std::vector<std::unique_ptr<QMPlaylistEntry>> library() {
    static const char* const words[] = {"Sonata",  "Nocturne",  "Prélude",    "Étude",   "Walzer",
                                        "Ballade", "Impromptu", "Fantaisie",  "Mazurka", "Polonaise",
                                        "Scherzo", "Rondo",     "Variations", "Straße",  "Øresund",
                                        "Ça va",   "Концерт",   "夜想曲",     "Allegro", "Adagio"};
    static const char* const names[] = {"Chopin", "Beethoven", "Dvořák", "Satie", "Sibelius", "Grieg",
                                        "Mozart", "Schubert",  "Fauré",  "Liszt", "Bartók",   "Janáček"};
    std::vector<std::unique_ptr<QMPlaylistEntry>> out;
    out.reserve(kEntries);
    for (int i = 0; i < kEntries; ++i) {
        auto e = std::make_unique<QMPlaylistEntry>();
        const std::string n = std::to_string(i);
        e->title = std::string(words[i % 20]) + " " + words[(i / 20) % 20] + " No. " + n;
        e->artist = std::string(names[i % 12]) + " Ensemble " + std::to_string(i % 300);
        e->album = std::string("Collected ") + words[(i / 7) % 20] + " Vol. " + std::to_string(i % 150);
        e->source = "/home/user/Music/" + e->artist + "/" + e->album + "/" + n + " " + e->title + ".flac";
        e->infoLine = e->artist + " - " + e->album;
        e->length = 60.0 + i % 600;
        out.push_back(std::move(e));
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("HALYARD_AUDIO_OUTPUT", "null", 1);
    QApplication app(argc, argv);
    QMPlayer player([](std::function<void()> work) {
        QMetaObject::invokeMethod(qApp, std::move(work), Qt::QueuedConnection);
    });
    ZDPlaylistController page;
    page.setPlayer(&player);
    page.resize(320, 600);
    page.show();
    page.appendEntries(library());
    QApplication::processEvents();

    const std::string typed = "dvorak sonata";
    std::vector<std::string> steps;
    for (std::size_t n = 1; n <= typed.size(); ++n) steps.push_back(typed.substr(0, n));
    for (std::size_t n = typed.size() - 1; n >= 1; --n) steps.push_back(typed.substr(0, n));

    std::vector<std::vector<double>> perStep(steps.size());
    std::vector<double> opens, folds;
    std::size_t shown = 0;
    for (int round = 0; round < kRounds; ++round) {
        const double opened = wallSeconds();
        page.openFind();
        QApplication::processEvents();
        opens.push_back(wallSeconds() - opened);
        for (std::size_t s = 0; s < steps.size(); ++s) {
            const double start = wallSeconds();
            page.findField()->setText(QString::fromStdString(steps[s]));
            page.playlistView()->viewport()->repaint();
            QApplication::processEvents();
            perStep[s].push_back(wallSeconds() - start);
            if (s + 1 == typed.size()) shown = static_cast<std::size_t>(page.model()->rowCount());
        }
        page.closeFind();
        QApplication::processEvents();
        // The folding alone, as the field's opening does it (closing drops
        // what was folded).
        const double folded = wallSeconds();
        page.model()->prepareFind();
        folds.push_back(wallSeconds() - folded);
        page.model()->setFindText(QString());
    }

    double worst = 0.0;
    std::vector<double> all;
    for (const auto& times : perStep) {
        worst = std::max(worst, median(times));
        all.insert(all.end(), times.begin(), times.end());
    }
    std::printf("entries: %d, keystrokes a round: %zu (\"%s\" typed and taken back), %d rounds\n", kEntries,
                steps.size(), typed.c_str(), kRounds);
    std::printf("rows found for \"%s\": %zu\n", typed.c_str(), shown);
    std::printf("field opened (every entry folded): %.2f ms median, of it folding %.2f ms\n", median(opens) * 1e3,
                median(folds) * 1e3);
    std::printf(
        "keystroke to painted table: %.2f ms median, slowest keystroke %.2f ms (median of its rounds)\n",
        median(all) * 1e3, worst * 1e3);
    std::printf("slowest keystroke / one frame (16 ms): %.3f\n", worst / kFrame);
    return 0;
}
