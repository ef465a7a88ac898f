#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

// What the update page announces.
struct UpdateInfo {
    double version = 0;
    QString release;
    QString url;
};

// The value after `key` in `text`: the text between the key and the next "<br", with every
// space removed. Empty when the key is missing or stands at the very start of the text, or
// when "<br" is missing or follows the key directly.
QByteArray ExtractField(const QByteArray& text, const QByteArray& key);

// The page text the check works on: of at most the first 1000 bytes received, the first byte
// and every following byte up to the first one outside 1..127.
QByteArray UpdatePageText(const QByteArray& received);

// The leading decimal number of a text as the C library's atof reads it in the "C" locale
// (leading white space, a sign, digits with a point, an exponent); 0 when there is none.
double LeadingDouble(const QByteArray& text);

// The update page's announcement, or nothing when the page does not qualify: a text of 20
// characters or fewer, a project other than "Brevant", or an empty version, release or URL.
std::optional<UpdateInfo> ParseUpdatePage(const QByteArray& received);

// The message for a newer version, or an empty text when `available` is not newer than
// `current` (equal, smaller or unreadable).
QString NewerVersionMessage(double current, const UpdateInfo& available);

// The address of the update page: $BREVANT_UPDATE_URL when set, else the address the build
// was configured with.
QUrl UpdatePageUrl();

// One background check against the update page over HTTP. It never blocks: the request runs
// in Qt's network layer and the result arrives as a signal on the thread that owns the
// checker. Every failure is silent; destroying the checker aborts a request still running.
class UpdateChecker : public QObject {
    Q_OBJECT
public:
    static constexpr int kPageLimit = 1000;
    static constexpr int kTimeoutMs = 30000;

    explicit UpdateChecker(QObject* parent = nullptr);
    ~UpdateChecker() override;

    // Starts the check of `page` against this program's version; a second call while a check
    // runs does nothing.
    void start(const QUrl& page, const QByteArray& currentVersion);
    bool running() const { return m_reply != nullptr; }

signals:
    // A newer version exists; `message` is the text for the user.
    void newerVersion(const QString& message);
    // The check ended, with or without a message.
    void finished();

private:
    void takeBytes();
    void conclude();

    QNetworkAccessManager* m_network;
    QNetworkReply* m_reply = nullptr;
    QByteArray m_received;
    double m_current = 0;
};
