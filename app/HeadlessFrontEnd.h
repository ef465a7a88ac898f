#pragma once

#include "app/FrontEnd.h"
#include "traffic/TrafficDisplay.h"

#include <QByteArray>
#include <cstdio>

// The front end of brevant-relay: messages go to stderr, traffic to stdout as rows of hex and
// ASCII side by side. On a terminal side A is red and side B green; otherwise each segment
// of a row starts with its side, "A " or "B ". Questions are answered No or Cancel. The
// trigger's states go to stderr.
class HeadlessFrontEnd : public FrontEnd, public DisplaySink {
public:
    HeadlessFrontEnd(std::FILE* out, std::FILE* err, bool colour, bool quiet);
    ~HeadlessFrontEnd() override;

    void setBytesPerRow(int bytesPerRow) { m_bytesPerRow = bytesPerRow; }
    // Writes a row that is not complete yet (at the end of a run).
    void finish();

    // FrontEnd
    void showMessage(const QString& text) override;
    bool askYesNo(const QString& text, bool defaultNo) override;
    bool askOkCancel(const QString& text) override;
    QString chooseFileToOpen(const QString&, const QString&, const QString&) override;
    QString chooseFileToSave(const QString&, const QString&, const QString&) override;
    // "Triggered !!!" and "Waiting ..." go to stderr as lines of their own.
    void showTriggerState(const QString& label) override { showMessage(label); }
    // The progress of a job goes to stderr as a line "Playback: <percent> %" whenever the
    // percentage changes; abortJob() aborts the job that runs.
    void runJob(JobControl& job) override;
    void abortJob();

    // DisplaySink
    void showTraffic(Side side, const QString& ascii, const QString& hex) override;
    void showTotals(qint64, qint64) override {}
    void clearTraffic() override {}
    void endOfBatch() override;

private:
    void addSegment(Side side, QStringView ascii, QStringView hex);
    void endRow();
    void writeRow(bool complete);
    void flushOutput();

    std::FILE* m_out;
    std::FILE* m_err;
    bool m_colour;
    bool m_quiet;
    int m_bytesPerRow = 16;
    int m_hexWidth = 0;  // characters of hex text in the current row
    QByteArray m_output; // what one block adds to stdout, written at once
    QByteArray m_hexRow; // the current row, already encoded with its side marks
    QByteArray m_asciiRow;
    Side m_hexSide = Side::A; // side of the last segment written into each part
    Side m_asciiSide = Side::A;
    bool m_rowOpen = false;
    bool m_partialShown = false; // a terminal shows the open row until it is complete
    JobControl* m_job = nullptr; // the job that runs
};
