/*
 * Fetches a short update page over HTTP and turns it into a message about a newer version.
 * UpdateChecker::start sends an uncached GET request. takeBytes collects at most kPageLimit bytes
 * as they arrive, and conclude ends the request once the limit is reached or the reply has
 * finished. conclude passes the bytes to ParseUpdatePage, which trims them with UpdatePageText,
 * reads the Project, Version, Release and URL fields with ExtractField and the version number with
 * LeadingDouble. NewerVersionMessage then compares that number with the current version. m_reply
 * is not null exactly while a request runs, and it is cleared before any reply is aborted or
 * released.
 */
#include "app/UpdateCheck.h"

#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <cctype>
#include <charconv>

#ifndef BREVANT_DEFAULT_UPDATE_URL // set by the build (CMake cache variable of that name)
#error "BREVANT_DEFAULT_UPDATE_URL is not defined"
#endif

QByteArray ExtractField(const QByteArray& text, const QByteArray& key) {
    const qsizetype at = text.indexOf(key);
    if (at <= 0) // missing, or at the very start of the text
        return {};
    // Only the first occurrence of the key counts. Example: for "x Version: 1.2 3<br>" the rest is
    // " 1.2 3<br>", "<br" is at 6, and removing the spaces gives "1.23".
    const QByteArray rest = text.mid(at + key.size());
    const qsizetype end = rest.indexOf("<br");
    if (end <= 0) // missing, or right after the key
        return {};
    QByteArray value = rest.left(end);
    value.replace(' ', QByteArray());
    return value;
}

QByteArray UpdatePageText(const QByteArray& received) {
    const QByteArray page = received.left(UpdateChecker::kPageLimit);
    if (page.isEmpty())
        return {};
    qsizetype end = 1; // the first byte is taken as it is
    // The scan stops at a zero byte or at any byte with the high bit set. For example,
    // "abc\xE9def" gives "abc".
    while (end < page.size()) {
        const auto byte = static_cast<unsigned char>(page[end]);
        if (byte < 1 || byte > 127)
            break;
        ++end;
    }
    return page.left(end);
}

double LeadingDouble(const QByteArray& text) {
    const char* p = text.constData();
    const char* const end = p + text.size();
    // from_chars accepts neither leading white space nor a '+', so both are handled here. For
    // example, "  -1.5e2x" gives -150.
    while (p < end && std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    bool negative = false;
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

std::optional<UpdateInfo> ParseUpdatePage(const QByteArray& received) {
    const QByteArray text = UpdatePageText(received);
    // Pages of 20 bytes or fewer after trimming are rejected before any field is looked at.
    if (text.size() <= 20)
        return std::nullopt;
    if (ExtractField(text, "Project:") != "Brevant")
        return std::nullopt;
    const QByteArray version = ExtractField(text, "Version:");
    const QByteArray release = ExtractField(text, "Release:");
    const QByteArray url = ExtractField(text, "URL:");
    if (version.isEmpty() || release.isEmpty() || url.isEmpty())
        return std::nullopt;
    // The version keeps only its leading number, so "2.50beta" reads as 2.5.
    return UpdateInfo{LeadingDouble(version), QString::fromLatin1(release),
                      QString::fromLatin1(url)};
}

QString NewerVersionMessage(double current, const UpdateInfo& available) {
    // The negated comparison also yields an empty text when either number is NaN.
    if (!(current < available.version))
        return {};
    // Versions print with two decimals, so 2.5 shows as "V2.50".
    return QString::asprintf("A newer version of Brevant is available!\n\nThis version is V%.2f, "
                             "available is V%.2f, released on %s.\n\nSee %s for more "
                             "information.",
                             current, available.version, available.release.toLatin1().constData(),
                             available.url.toLatin1().constData());
}

QUrl UpdatePageUrl() {
    const QString configured = qEnvironmentVariable("BREVANT_UPDATE_URL");
    // The build's address is also used when the variable is set but empty.
    return QUrl(configured.isEmpty() ? QStringLiteral(BREVANT_DEFAULT_UPDATE_URL) : configured);
}

namespace {

// The proxies the system is configured with ($http_proxy, $no_proxy), for this check only.
class SystemProxies : public QNetworkProxyFactory {
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override {
        return systemProxyForQuery(query);
    }
};

} // namespace

UpdateChecker::UpdateChecker(QObject* parent)
    : QObject(parent), m_network(new QNetworkAccessManager(this)) {
    // The manager takes ownership of the factory, and these proxies apply only to requests made
    // through it.
    m_network->setProxyFactory(new SystemProxies);
}

UpdateChecker::~UpdateChecker() {
    // m_reply is cleared and the signals are disconnected before the abort, so the finished signal
    // that the abort raises does not run conclude on a checker that is being destroyed.
    if (QNetworkReply* reply = m_reply) {
        m_reply = nullptr;
        disconnect(reply, nullptr, this, nullptr);
        reply->abort();
    }
}

void UpdateChecker::start(const QUrl& page, const QByteArray& currentVersion) {
    // conclude clears m_reply, so a new check can start after the previous one has ended.
    if (m_reply)
        return;
    m_current = LeadingDouble(currentVersion);
    m_received.clear();
    QNetworkRequest request(page);
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArray("Brevant Update Service"));
    // Always from the server, never from a cache.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setRawHeader("Cache-Control", "no-cache");
    request.setRawHeader("Pragma", "no-cache");
    // If no data moves for 30 s, the reply ends with an error. conclude then drops the partial
    // page.
    request.setTransferTimeout(kTimeoutMs);
    m_reply = m_network->get(request);
    connect(m_reply, &QNetworkReply::readyRead, this, &UpdateChecker::takeBytes);
    connect(m_reply, &QNetworkReply::finished, this, &UpdateChecker::conclude);
}

// Keeps at most the first kPageLimit bytes; the rest of the page is not waited for.
void UpdateChecker::takeBytes() {
    if (!m_reply)
        return;
    // The read is limited to the remaining room, so with 900 bytes held at most 100 more are
    // taken.
    m_received += m_reply->read(kPageLimit - m_received.size());
    if (m_received.size() >= kPageLimit)
        conclude();
}

void UpdateChecker::conclude() {
    // conclude runs from takeBytes and from finished. The null check makes any second call return
    // at once.
    QNetworkReply* reply = m_reply;
    if (!reply)
        return;
    m_reply = nullptr;
    disconnect(reply, nullptr, this, nullptr);
    // If the reply ended in an error, the bytes received so far are never parsed.
    bool complete = m_received.size() >= kPageLimit;
    if (!complete && reply->isFinished() && reply->error() == QNetworkReply::NoError) {
        // This picks up bytes that are still buffered and that readyRead has not delivered.
        m_received += reply->read(kPageLimit - m_received.size());
        complete = true;
    }
    // A cut at the page limit leaves the reply still running, so it is aborted here.
    if (!reply->isFinished())
        reply->abort();
    // deleteLater is used because conclude may be running inside one of the reply's own signals.
    reply->deleteLater();

    if (complete) {
        if (const std::optional<UpdateInfo> info = ParseUpdatePage(m_received)) {
            const QString message = NewerVersionMessage(m_current, *info);
            if (!message.isEmpty())
                emit newerVersion(message);
        }
    }
    // Every call that gets past the null check emits finished, whether or not a message was sent.
    emit finished();
}
