/*
 * Keeps the list of lines sent and mirrors it to a text file. load reads and unescapes the file,
 * add appends a line and rewrites the whole file, and older and newer move m_position over the
 * list. m_position equals the list size while no walk is under way, and both load and add reset it
 * through restart.
 */
#include "terminal/TerminalHistory.h"

#include "base/TextNumbers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace terminal {

void TerminalHistory::load() {
    m_entries.clear();
    if (!m_path.isEmpty()) {
        QFile file(m_path);
        if (file.open(QIODevice::ReadOnly)) {
            for (QByteArrayView line : file.readAll().split('\n')) {
                if (line.endsWith('\r'))
                    line.chop(1);
                // A line that does not read back (edited by hand) is left out.
                if (QString entry; !line.isEmpty() && unescapedLine(line, entry))
                    m_entries.append(entry);
            }
        }
    }
    // A file edited by hand may hold more lines than kMaxEntries, so the oldest are dropped; 130
    // lines read keep the last 100.
    if (m_entries.size() > kMaxEntries)
        m_entries.remove(0, m_entries.size() - kMaxEntries);
    restart();
}

bool TerminalHistory::add(const QString& line) {
    // The walk ends even when the line is not kept: an empty line or a repeat of the newest is not
    // stored and still counts as success.
    restart();
    if (line.isEmpty() || (!m_entries.isEmpty() && m_entries.back() == line))
        return true;
    m_entries.append(line);
    if (m_entries.size() > kMaxEntries)
        m_entries.remove(0, m_entries.size() - kMaxEntries);
    restart();
    return save();
}

bool TerminalHistory::save() {
    if (m_path.isEmpty())
        return true;
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    // QSaveFile writes to a temporary file and replaces m_path only on commit, so a failed write
    // leaves the previous history file as it was.
    QSaveFile file(m_path);
    if (file.open(QIODevice::WriteOnly)) {
        for (const QString& entry : m_entries)
            file.write(escapedLine(entry) + '\n');
        if (file.commit())
            return true;
    }
    m_failure = file.errorString();
    return false;
}

std::optional<QString> TerminalHistory::older(const QString& editing) {
    if (m_position == 0)
        return std::nullopt;
    // Only the first step up from the newest saves the line being edited; newer hands it back once
    // m_position returns to the list size.
    if (m_position == m_entries.size())
        m_editing = editing;
    return m_entries[--m_position];
}

std::optional<QString> TerminalHistory::newer() {
    if (m_position >= m_entries.size())
        return std::nullopt;
    ++m_position;
    return m_position == m_entries.size() ? m_editing : m_entries[m_position];
}

} // namespace terminal
