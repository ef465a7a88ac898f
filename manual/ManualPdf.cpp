// Writes the manual as one PDF file: every page of the manual in the order of the help
// window's list, each on a new sheet, links between pages turned into links inside the file.
// Usage: brevant_manual_pdf MANUAL_FOLDER OUTPUT.pdf (needs a Qt platform; the build uses
// the offscreen one).

#include "base/HelpTopics.h"
#include "settings/ParameterFile.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QTextDocument>
#include <QUrl>
#include <cstdio>

namespace {

QString anchorOf(const QString& file) {
    return QStringLiteral("page-") + QFileInfo(file).completeBaseName();
}

// The body of one page, starting on a new sheet with an anchor for links to it.
QString bodyOf(const QString& html, const QString& file, bool first) {
    static const QRegularExpression body(QStringLiteral("<body[^>]*>(.*)</body>"),
                                         QRegularExpression::DotMatchesEverythingOption |
                                             QRegularExpression::CaseInsensitiveOption);
    QString text = body.match(html).captured(1);
    // Links to another page go to its anchor, links into another page to the anchor itself
    // (anchor names are unique across the manual).
    static const QRegularExpression toPage(QStringLiteral("href=\"([a-z_-]+)\\.html\""));
    static const QRegularExpression intoPage(QStringLiteral("href=\"[a-z_-]+\\.html#"));
    text.replace(toPage, QStringLiteral("href=\"#page-\\1\""));
    text.replace(intoPage, QStringLiteral("href=\"#"));
    const QString breakBefore =
        first ? QString() : QStringLiteral(" style=\"page-break-before: always\"");
    text.replace(QStringLiteral("<h1>"),
                 QStringLiteral("<h1%1><a name=\"%2\"></a>").arg(breakBefore, anchorOf(file)));
    return text;
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s MANUAL_FOLDER OUTPUT.pdf\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QString output = QString::fromLocal8Bit(argv[2]);

    QString html = QStringLiteral("<html><head><style>"
                                  "body { font-family: 'DejaVu Sans', sans-serif; }"
                                  "code, pre { font-family: 'DejaVu Sans Mono', monospace; }"
                                  "</style></head><body>");
    bool first = true;
    for (const help::Page& page : help::pages()) {
        QFile file(folder + QLatin1Char('/') + QLatin1String(page.file));
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(file.fileName()));
            return 1;
        }
        html += bodyOf(QString::fromUtf8(file.readAll()), QLatin1String(page.file), first);
        first = false;
    }
    html += QStringLiteral("</body></html>");

    QTextDocument document;
    document.setBaseUrl(QUrl::fromLocalFile(folder + QLatin1Char('/')));
    document.setHtml(html);
    document.setMetaInformation(QTextDocument::DocumentTitle, QStringLiteral("Brevant manual"));

    QPdfWriter writer(output);
    writer.setTitle(QStringLiteral("Brevant %1 manual").arg(QLatin1String(kVersion)));
    writer.setCreator(QStringLiteral("Brevant"));
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF(20, 20, 20, 20), QPageLayout::Millimeter);
    document.print(&writer);
    if (!QFileInfo(output).isFile() || QFileInfo(output).size() == 0) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(output));
        return 1;
    }
    return 0;
}
