/*
 * Keeps a single help window for the manual and opens it at a topic. showTopic creates the window
 * when none exists, ties it to any open modal dialog and opens the topic URL; install hooks F1 and
 * an optional help button of a dialog up to showTopic. The constructor reads the plain text of
 * every manual page once into m_texts, in the same order as help::pages(). search matches those
 * texts and records the first word in m_lastQuery; listPages then fills the page list, and
 * openListed opens a listed page and jumps to that word.
 */
#include "widgets/HelpWindow.h"

#include "base/HelpTopics.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QShortcut>
#include <QSplitter>
#include <QTextBrowser>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

namespace {

// A QPointer becomes null when the window deletes itself on close, so the next showTopic builds a
// fresh window.
QPointer<HelpWindow> g_window;

QUrl pageUrl(const help::Page& page) {
    return QUrl(QLatin1String(help::kManualRoot) + QLatin1String(page.file));
}

QString plainTextOf(const help::Page& page) {
    // A page that cannot be read gives an empty text. That text never matches a search, yet it
    // still fills its slot and keeps the indices aligned with help::pages().
    QFile file(QStringLiteral(":/manual/") + QLatin1String(page.file));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QTextDocument document;
    // Converting the HTML to plain text makes the search match what the reader sees, not the tags
    // or attributes.
    document.setHtml(QString::fromUtf8(file.readAll()));
    return document.toPlainText();
}

} // namespace

HelpWindow::HelpWindow() : QWidget(nullptr, Qt::Window) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(tr("Brevant Help"));
    resize(900, 640);

    auto* top = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    m_back = new QToolButton(this);
    m_back->setText(tr("< Back"));
    m_forward = new QToolButton(this);
    m_forward->setText(tr("Forward >"));
    auto* contents = new QToolButton(this);
    contents->setText(tr("Contents"));
    m_search = new QLineEdit(this);
    m_search->setPlaceholderText(tr("Search the manual"));
    m_search->setClearButtonEnabled(true);
    auto* find = new QToolButton(this);
    find->setText(tr("Search"));
    for (QWidget* w : {static_cast<QWidget*>(m_back), static_cast<QWidget*>(m_forward),
                       static_cast<QWidget*>(contents)})
        bar->addWidget(w);
    bar->addStretch();
    bar->addWidget(m_search, 1);
    bar->addWidget(find);
    top->addLayout(bar);

    auto* split = new QSplitter(this);
    m_pages = new QListWidget(split);
    m_browser = new QTextBrowser(split);
    m_browser->setOpenExternalLinks(true);
    split->addWidget(m_pages);
    split->addWidget(m_browser);
    split->setStretchFactor(1, 3);
    split->setSizes({220, 680});
    top->addWidget(split, 1);

    // m_texts[i] belongs to help::pages()[i]; search returns these indices and listPages maps them
    // back to pages.
    for (const help::Page& page : help::pages())
        m_texts << plainTextOf(page);
    // m_lastQuery is still empty here, so every page is listed.
    listPages({});

    // These stay disabled until the browser reports history through the backwardAvailable and
    // forwardAvailable connections below.
    m_back->setEnabled(false);
    m_forward->setEnabled(false);
    connect(m_back, &QToolButton::clicked, m_browser, &QTextBrowser::backward);
    connect(m_forward, &QToolButton::clicked, m_browser, &QTextBrowser::forward);
    connect(contents, &QToolButton::clicked, this,
            [this] { open(help::topicUrl(0)); }); // context 0: the index
    connect(m_browser, &QTextBrowser::backwardAvailable, m_back, &QToolButton::setEnabled);
    connect(m_browser, &QTextBrowser::forwardAvailable, m_forward, &QToolButton::setEnabled);
    connect(m_browser, &QTextBrowser::sourceChanged, this, [this] {
        const QString title = m_browser->documentTitle();
        setWindowTitle(title.isEmpty() ? tr("Brevant Help") : tr("Brevant Help - %1").arg(title));
    });
    connect(m_search, &QLineEdit::returnPressed, this, [this] { search(m_search->text()); });
    connect(find, &QToolButton::clicked, this, [this] { search(m_search->text()); });
    // A single click can fire both signals; open's check for the same source keeps the second call
    // from adding history.
    connect(m_pages, &QListWidget::itemActivated, this, &HelpWindow::openListed);
    connect(m_pages, &QListWidget::itemClicked, this, &HelpWindow::openListed);
    auto* close = new QShortcut(QKeySequence::Close, this);
    connect(close, &QShortcut::activated, this, &QWidget::close);
}

HelpWindow* HelpWindow::current() {
    return g_window;
}

void HelpWindow::closeHelp() {
    if (g_window)
        g_window->close();
}

HelpWindow* HelpWindow::showTopic(int context, const QString& anchor) {
    if (!g_window)
        g_window = new HelpWindow;
    HelpWindow* window = g_window;
    // A window that is not a modal dialog's own is blocked while the dialog is open: the
    // help window joins the dialog that asks for it.
    QWidget* modal = QApplication::activeModalWidget();
    // The window is made transient to the modal dialog so the modality does not block it. winId
    // forces the native window to exist, so that windowHandle is not null.
    if (modal && modal != window) {
        window->winId(); // makes the native window
        if (QWindow* handle = window->windowHandle())
            handle->setTransientParent(modal->window()->windowHandle());
    }
    window->open(help::topicUrl(context, anchor));
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

void HelpWindow::install(QWidget* dialog, int context, QAbstractButton* button,
                         const QString& anchor) {
    // The context and anchor are captured by value, so each dialog keeps opening its own topic.
    auto* f1 = new QShortcut(QKeySequence::HelpContents, dialog);
    QObject::connect(f1, &QShortcut::activated, dialog,
                     [context, anchor] { showTopic(context, anchor); });
    if (button) {
        button->setEnabled(true);
        QObject::connect(button, &QAbstractButton::clicked, dialog,
                         [context, anchor] { showTopic(context, anchor); });
    }
}

QUrl HelpWindow::source() const {
    return m_browser->source();
}

void HelpWindow::open(const QUrl& url) {
    // Opening the page already shown only scrolls to the anchor, if any, instead of reloading it.
    if (m_browser->source() == url) { // no second history entry for the same place
        if (url.hasFragment())
            m_browser->scrollToAnchor(url.fragment());
        return;
    }
    m_browser->setSource(url);
}

int HelpWindow::search(const QString& query) {
    // Words are split on spaces and every word must appear, in any case, for a page to match. For
    // example, "baud rate" lists only pages holding both words. Only the first word is kept for
    // jumping inside the opened page.
    const QStringList words = query.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    m_lastQuery = words.value(0);
    QList<int> found;
    for (int i = 0; i < m_texts.size(); ++i) {
        if (std::all_of(words.begin(), words.end(), [&](const QString& word) {
                return m_texts[i].contains(word, Qt::CaseInsensitive);
            }))
            found << i;
    }
    // With no words, m_lastQuery is empty, so listPages shows all pages and the count returned is
    // the number of pages.
    listPages(words.isEmpty() ? QList<int>{} : found);
    return words.isEmpty() ? int(m_texts.size()) : int(found.size());
}

// Lists the given pages, or every page for an empty list without a search.
void HelpWindow::listPages(const QList<int>& pages) {
    m_pages->clear();
    const std::span<const help::Page> all = help::pages();
    // Whether to filter depends on m_lastQuery, not on the list passed in: a search that found
    // nothing lists no page at all.
    const bool searching = !m_lastQuery.isEmpty();
    for (int i = 0; i < int(all.size()); ++i) {
        if (searching && !pages.contains(i))
            continue;
        auto* item = new QListWidgetItem(QLatin1String(all[i].title), m_pages);
        item->setData(Qt::UserRole, pageUrl(all[i]));
    }
}

// Opens a listed page; after a search, at the first place that holds the first word.
void HelpWindow::openListed(QListWidgetItem* item) {
    if (!item)
        return;
    open(item->data(Qt::UserRole).toUrl());
    // Starting at the top makes the find land on the first occurrence of the first search word,
    // not on one after the previous cursor.
    if (!m_lastQuery.isEmpty()) {
        m_browser->moveCursor(QTextCursor::Start);
        m_browser->find(m_lastQuery);
    }
}
