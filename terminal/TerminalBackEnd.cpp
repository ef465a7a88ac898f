#include "terminal/TerminalBackEnd.h"

#include "traffic/Notices.h"

void TerminalBackEnd::send(const char* data, int count) {
    capture(QByteArrayView(data, count));
    m_notices.terminalReceived(QByteArray(data, count));
}

bool TerminalBackEnd::startDownload(const QString& path) {
    stopDownload();
    m_download.setFileName(path);
    if (!m_download.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        m_notices.showMessage(QStringLiteral("Unable to create file !"));
        return false;
    }
    m_notices.terminalDownloadChanged(true);
    return true;
}

void TerminalBackEnd::stopDownload() {
    if (!m_download.isOpen())
        return;
    m_download.close();
    m_notices.terminalDownloadChanged(false);
}

void TerminalBackEnd::capture(QByteArrayView bytes) {
    if (bytes.isEmpty() || !m_download.isOpen())
        return;
    if (m_download.write(bytes.data(), bytes.size()) != bytes.size()) {
        // A capture with a hole would pass for a complete one: it ends here, and says so.
        const QString reason = m_download.errorString();
        stopDownload();
        m_notices.showMessage(
            QStringLiteral("Unable to write the download file !\n%1").arg(reason));
    }
}
