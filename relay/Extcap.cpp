/*
 * Lets the relay act as a Wireshark extcap program when it is started under its extcap name.
 * answer reads the whole command line first, accepting "--name value" and "--name=value" alike. It
 * then acts on the last query flag seen: it prints the interface list, the link type, or the
 * interface's arguments to `out`, or, for a capture, checks the fifo and the protocol and returns
 * -1 so that the caller runs the capture with `run`. Wrong calls get a message on `err` and status
 * 2.
 */
#include "relay/Extcap.h"

#include "BrevantVersion.h"
#include "logging/CaptureWriter.h"

#include <QFileInfo>
#include <cstring>

namespace extcap {

// Only the last path component is compared, so a link of that name in any folder qualifies. A null
// argv0 gives false.
bool calledAsExtcap(const char* argv0) {
    return argv0 &&
           QFileInfo(QString::fromLocal8Bit(argv0)).fileName() == QLatin1String(kProgramName);
}

namespace {

void printInterfaces(std::FILE* out) {
    std::fprintf(out,
                 "extcap {version=%s}{help=file:///usr/share/doc/brevant/}\n"
                 "interface {value=%s}{display=Brevant serial relay}\n",
                 kVersion, kInterface);
}

// The single link type offered. The relay's frames are written with it so that Wireshark hands
// each one to the dissector that is named.
void printDlts(std::FILE* out) {
    std::fprintf(out, "dlt {number=252}{name=WIRESHARK_UPPER_PDU}{display=Frames of both "
                      "sides, each for the dissector named}\n");
}

// The protocol argument's default and its "data" choice both come from kDefaultProtocol, so the
// preset value and the one marked default always agree.
void printConfig(std::FILE* out) {
    std::fprintf(out,
                 "arg {number=0}{call=--params}{display=Parameter file}{type=fileselect}"
                 "{mustexist=true}{tooltip=The parameter file of the relay (default: "
                 "Brevant.dat in the current folder)}\n"
                 "arg {number=1}{call=--protocol}{display=Protocol}{type=editselector}"
                 "{default=%s}{tooltip=The dissector for the frames: data, mbrtu (Modbus RTU) "
                 "or any name Wireshark knows}\n"
                 "value {arg=1}{value=%s}{display=Bytes (data)}{default=true}\n"
                 "value {arg=1}{value=%s}{display=Modbus RTU (mbrtu)}{default=false}\n",
                 CaptureWriter::kDefaultProtocol, CaptureWriter::kDefaultProtocol,
                 CaptureWriter::kModbusRtu);
}

} // namespace

int answer(int argc, char** argv, CaptureRun& run, std::FILE* out, std::FILE* err) {
    enum class Ask { None, Interfaces, Dlts, Config, Capture } ask = Ask::None;
    QString interface;
    // run is reset first so that nothing from an earlier use leaks in, and the protocol starts at
    // the default that --protocol may replace.
    run = CaptureRun();
    run.protocol = QString::fromLatin1(CaptureWriter::kDefaultProtocol);
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // "--name value" and "--name=value" alike, as Wireshark passes either.
        QString name = QString::fromLocal8Bit(arg);
        QString value;
        bool inline_ = false;
        // Only the first '=' splits, and only when it is not the first character. Example:
        // "--fifo=/tmp/a=b" gives name "--fifo" and value "/tmp/a=b".
        if (const qsizetype eq = name.indexOf(QLatin1Char('=')); eq > 0) {
            value = name.mid(eq + 1);
            name.truncate(eq);
            inline_ = true;
        }
        // Takes the next argument as the value when none was given inline. When the option is the
        // last argument it returns false, and the loop stops there; the checks after the loop then
        // report what is missing, such as the fifo or the interface.
        auto takeValue = [&]() -> bool {
            if (inline_)
                return true;
            if (i + 1 >= argc)
                return false;
            value = QString::fromLocal8Bit(argv[++i]);
            return true;
        };
        // Query flags overwrite `ask`, so when several are given the last one wins.
        if (name == QLatin1String("--extcap-interfaces")) {
            ask = Ask::Interfaces;
        } else if (name == QLatin1String("--extcap-dlts")) {
            ask = Ask::Dlts;
        } else if (name == QLatin1String("--extcap-config")) {
            ask = Ask::Config;
        } else if (name == QLatin1String("--capture")) {
            ask = Ask::Capture;
        } else if (name == QLatin1String("--extcap-interface")) {
            if (!takeValue())
                break;
            interface = value;
        } else if (name == QLatin1String("--fifo")) {
            if (!takeValue())
                break;
            run.fifo = value;
        } else if (name == QLatin1String("--params")) {
            if (!takeValue())
                break;
            run.params = value;
        } else if (name == QLatin1String("--protocol")) {
            if (!takeValue())
                break;
            run.protocol = value.trimmed();
        } else if (name == QLatin1String("--extcap-version") || name == QLatin1String("--debug")) {
            // Told by newer Wireshark versions; nothing here depends on them.
        } else if (name == QLatin1String("--extcap-capture-filter") ||
                   name == QLatin1String("--extcap-control-in") ||
                   name == QLatin1String("--extcap-control-out") ||
                   name == QLatin1String("--debug-file")) {
            if (!takeValue())
                break; // a capture filter has no meaning for serial frames: it is ignored
        } else {
            // The first unknown option ends the call at once, before any query is answered.
            std::fprintf(err, "%s: unknown option %s\n", kProgramName, arg);
            return 2;
        }
    }
    // Listing interfaces needs no --extcap-interface, because it is how Wireshark learns the name
    // to pass.
    if (ask == Ask::Interfaces) {
        printInterfaces(out);
        return 0;
    }
    if (ask == Ask::None) {
        std::fprintf(err,
                     "%s: use --extcap-interfaces, --extcap-dlts, --extcap-config or "
                     "--capture (with --extcap-interface %s)\n",
                     kProgramName, kInterface);
        return 2;
    }
    // Link types, configuration and capture all require the exact interface name. An empty or
    // missing name fails here too.
    if (interface != QLatin1String(kInterface)) {
        std::fprintf(err, "%s: no interface '%s'; the interface is '%s'\n", kProgramName,
                     qPrintable(interface), kInterface);
        return 2;
    }
    switch (ask) {
    case Ask::Dlts:
        printDlts(out);
        return 0;
    case Ask::Config:
        printConfig(out);
        return 0;
    default:
        break;
    }
    // Only a capture gets this far.
    if (run.fifo.isEmpty()) {
        std::fprintf(err, "%s: --capture needs --fifo PATH\n", kProgramName);
        return 2;
    }
    if (QString problem; !CaptureWriter::validProtocol(run.protocol, &problem)) {
        std::fprintf(err, "%s: %s\n", kProgramName, qPrintable(problem));
        return 2;
    }
    // -1 is no exit status: it tells the caller that the arguments were accepted and that `run`
    // describes the capture to start.
    return -1;
}

} // namespace extcap
