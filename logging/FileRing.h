#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>

// When a ring of files begins its next file, and how many of its files it keeps.
struct RingRule {
    qint64 maxBytes = 0;   // the next file before one would grow beyond this; 0: no limit
    qint64 maxSeconds = 0; // the next file once the current one is this old; 0: no limit
    bool daily = false;    // the next file when the local date changes
    int keepFiles = 0;     // the newest files kept, the older ones deleted; 0: all

    static constexpr qint64 kMinBytes = 1024;
    static constexpr qint64 kMaxBytes = qint64(1) << 50;
    static constexpr qint64 kMaxSeconds = qint64(366) * 24 * 3600;

    // A rule with a limit: without one a ring would never move on.
    bool active() const { return maxBytes > 0 || maxSeconds > 0 || daily; }
    // "size=100M,seconds=3600,daily,files=10", the parts that are set; sizes with the largest
    // suffix (k, M, G) that divides them. Empty for a rule without a limit.
    QString text() const;
    // Reads that text: parts separated by commas in any order, each at most once. size=N with
    // k, M or G (1024, 1024², 1024³ bytes), at least 1k; seconds=N; daily; files=K (0: keep
    // all). A limit (size, seconds or daily) is needed. False, with `error` saying what is
    // wrong and `rule` unchanged, otherwise.
    static bool parse(const QString& text, RingRule& rule, QString* error = nullptr);

    bool operator==(const RingRule&) const = default;
};

// A ring of numbered files for long runs, shared by the log and the capture: the writer asks
// whether what it is about to write belongs into the next file, opens the file next() names
// and calls prune() once it has it. The files are named after the name the user gave, with
// their number and the local time they began: "bench.pcapng" gives
// "bench_00001_20261217T193500.pcapng", "bench_00002_20261217T203500.pcapng", ... in its
// folder. The numbers go on after the highest that files of the same name already carry there,
// so that a ring never writes over the files of an earlier run and the names sort in the
// order the files were written. prune() deletes only files of this ring, never earlier ones.
class FileRing {
public:
    using Clock = std::function<QDateTime()>; // the local date and time

    FileRing();
    // A clock other than the system's (tests).
    void setClock(Clock clock) { m_clock = std::move(clock); }

    // Begins a ring named after `basePath` with `rule` (which must be active). False, with
    // failureCause(), when `basePath` names something other than a regular file (a fifo, a
    // device, a folder): such a thing cannot be split into files.
    bool start(const QString& basePath, const RingRule& rule);
    // Ends the ring; its files stay, and files() still names them.
    void stop();
    bool active() const { return m_active; }
    const RingRule& rule() const { return m_rule; }
    // The absolute path the ring is named after.
    const QString& basePath() const { return m_basePath; }
    const QString& failureCause() const { return m_failureCause; }

    // The path of the next file, whose time begins now; it counts as written from here on.
    QString next();
    // Deletes this ring's oldest files while it has more than the rule keeps (a file already
    // gone is skipped).
    void prune();
    // The files of this ring still kept, oldest first; the last is the current one.
    const QStringList& files() const { return m_files; }

    // Counts bytes written into the current file.
    void add(qint64 count) { m_written += count; }
    qint64 written() const { return m_written; }
    // Bytes the current file takes before it reaches the size limit (none: the largest
    // number).
    qint64 room() const;
    // The current file's time is up (its seconds have passed, or the day changed).
    bool dueByTime() const;
    // Whether a piece of `count` bytes that must not be split belongs into the next file. A
    // file that holds nothing but its header (`empty`) takes it whatever its size, so that a
    // piece larger than the limit gets a file of its own instead of an endless row of files.
    bool due(qint64 count, bool empty) const;

    // "<folder>/<stem>_<number, 5 digits at least>_<yyyyMMddTHHmmss><.extension>": the
    // extension is what follows the last dot of the file name (none for a name without one or
    // beginning with its only dot).
    static QString fileName(const QString& basePath, qint64 number, const QDateTime& start);

private:
    // The highest number of a file of this ring's name in its folder; 0 for none.
    qint64 highestNumber() const;

    Clock m_clock;
    RingRule m_rule;
    QString m_basePath;
    QString m_failureCause;
    QStringList m_files;
    QDateTime m_start;
    qint64 m_number = 0;
    qint64 m_written = 0;
    bool m_active = false;
};
