#pragma once

#include <QString>
#include <QUrl>
#include <span>

// The manual: HTML pages compiled into the program under kManualRoot, one per help context
// of the dialogs plus pages of their own. The help window and the PDF of the manual both
// take the pages from here, in this order.
namespace help {

// Help contexts: each dialog's "Help" button and F1 open the page of its context.
enum Context {
    MainWindow = 101,
    About = 102,
    Exchange = 103,
    PortConfiguration = 104,
    Logging = 105,
    Network = 106,
    Trigger = 107,
    Terminal = 108,
    SymbolSets = 109,
    Priority = 110,
};
inline constexpr int kFirstContext = MainWindow;
inline constexpr int kLastContext = Priority;

struct Page {
    const char* file;  // in manual/
    const char* title; // as the index and the PDF name it
    int context;       // 0 for a page no dialog opens
};

inline constexpr const char* kManualRoot = "qrc:/manual/";
inline constexpr const char* kIndexPage = "index.html";

// Every page, the index first.
std::span<const Page> pages();

// The page of a context; the index for a context that has none.
QString pageOf(int context);

// The address of a context's page in the program's resources, at `anchor` if given.
QUrl topicUrl(int context, const QString& anchor = {});

} // namespace help
