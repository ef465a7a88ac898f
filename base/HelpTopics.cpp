/*
 * Maps help contexts to manual pages through one fixed table. pages() exposes the table in order,
 * pageOf() searches it linearly for a context and falls back to the index, and topicUrl() joins
 * the resource root with that page and an optional anchor.
 */
#include "base/HelpTopics.h"

namespace help {

namespace {

constexpr Page kPages[] = {
    {kIndexPage, "Brevant manual", 0},
    {"main.html", "The main window", MainWindow},
    {"port.html", "Port configuration", PortConfiguration},
    {"ports.html", "Serial ports on Linux", 0},
    {"virtual.html", "Virtual ports", 0},
    {"exchange.html", "eXchange: search and replace", Exchange},
    {"trigger.html", "Trigger", Trigger},
    {"logging.html", "Logging and the serial recorder", Logging},
    {"network.html", "The network link", Network},
    {"terminal.html", "Terminal", Terminal},
    {"symbols.html", "Display symbols", SymbolSets},
    {"priority.html", "Priority", Priority},
    {"about.html", "About Brevant and the update check", About},
    {"relay.html", "brevant-relay: the relay without a window", 0},
};

} // namespace

std::span<const Page> pages() {
    return kPages;
}

QString pageOf(int context) {
    for (const Page& page : kPages) {
        // The context != 0 test keeps pageOf(0) from matching a page no dialog opens, such as
        // ports.html, so 0 gives the index.
        if (page.context != 0 && page.context == context)
            return QLatin1String(page.file);
    }
    return QLatin1String(kIndexPage);
}

QUrl topicUrl(int context, const QString& anchor) {
    QUrl url(QLatin1String(kManualRoot) + pageOf(context));
    if (!anchor.isEmpty())
        url.setFragment(anchor);
    return url;
}

} // namespace help
