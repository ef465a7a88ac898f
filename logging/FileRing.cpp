/*
 * Implements the text form of a ring rule and the file handling of a ring. RingRule::parse builds
 * a separate rule and copies it into the caller's only when every part is valid, and text() writes
 * the set parts back. FileRing::start resolves the base path, rejects an existing path that is not
 * a regular file, and continues the numbering found on disk. After that, next() names each file,
 * stamps its start time and resets the byte count that add() raises. room() and dueByTime() feed
 * due(), and prune() unlinks the oldest names that next() recorded.
 */
#include "logging/FileRing.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Binary multiplier for the k, M and G suffixes, in parse and in text alike.
constexpr qint64 kKilo = 1024;
constexpr int kMaxKeep = 1000000;

// A whole number written with digits only (no sign, no blanks); false for anything else or a
// number beyond `limit`.
bool wholeNumber(const QString& text, qint64 limit, qint64& out) {
    // At most 18 digits keeps the value below 10^18, inside qint64, so toLongLong cannot overflow
    // before the comparison with `limit`.
    if (text.isEmpty() || text.size() > 18)
        return false;
    // Only ASCII digits pass, so "+5", "-1" and "5 " fail.
    for (QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    out = text.toLongLong();
    return out <= limit;
}

// The folder, the stem and the extension (with its dot) of `basePath`'s file name.
struct NameParts {
    QString folder, stem, extension;
};

NameParts nameParts(const QString& basePath) {
    const QFileInfo info(basePath);
    const QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A name without a dot, or whose last dot is its first character (".pcapng"), keeps its whole
    // name as stem.
    if (dot <= 0)
        return {info.path(), name, QString()};
    return {info.path(), name.left(dot), name.mid(dot)};
}

} // namespace

QString RingRule::text() const {
    if (!active())
        return {};
    QStringList parts;
    if (maxBytes > 0) {
        QString size = QString::number(maxBytes);
        const struct {
            qint64 factor;
            char suffix;
        } suffixes[] = {{kKilo * kKilo * kKilo, 'G'}, {kKilo * kKilo, 'M'}, {kKilo, 'k'}};
        for (const auto& [factor, suffix] : suffixes) {
            if (maxBytes % factor == 0) {
                size = QString::number(maxBytes / factor) + QLatin1Char(suffix);
                break;
            }
        }
        parts << QStringLiteral("size=") + size;
    }
    if (maxSeconds > 0)
        parts << QStringLiteral("seconds=%1").arg(maxSeconds);
    if (daily)
        parts << QStringLiteral("daily");
    if (keepFiles > 0)
        parts << QStringLiteral("files=%1").arg(keepFiles);
    return parts.join(QLatin1Char(','));
}

bool RingRule::parse(const QString& text, RingRule& rule, QString* error) {
    // Filled separately so that `rule` stays unchanged on any failure.
    RingRule read;
    QStringList seen;
    auto fail = [&](const QString& problem) {
        if (error)
            *error = problem;
        return false;
    };
    for (const QString& raw : text.split(QLatin1Char(','))) {
        const QString part = raw.trimmed();
        // Empty parts are skipped, so "size=1M,,daily," is accepted, while an empty text has no
        // limit and fails below.
        if (part.isEmpty())
            continue;
        const qsizetype equals = part.indexOf(QLatin1Char('='));
        const QString key = (equals < 0 ? part : part.left(equals)).trimmed().toLower();
        const QString value = equals < 0 ? QString() : part.mid(equals + 1).trimmed();
        // Keys are compared in lower case; "daily" must come without '=' and the others with it,
        // so "daily=1" and a bare "size" are rejected.
        const bool known = (key == QLatin1String("daily") && equals < 0) ||
                           ((key == QLatin1String("size") || key == QLatin1String("seconds") ||
                             key == QLatin1String("files")) &&
                            equals >= 0);
        if (!known)
            return fail(
                QStringLiteral("'%1' is none of size=N, seconds=N, daily and files=K").arg(part));
        if (seen.contains(key))
            return fail(QStringLiteral("%1 is given twice").arg(key));
        seen << key;
        if (key == QLatin1String("size")) {
            qint64 factor = 1;
            QString digits = value;
            if (!digits.isEmpty()) {
                // The suffix is case-insensitive; any other last character leaves factor 1 and the
                // whole value as bytes.
                switch (digits.back().toLower().unicode()) {
                case 'k':
                    factor = kKilo;
                    break;
                case 'm':
                    factor = kKilo * kKilo;
                    break;
                case 'g':
                    factor = kKilo * kKilo * kKilo;
                    break;
                default:
                    break;
                }
                if (factor > 1)
                    digits.chop(1);
            }
            qint64 number = 0;
            // The limit kMaxBytes / factor keeps number * factor within kMaxBytes without
            // overflow: "1G" gives 1 ≤ 2^20 and 2^30 bytes, while "512" fails as less than
            // kMinBytes, and "k" alone leaves no digits and fails.
            if (!wholeNumber(digits, kMaxBytes / factor, number) || number * factor < kMinBytes)
                return fail(QStringLiteral("size takes a whole number of bytes with k, M or G, "
                                           "from 1k to %1G (size=100M)")
                                .arg(kMaxBytes / (kKilo * kKilo * kKilo)));
            read.maxBytes = number * factor;
        } else if (key == QLatin1String("seconds")) {
            // Zero is rejected here, unlike files=0.
            if (!wholeNumber(value, kMaxSeconds, read.maxSeconds) || read.maxSeconds == 0)
                return fail(
                    QStringLiteral("seconds takes a whole number from 1 to %1").arg(kMaxSeconds));
        } else if (key == QLatin1String("files")) {
            qint64 keep = 0;
            if (!wholeNumber(value, kMaxKeep, keep))
                return fail(QStringLiteral("files takes a whole number up to %1 (0 keeps all)")
                                .arg(kMaxKeep));
            read.keepFiles = int(keep);
        } else {
            read.daily = true;
        }
    }
    // A rule with only files=K has no limit and is refused.
    if (!read.active())
        return fail(QStringLiteral("size=N, seconds=N or daily is needed: when the next file "
                                   "begins"));
    rule = read;
    return true;
}

FileRing::FileRing() : m_clock([] { return QDateTime::currentDateTime(); }) {}

bool FileRing::start(const QString& basePath, const RingRule& rule) {
    stop();
    m_failureCause.clear();
    // A relative name is made absolute against the current folder, so files() and prune() keep
    // working if that folder changes later.
    const QString absolute = QDir::cleanPath(QDir::current().absoluteFilePath(basePath));
    struct stat st {};
    // A path that does not exist yet passes; only an existing non-regular entry is refused.
    if (::stat(QFile::encodeName(absolute).constData(), &st) == 0 && !S_ISREG(st.st_mode)) {
        m_failureCause = QStringLiteral("Cannot write numbered files named after '%1': it is "
                                        "not a regular file (a fifo, a device or a folder).")
                             .arg(QDir::toNativeSeparators(absolute));
        return false;
    }
    m_rule = rule;
    m_basePath = absolute;
    m_files.clear();
    m_written = 0;
    // With "bench_00007_…" already in the folder, the first next() yields number 8.
    m_number = highestNumber();
    m_active = true;
    return true;
}

void FileRing::stop() {
    m_active = false;
}

QString FileRing::next() {
    m_start = m_clock();
    // The same clock reading names the file and starts its time limits.
    const QString path = fileName(m_basePath, ++m_number, m_start);
    m_files << path;
    m_written = 0;
    return path;
}

void FileRing::prune() {
    if (m_rule.keepFiles <= 0)
        return;
    while (m_files.size() > m_rule.keepFiles)
        ::unlink(QFile::encodeName(m_files.takeFirst()).constData());
}

qint64 FileRing::room() const {
    if (!m_active || m_rule.maxBytes <= 0)
        return std::numeric_limits<qint64>::max();
    // Clamped at 0 when more was written than the limit, as after an oversized piece in an empty
    // file.
    return std::max<qint64>(0, m_rule.maxBytes - m_written);
}

bool FileRing::dueByTime() const {
    if (!m_active || (m_rule.maxSeconds <= 0 && !m_rule.daily))
        return false;
    const QDateTime now = m_clock();
    return (m_rule.maxSeconds > 0 && m_start.secsTo(now) >= m_rule.maxSeconds) ||
           (m_rule.daily && now.date() != m_start.date());
}

bool FileRing::due(qint64 count, bool empty) const {
    // With maxBytes 1024 and 1000 written, a 100-byte piece exceeds the room of 24 and is due,
    // unless the file is still empty.
    return m_active && (dueByTime() || (!empty && count > room()));
}

QString FileRing::fileName(const QString& basePath, qint64 number, const QDateTime& start) {
    const NameParts parts = nameParts(basePath);
    const QString name = QStringLiteral("%1_%2_%3%4")
                             .arg(parts.stem)
                             .arg(number, 5, 10, QLatin1Char('0'))
                             .arg(start.toString(QStringLiteral("yyyyMMdd'T'HHmmss")))
                             .arg(parts.extension);
    return QDir(parts.folder).filePath(name);
}

qint64 FileRing::highestNumber() const {
    const NameParts parts = nameParts(m_basePath);
    // Stem and extension are escaped, so their dots match only literal dots, and the five-or-more
    // digit group accepts numbers that outgrew the padding.
    const QRegularExpression pattern(QStringLiteral("^%1_(\\d{5,})_\\d{8}T\\d{6}%2$")
                                         .arg(QRegularExpression::escape(parts.stem),
                                              QRegularExpression::escape(parts.extension)));
    qint64 highest = 0;
    const QStringList names =
        QDir(parts.folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        const QRegularExpressionMatch match = pattern.match(name);
        if (match.hasMatch())
            highest = std::max(highest, match.captured(1).toLongLong());
    }
    return highest;
}
