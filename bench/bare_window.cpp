// The reference of app_bench: a bare Qt 6 Widgets window, the size of
// Halyard's, that repaints eight bars at 20 Hz -- the floor of any Qt player.
// A program of its own that links Qt Widgets and nothing else, so that its
// start pays for no library of ours.
//
// With HALYARD_REPORT_FIRST_PAINT set it writes "first-paint <CLOCK_MONOTONIC
// nanoseconds>" to standard error once its first paint is on the screen, as
// halyard does; set to "exit", it then ends at once.
#include <time.h>

#include <QApplication>
#include <QPainter>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

namespace {

long long monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

class BareBars : public QWidget {
public:
    BareBars() {
        resize(340, 620);
        connect(&timer_, &QTimer::timeout, this, [this] {
            for (int i = 0; i < 8; ++i)
                values_[i] = 1 + static_cast<int>((seed_ = seed_ * 1103515245u + 12345u) >> 16) % 25;
            update();
        });
        timer_.start(50);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(28, 30, 33));
        for (int i = 0; i < 8; ++i) {
            painter.fillRect(QRectF(28 + i * 5.8, 177 - values_[i], 3.8, values_[i]), QColor(74, 144, 226));
        }
        if (!painted_ && qEnvironmentVariableIsSet("HALYARD_REPORT_FIRST_PAINT")) {
            painted_ = true;
            QTimer::singleShot(0, [] {
                std::fprintf(stderr, "first-paint %lld\n", monotonicNs());
                std::fflush(stderr);
                if (qgetenv("HALYARD_REPORT_FIRST_PAINT") == "exit") std::_Exit(0);
            });
        }
    }

private:
    QTimer timer_;
    int values_[8] = {};
    unsigned seed_ = 1;
    bool painted_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    BareBars window;
    window.show();
    return QApplication::exec();
}
