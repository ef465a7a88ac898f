#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>
#include <optional>

class QTcpSocket;
class QTimer;

// What the update page announces.
struct UpdateInfo {
    double version = 0;
    QString release;
    QString url;
};

// The value after `key` in `text`: the text between the key and the next "<br", with every
// space removed. Empty when the key is missing or stands at the very start of the text, or
// when "<br" is missing or follows the key directly.
QByteArray extractField(const QByteArray& text, const QByteArray& key);
// The same value as written, only the blanks around it taken away: the release date keeps
// its spaces ("12 Oct 2012").
QByteArray extractText(const QByteArray& text, const QByteArray& key);

// The page text the check works on: of at most the first 1000 bytes received, the first byte
// and every following byte up to the first one outside 1..127.
QByteArray updatePageText(const QByteArray& received);

// The leading decimal number of a text as the C library's atof reads it in the "C" locale
// (leading white space, a sign, digits with a point, an exponent); 0 when there is none.
double leadingDouble(const QByteArray& text);

// The update page's announcement, or nothing when the page does not qualify: a text of 20
// characters or fewer, a project other than "Brevant", or an empty version, release or URL.
std::optional<UpdateInfo> parseUpdatePage(const QByteArray& received);

// The message for a newer version, or an empty text when `available` is not newer than
// `current` (equal, smaller or unreadable).
QString newerVersionMessage(double current, const UpdateInfo& available);

// The address of the update page: $BREVANT_UPDATE_URL when set, else the address the build
// was configured with.
QUrl updatePageUrl();

// One background check against the update page over HTTP (a small GET of its own on a socket
// of the checker's thread, through the system's proxy if one is set; https where the system
// has TLS). It never blocks: the result arrives as a signal on the thread that owns the
// checker. Every failure is silent.
//
// It takes no more of the page than it needs and never waits for the server: the socket reads
// at most kReadAhead bytes ahead of the checker (so a page without end stays with the server),
// the status line and header lines may take kHeaderLimit bytes, and once the checker has its
// kPageLimit bytes of the page, or the page ended, the connection is closed at once. The whole
// check ends after kTimeLimitMs however the server behaves (a byte now and then), and
// destroying the checker closes the connection on the spot: nothing runs on another thread.
class UpdateChecker : public QObject {
    Q_OBJECT
public:
    static constexpr int kPageLimit = 1000;
    static constexpr int kHeaderLimit = 16 * 1024;
    static constexpr int kReadAhead = 4096;
    // Redirections followed (301, 302, 303, 307, 308) before the check gives up.
    static constexpr int kRedirects = 5;
    // The longest a check may take, from start() to finished().
    static constexpr int kTimeLimitMs = 20000;

    explicit UpdateChecker(QObject* parent = nullptr);
    ~UpdateChecker() override;

    // Starts the check of `page` against this program's version; a second call while a check
    // runs does nothing.
    void start(const QUrl& page, const QByteArray& currentVersion);
    bool running() const { return m_running; }
    // A time limit other than kTimeLimitMs for the next checks (tests).
    void setTimeLimit(int ms) { m_timeLimitMs = ms; }

signals:
    // A newer version exists; `message` is the text for the user.
    void newerVersion(const QString& message);
    // The check ended, with or without a message.
    void finished();

private:
    enum class Phase { Head, Body, ChunkSize, ChunkData, ChunkEnd };
    enum class Length { Known, Chunked, UntilClose };

    // Connects for `page`; false when it names nothing this check can ask.
    bool request(const QUrl& page);
    void sendRequest();
    void takeBytes();
    // The status line and the header lines are complete in m_head: false when the page's
    // body does not follow (a failure, the end, or a redirection followed).
    bool takeHead();
    // Takes body bytes in the current phase; how many of `data` it used.
    qsizetype takeBody(const char* data, qsizetype count);
    // The server closed the connection or it failed.
    void connectionEnded();
    void conclude(bool complete);
    void dropSocket();

    QTcpSocket* m_socket = nullptr;
    QTimer* m_limit;
    int m_timeLimitMs = kTimeLimitMs;
    bool m_running = false;
    QUrl m_page;
    QByteArray m_target; // what the request line asks for
    int m_redirects = 0;
    Phase m_phase = Phase::Head;
    Length m_length = Length::UntilClose;
    qint64 m_left = 0; // bytes left of the body (Known) or of the chunk (ChunkData)
    QByteArray m_head; // the status line and the header lines as they came
    QByteArray m_line; // a chunk-size line, or the line end after a chunk
    QByteArray m_received;
    double m_current = 0;
};
