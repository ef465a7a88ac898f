/*
 * Fetches an update page with a hand-written HTTP/1.1 GET over a QTcpSocket or QSslSocket, through
 * the system proxy, and reports whether the page names a newer version. start() arms a time limit
 * and calls request(), which opens the socket. sendRequest() writes the GET once the connection
 * (or encryption) is up, and takeBytes() splits what arrives into a header for takeHead() and body
 * bytes for takeBody(). The body is read by Content-Length, by chunks, or until the connection
 * closes, and at most kPageLimit bytes are kept in m_received. Every ending goes through
 * conclude(), which parses the page, may emit newerVersion, and then emits finished.
 */
#include "engine/UpdateCheck.h"

#include <QNetworkProxy>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <cctype>
#include <charconv>
#include <cstring>
#include <utility>

#ifndef BREVANT_DEFAULT_UPDATE_URL // set by the build (CMake cache variable of that name)
#error "BREVANT_DEFAULT_UPDATE_URL is not defined"
#endif

namespace {

// The text between `key` and the next "<br", as written.
QByteArray fieldAsWritten(const QByteArray& text, const QByteArray& key) {
    const qsizetype at = text.indexOf(key);
    if (at <= 0) // missing, or at the very start of the text
        return {};
    // The value runs from just past the key up to the next "<br", so "x Version: 1.2 <br>" gives "
    // 1.2 ".
    const QByteArray rest = text.mid(at + key.size());
    const qsizetype end = rest.indexOf("<br");
    if (end <= 0) // missing, or right after the key
        return {};
    return rest.left(end);
}

} // namespace

QByteArray extractField(const QByteArray& text, const QByteArray& key) {
    QByteArray value = fieldAsWritten(text, key);
    // Every space is removed, so " 1 .2 " becomes "1.2". Tabs and other whitespace stay.
    value.replace(' ', QByteArray());
    return value;
}

QByteArray extractText(const QByteArray& text, const QByteArray& key) {
    // Inner spaces are kept and only the ends are trimmed, so "  a b  " becomes "a b".
    return fieldAsWritten(text, key).trimmed();
}

QByteArray updatePageText(const QByteArray& received) {
    const QByteArray page = received.left(UpdateChecker::kPageLimit);
    if (page.isEmpty())
        return {};
    // Scanning from index 1 stops at the first byte that is 0 or above 127. So "AB\xC3C" gives
    // "AB", and the page text never carries a later NUL or non-ASCII byte.
    qsizetype end = 1; // the first byte is taken as it is
    while (end < page.size()) {
        const auto byte = static_cast<unsigned char>(page[end]);
        if (byte < 1 || byte > 127)
            break;
        ++end;
    }
    return page.left(end);
}

double leadingDouble(const QByteArray& text) {
    const char* p = text.constData();
    const char* const end = p + text.size();
    while (p < end && std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    bool negative = false;
    // The sign is taken here because std::from_chars does not accept a leading '+'. " -1.25abc"
    // gives -1.25, and text with no number gives 0.
    if (p < end && (*p == '+' || *p == '-'))
        negative = *p++ == '-';
    if (p < end && (*p == '+' || *p == '-')) // atof takes one sign only
        return 0;
    double value = 0;
    const auto result = std::from_chars(p, end, value, std::chars_format::general);
    if (result.ec == std::errc::invalid_argument)
        return 0;
    return negative ? -value : value;
}

std::optional<UpdateInfo> parseUpdatePage(const QByteArray& received) {
    const QByteArray text = updatePageText(received);
    // A text of 20 bytes or fewer is rejected before any field is looked up.
    if (text.size() <= 20)
        return std::nullopt;
    if (extractField(text, "Project:") != "Brevant")
        return std::nullopt;
    const QByteArray version = extractField(text, "Version:");
    const QByteArray release = extractText(text, "Release:");
    const QByteArray url = extractField(text, "URL:");
    if (version.isEmpty() || release.isEmpty() || url.isEmpty())
        return std::nullopt;
    return UpdateInfo{leadingDouble(version), QString::fromLatin1(release),
                      QString::fromLatin1(url)};
}

QString newerVersionMessage(double current, const UpdateInfo& available) {
    // Written as a negated less-than, so an equal version, an older one, or a NaN on either side
    // gives an empty message.
    if (!(current < available.version))
        return {};
    return QString::asprintf("A newer version of Brevant is available!\n\nThis version is V%.2f, "
                             "available is V%.2f, released on %s.\n\nSee %s for more "
                             "information.",
                             current, available.version, available.release.toLatin1().constData(),
                             available.url.toLatin1().constData());
}

QUrl updatePageUrl() {
    // A non-empty environment variable replaces the address fixed at build time.
    const QString configured = qEnvironmentVariable("BREVANT_UPDATE_URL");
    return QUrl(configured.isEmpty() ? QStringLiteral(BREVANT_DEFAULT_UPDATE_URL) : configured);
}

namespace {

// The proxy the system is configured with ($http_proxy, $no_proxy) for `page`.
QNetworkProxy systemProxy(const QUrl& page) {
    const QList<QNetworkProxy> proxies =
        QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(page));
    return proxies.isEmpty() ? QNetworkProxy(QNetworkProxy::NoProxy) : proxies.first();
}

// The value of the header field `name` (case-insensitive) in the header lines `head`.
QByteArray headerField(const QByteArray& head, const QByteArray& name) {
    const QList<QByteArray> lines = head.split('\n');
    // Index 0 is the status line and is skipped. The first matching line wins, and trimmed() also
    // drops the '\r' that split('\n') leaves.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

} // namespace

UpdateChecker::UpdateChecker(QObject* parent) : QObject(parent), m_limit(new QTimer(this)) {
    m_limit->setSingleShot(true);
    connect(m_limit, &QTimer::timeout, this, [this] { conclude(false); });
}

UpdateChecker::~UpdateChecker() {
    dropSocket(); // closes at once; nothing is told
}

void UpdateChecker::start(const QUrl& page, const QByteArray& currentVersion) {
    if (m_running)
        return;
    m_running = true;
    m_current = leadingDouble(currentVersion);
    m_received.clear();
    m_redirects = 0;
    // The limit covers the whole run, redirects included, because request() does not restart it.
    m_limit->start(m_timeLimitMs);
    if (!request(page)) // told as every other failure: later, on this thread
        QTimer::singleShot(0, this, [this] { conclude(false); });
}

bool UpdateChecker::request(const QUrl& page) {
    // Any earlier connection, such as the one that answered with a redirect, is dropped first so
    // its signals no longer reach this checker.
    dropSocket();
    const QString scheme = page.scheme().toLower();
    const bool secure = scheme == QLatin1String("https");
    if ((scheme != QLatin1String("http") && !secure) || page.host().isEmpty())
        return false;
    if (secure && !QSslSocket::supportsSsl())
        return false;
    m_page = page;
    m_phase = Phase::Head;
    // Parsing state is reset for each request, but m_received is cleared only in start(), and a
    // redirect answer never reaches the body.
    m_length = Length::UntilClose;
    m_head.clear();
    m_line.clear();
    m_target = page.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (m_target.isEmpty())
        m_target = "/";

    const QNetworkProxy proxy = systemProxy(page);
    const bool httpProxy =
        proxy.type() == QNetworkProxy::HttpProxy || proxy.type() == QNetworkProxy::HttpCachingProxy;
    QString host = page.host();
    quint16 port = quint16(page.port(secure ? 443 : 80));
    if (secure) {
        auto* socket = new QSslSocket(this);
        m_socket = socket;
        // Through an HTTP proxy a secure page is reached by a tunnel (CONNECT).
        socket->setProxy(httpProxy || proxy.type() == QNetworkProxy::Socks5Proxy
                             ? proxy
                             : QNetworkProxy(QNetworkProxy::NoProxy));
        connect(socket, &QSslSocket::encrypted, this, &UpdateChecker::sendRequest);
    } else {
        m_socket = new QTcpSocket(this);
        // Plain HTTP through an HTTP proxy connects straight to the proxy and sends it the
        // absolute address, so the socket itself is given no proxy.
        if (httpProxy) {
            // The proxy is asked for the whole address.
            m_target = page.toEncoded(QUrl::RemoveUserInfo | QUrl::RemoveFragment);
            host = proxy.hostName();
            port = proxy.port();
            m_socket->setProxy(QNetworkProxy::NoProxy);
        } else {
            m_socket->setProxy(proxy.type() == QNetworkProxy::Socks5Proxy
                                   ? proxy
                                   : QNetworkProxy(QNetworkProxy::NoProxy));
        }
        connect(m_socket, &QTcpSocket::connected, this, &UpdateChecker::sendRequest);
    }
    // The socket takes no more from the system than this ahead of the checker: the rest of a
    // long (or endless) page stays with the server until the connection is closed.
    m_socket->setReadBufferSize(kReadAhead);
    connect(m_socket, &QTcpSocket::readyRead, this, &UpdateChecker::takeBytes);
    connect(m_socket, &QTcpSocket::disconnected, this, &UpdateChecker::connectionEnded);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &UpdateChecker::connectionEnded);
    if (secure)
        static_cast<QSslSocket*>(m_socket)->connectToHostEncrypted(host, port);
    else
        m_socket->connectToHost(host, port);
    return true;
}

void UpdateChecker::sendRequest() {
    QByteArray host = m_page.host(QUrl::FullyEncoded).toLatin1();
    // An IPv6 literal host is bracketed. A port is added only when the address states one.
    if (host.contains(':'))
        host = '[' + host + ']';
    if (m_page.port() != -1)
        host += ':' + QByteArray::number(m_page.port());
    // Always from the server, never from a cache.
    m_socket->write("GET " + m_target + " HTTP/1.1\r\nHost: " + host +
                    "\r\nUser-Agent: Brevant Update Service\r\nCache-Control: no-cache\r\n"
                    "Pragma: no-cache\r\nConnection: close\r\n\r\n");
}

void UpdateChecker::takeBytes() {
    // m_socket is tested on each pass because conclude() or a redirect can drop or replace the
    // socket inside the loop.
    while (m_socket && m_socket->bytesAvailable() > 0) {
        const QByteArray bytes = m_socket->read(kReadAhead);
        if (bytes.isEmpty())
            return;
        qsizetype at = 0;
        if (m_phase == Phase::Head) {
            const qsizetype before = m_head.size();
            m_head += bytes;
            qsizetype end = m_head.indexOf("\r\n\r\n");
            end = end < 0 ? m_head.indexOf("\n\n") : end;
            if (end < 0) {
                if (m_head.size() > kHeaderLimit)
                    conclude(false); // a header without end
                continue;
            }
            const qsizetype bodyStart = end + (m_head.at(end) == '\r' ? 4 : 2);
            // The body's offset within this read. For example, with 10 header bytes held before,
            // the terminator found at 40 and CRLF form, the body starts at 44, which is offset 34
            // in these bytes.
            at = bodyStart - before;
            m_head.truncate(end);
            if (!takeHead())
                return;
        }
        while (m_socket && at < bytes.size())
            at += takeBody(bytes.constData() + at, bytes.size() - at);
    }
}

bool UpdateChecker::takeHead() {
    const QList<QByteArray> status = m_head.left(m_head.indexOf('\n')).trimmed().split(' ');
    // "HTTP/1.1 302 Found" gives 302. A malformed status line gives 0 and so a failure.
    const int code = status.size() >= 2 && status[0].startsWith("HTTP/") ? status[1].toInt() : 0;
    if (code == 301 || code == 302 || code == 303 || code == 307 || code == 308) {
        const QByteArray location = headerField(m_head, "Location");
        // Location is resolved against the current page. Every redirect returns false so the old
        // socket's remaining bytes are not read as a body.
        if (location.isEmpty() || ++m_redirects > kRedirects ||
            !request(m_page.resolved(QUrl::fromEncoded(location))))
            conclude(false);
        return false;
    }
    if (code != 200) {
        conclude(false);
        return false;
    }
    m_phase = Phase::Body;
    // Chunked encoding wins over Content-Length. With neither, m_length stays UntilClose and the
    // body ends with the connection.
    if (headerField(m_head, "Transfer-Encoding").toLower().contains("chunked")) {
        m_length = Length::Chunked;
        m_phase = Phase::ChunkSize;
    } else if (const QByteArray length = headerField(m_head, "Content-Length"); !length.isEmpty()) {
        bool ok = false;
        m_left = length.toLongLong(&ok);
        if (!ok || m_left < 0) {
            conclude(false);
            return false;
        }
        m_length = Length::Known;
        // An empty body concludes as complete, and the page parser then rejects it.
        if (m_left == 0) {
            conclude(true);
            return false;
        }
    }
    return true;
}

qsizetype UpdateChecker::takeBody(const char* data, qsizetype count) {
    auto keep = [this](const char* bytes, qsizetype n) {
        // Only what fits under kPageLimit is appended. Reaching the limit concludes as complete,
        // even in the middle of the body.
        m_received.append(bytes, qMin<qsizetype>(n, kPageLimit - m_received.size()));
        if (m_received.size() >= kPageLimit)
            conclude(true); // all the check needs
    };
    switch (m_phase) {
    case Phase::Head:
        return count;
    case Phase::Body: {
        // With a known length, n is capped by m_left so that bytes past Content-Length are not
        // taken as page.
        const qsizetype n = m_length == Length::Known ? qMin<qint64>(count, m_left) : count;
        m_left -= n;
        keep(data, n);
        if (m_socket && m_length == Length::Known && m_left == 0)
            conclude(true); // the page ended
        return n;
    }
    case Phase::ChunkSize:
    case Phase::ChunkEnd: {
        // The size line and the line ending a chunk are read up to and including '\n'. A partial
        // line waits in m_line, and more than 256 bytes fails the check.
        const char* end = static_cast<const char*>(std::memchr(data, '\n', size_t(count)));
        const qsizetype n = end ? end - data + 1 : count;
        m_line.append(data, n);
        if (m_line.size() > 256) {
            conclude(false);
            return n;
        }
        if (!end)
            return n;
        const QByteArray line = m_line.trimmed();
        m_line.clear();
        // The line after a chunk's data is consumed whatever it holds.
        if (m_phase == Phase::ChunkEnd) {
            m_phase = Phase::ChunkSize;
            return n;
        }
        bool ok = false;
        const qsizetype semicolon = line.indexOf(';');
        // The size is hexadecimal and extensions after ';' are ignored, so "1a;x=y" gives 26.
        // Nothing after the last chunk is read.
        m_left = (semicolon < 0 ? line : line.left(semicolon)).trimmed().toLongLong(&ok, 16);
        if (!ok || m_left < 0)
            conclude(false);
        else if (m_left == 0)
            conclude(true); // the last chunk: the page ended
        else
            m_phase = Phase::ChunkData;
        return n;
    }
    case Phase::ChunkData: {
        const qsizetype n = qMin<qint64>(count, m_left);
        m_left -= n;
        // The phase moves on before keep(), which may conclude the run.
        if (m_left == 0)
            m_phase = Phase::ChunkEnd;
        keep(data, n);
        return n;
    }
    }
    return count;
}

void UpdateChecker::connectionEnded() {
    if (!m_socket)
        return;
    // A disconnect or error can come with bytes still buffered, and those are taken first.
    takeBytes(); // what came before the end
    if (!m_socket)
        return;
    // Only a page without a length ends with the connection.
    conclude(m_phase == Phase::Body && m_length == Length::UntilClose);
}

void UpdateChecker::dropSocket() {
    // m_socket is cleared before the abort so re-entered code sees no socket. Disconnecting first
    // keeps abort's signals from reaching connectionEnded. deleteLater is used because this may
    // run inside one of the socket's own signals.
    if (QTcpSocket* socket = std::exchange(m_socket, nullptr)) {
        disconnect(socket, nullptr, this, nullptr);
        socket->abort(); // the connection closes now: the server sends nothing more
        socket->deleteLater();
    }
}

void UpdateChecker::conclude(bool complete) {
    // Only the first ending of a run counts. Later timer or socket events are ignored.
    if (!m_running)
        return;
    m_running = false;
    m_limit->stop();
    dropSocket();
    // A failed run emits only finished. A complete run also emits newerVersion, but only when the
    // page parses and names a higher version.
    if (complete) {
        if (const std::optional<UpdateInfo> info = parseUpdatePage(m_received)) {
            const QString message = newerVersionMessage(m_current, *info);
            if (!message.isEmpty())
                emit newerVersion(message);
        }
    }
    emit finished();
}
