#pragma once

#include <QPointer>
#include <QUrl>
#include <QWidget>

class QAbstractButton;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QTextBrowser;
class QToolButton;

// The window of the manual: the pages compiled into the program in a text browser with back
// and forward, the list of pages and a search over their text. One window serves the whole
// program; opening a topic brings it up at that page. While a modal dialog is open the
// window belongs to it, so that it can still be read and used.
class HelpWindow : public QWidget {
    Q_OBJECT
public:
    // Opens the manual at the page of `context` (see help::Context), at `anchor` if given.
    static HelpWindow* showTopic(int context, const QString& anchor = {});
    // The open help window, or null.
    static HelpWindow* current();
    // Closes the help window when the program ends.
    static void closeHelp();

    // Makes F1 in `dialog`, and a click on `button` if given, open the topic.
    static void install(QWidget* dialog, int context, QAbstractButton* button = nullptr,
                        const QString& anchor = {});

    QUrl source() const;
    QTextBrowser* browser() const { return m_browser; }
    QListWidget* pageList() const { return m_pages; }
    QLineEdit* searchField() const { return m_search; }

    // Lists the pages whose text holds every word of `query` (case ignored); an empty query
    // lists every page again. Returns the number of pages listed.
    int search(const QString& query);

private:
    HelpWindow();
    void open(const QUrl& url);
    void listPages(const QList<int>& pages);
    void openListed(QListWidgetItem* item);

    QTextBrowser* m_browser;
    QListWidget* m_pages;
    QLineEdit* m_search;
    QToolButton* m_back;
    QToolButton* m_forward;
    QList<QString> m_texts; // the plain text of each page, for the search
    QString m_lastQuery;
};
