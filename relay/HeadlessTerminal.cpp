/*
 * Puts a terminal input into raw mode, reads its bytes through a socket notifier and turns them
 * into keyboard output for the engine, writing echoes and the bytes relayed back to the output
 * stream. readInput hands each read to typeBytes, which maps bytes to Enter, Backspace or typed
 * characters and sends one joined block per read. Reading pauses while the engine is backlogged,
 * and a timer polling every kResumePollMs resumes it below kResumeBelow. The end of the input
 * reaches the engine at once, or after setUploading(false) while an upload runs.
 */
#include "relay/HeadlessTerminal.h"

#include "engine/BrevantEngine.h"

#include <cerrno>
#include <cstdlib>
#include <unistd.h>

namespace {

// The terminal's settings before raw mode, for the exit that skips the destructor.
int g_rawFd = -1;
// A copy of the saved settings, valid only while g_rawFd is not -1.
termios g_restore;

// The destructor sets g_rawFd to -1, so after it this handler restores nothing again.
void restoreAtExit() {
    if (g_rawFd >= 0)
        tcsetattr(g_rawFd, TCSAFLUSH, &g_restore);
}

constexpr char kQuitKey = 0x1D; // Ctrl+]

} // namespace

HeadlessTerminal::HeadlessTerminal(BrevantEngine& engine, int inputFd, std::FILE* out)
    : m_engine(engine), m_fd(inputFd), m_out(out), m_settings(engine.parameters().terminal) {
    terminal::rebuildFunctionKeyTexts(m_settings);
    m_screen.setListener(this);
    m_resume.setInterval(kResumePollMs);
    QObject::connect(&m_resume, &QTimer::timeout, &m_resume, [this] { resumeIfRelieved(); });
    // A pipe, a file or a tty whose settings cannot be read leaves m_tty false: no raw mode, and
    // typeBytes applies the pipe rules.
    m_tty = isatty(m_fd) && tcgetattr(m_fd, &m_saved) == 0;
    if (m_tty) {
        termios raw = m_saved;
        // Keys come one by one and unchanged; the output keeps its processing, so that what
        // the device sends lands where a terminal user expects it.
        raw.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
        raw.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
        // A read returns as soon as one byte is there, with no timer.
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        if (tcsetattr(m_fd, TCSAFLUSH, &raw) == 0) {
            g_rawFd = m_fd;
            g_restore = m_saved;
            // The static's initialisation registers the handler once, however many terminals are
            // built.
            static const bool registered = std::atexit(restoreAtExit) == 0;
            (void)registered;
        } else {
            // When raw mode cannot be set, the input is handled as a pipe: nothing is restored and
            // Ctrl+] is typed like any other byte.
            m_tty = false;
        }
    }
}

HeadlessTerminal::~HeadlessTerminal() {
    m_resume.stop();
    m_notifier.reset();
    if (m_tty) {
        tcsetattr(m_fd, TCSAFLUSH, &m_saved);
        g_rawFd = -1;
    }
}

void HeadlessTerminal::start() {
    // The lambda's context is the notifier itself, so resetting m_notifier also drops the
    // connection.
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(),
                     [this] { readInput(); });
}

void HeadlessTerminal::readInput() {
    // Up to 16 KiB per read; bytes beyond that activate the notifier again.
    char buffer[16384];
    const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
    if (n > 0)
        typeBytes(buffer, n);
    else if (n == 0 || (errno != EINTR && errno != EAGAIN))
        endOfInput();
    // Example: once more than 1 MiB (1 << 20) typed bytes wait in the engine, the notifier is
    // disabled and the timer polls. After endOfInput m_notifier is null and nothing happens.
    if (m_notifier && backlogged(kPendingLimit)) {
        m_notifier->setEnabled(false);
        m_resume.start();
    }
}

bool HeadlessTerminal::backlogged(qint64 limit) const {
    // Pausing above kPendingLimit and resuming only below kResumeBelow keeps reading from toggling
    // on every read.
    return m_engine.terminalInputPending() > limit ||
           m_engine.queuedOutput(Side::A) > kQueuedOutputLimit;
}

void HeadlessTerminal::resumeIfRelieved() {
    if (backlogged(kResumeBelow))
        return;
    m_resume.stop();
    if (m_notifier)
        m_notifier->setEnabled(true);
}

void HeadlessTerminal::send(const terminal::TerminalKeyboard::Output& out) {
    if (out.blocks.size() <= 1) {
        m_engine.terminalSend(out);
        return;
    }
    terminal::TerminalKeyboard::Output joined;
    joined.blocks = {out.blocks.join()};
    joined.echo = out.echo;
    m_engine.terminalSend(joined);
}

void HeadlessTerminal::typeBytes(const char* data, qsizetype count) {
    terminal::TerminalKeyboard::Output all;
    auto take = [&](const terminal::TerminalKeyboard::Output& out) {
        all += out;
        write(out.echo);
    };
    for (qsizetype i = 0; i < count; ++i) {
        const char c = data[i];
        // Records whether this byte is CR while returning whether the previous one was, so an LF
        // right after a CR can be recognised.
        const bool afterCr = std::exchange(m_lastWasCr, c == '\r');
        // What was typed earlier in the same read is sent first; the rest of the read is dropped.
        if (m_tty && c == kQuitKey) {
            send(all);
            if (m_quit)
                m_quit();
            return;
        }
        // Piped "ab\r\n" gives one Enter: the CR is Enter and the LF after it is skipped. On a tty
        // that LF is a second Enter, and a lone LF is always Enter.
        if (c == '\r' || (c == '\n' && !(afterCr && !m_tty)))
            take(m_keyboard.enter());
        else if (c == '\b' || (m_tty && m_saved.c_cc[VERASE] && c == char(m_saved.c_cc[VERASE]))) {
            // Lets erasedLast write the "\b \b" echo only while this Backspace is handled.
            m_erasing = true;
            take(m_keyboard.backspace());
            m_erasing = false;
        } else if (c != '\n')
            take(m_keyboard.typed(QString(QChar(uchar(c)))));
    }
    send(all);
}

void HeadlessTerminal::endOfInput() {
    // Stopping the timer too keeps resumeIfRelieved from enabling a reader that is gone.
    m_notifier.reset();
    m_resume.stop();
    m_inputEnded = true;
    if (!m_uploading)
        m_engine.endTerminalInput();
}

void HeadlessTerminal::setUploading(bool uploading) {
    m_uploading = uploading;
    // An end of input seen during the upload reaches the engine only now.
    if (!uploading && m_inputEnded)
        m_engine.endTerminalInput();
}

void HeadlessTerminal::received(const QByteArray& bytes) {
    m_screen.show(bytes);
    write(bytes);
}

void HeadlessTerminal::erasedLast() {
    // Erases of shown bytes travel in those bytes; only Backspace's echo is written here.
    if (m_erasing)
        write(QByteArrayLiteral("\b \b"));
}

void HeadlessTerminal::write(const QByteArray& bytes) {
    if (bytes.isEmpty())
        return;
    // Flushed at each write so the echo and relayed bytes show at once.
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), m_out);
    std::fflush(m_out);
}
