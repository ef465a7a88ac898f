/*
 * Produces the text of desktop entry files for an installation. Plain string values go through
 * escapeString; the Exec value is quoted argument by argument first and then escaped the same way.
 * forInstallation lists the entries for the program, the uninstaller and, optionally, the manual.
 */
#include "Setup/DesktopEntry.h"

namespace DesktopEntry {

QString escapeString(const QString& value) {
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        // Only a blank at index 0 becomes "\s"; later blanks stay, e.g. " a b" gives "\sa b".
        if (c == '\\')
            out += QLatin1String("\\\\");
        else if (c == '\n')
            out += QLatin1String("\\n");
        else if (c == '\t')
            out += QLatin1String("\\t");
        else if (c == '\r')
            out += QLatin1String("\\r");
        else if (c == ' ' && i == 0)
            out += QLatin1String("\\s");
        else
            out += c;
    }
    return out;
}

QString execLine(const QStringList& argv) {
    QStringList quoted;
    for (const QString& arg : argv) {
        QString q = QStringLiteral("\"");
        for (const QChar c : arg) {
            // Example: the argument a"b becomes "a\"b" here, and escapeString then doubles the
            // backslash, giving "a\\"b" in the file.
            if (c == '"' || c == '`' || c == '$' || c == '\\')
                q += QLatin1Char('\\');
            // A percent sign would start a field code, so a literal one is doubled: 50% becomes
            // 50%%.
            q += c == '%' ? QStringLiteral("%%") : QString(c);
        }
        quoted << q + QLatin1Char('"');
    }
    // The quoting rules apply to the value after its string escapes are resolved.
    return escapeString(quoted.join(QLatin1Char(' ')));
}

QByteArray text(const Entry& entry) {
    QString out = QStringLiteral("[Desktop Entry]\n"
                                 "Type=Application\n"
                                 "Version=1.4\n");
    out += QStringLiteral("Name=%1\n").arg(escapeString(entry.name));
    out += QStringLiteral("Comment=%1\n").arg(escapeString(entry.comment));
    out += QStringLiteral("Exec=%1\n").arg(execLine(entry.exec));
    out += QStringLiteral("Path=%1\n").arg(escapeString(entry.workingFolder));
    out += QStringLiteral("Icon=%1\n").arg(escapeString(entry.icon));
    out += QStringLiteral("Terminal=false\n");
    // Categories are written as given, without escaping, so they must already be a
    // semicolon-terminated list.
    out += QStringLiteral("Categories=%1\n").arg(entry.categories);
    return out.toUtf8();
}

QList<Entry> forInstallation(const QString& folder, bool withManual) {
    // All entries use the same icon from the installation folder.
    const QString icon = folder + QStringLiteral("/brevant.png");
    QList<Entry> entries{
        {QStringLiteral("Brevant.desktop"),
         QStringLiteral("Brevant"),
         QStringLiteral("Brevant Application"),
         {folder + QStringLiteral("/Brevant")},
         folder,
         icon,
         QStringLiteral("Utility;")},
        {QStringLiteral("Uninstall.desktop"),
         QStringLiteral("Brevant Uninstall"),
         QStringLiteral("Brevant Uninstaller"),
         {folder + QStringLiteral("/Brevant Uninstall")},
         folder,
         icon,
         QStringLiteral("Utility;")},
    };
    if (withManual) {
        // The manual is opened through xdg-open on the PDF in the installation folder, so the
        // desktop's default viewer shows it.
        entries.append({QStringLiteral("Manual.desktop"),
                        QStringLiteral("Brevant Manual"),
                        QStringLiteral("Manual for Brevant"),
                        {QStringLiteral("xdg-open"), folder + QStringLiteral("/Brevant.pdf")},
                        folder,
                        icon,
                        QStringLiteral("Utility;Documentation;")});
    }
    return entries;
}

} // namespace DesktopEntry
