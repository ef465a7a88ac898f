// brevant-relay: the relay without a window, for machines without a display and for scripts.
//   brevant-relay [--params FILE] [--sides A|B|AB] [--seconds N] [--quiet] [--save]
//                 [--log FILE] [--record FILE] [--play FILE]
//   brevant-relay --help
#include "app/BrevantEngine.h"
#include "app/HeadlessFrontEnd.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_signalFd = -1;

void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(g_signalFd, &byte, 1);
}

struct Options {
    QString params;
    bool sideA = true, sideB = true;
    int seconds = 0;
    bool quiet = false;
    bool save = false;
    QString log, record, play;
};

const char* const kUsage = "usage: brevant-relay [--params FILE] [--sides A|B|AB] [--seconds N] "
                           "[--quiet] [--save] [--log FILE] [--record FILE] [--play FILE]\n";

int usage(const char* problem) {
    std::fprintf(stderr, "%s\n%s", problem, kUsage);
    return 2;
}

bool parse(int argc, char** argv, Options& o, const char*& problem) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (!std::strcmp(arg, "--params") && hasValue) {
            o.params = QString::fromLocal8Bit(argv[++i]);
        } else if (!std::strcmp(arg, "--sides") && hasValue) {
            const QString sides = QString::fromLatin1(argv[++i]).toUpper();
            if (sides != "A" && sides != "B" && sides != "AB") {
                problem = "--sides takes A, B or AB";
                return false;
            }
            o.sideA = sides.contains('A');
            o.sideB = sides.contains('B');
        } else if (!std::strcmp(arg, "--seconds") && hasValue) {
            bool ok = false;
            o.seconds = QString::fromLatin1(argv[++i]).toInt(&ok);
            if (!ok || o.seconds <= 0) {
                problem = "--seconds takes a positive whole number";
                return false;
            }
        } else if (!std::strcmp(arg, "--quiet")) {
            o.quiet = true;
        } else if (!std::strcmp(arg, "--save")) {
            o.save = true;
        } else if (!std::strcmp(arg, "--log") && hasValue) {
            o.log = QString::fromLocal8Bit(argv[++i]);
        } else if (!std::strcmp(arg, "--record") && hasValue) {
            o.record = QString::fromLocal8Bit(argv[++i]);
        } else if (!std::strcmp(arg, "--play") && hasValue) {
            o.play = QString::fromLocal8Bit(argv[++i]);
        } else {
            problem = "unknown or incomplete option";
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && !std::strcmp(argv[1], "--help")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    Options options;
    const char* problem = nullptr;
    if (!parse(argc, argv, options, problem))
        return usage(problem);

    QCoreApplication app(argc, argv);
    std::signal(SIGPIPE, SIG_IGN);
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return 1;
    g_signalFd = pair[0];
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    HeadlessFrontEnd frontEnd(stdout, stderr, isatty(STDOUT_FILENO), options.quiet);
    // A signal or the end of --seconds ends the run, and a playback that runs with it.
    bool ending = false;
    auto end = [&] {
        ending = true;
        frontEnd.abortJob();
        app.quit();
    };
    QSocketNotifier signalNotifier(pair[1], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, end);

    // The engine runs on a thread of its own; this thread writes the rows. No row is ever
    // dropped: when this thread cannot keep up, the engine waits for it.
    BrevantEngine engine(frontEnd, frontEnd, EngineOutbox::Overflow::Wait);
    if (options.params.isEmpty()) {
        engine.loadAtStart(); // a missing default file means the defaults
    } else {
        engine.setCurrentParameterFile(options.params);
        if (!engine.loadAtStart()) {
            frontEnd.showMessage(
                QStringLiteral("Error while reading parameters !\nPlease check your adjustment !"));
            return 2;
        }
    }
    frontEnd.setRowLayout(engine.parameters());
    // Without traffic output the rows need not be built at all. The log takes its blocks
    // from the display stage, so with --log the display runs and --quiet only drops the rows.
    engine.setDisplayEnabled(!options.quiet || !options.log.isEmpty());

    // Logging and recording begin before the sides start, so they see the first byte.
    if ((!options.log.isEmpty() && !engine.startLog(options.log)) ||
        (!options.record.isEmpty() && !engine.startRecording(options.record))) {
        engine.closeDown(false);
        return 2;
    }
    if (!engine.startSides(options.sideA, options.sideB)) {
        engine.closeDown(false);
        return 2;
    }
    if (options.seconds > 0)
        QTimer::singleShot(options.seconds * 1000, &app, end);
    int status = 0;
    if (!options.play.isEmpty()) {
        // Returns when the playback has ended; the relay runs meanwhile.
        switch (engine.playFile(options.play)) {
        case Logging::PlaybackResult::NotStarted:
            status = 2;
            ending = true;
            break;
        case Logging::PlaybackResult::Failed:
            status = 1;
            break;
        default:
            break;
        }
        if (options.seconds <= 0)
            ending = true;
    }
    if (!ending)
        app.exec();
    engine.closeDown(options.save);
    frontEnd.finish();
    return status;
}
