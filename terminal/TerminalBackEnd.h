#pragma once

#include "base/OutputFile.h"
#include "base/SideBackEnd.h"

#include <QByteArrayView>
#include <QString>

class Notices;

// Side B's back end while the user takes the place of its device. What the relay hands it is
// captured into the download file, when one is open, and goes to the front end's terminal
// (Notices::terminalReceived). The capture runs on the engine's thread, so the file holds
// every byte even when a busy window shows less. The first write that fails ends the capture
// (a capture with a hole would pass for a complete one), told by Notices::fileWriteFailed.
class TerminalBackEnd final : public SideBackEnd {
public:
    explicit TerminalBackEnd(Notices& notices) : m_notices(notices) {}

    void send(const char* data, int count) override;

    // Creates (or empties) the download file; "Unable to create file !" is told on failure.
    bool startDownload(const QString& path);
    void stopDownload();
    bool downloading() const { return m_download.isOpen(); }
    // Bytes the terminal showed that did not come through the relay (the echo of the user's
    // own input) are captured too.
    void capture(QByteArrayView bytes);

private:
    Notices& m_notices;
    OutputFile m_download{QStringLiteral("download file"), QStringLiteral("Download stopped.")};
};
