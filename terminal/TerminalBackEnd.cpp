/*
 * Hands side B's relay bytes to the terminal front end, writing them first into the download file
 * while one is open. startDownload closes any earlier capture before creating the new file; a stop
 * and a failed write both report the end through Notices.
 */
#include "terminal/TerminalBackEnd.h"

#include "base/Notices.h"

void TerminalBackEnd::send(const char* data, int count) {
    capture(QByteArrayView(data, count));
    m_notices.terminalReceived(QByteArray(data, count));
}

bool TerminalBackEnd::startDownload(const QString& path) {
    stopDownload();
    if (!m_download.create(path)) {
        m_notices.showMessage(QStringLiteral("Unable to create file !"));
        return false;
    }
    m_notices.terminalDownloadChanged(true);
    return true;
}

void TerminalBackEnd::stopDownload() {
    if (!m_download.isOpen())
        return;
    const bool closed = m_download.close();
    // The end is told even when closing failed; the failure then follows as its own notice.
    m_notices.terminalDownloadChanged(false);
    if (!closed)
        m_notices.fileWriteFailed(m_download.failure());
}

void TerminalBackEnd::capture(QByteArrayView bytes) {
    if (bytes.isEmpty() || !m_download.isOpen())
        return;
    if (!m_download.write(bytes.data(), bytes.size())) {
        // The file has ended at the failed write.
        m_notices.terminalDownloadChanged(false);
        m_notices.fileWriteFailed(m_download.failure());
    }
}
