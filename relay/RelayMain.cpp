// brevant-relay: the relay without a window, for machines without a display and for scripts.
//   brevant-relay [--params FILE] [--sides A|B|AB] [--seconds N] [--quiet] [--save]
//                 [--no-reconnect]
//                 [--log FILE [--log-rotate RULE]] [--record FILE] [--play FILE] [--frames RULE]
//                 [--terminal [--upload FILE] [--download FILE]]
//                 [--pcap FILE [--pcap-protocol NAME] [--pcap-rotate RULE]] | --help | --version
// Called as brevant-extcap it is an extcap program of Wireshark (see relay/Extcap.h).
#include "base/OutputFile.h"
#include "engine/BrevantEngine.h"
#include "logging/CaptureWriter.h"
#include "relay/Extcap.h"
#include "relay/HeadlessFrontEnd.h"
#include "relay/HeadlessTerminal.h"
#include "serial/DeviceCatalog.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int g_signalFd = -1;

// The byte a signal leaves for the event loop: the end of the run, or reopening the files.
constexpr char kEndRun = 1;
constexpr char kReopenFiles = 2;
// SIGHUP is the hang-up of the controlling terminal when there is one (the run ends, as it
// always did); without one (a service) it asks for the files to be reopened.
bool g_hangUpEnds = true;

void onSignal(int signal) {
    const bool reopen = signal == SIGHUP && !g_hangUpEnds;
    if (!reopen)
        endWaits(); // an open that waits for a fifo's other end gives up
    const char byte = reopen ? kReopenFiles : kEndRun;
    [[maybe_unused]] ssize_t n = ::write(g_signalFd, &byte, 1);
}

struct Options {
    enum class Info { None, Help, Version, Ports };
    Info info = Info::None; // --help or --version: print it and end
    QString params;
    bool sideA = true, sideB = true;
    int seconds = 0;
    bool quiet = false;
    bool save = false;
    bool noReconnect = false; // a network client whose server goes stays stopped
    QString log, record, play;
    RingRule logRing; // --log-rotate: numbered log files
    bool terminal = false;
    QString upload, download;
    bool frames = false;
    FrameRule frameRule;
    // A capture for Wireshark, and the dissector of its packets.
    QString pcap;
    QString pcapProtocol = QString::fromLatin1(CaptureWriter::kDefaultProtocol);
    bool pcapProtocolGiven = false;
    RingRule pcapRing;   // --pcap-rotate: numbered capture files
    bool extcap = false; // called by Wireshark: the capture's fifo ends the run when closed
};

constexpr const char* kUsage =
    "usage: brevant-relay [--params FILE] [--sides A|B|AB] [--seconds N] [--quiet] [--save]\n"
    "                     [--no-reconnect] [--log FILE [--log-rotate RULE]]\n"
    "                     [--record FILE] [--play FILE] [--frames RULE]\n"
    "                     [--terminal [--upload FILE] [--download FILE]]\n"
    "                     [--pcap FILE [--pcap-protocol NAME] [--pcap-rotate RULE]]\n"
    "       brevant-relay --list-ports\n";

constexpr const char* kHelp =
    "\nRelays between Comport A and Comport B as the parameter file sets them, without a\n"
    "window, until SIGINT or SIGTERM. Traffic goes to stdout, messages to stderr. Without a\n"
    "controlling terminal SIGHUP begins the log and a capture file anew under their names\n"
    "(after a log rotation), or the next numbered file of a ring; with one it ends the run.\n"
    "\n"
    "  --params FILE   the parameter file (default: Brevant.dat in the current folder)\n"
    "  --sides A|B|AB  the sides to start (default: AB)\n"
    "  --seconds N     end after N seconds\n"
    "  --quiet         write no traffic\n"
    "  --save          write the parameter file back at the end\n"
    "  --no-reconnect  a network client does not connect again after its server closed\n"
    "                  or failed (or was not up at the start), and a side whose serial\n"
    "                  device vanished does not wait for it to come back: the side stops\n"
    "  --log FILE      log the traffic into FILE\n"
    "  --log-rotate RULE  with --log: the log goes into numbered files as --pcap-rotate\n"
    "                  says (instead of the parameter file's choice); a file ends only\n"
    "                  after a line of the log\n"
    "  --record FILE   record what side A passes on into FILE\n"
    "  --play FILE     play the recorder file FILE to side A\n"
    "  --frames RULE   cut both sides' streams into frames, one row each (instead of the\n"
    "                  parameter file's rules): gap=3.5c (a pause of 3.5 character times),\n"
    "                  gap=20ms, delim=0D0A (after a delimiter; delim=02,starts: before\n"
    "                  it), len=8, or none; add \",modbus\" to check each frame's Modbus\n"
    "                  RTU CRC: bad frames are marked, the counts shown at the end\n"
    "  --terminal      serve side B by this terminal: stdin is typed, stdout shows what\n"
    "                  side A relays to it (Ctrl+] ends the program on a terminal)\n"
    "  --upload FILE   with --terminal: upload FILE once side B is up\n"
    "  --download FILE with --terminal: capture what the terminal shows into FILE\n"
    "  --pcap FILE     capture every frame of both sides into FILE, a pcapng file for\n"
    "                  Wireshark; FILE may be a fifo (the run waits for its reader) or -\n"
    "                  for stdout (with --quiet only, as stdout carries the rows)\n"
    "  --pcap-protocol NAME  the dissector Wireshark decodes the frames with: data\n"
    "                  (default), mbrtu (Modbus RTU) or any dissector's name\n"
    "  --pcap-rotate RULE  with --pcap FILE (a regular file, not - or a fifo): a ring of\n"
    "                  numbered files named after FILE with their start time,\n"
    "                  FILE_00001_20261217T193500.pcapng, ..., each a whole pcapng file;\n"
    "                  RULE joins with commas: size=N (the next file before one grows\n"
    "                  beyond N bytes; k, M, G: KiB, MiB, GiB; at least 1k), seconds=N\n"
    "                  (after N seconds), daily (when the date changes), files=K (the\n"
    "                  oldest file of the ring deleted when there are more than K; 0 or\n"
    "                  none keeps all). Example: size=100M,seconds=3600,files=10\n"
    "  --list-ports    list the serial devices present, each with its path and the port\n"
    "                  number that leads to it (COM33), or - when none does yet\n"
    "  --help          show this text\n"
    "  --version       show the version\n"
    "\n"
    "Exit status: 0 after a normal end; 1 when a playback or an upload ended early, or a\n"
    "write to the log, the recorder file, the download file or the capture failed (that\n"
    "file ends at its first failed write, with a message); 2 when the parameters cannot\n"
    "be read, a side cannot start or a file cannot be used.\n"
    "\n"
    "Called as brevant-extcap (a link to this program in Wireshark's extcap folder) it is\n"
    "Wireshark's interface \"brevant\": it runs the relay and streams its frames into\n"
    "Wireshark while Wireshark captures.\n";

// A wrong command line: the problem and the usage on stderr, status 2.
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
        } else if (!std::strcmp(arg, "--no-reconnect")) {
            o.noReconnect = true;
        } else if (!std::strcmp(arg, "--log") && hasValue) {
            o.log = QString::fromLocal8Bit(argv[++i]);
        } else if (!std::strcmp(arg, "--record") && hasValue) {
            o.record = QString::fromLocal8Bit(argv[++i]);
        } else if (!std::strcmp(arg, "--play") && hasValue) {
            o.play = QString::fromLocal8Bit(argv[++i]);
        } else if (!std::strcmp(arg, "--frames") && hasValue) {
            static QByteArray error; // the problem outlives the parse
            QString text;
            if (!FrameRule::parse(QString::fromLocal8Bit(argv[++i]), o.frameRule, &text)) {
                error = ("--frames: " + text).toLocal8Bit();
                problem = error.constData();
                return false;
            }
            o.frames = true;
        } else if (!std::strcmp(arg, "--terminal")) {
            o.terminal = true;
        } else if (!std::strcmp(arg, "--upload") && hasValue) {
            o.upload = QString::fromLocal8Bit(argv[++i]);
        } else if (!std::strcmp(arg, "--download") && hasValue) {
            o.download = QString::fromLocal8Bit(argv[++i]);
        } else if (!std::strcmp(arg, "--pcap") && hasValue) {
            o.pcap = QString::fromLocal8Bit(argv[++i]);
        } else if ((!std::strcmp(arg, "--pcap-rotate") || !std::strcmp(arg, "--log-rotate")) &&
                   hasValue) {
            static QByteArray error; // the problem outlives the parse
            RingRule& ring = arg[2] == 'p' ? o.pcapRing : o.logRing;
            QString text;
            if (!RingRule::parse(QString::fromLocal8Bit(argv[++i]), ring, &text)) {
                error = (QByteArray(arg) + ": " + text.toLocal8Bit());
                problem = error.constData();
                return false;
            }
        } else if (!std::strcmp(arg, "--pcap-protocol") && hasValue) {
            o.pcapProtocol = QString::fromLocal8Bit(argv[++i]);
            o.pcapProtocolGiven = true;
            if (!CaptureWriter::validProtocol(o.pcapProtocol)) {
                problem = "--pcap-protocol takes 1 to 64 printable ASCII characters, no blanks";
                return false;
            }
        } else if (!std::strcmp(arg, "--help") || !std::strcmp(arg, "-h")) {
            o.info = Options::Info::Help;
        } else if (!std::strcmp(arg, "--version")) {
            o.info = Options::Info::Version;
        } else if (!std::strcmp(arg, "--list-ports")) {
            o.info = Options::Info::Ports;
        } else {
            problem = "unknown or incomplete option";
            return false;
        }
    }
    if ((!o.upload.isEmpty() || !o.download.isEmpty()) && !o.terminal) {
        problem = "--upload and --download need --terminal";
        return false;
    }
    if (o.terminal && !o.sideB) {
        problem = "--terminal serves side B: it cannot go with --sides A";
        return false;
    }
    if (o.pcapProtocolGiven && o.pcap.isEmpty()) {
        problem = "--pcap-protocol needs --pcap";
        return false;
    }
    if (o.pcapRing.active() && o.pcap.isEmpty()) {
        problem = "--pcap-rotate needs --pcap";
        return false;
    }
    if (o.pcapRing.active() && o.pcap == "-") {
        problem = "--pcap-rotate writes numbered files: it cannot go with --pcap -";
        return false;
    }
    struct stat st {};
    if (o.pcapRing.active() && ::stat(QFile::encodeName(o.pcap).constData(), &st) == 0 &&
        S_ISFIFO(st.st_mode)) {
        problem = "--pcap-rotate writes numbered regular files: it cannot go with a fifo";
        return false;
    }
    if (o.logRing.active() && o.log.isEmpty()) {
        problem = "--log-rotate needs --log";
        return false;
    }
    if (o.pcap == "-" && (!o.quiet || o.terminal)) {
        problem = "--pcap - writes to stdout: it needs --quiet and no --terminal";
        return false;
    }
    if (!o.upload.isEmpty() && !o.play.isEmpty()) {
        problem = "--upload and --play cannot run together";
        return false;
    }
    return true;
}

// One run of the relay, in the order its phases come: settings, outputs, sides, jobs, serving
// until the end, closing down. A phase that fails sets the run's status; the run then closes
// what it began and ends.
class RelayRun {
public:
    RelayRun(int& argc, char** argv, const Options& options)
        : m_options(options), m_app(argc, argv),
          // With --terminal the output is the terminal's: no rows are written there.
          m_frontEnd(stdout, stderr, isatty(STDOUT_FILENO), options.quiet || options.terminal),
          // The engine runs on a thread of its own; this thread writes the rows. No row is
          // ever dropped: when this thread cannot keep up, the engine waits for it.
          m_engine(m_frontEnd, m_frontEnd, EngineOutbox::Overflow::Wait) {}
    ~RelayRun() {
        if (m_fifoWatch >= 0)
            ::close(m_fifoWatch);
    }

    int run() {
        if (!endOnSignals())
            return 1;
        if (!loadSettings())
            return 2;
        if (!startOutputs() || !startSides() || !waitForNetworkPeer()) {
            m_engine.closeDown(false);
            return 2;
        }
        if (m_terminal)
            m_terminal->start();
        if (m_options.seconds > 0)
            QTimer::singleShot(m_options.seconds * 1000, &m_app, [this] { end(); });
        runJobs();
        if (!m_ending)
            m_app.exec();
        closeDown();
        return m_status;
    }

private:
    // A signal or the end of --seconds ends the run, and a playback that runs with it.
    void end() {
        m_ending = true;
        m_frontEnd.abortJob();
        m_app.quit();
    }

    // SIGINT and SIGTERM end the run, SIGHUP reopens the log and the capture file (after a
    // log rotation) or, with a controlling terminal, ends the run too, through a socket pair
    // the event loop watches.
    bool endOnSignals() {
        const int terminal = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
        g_hangUpEnds = terminal >= 0;
        if (terminal >= 0)
            ::close(terminal);
        std::signal(SIGPIPE, SIG_IGN);
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            return false;
        g_signalFd = pair[0];
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGTERM, &action, nullptr);
        sigaction(SIGHUP, &action, nullptr);
        m_signalNotifier = std::make_unique<QSocketNotifier>(pair[1], QSocketNotifier::Read);
        QObject::connect(m_signalNotifier.get(), &QSocketNotifier::activated, &m_app,
                         [this, fd = pair[1]] {
                             char byte = 0;
                             while (::recv(fd, &byte, 1, MSG_DONTWAIT) == 1) {
                                 if (byte == kReopenFiles && !m_ending)
                                     m_engine.reopenFiles();
                                 else if (byte == kEndRun)
                                     end();
                             }
                         });
        return true;
    }

    // The parameter file and what the options change of it. A missing default file means the
    // defaults; a file that is there must be read whole.
    bool loadSettings() {
        if (!m_options.params.isEmpty())
            m_engine.setCurrentParameterFile(m_options.params);
        if (!m_engine.loadAtStart() &&
            (!m_options.params.isEmpty() || m_engine.startFileUnread())) {
            m_frontEnd.showMessage(
                QStringLiteral("Error while reading parameters !\nPlease check your adjustment !"));
            return false;
        }
        Parameters& params = m_engine.parameters();
        if (m_options.frames)
            params.sideA.frames = params.sideB.frames = m_options.frameRule;
        if (m_options.noReconnect)
            params.network.reconnect = false;
        if (m_options.logRing.active())
            params.log.ring = m_options.logRing;
        if (m_options.frames || m_options.noReconnect)
            m_engine.settingsChanged();
        if (m_options.logRing.active())
            m_engine.takeLogConfig();
        m_frontEnd.setRowLayout(params.display);
        // Without traffic output the rows need not be built at all. The log takes its blocks
        // from the display stage, so with --log the display runs and --quiet only drops the
        // rows.
        m_engine.setDisplayEnabled((!m_options.quiet && !m_options.terminal) ||
                                   !m_options.log.isEmpty());
        return true;
    }

    // Logging, recording and the capture begin before the sides start, so they see the first
    // byte; a capture's fifo is waited for until its reader opens it.
    bool startOutputs() {
        if ((!m_options.log.isEmpty() && !m_engine.startLog(m_options.log)) ||
            (!m_options.record.isEmpty() && !m_engine.startRecording(m_options.record)))
            return false;
        if (!m_options.pcap.isEmpty() &&
            !m_engine.startCapture(m_options.pcap, m_options.pcapProtocol,
                                   /*waitForReader*/ true, m_options.pcapRing))
            return false;
        if (!m_options.pcap.isEmpty())
            watchCaptureReader();
        return true;
    }

    // A capture read live (standard output into a pipe or a socket, a fifo) serves its reader:
    // when the reader goes, the run ends (status 0), also while no frame comes to fail a
    // write: the write end of a pipe whose reader is gone reports POLLERR. Wireshark stops its
    // extcap capture that way too, or by SIGTERM.
    void watchCaptureReader() {
        struct stat st {};
        if (m_options.pcap == QLatin1String("-")) {
            if (::fstat(STDOUT_FILENO, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)))
                m_fifoWatch = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
        } else {
            const QByteArray path = QFile::encodeName(m_options.pcap);
            if (::stat(path.constData(), &st) == 0 && S_ISFIFO(st.st_mode)) {
                m_fifoWatch = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                // No reader any more: it went between the capture's open and this one.
                m_readerMissing = m_fifoWatch < 0 && errno == ENXIO;
            }
        }
        if (m_fifoWatch < 0 && !m_readerMissing && !m_options.extcap)
            return; // a file: nobody reads it live
        QObject::connect(&m_fifoTimer, &QTimer::timeout, &m_app, [this] {
            pollfd p{m_fifoWatch, 0, 0};
            const bool gone =
                m_readerMissing || m_frontEnd.captureReaderLeft() ||
                (m_fifoWatch >= 0 && ::poll(&p, 1, 0) > 0 && (p.revents & (POLLERR | POLLHUP)));
            if (!gone && !(m_options.extcap && !m_engine.isCapturing()))
                return;
            m_fifoTimer.stop();
            if (!m_options.extcap)
                std::fprintf(stderr, "The capture's reader has gone: the run ends.\n");
            end();
        });
        m_fifoTimer.start(200);
    }

    // The sides, and with --terminal the terminal as side B and its download.
    bool startSides() {
        if (m_options.terminal) {
            m_terminal = std::make_unique<HeadlessTerminal>(m_engine, STDIN_FILENO, stdout);
            m_terminal->setQuitHandler([this] { end(); });
            m_frontEnd.setTerminal([this](const QByteArray& bytes) {
                if (m_terminal)
                    m_terminal->received(bytes);
            });
        }
        return m_engine.startSides(m_options.sideA, m_options.sideB && !m_options.terminal) &&
               (!m_options.terminal || m_engine.startTerminal()) &&
               (m_options.download.isEmpty() || m_engine.startDownload(m_options.download));
    }

    // A network client's side has started once its connection is made; the relay runs
    // meanwhile. One that cannot be made ends the run as a side that cannot start.
    bool waitForNetworkPeer() {
        while (!m_ending && m_engine.networkConnect() == BrevantEngine::NetworkConnect::UnderWay) {
            QEventLoop wait;
            QTimer::singleShot(20, &wait, &QEventLoop::quit);
            wait.exec();
        }
        return m_ending || m_engine.networkConnect() != BrevantEngine::NetworkConnect::Failed;
    }

    // --upload and --play return when their job has ended; the relay (and typed input) go on
    // meanwhile. Without --seconds the run ends with the job.
    void runJobs() {
        if (!m_options.upload.isEmpty()) {
            m_terminal->setUploading(true);
            switch (m_engine.uploadFile(m_options.upload)) {
            case BrevantEngine::UploadResult::NotStarted:
                jobNotStarted();
                break;
            case BrevantEngine::UploadResult::Failed:
                m_status = 1;
                break;
            default:
                break;
            }
            m_terminal->setUploading(false);
            if (m_options.seconds <= 0)
                m_ending = true;
        }
        if (!m_options.play.isEmpty()) {
            switch (m_engine.playFile(m_options.play)) {
            case Logging::PlaybackResult::NotStarted:
                jobNotStarted();
                break;
            case Logging::PlaybackResult::Failed:
                m_status = 1;
                break;
            default:
                break;
            }
            if (m_options.seconds <= 0)
                m_ending = true;
        }
    }
    void jobNotStarted() {
        m_status = 2;
        m_ending = true;
    }

    // Closes the engine (saving with --save), writes the last row and the frame counts; a
    // file that ended at a failed write (told when it happened) fails the run.
    void closeDown() {
        m_engine.closeDown(m_options.save);
        if (m_fifoWatch >= 0) {
            ::close(m_fifoWatch);
            m_fifoWatch = -1;
        }
        m_frontEnd.finish();
        const Parameters& params = m_engine.parameters();
        if (params.sideA.frames.modbus || params.sideB.frames.modbus) {
            const Relay::FrameCounts counts = m_engine.frameCounts();
            std::fprintf(stderr, "Modbus RTU frames: %lld good, %lld with a bad CRC\n",
                         static_cast<long long>(counts.good), static_cast<long long>(counts.bad));
        }
        m_terminal.reset(); // the terminal's own settings come back
        if (m_status == 0 && m_frontEnd.writeFailed() && !m_options.extcap)
            m_status = 1;
    }

    const Options& m_options;
    QCoreApplication m_app;
    HeadlessFrontEnd m_frontEnd;
    BrevantEngine m_engine;
    std::unique_ptr<QSocketNotifier> m_signalNotifier;
    std::unique_ptr<HeadlessTerminal> m_terminal;
    QTimer m_fifoTimer;
    int m_fifoWatch = -1;
    bool m_readerMissing = false;
    bool m_ending = false;
    int m_status = 0;
};

} // namespace

int main(int argc, char** argv) {
    Options options;
    const char* problem = nullptr;
    if (extcap::calledAsExtcap(argv[0])) {
        extcap::CaptureRun run;
        if (const int status = extcap::answer(argc, argv, run, stdout, stderr); status >= 0)
            return status;
        options.params = run.params;
        options.quiet = true;
        options.pcap = run.fifo;
        options.pcapProtocol = run.protocol;
        options.extcap = true;
    } else if (!parse(argc, argv, options, problem)) {
        return usage(problem);
    }
    if (options.info == Options::Info::Help) {
        std::printf("%s%s", kUsage, kHelp);
        return 0;
    }
    if (options.info == Options::Info::Version) {
        std::printf("brevant-relay %s\n", kVersion);
        return 0;
    }
    if (options.info == Options::Info::Ports) {
        // One device a line: number, path, what it is; the fields apart by tabs for scripts.
        for (const DeviceCatalog::Device& d : DeviceCatalog::present()) {
            const QString number =
                d.portNumber ? QStringLiteral("COM%1").arg(d.portNumber) : QStringLiteral("-");
            std::printf("%s\t%s\t%s\n", number.toLocal8Bit().constData(),
                        d.path.toLocal8Bit().constData(), d.label.toUtf8().constData());
        }
        return 0;
    }
    return RelayRun(argc, argv, options).run();
}
