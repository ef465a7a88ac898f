#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace terminal {

// The lines sent from the terminal's input line, newest last, for Up and Down to walk. They
// are kept in a small text file (one line each, UTF-8, with \\, \n and \r written as escapes)
// so that they are there again in the next run; the file is written anew with every line
// added, so a crash loses nothing. At most kMaxEntries are kept, and a line the same as the
// newest is not added again.
class TerminalHistory {
public:
    static constexpr int kMaxEntries = 100;

    // `path` empty: the history lives in memory only.
    explicit TerminalHistory(QString path = {}) : m_path(std::move(path)) {}

    // Reads the file (a missing one is an empty history); the newest kMaxEntries are taken.
    void load();
    // Adds a line sent (an empty one is not kept) and writes the file; false with
    // failureCause() when it could not be written. The walk starts again at the newest.
    bool add(const QString& line);
    const QStringList& entries() const { return m_entries; }
    QString failureCause() const { return m_failure; }

    // Up: the next older line, or nothing at the oldest. The first step keeps `editing`, the
    // line being edited, which Down brings back after the newest.
    std::optional<QString> older(const QString& editing);
    // Down: the next newer line, then the line that was being edited, then nothing.
    std::optional<QString> newer();
    // Ends a walk: the next Up starts at the newest again.
    void restart() { m_position = m_entries.size(); }

private:
    bool save();

    QString m_path;
    QStringList m_entries;    // oldest first
    qsizetype m_position = 0; // m_entries.size() while not walking
    QString m_editing;
    QString m_failure;
};

} // namespace terminal
