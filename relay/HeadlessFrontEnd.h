#pragma once

#include "engine/FrontEnd.h"
#include "traffic/RowWriter.h"

#include <QByteArray>
#include <cstdio>
#include <functional>

// The front end of brevant-relay: messages go to stderr, traffic to stdout as rows of hex and
// ASCII side by side (see RowWriter), written once per batch of blocks. Questions are
// answered No or Cancel. The trigger's states go to stderr.
class HeadlessFrontEnd : public FrontEnd, public BlockSink {
public:
    HeadlessFrontEnd(std::FILE* out, std::FILE* err, bool colour, bool quiet);
    ~HeadlessFrontEnd() override;

    // The row width and the symbols.
    void setRowLayout(const DisplaySettings& display) { m_rows.configure(display); }
    // Writes a row that is not complete yet (at the end of a run).
    void finish();

    // FrontEnd
    void showMessage(const QString& text) override;
    // Written to stderr as a message, and remembered: the run then ends with status 1.
    void fileWriteFailed(const QString& text) override;
    bool writeFailed() const { return m_writeFailed; }
    void networkReconnecting(Side, const QString& text) override { showMessage(text); }
    void showDeviceWaiting(Side, const QString& text) override {
        if (!text.isEmpty())
            showMessage(text);
    }
    // The reader of a live capture went away (see RelayRun: the run ends, not failed).
    void captureReaderGone(const QString&) override { m_captureReaderGone = true; }
    bool captureReaderLeft() const { return m_captureReaderGone; }
    bool askYesNo(const QString& text, bool defaultNo) override;
    bool askOkCancel(const QString& text) override;
    QString chooseFileToOpen(const QString&, const QString&, const QString&) override;
    QString chooseFileToSave(const QString&, const QString&, const QString&) override;
    // "Triggered !!!" and "Waiting ..." go to stderr as lines of their own.
    void showTriggerState(const QString& label) override { showMessage(label); }
    // A line passed on to a side's COM port goes to stderr: "Comport B: line 57600 8O2".
    void showLineSettings(Side side, const SerialLine& line) override;
    // The progress of a job goes to stderr as a line "Playback: <percent> %" whenever the
    // percentage changes; abortJob() aborts the job that runs.
    void runJob(JobControl& job) override;
    void abortJob();
    // Side B is the terminal: the bytes relayed to it go to `terminal`.
    void setTerminal(std::function<void(const QByteArray&)> terminal) {
        m_terminal = std::move(terminal);
    }
    void terminalReceived(const QByteArray& bytes) override {
        if (m_terminal)
            m_terminal(bytes);
    }

    // BlockSink: the raw blocks, on this thread.
    void showBlock(Side side, const char* data, int count) override;
    void skipBlock(int count) override;
    void startFrame(Side side, const FrameStart& start) override { m_rows.startFrame(side, start); }
    void markBadFrame(Side side, int length, const QString& text) override {
        m_rows.markBadFrame(side, length, text);
    }
    void markNote(Side side, const QString& text) override { m_rows.markNote(side, text); }
    void markLineEvent(Side side, const LineEvent& event) override {
        m_rows.markLineEvent(side, event);
    }
    void clearBlocks() override {}
    void showTotals(qint64, qint64) override {}
    void endOfBatch() override;

private:
    static constexpr size_t kWriteChunk = 256 << 10;
    void flushOutput();

    std::FILE* m_out;
    std::FILE* m_err;
    bool m_quiet;
    bool m_writeFailed = false;
    bool m_captureReaderGone = false;
    RowWriter m_rows;
    JobControl* m_job = nullptr; // the job that runs
    std::function<void(const QByteArray&)> m_terminal;
};
