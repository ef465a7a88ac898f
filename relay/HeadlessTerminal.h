#pragma once

#include "terminal/TerminalModel.h"

#include <QByteArray>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <memory>
#include <termios.h>

class BrevantEngine;

// The terminal of brevant-relay: standard input is the keyboard, standard output the view.
// Bytes read from the input are typed characters under the terminal settings of the
// parameter file (echo, hex input, the Enter mode); what side A relays to the terminal is
// written to the output as it came.
//
// On a terminal the input is switched to raw mode (restored by the destructor and at exit),
// its erase character is Backspace, CR is Enter and Ctrl+] ends the program. From a pipe or a
// file a line feed is Enter (CR LF counts once) and BS is Backspace. The end of the input
// stops side B, once what was read before has been relayed.
//
// The input is read only as fast as the engine relays it: while more than kPendingLimit bytes
// read wait for the engine (or side A's port still queues more than kQueuedOutputLimit for
// its device), reading pauses until the engine is down to kResumeBelow. So a pipe faster than
// side A's device holds only a bounded amount of memory, and the program ends at once when
// asked: what still waits is dropped then.
class HeadlessTerminal : public terminal::TerminalScreen::Listener {
public:
    static constexpr qint64 kPendingLimit = 1 << 20;
    static constexpr qint64 kResumeBelow = 256 << 10;
    static constexpr qint64 kQueuedOutputLimit = 1 << 20;
    static constexpr int kResumePollMs = 5;

    HeadlessTerminal(BrevantEngine& engine, int inputFd, std::FILE* out);
    ~HeadlessTerminal() override;
    HeadlessTerminal(const HeadlessTerminal&) = delete;
    HeadlessTerminal& operator=(const HeadlessTerminal&) = delete;

    // Begins to read the input (side B is the terminal by now).
    void start();
    // Ctrl+] on a terminal.
    void setQuitHandler(std::function<void()> quit) { m_quit = std::move(quit); }
    // While an upload runs the end of the input waits for it: side B stops after the upload
    // (see uploadEnded).
    void setUploading(bool uploading);
    bool inputEnded() const { return m_inputEnded; }

    // Bytes relayed to the terminal.
    void received(const QByteArray& bytes);

    // TerminalScreen::Listener: the echo is written as it is typed; an erase goes back one.
    void appended(const QString&) override {}
    void erasedLast() override;
    void cleared() override {}

    // Handles bytes as if they were typed (the input's rules apply); public for tests.
    void typeBytes(const char* data, qsizetype count);

private:
    void readInput();
    // Hands what was typed to the engine as one block per read: the engine relays bytes, not
    // keys, and a block per byte of a pipe would cost far more than the byte.
    void send(const terminal::TerminalKeyboard::Output& out);
    bool backlogged(qint64 limit) const;
    void resumeIfRelieved();
    void endOfInput();
    void write(const QByteArray& bytes);

    BrevantEngine& m_engine;
    const int m_fd;
    std::FILE* m_out;
    TerminalSettings m_settings;
    terminal::TerminalScreen m_screen;
    terminal::TerminalKeyboard m_keyboard{m_settings, m_screen};
    std::unique_ptr<QSocketNotifier> m_notifier;
    QTimer m_resume; // runs while reading waits for the engine
    std::function<void()> m_quit;
    bool m_tty = false;
    termios m_saved{};
    bool m_lastWasCr = false;
    bool m_inputEnded = false;
    bool m_uploading = false;
    bool m_erasing = false; // Backspace is being handled
};
