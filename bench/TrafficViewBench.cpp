// traffic_view_bench: the traffic model and the two views of the main window, on the offscreen
// platform (or the display given by QT_QPA_PLATFORM).
//
//  (a) filling: blocks of both sides appended until twice the store's bound went through
//      (MB/s), the store's measure and the process's memory after it;
//  (b) the window's load at a paced rate, in real time: every 100 ms (the batch in which the
//      window takes a steady stream, TrafficViews::kStreamIntervalMs) the blocks of that time
//      at --rate MB/s each way are appended and handed to the views as the
//      window hands them (TrafficViews::trafficCame), and the event loop runs until the next
//      batch, for --seconds; the CPU time this takes, as percent of one core over that time,
//      both while the views follow and while they are scrolled back;
//  (c) scrolling a full store: to the oldest row and back to the newest, each step drawn,
//      and a page up in the middle (ms per step, median and worst);
//  (d) finding a pattern that is not there across the full store (ms).
//
// Figures depend on the machine: compare runs on one machine, not single numbers.

#include "settings/ParameterFile.h"
#include "traffic/TrafficModel.h"
#include "traffic/TrafficRowsView.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QScrollBar>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

namespace {

double nowMs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double cpuMs() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// VmRSS or VmHWM of this process, in MiB.
double memoryMiB(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ')[0].toDouble() /
                   1024.0;
    }
    return 0;
}

struct Stats {
    double median, worst;
};
Stats stats(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.back()};
}

void usage() {
    std::fprintf(stderr, "usage: traffic_view_bench [--mib N] [--block BYTES] [--rate MB/s] "
                         "[--seconds S] [--steps N]\n");
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    qint64 mib = TrafficModel::kDefaultBound >> 20;
    int block = 4096, steps = 20;
    double rate = 1.0, seconds = 60.0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) {
            usage();
            return 2;
        }
        const char* value = argv[++i];
        if (arg == "--mib")
            mib = std::atoll(value);
        else if (arg == "--block")
            block = std::atoi(value);
        else if (arg == "--rate")
            rate = std::atof(value);
        else if (arg == "--seconds")
            seconds = std::atof(value);
        else if (arg == "--steps")
            steps = std::atoi(value);
        else {
            usage();
            return 2;
        }
    }
    if (mib < 1 || block < 1 || rate <= 0 || seconds <= 0 || steps < 1) {
        usage();
        return 2;
    }

    Parameters params; // 16 bytes per row, no symbols: the defaults
    TrafficModel model(params.display, params.log);
    model.setBound(mib << 20);
    // Pseudo-random bytes made once; each block takes the next slice.
    std::mt19937 random(7);
    QByteArray data(4 << 20, '\0');
    for (char& b : data)
        b = char(random() & 0x7F);
    qint64 at = 0;
    const auto appendBlock = [&](Side side, int size, qint64 stamp) {
        if (at + size > data.size())
            at = 0;
        model.append(side, data.constData() + at, size, stamp);
        at += size * 7 / 3 + 1;
    };

    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* ascii = new TrafficRowsView(model, TrafficRowsView::Kind::Ascii, &window);
    auto* hex = new TrafficRowsView(model, TrafficRowsView::Kind::Hex, &window);
    // As the window has them: the system's fixed-width font, time stamps and sides shown.
    const QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    for (TrafficRowsView* view : {ascii, hex}) {
        view->setFont(font);
        layout->addWidget(view);
    }
    window.resize(1000, 420);
    window.show();
    QApplication::processEvents();
    TrafficViews views(model, ascii, hex);
    views.setShowStamps(true);
    views.setShowSides(true);
    // What the event loop does after each batch: the views paint what they marked as changed.
    const auto draw = [] { QApplication::processEvents(); };

    std::printf("traffic_view_bench: store bound %lld MiB, blocks of %d bytes, %.2f MB/s each "
                "way for %.0f s, platform %s\n",
                static_cast<long long>(mib), block, rate, seconds,
                qPrintable(QGuiApplication::platformName()));
    const double rssBefore = memoryMiB("VmRSS:");

    // (a) filling
    const qint64 fillBytes = 2 * (mib << 20);
    double t0 = nowMs();
    qint64 stamp = 0;
    for (qint64 done = 0; done < fillBytes; done += block)
        appendBlock(done / block % 2 ? Side::B : Side::A, block, stamp++);
    const double fillMs = nowMs() - t0;
    std::printf("fill: %.0f MB through the store at %.0f MB/s; store %.1f MiB (bound %lld), "
                "%lld rows; process memory %.0f MiB (%.0f MiB before the store)\n",
                fillBytes / 1e6, fillBytes / 1e3 / fillMs, model.usedBytes() / 1048576.0,
                static_cast<long long>(mib), static_cast<long long>(model.rowCount()),
                memoryMiB("VmRSS:"), rssBefore);
    views.refresh();
    draw();
    std::printf("views: %d rows on screen each, %lld characters shown in the Hex view\n",
                hex->pageRows(), static_cast<long long>(hex->shownText().size()));

    // (b) paced traffic in the window's batches, in real time
    const int batchMs = TrafficViews::kStreamIntervalMs;
    const int perBatch = int(rate * 1e6 * batchMs / 1000);
    const int batches = int(seconds * 1000 / batchMs);
    for (bool scrolledBack : {false, true}) {
        if (scrolledBack)
            ascii->verticalScrollBar()->setValue(ascii->verticalScrollBar()->maximum() / 2);
        draw();
        const double cpu0 = cpuMs();
        const double start = nowMs();
        for (int b = 0; b < batches; ++b) {
            for (int done = 0; done < 2 * perBatch; done += block)
                appendBlock(done / block % 2 ? Side::B : Side::A,
                            std::min(block, 2 * perBatch - done), stamp++);
            views.trafficCame();
            const double next = start + (b + 1) * batchMs;
            if (const double wait = next - nowMs(); wait > 0) {
                QEventLoop loop;
                QTimer::singleShot(int(wait), &loop, &QEventLoop::quit);
                loop.exec();
            }
        }
        const double cpu = cpuMs() - cpu0;
        std::printf("paced, views %s: %.1f %% of one core for %.0f s of traffic (%.2f ms per "
                    "batch of %d ms); store %.1f MiB; process memory %.0f MiB (peak %.0f MiB)\n",
                    scrolledBack ? "scrolled back" : "following", cpu / (seconds * 10.0), seconds,
                    cpu / batches, batchMs, model.usedBytes() / 1048576.0, memoryMiB("VmRSS:"),
                    memoryMiB("VmHWM:"));
    }

    // (c) scrolling the full store
    std::vector<double> toTop, toEnd, pageUp;
    QScrollBar* bar = ascii->verticalScrollBar();
    for (int i = 0; i < steps; ++i) {
        t0 = nowMs();
        bar->setValue(0);
        draw();
        toTop.push_back(nowMs() - t0);
        t0 = nowMs();
        bar->setValue(bar->maximum());
        draw();
        toEnd.push_back(nowMs() - t0);
        bar->setValue(bar->maximum() / 2 + i * 1000);
        draw();
        t0 = nowMs();
        bar->triggerAction(QAbstractSlider::SliderPageStepSub);
        draw();
        pageUp.push_back(nowMs() - t0);
    }
    for (auto [name, values] :
         {std::pair{"to the oldest row", &toTop}, std::pair{"to the newest row", &toEnd},
          std::pair{"a page up", &pageUp}}) {
        const Stats s = stats(*values);
        std::printf("scroll %s (%lld rows): median %.2f ms, worst %.2f ms per step\n", name,
                    static_cast<long long>(model.rowCount()), s.median, s.worst);
    }

    // (d) find across the full store
    const TrafficModel::Pattern absent =
        TrafficModel::parsePattern(QStringLiteral("FF FE 3F FD"), true);
    t0 = nowMs();
    const qint64 found = model.find(absent, model.beginOffset(), true);
    const double forward = nowMs() - t0;
    t0 = nowMs();
    model.find(absent, model.endOffset(), false);
    const double backward = nowMs() - t0;
    std::printf("find a pattern that is not there in %.0f MB: %.0f ms forward, %.0f ms back%s\n",
                (model.endOffset() - model.beginOffset()) / 1e6, forward, backward,
                found >= 0 ? " (found after all?)" : "");
    return 0;
}
