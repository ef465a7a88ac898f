/*
 * Builds the program's main window, which is both the engine's GUI front end and the sink of its
 * traffic blocks: the engine reports traffic, states and questions through the overrides here, and
 * the window turns user actions into engine calls. Blocks go into a TrafficModel that the ASCII
 * and Hex views draw; endOfBatch tells the views to draw what came and whether any rows got marks.
 * Menu commands are found again by their id property, controls by their control id. The
 * constructor builds the controls before the menu, and initialise() must then run once to load and
 * show the settings and start the rate tick.
 */
#include "app/MainWindow.h"

#include "app/AboutDialog.h"
#include "app/FramesDialog.h"
#include "app/IdentifierDialog.h"
#include "app/LineSettingsDialog.h"
#include "app/PortPanel.h"
#include "app/PortsFolderDialog.h"
#include "app/PriorityDialog.h"
#include "app/SplashScreen.h"
#include "app/UpdateCheckDialog.h"
#include "base/HelpTopics.h"
#include "base/JobControl.h"
#include "engine/ProcessPriority.h"
#include "engine/UpdateCheck.h"
#include "logging/CaptureDialog.h"
#include "logging/CaptureWriter.h"
#include "logging/LoggingDialog.h"
#include "manipulation/Exchange.h"
#include "manipulation/ExchangeDialog.h"
#include "manipulation/Trigger.h"
#include "manipulation/TriggerDialog.h"
#include "network/NetworkDialog.h"
#include "serial/FrameRule.h"
#include "serial/PortResolver.h"
#include "settings/WindowSettings.h"
#include "terminal/TerminalDialog.h"
#include "traffic/SymbolTableDialog.h"
#include "traffic/TrafficModel.h"
#include "traffic/TrafficRowsView.h"
#include "traffic/TrafficView.h"
#include "widgets/AccessibleNames.h"
#include "widgets/ControlIds.h"
#include "widgets/HelpWindow.h"
#include "widgets/PlaybackProgressDialog.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QtMath>

namespace {

// The traffic font: the system's fixed-width font at its own size.
QFont trafficFont() {
    // The style hint asks for a fixed-pitch face when no font of the family itself can be found.
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::TypeWriter);
    return font;
}

// A one-line text box just wide enough for `widest` in its font.
void fitToText(QTextEdit* box, const QString& widest, int height) {
    // The frame on both sides, the document margin rounded up on both sides and two pixels of
    // slack; a frame of 1 and a margin of 4 give 2 * (1 + 4) + 2 = 12.
    const int margins = 2 * (box->frameWidth() + qCeil(box->document()->documentMargin())) + 2;
    box->setFixedSize(box->fontMetrics().horizontalAdvance(widest) + margins, height);
}

// The view is made with `parent` and moved into its splitter column later; its minimum height
// holds `rows` lines, so a line spacing of 15 and 20 rows give 15 * 20 + 8 = 308 pixels.
TrafficRowsView* trafficView(const TrafficModel& model, QWidget* parent, int id,
                             TrafficRowsView::Kind kind, int rows) {
    auto* view = withId(new TrafficRowsView(model, kind, parent), id);
    view->setFont(trafficFont());
    view->setMinimumHeight(QFontMetrics(view->font()).lineSpacing() * rows + 8);
    return view;
}

// The splitter of the views, which tells when its size changed.
class ViewSplitter : public QSplitter {
public:
    explicit ViewSplitter(QWidget* parent) : QSplitter(Qt::Horizontal, parent) {}
    // Called after every resize when set; an empty function is skipped.
    std::function<void()> resized;

protected:
    void resizeEvent(QResizeEvent* event) override {
        // The base handler runs first, so the children are laid out for the new width before the
        // callback sets their shares.
        QSplitter::resizeEvent(event);
        if (resized)
            resized();
    }
};

} // namespace

// The engine gets this window twice: as its front end and, through the cast, as the sink of its
// traffic blocks.
MainWindow::MainWindow(bool smallScreen, QWidget* parent)
    : QMainWindow(parent),
      m_engine(*this, static_cast<BlockSink&>(*this), EngineOutbox::Overflow::DropOldest),
      m_smallScreen(smallScreen), m_own(std::make_unique<WindowSettings>()) {
    setWindowTitle(QStringLiteral("Brevant"));
    setWindowIcon(brevantIcon());
    // A steady stream reaches the window in batches as often as the views should draw it; a
    // byte after a quiet spell still shows at once.
    m_engine.setDeliveryInterval(TrafficViews::kStreamIntervalMs);
    // The controls come first: the menu's switches read the views and the panels these create.
    buildControls();
    buildMenu();
    // A zoom changes the width each view's rows take, so a new zoom is stored with the window's
    // settings and the split between the views is computed again.
    m_views->setZoom(m_own->viewZoom());
    connect(m_views, &TrafficViews::zoomChanged, this, [this](int points) {
        m_own->setViewZoom(points);
        refitViews();
    });
    m_views->setShowStamps(m_own->showStamps());
    m_views->setShowHexStamps(m_own->showHexStamps());
    m_views->setShowSides(m_own->showSides());
    // The stamps and side column just set change the columns, so the split is computed again.
    refitViews();
    AccessibleNames::fill(this);
}

MainWindow::~MainWindow() {
    // The controls go while the engine still lives: their last signals (the row width field
    // losing the focus) still reach it.
    delete m_views;
    delete takeCentralWidget();
    // A help window still open closes with the main window.
    HelpWindow::closeHelp();
}

void MainWindow::buildControls() {
    auto* central = new QWidget(this);
    auto* top = new QVBoxLayout(central);
    top->setSpacing(m_smallScreen ? 2 : 6);

    // Row width and the hidden default button that makes Enter do nothing.
    auto* rowWidth = new QHBoxLayout;
    rowWidth->addWidget(new QLabel(tr("Number of bytes per row :"), central));
    // The row width takes effect when editing ends (Enter or the focus leaving), in
    // onRowWidthEdited.
    m_bytesPerRow = withId(new QLineEdit(central), ids::BytesPerRow);
    m_bytesPerRow->setMaximumWidth(50);
    connect(m_bytesPerRow, &QLineEdit::editingFinished, this, &MainWindow::onRowWidthEdited);
    rowWidth->addWidget(m_bytesPerRow);
    auto* dummy = withId(new QPushButton(tr("Dummy"), central), ids::Dummy);
    dummy->hide();
    rowWidth->addWidget(dummy);
    // The short layout puts them at the end of the find line: the views take the height.
    if (!m_smallScreen) {
        rowWidth->addStretch();
        top->addLayout(rowWidth);
    }

    // The two views, ASCII left and Hex right, side by side in a splitter that gives each the
    // share of the width its rows need (see fitViews).
    const int rows = visibleRows();
    // The model reads the engine's display and log parameters, so it is made before the views that
    // draw from it.
    m_model =
        std::make_unique<TrafficModel>(m_engine.parameters().display, m_engine.parameters().log);
    auto* splitter = new ViewSplitter(central);
    m_viewSplitter = splitter;
    splitter->setChildrenCollapsible(false);
    // Made with the central widget as parent and moved into its splitter column in the loop below.
    m_asciiView =
        trafficView(*m_model, central, ids::AsciiView, TrafficRowsView::Kind::Ascii, rows);
    m_hexView = trafficView(*m_model, central, ids::HexView, TrafficRowsView::Kind::Hex, rows);
    for (auto [view, label] : {std::pair{m_asciiView, tr("ASCII")}, {m_hexView, tr("Hex")}}) {
        auto* column = new QWidget(splitter);
        auto* layout = new QVBoxLayout(column);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(top->spacing());
        if (!m_smallScreen) // the short layout has no view labels
            layout->addWidget(new QLabel(label, column));
        // The view moves from the central widget into its column, which the splitter then owns.
        view->setParent(column);
        layout->addWidget(view);
        splitter->addWidget(column);
    }
    // The share of each view follows the splitter's size only until the user drags the handle;
    // refitViews clears m_userSplit again, so a new row width or column layout overrides the
    // dragged split.
    splitter->resized = [this] {
        if (!m_userSplit)
            fitViews();
    };
    connect(splitter, &QSplitter::splitterMoved, this, [this] { m_userSplit = true; });
    // Stretch 1 gives the views all the height the other rows leave over.
    top->addWidget(splitter, 1);
    // TrafficViews steers both views together (zoom, follow, find, copy, refresh).
    m_views = new TrafficViews(*m_model, m_asciiView, m_hexView, this);

    // Find: text or hex bytes ("3F" matches any byte), next and previous.
    auto* find = new QHBoxLayout;
    find->addWidget(new QLabel(tr("Find :"), central));
    m_findText = withId(new QLineEdit(central), ids::FindText);
    m_findText->setMaximumWidth(240);
    // Enter in the find field searches forward, like Next.
    connect(m_findText, &QLineEdit::returnPressed, this, [this] { findNext(true); });
    find->addWidget(m_findText);
    m_findHex = withId(new QCheckBox(tr("Hex"), central), ids::FindHex);
    find->addWidget(m_findHex);
    auto* previous = withId(new QPushButton(tr("Previo&us"), central), ids::FindPrevious);
    auto* next = withId(new QPushButton(tr("&Next"), central), ids::FindNext);
    for (QPushButton* button : {previous, next}) {
        // Neither becomes an auto-default button that Enter would press.
        button->setAutoDefault(false);
        find->addWidget(button);
    }
    connect(previous, &QPushButton::clicked, this, [this] { findNext(false); });
    connect(next, &QPushButton::clicked, this, [this] { findNext(true); });
    m_findResult = withId(new QLabel(central), ids::FindResult);
    // The result label shows only an empty text or "Not found".
    m_findResult->setTextFormat(Qt::PlainText);
    find->addWidget(m_findResult);
    find->addStretch();
    if (m_smallScreen) {
        rowWidth->insertStretch(0); // the room it gets goes here, not into its label
        // In the short layout the row width field and the hidden Dummy button end the find line.
        find->addLayout(rowWidth);
    }
    top->addLayout(find);

    // Status row.
    auto* status = new QHBoxLayout;
    m_totals = withId(new QLabel(tr("Bytes Received"), central), ids::BytesReceived);
    // Of a fixed size, wide enough for the largest counts: a new text, shown with every batch
    // of traffic, then redraws the label without laying out the window again.
    m_totals->setText(totalsText(999999999999, 999999999999));
    // The size hint is taken while the widest text is set, so the fixed size fits two twelve-digit
    // counts; the first text is then put back.
    m_totals->setFixedSize(m_totals->sizeHint());
    m_totals->setText(tr("Bytes Received"));
    status->addWidget(m_totals);
    m_lineEvents = new QLabel(central);
    m_lineEvents->setObjectName(QStringLiteral("lineEvents"));
    m_lineEvents->setToolTip(tr("Breaks, bytes with framing or parity errors and overruns the "
                                "drivers reported; each is marked in the views where it came"));
    // Hidden until showLineEvents reports at least one event on either side.
    m_lineEvents->hide();
    status->addWidget(m_lineEvents);
    m_frameRules = new QLabel(central);
    m_frameRules->setObjectName(QStringLiteral("frameRules"));
    m_frameRules->setTextFormat(Qt::PlainText); // a delimiter's bytes are no markup
    // Two long rules need not widen the window: cut short, the label's tooltip has them.
    m_frameRules->setMinimumWidth(
        m_frameRules->fontMetrics().horizontalAdvance(QStringLiteral("Frames: gap=3.5c")));
    // Hidden until showFrameRules has a text to show.
    m_frameRules->hide();
    status->addWidget(m_frameRules);
    m_loggingIndicator = withId(new QLabel(tr("Logging activ !"), central), ids::LoggingIndicator);
    m_recorderIndicator =
        withId(new QLabel(tr("Recorder activ !"), central), ids::RecorderIndicator);
    for (QLabel* indicator : {m_loggingIndicator, m_recorderIndicator}) {
        indicator->setStyleSheet(QStringLiteral("color: red; font-weight: bold"));
        // Each indicator stays hidden until showIndicator makes it visible.
        indicator->hide();
        status->addWidget(indicator);
    }
    m_runningFiles = new QLabel(central);
    m_runningFiles->setObjectName(QStringLiteral("runningFiles"));
    m_runningFiles->setTextFormat(Qt::PlainText); // file names
    // Hidden until showRunningFiles has a text.
    m_runningFiles->hide();
    status->addWidget(m_runningFiles);
    status->addStretch();
    auto* clear = withId(new QPushButton(tr("Clea&r"), central), ids::Clear);
    auto* copy = withId(new QPushButton(tr("&Copy"), central), ids::Copy);
    m_enableButton = withId(new QPushButton(tr("Ena&ble"), central), ids::Enable);
    for (QPushButton* button : {clear, copy, m_enableButton})
        status->addWidget(button);
    connect(clear, &QPushButton::clicked, this, [this] { m_engine.clearDisplay(); });
    // Copy goes straight to the views: the selection lives there, not in the engine.
    connect(copy, &QPushButton::clicked, m_views, &TrafficViews::copySelection);
    // The button's text names what a click does; onToggleDisplay flips it.
    connect(m_enableButton, &QPushButton::clicked, this, &MainWindow::onToggleDisplay);
    top->addLayout(status);

    // eXchange quick access, trigger, rate box.
    auto* features = new QHBoxLayout;
    // In the short layout a line of its own without the group's frame.
    QWidget* quick = m_smallScreen ? new QWidget(central)
                                   : new QGroupBox(tr("eXchange - quick access"), central);
    auto* quickRow = new QHBoxLayout(quick);
    // Without the group box's frame the row keeps no margins and gets a label of its own.
    if (m_smallScreen) {
        quickRow->setContentsMargins(0, 0, 0, 0);
        quickRow->addWidget(new QLabel(tr("eXchange :"), quick));
    }
    const int quickIds[3] = {ids::QuickSet1, ids::QuickSet2, ids::QuickSet3};
    for (int i = 0; i < 3; ++i) {
        m_quickSets[i] = withId(new QCheckBox(tr("Set %1").arg(i + 1), quick), quickIds[i]);
        // `i` is captured by value, so each box reports its own set index to onQuickAccess.
        connect(m_quickSets[i], &QCheckBox::clicked, this,
                [this, i](bool on) { onQuickAccess(i, on); });
        quickRow->addWidget(m_quickSets[i]);
    }
    features->addWidget(quick);
    features->addWidget(new QLabel(tr("Trigger :"), central));
    // Only a label: clicking it does nothing.
    m_triggerButton = withId(new QPushButton(tr("Inactive"), central), ids::TriggerButton);
    // Without focus it is also skipped by Tab.
    m_triggerButton->setFocusPolicy(Qt::NoFocus);
    features->addWidget(m_triggerButton);
    // A read-only text box rather than a label, so onRateTick can colour the rate text.
    m_rateBox = withId(new QTextEdit(central), ids::RateBox);
    m_rateBox->setReadOnly(true);
    m_rateBox->setAccessibleName(tr("Byte rate"));
    m_rateBox->setLineWrapMode(QTextEdit::NoWrap);
    // Sized to the widest text a rate can take, 26 pixels high.
    fitToText(m_rateBox, QStringLiteral("4294967295 c/s"), 26); // the widest rate text
    // Both scroll bars stay off so the fixed-size box shows only its one line.
    m_rateBox->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_rateBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    features->addWidget(m_rateBox);
    features->addStretch();
    top->addLayout(features);

    // The two port panels.
    auto* panels = new QHBoxLayout;
    // Each panel edits its side's port settings in the engine's parameters.
    m_panelA = new PortPanel(Side::A, m_engine.parameters().sideA, m_smallScreen, central);
    m_panelB = new PortPanel(Side::B, m_engine.parameters().sideB, m_smallScreen, central);
    panels->addWidget(m_panelA);
    panels->addWidget(m_panelB);
    for (Side side : {Side::A, Side::B}) {
        PortPanel* p = panel(side);
        // Start and Stop go straight to the engine, which calls commitPanel and sideStateChanged
        // back as it needs.
        connect(p->startButton(), &QPushButton::clicked, this,
                [this, side] { m_engine.start(side); });
        connect(p->stopButton(), &QPushButton::clicked, this,
                [this, side] { m_engine.stop(side); });
        connect(p, &PortPanel::lineClicked, this, [this, side](Line line) {
            // A click on a line's box applies DTR or RTS of that side through the engine.
            if (line == Line::Dtr)
                m_engine.applyDtr(side);
            else
                m_engine.applyRts(side);
        });
        connect(p, &PortPanel::autoClicked, this, [this, side] { m_engine.applyAuto(side); });
        // A change of the Pass setting only tells the engine the settings changed.
        connect(p, &PortPanel::passClicked, this, [this] { m_engine.settingsChanged(); });
        connect(p->configureButton(), &QPushButton::clicked, this,
                [this, side] { configurePort(side); });
    }
    // Only panel B has a Terminal button.
    connect(m_panelB->terminalButton(), &QPushButton::clicked, this, &MainWindow::startTerminal);
    // A folding stored with the window's settings wins; without one, the short layout starts
    // folded.
    const bool folded = m_own->panelsFolded().value_or(m_smallScreen);
    m_panelA->setFolded(folded);
    m_panelB->setFolded(folded);
    m_terminal =
        new TerminalDialog(m_engine.parameters().terminal, m_engine, *this, m_smallScreen, this);
    // Closing the terminal window by hand stops side B.
    connect(m_terminal, &TerminalDialog::closedByUser, this, [this] { m_engine.stop(Side::B); });
    top->addLayout(panels);

    // Shows the parameter file or, while the rate tick has one, the tick's own information.
    m_infoLine = withId(new QLineEdit(central), ids::InfoLine);
    m_infoLine->setReadOnly(true);
    m_infoLine->setAccessibleName(tr("Information line"));
    top->addWidget(m_infoLine);

    // The window takes ownership of the central widget and all the controls in it.
    setCentralWidget(central);
}

QAction* MainWindow::addCommand(QMenu* menu, const QString& text, int id,
                                std::function<void()> handler) {
    QAction* action = menu->addAction(text);
    // The id goes into a property so command() can find the action again by it.
    action->setProperty(ids::kCommandIdProperty, id);
    if (handler)
        connect(action, &QAction::triggered, this, std::move(handler));
    else
        action->setEnabled(false); // the command's feature is not built yet
    return action;
}

QAction* MainWindow::addSwitch(QMenu* menu, const QString& text, int id, bool on,
                               std::function<void(bool)> switched) {
    // The action does not exist yet when the handler is made, so the handler looks it up by id; Qt
    // toggles a checkable action before it emits triggered, so isChecked() is already the new
    // state.
    QAction* action = addCommand(menu, text, id, [this, id, switched = std::move(switched)] {
        switched(command(id)->isChecked());
    });
    action->setCheckable(true);
    // setChecked emits no triggered signal, so the switch's handler does not run while the menu is
    // built.
    action->setChecked(on);
    return action;
}

void MainWindow::buildMenu() {
    QMenuBar* bar = menuBar();
    QMenu* file = bar->addMenu(tr("&File"));
    addCommand(file, tr("&Open..."), ids::FileOpen, [this] { onOpen(); });
    addCommand(file, tr("&Save"), ids::FileSave, [this] { m_engine.cmdSave(); });
    addCommand(file, tr("Save &as..."), ids::FileSaveAs, [this] { onSaveAs(); });
    file->addSeparator();
    // Ctrl+Q closes through closeEvent, which saves the settings first.
    addCommand(file, tr("&Close"), ids::FileClose, [this] {
        close();
    })->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

    QMenu* logging = bar->addMenu(tr("&Logging"));
    addCommand(logging, tr("&Start"), ids::LogStart, [this] { m_engine.cmdStartLog(); });
    addCommand(logging, tr("S&top"), ids::LogStop, [this] { m_engine.stopLog(); });
    addCommand(logging, tr("&Configure..."), ids::LogConfigure, [this] { configureLogging(); });
    // A capture for Wireshark: checked while it runs, chosen again it stops.
    logging->addSeparator();
    // After the command the check mark is set from whether a capture runs: a cancelled dialog or a
    // capture that failed to begin leaves it unchecked, even though the click toggled it.
    addCommand(logging, tr("Capture for &Wireshark..."), ids::CaptureWireshark, [this] {
        captureCommand();
        loggingStateChanged();
    })->setCheckable(true);

    QMenu* tools = bar->addMenu(tr("&Tools"));
    addCommand(tools->addMenu(tr("e&Xchange")), tr("&Define..."), ids::ExchangeDefine,
               [this] { defineExchange(); });
    addCommand(tools->addMenu(tr("T&rigger")), tr("&Define"), ids::TriggerDefine,
               [this] { defineTrigger(); });
    QMenu* recorder = tools->addMenu(tr("Serial Recorder"));
    QMenu* record = recorder->addMenu(tr("Record"));
    addCommand(record, tr("Start"), ids::RecordStart, [this] { m_engine.cmdStartRecording(); });
    addCommand(record, tr("Stop"), ids::RecordStop, [this] { m_engine.stopRecording(); });
    addCommand(recorder->addMenu(tr("Playback")), tr("Start"), ids::PlaybackStart,
               [this] { m_engine.cmdPlayback(); });

    // The panels' buttons by key; a command does what its button does, when its button may.
    QMenu* sides = bar->addMenu(tr("Si&des"));
    // Makes a handler that clicks a panel's button by its control id, but only while that button
    // is enabled; F5 with side A already started does nothing, since its Start button is disabled
    // then.
    const auto pressing = [this](int buttonId) {
        return [this, buttonId] {
            auto* button = qobject_cast<QAbstractButton*>(control(buttonId));
            if (button && button->isEnabled())
                button->click();
        };
    };
    // QT_TR_NOOP only marks the texts for translation; tr() translates them when the commands are
    // added.
    const struct {
        const char* text;
        int id, button;
        QKeySequence keys;
    } keyed[] = {
        {QT_TR_NOOP("Start Comport A"), ids::MenuStartA, ids::PanelA.start, Qt::Key_F5},
        {QT_TR_NOOP("Stop Comport A"), ids::MenuStopA, ids::PanelA.stop, Qt::SHIFT | Qt::Key_F5},
        {QT_TR_NOOP("Start Comport B"), ids::MenuStartB, ids::PanelB.start, Qt::Key_F6},
        {QT_TR_NOOP("Stop Comport B"), ids::MenuStopB, ids::PanelB.stop, Qt::SHIFT | Qt::Key_F6},
        {QT_TR_NOOP("Terminal"), ids::MenuTerminal, ids::Terminal, Qt::Key_F7},
        {QT_TR_NOOP("Clear the Views"), ids::MenuClear, ids::Clear, Qt::CTRL | Qt::Key_L},
    };
    for (const auto& k : keyed)
        addCommand(sides, tr(k.text), k.id, pressing(k.button))->setShortcut(k.keys);

    QMenu* connections = bar->addMenu(tr("Connections"));
    addCommand(connections, tr("Network..."), ids::Network, [this] { configureNetwork(); });
    addCommand(connections, tr("Ports folder..."), ids::PortsFolder, [this] {
        // The folder dialog's result is not read here.
        PortsFolderDialog dialog(PortResolver::portsFolder(), this);
        dialog.exec();
    });
    // A network client connects again after its server closed or failed.
    addSwitch(connections, tr("Reconnect automatically"), ids::Reconnect, true, [this](bool on) {
        m_engine.parameters().network.reconnect = on;
        m_engine.settingsChanged();
    });

    QMenu* extras = bar->addMenu(tr("&Extras"));
    addCommand(extras, tr("Priority..."), ids::Priority, [this] { choosePriority(); });
    addCommand(extras, tr("Identifier..."), ids::Identifier, [this] { editIdentifier(); });
    addCommand(extras, tr("Configure...."), ids::Configure, [this] { configureProgram(); });
    extras->addSeparator();
    // Four tables of 64 values each; the i-th entry opens the table at 64 * i, so "Set 128...191"
    // opens at 128.
    static const char* const kSets[4] = {"Set 0...63", "Set 64...127", "Set 128...191",
                                         "Set 192...255"};
    QMenu* asciiSymbols = extras->addMenu(tr("Define ASCII Symbols"));
    QMenu* hexSymbols = extras->addMenu(tr("Define Hex Symbols"));
    for (int i = 0; i < 4; ++i) {
        addCommand(asciiSymbols, tr(kSets[i]), ids::AsciiSymbols[i],
                   [this, i] { defineSymbols(true, 64 * i); });
        addCommand(hexSymbols, tr(kSets[i]), ids::HexSymbols[i],
                   [this, i] { defineSymbols(false, 64 * i); });
    }
    // Each entry pairs a text and an id with a pointer to the flag in DisplaySettings that the
    // switch sets.
    for (auto [text, id, flag] : {std::tuple{"Use ASCII Symbols in Display", ids::UseAsciiSymbols,
                                             &DisplaySettings::useAsciiSymbols},
                                  std::tuple{"Use Hex Symbols in Display", ids::UseHexSymbols,
                                             &DisplaySettings::useHexSymbols}}) {
        // `flag` is bound anew because a lambda before C++20 cannot capture a structured binding.
        addSwitch(extras, tr(text), id, false, [this, flag = flag](bool on) {
            // Sets whichever flag the member pointer names in the engine's display parameters.
            m_engine.parameters().display.*flag = on;
            m_engine.settingsChanged();
            m_views->refresh(true); // the rows on screen show the symbols now
        });
    }
    for (Side side : {Side::A, Side::B}) {
        const int id = side == Side::A ? ids::LocalEchoA : ids::LocalEchoB;
        addSwitch(extras, side == Side::A ? tr("Local Echo Comport A") : tr("Local Echo Comport B"),
                  id, false, [this, side](bool on) {
                      // Each switch sets the echo of its own side only.
                      PortSettings& s = side == Side::A ? m_engine.parameters().sideA
                                                        : m_engine.parameters().sideB;
                      s.localEcho = on;
                      m_engine.settingsChanged();
                  });
    }

    buildViewMenu();

    QMenu* help = bar->addMenu(QStringLiteral("?"));
    // Help opens with the platform's help key.
    addCommand(help, tr("&Help"), ids::Help, [] {
        HelpWindow::showTopic(help::MainWindow);
    })->setShortcut(QKeySequence::HelpContents);
    addCommand(help, tr("&About"), ids::About, [this] { AboutDialog(this).exec(); });
}

// What the traffic views show and keep. Time stamps (of each view), the side column and the
// zoom are kept with the window's settings; the others live for the run.
void MainWindow::buildViewMenu() {
    QMenu* view = menuBar()->addMenu(tr("&View"));
    // Stamps add a column, so the split between the views is computed again; the choice is kept
    // with the window's settings.
    addSwitch(view, tr("Time Stamps"), ids::ViewTimeStamps, m_own->showStamps(), [this](bool on) {
        m_views->setShowStamps(on);
        m_own->setShowStamps(on);
        refitViews();
    })->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    addSwitch(view, tr("Time Stamps in the Hex View"), ids::ViewHexTimeStamps,
              m_own->showHexStamps(),
              [this](bool on) {
                  m_views->setShowHexStamps(on);
                  m_own->setShowHexStamps(on);
                  refitViews();
              })
        ->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_T));
    addSwitch(view, tr("Side Column"), ids::ViewSideColumn, m_own->showSides(), [this](bool on) {
        m_views->setShowSides(on);
        m_own->setShowSides(on);
        refitViews();
    });
    QAction* follow = addSwitch(view, tr("Follow the Traffic"), ids::ViewFollow, true,
                                [this](bool on) { m_views->setFollow(on); });
    connect(m_views, &TrafficViews::followChanged, follow, &QAction::setChecked);
    addSwitch(view, tr("Keep 100 Rows"), ids::ViewKeepRows, false, [this](bool on) {
        // Kept only in the model for this run, not with the settings; the rows on screen are
        // redrawn at once.
        m_model->setKeepClassicRows(on);
        m_views->refresh(true);
    });
    addCommand(view, tr("Frames..."), ids::ViewFrames, [this] { editFrames(); });
    view->addSeparator();
    addCommand(view, tr("Find"), ids::Find, [this] {
        // Find puts the cursor into the find field and selects its text, so typing replaces it.
        m_findText->setFocus();
        m_findText->selectAll();
    })->setShortcut(QKeySequence::Find);
    addCommand(view, tr("Find Next"), ids::FindNext, [this] {
        findNext(true);
    })->setShortcut(QKeySequence::FindNext);
    addCommand(view, tr("Find Previous"), ids::FindPrevious, [this] {
        findNext(false);
    })->setShortcut(QKeySequence::FindPrevious);
    view->addSeparator();
    addCommand(view, tr("Copy Bytes"), ids::CopyBytes, [this] {
        m_views->copyBytes(false);
    })->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
    addCommand(view, tr("Copy Bytes as Hex"), ids::CopyBytesHex,
               [this] { m_views->copyBytes(true); });
    view->addSeparator();
    addCommand(view, tr("Zoom In"), ids::ViewZoomIn, [this] {
        m_views->zoomTo(m_views->zoom() + 1);
    })->setShortcuts({QKeySequence::ZoomIn, QKeySequence(Qt::CTRL | Qt::Key_Equal)});
    addCommand(view, tr("Zoom Out"), ids::ViewZoomOut, [this] {
        m_views->zoomTo(m_views->zoom() - 1);
    })->setShortcut(QKeySequence::ZoomOut);
    addCommand(view, tr("Normal Size"), ids::ViewZoomNormal, [this] {
        // Zoom 0 is the normal size; in and out step by one from the current zoom.
        m_views->zoomTo(0);
    })->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_0));
    // Starts checked as the panels were folded in buildControls.
    addSwitch(view, tr("Fold Port Panels"), ids::FoldPanels, m_panelA->isFolded(),
              [this](bool on) { setPanelsFolded(on); });
}

// "Capture for Wireshark...": stops the capture that runs; otherwise asks for the file, the
// protocol and the numbered files (the last choice is offered again) and starts a capture. A
// capture that cannot begin has been told by the engine.
void MainWindow::captureCommand() {
    if (m_engine.isCapturing()) {
        m_engine.stopCapture();
        return;
    }
    // Static, so the last protocol chosen is offered again for as long as the program runs.
    static QString lastProtocol = QString::fromLatin1(CaptureWriter::kDefaultProtocol);
    CaptureDialog dialog(CaptureDialog::proposedPath(), lastProtocol, m_captureRing, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    lastProtocol = dialog.protocol();
    // The numbered-file choice is kept in the window and offered again next time.
    m_captureRing = dialog.ring();
    // Whether the capture began is shown afterwards by the command's check mark.
    m_engine.startCapture(dialog.path(), dialog.protocol(), false, dialog.ring());
}

void MainWindow::setPanelsFolded(bool folded) {
    m_panelA->setFolded(folded);
    m_panelB->setFolded(folded);
    // Keeps the check mark right when folding comes from elsewhere; setChecked triggers nothing,
    // so this does not call back.
    if (QAction* fold = command(ids::FoldPanels))
        fold->setChecked(folded);
    // Kept with the window's settings for the next start.
    m_own->setPanelsFolded(folded);
}

bool MainWindow::panelsFolded() const {
    // Both panels are always folded together, so panel A speaks for both.
    return m_panelA->isFolded();
}

QWidget* MainWindow::control(int id) const {
    return childWithId<QWidget>(this, id);
}

QAction* MainWindow::command(int id) const {
    return childWithId<QAction>(this, id, ids::kCommandIdProperty);
}

void MainWindow::initialise() {
    // The default file is made current before loading, so a later Save writes to it.
    m_engine.setCurrentParameterFile(BrevantEngine::defaultParameterFile());
    m_engine.loadAtStart(); // a missing or unreadable default file leaves the defaults
    m_engine.choosePortsOnFirstStart();
    // Shows everything the engine loaded; the commands it checks exist since the menu is built.
    showSettings();
    // No side runs yet, so neither Stop button is enabled.
    m_panelA->stopButton()->setEnabled(false);
    m_panelB->stopButton()->setEnabled(false);
    // The display starts on: the button offers to switch it off.
    m_enableButton->setText(tr("Disa&ble"));
    m_loggingIndicator->hide();
    m_recorderIndicator->hide();
    loggingStateChanged();
    showTotals(0, 0);
    setWindowTitle(m_engine.startTitle());
    // The check runs only when the settings ask for it; a newer version shows a notice that does
    // not block the window.
    if (m_engine.parameters().checkForUpdate) {
        m_updateCheck = new UpdateChecker(this);
        connect(m_updateCheck, &UpdateChecker::newerVersion, this, &MainWindow::showUpdateNotice);
        m_updateCheck->start(updatePageUrl(), kVersion);
    }
    // A saved geometry wins; otherwise the first geometry for the screen is used, and an empty one
    // means the window starts maximised.
    if (const QByteArray geometry = m_own->geometry(); !geometry.isEmpty()) {
        restoreGeometry(geometry);
    } else if (const QScreen* screen = this->screen()) {
        const QRect first = WindowSettings::firstGeometry(screen->availableGeometry());
        if (first.isEmpty())
            setWindowState(windowState() | Qt::WindowMaximized);
        else
            setGeometry(first);
    }
    m_timer3 = new QTimer(this);
    connect(m_timer3, &QTimer::timeout, this, &MainWindow::onRateTick);
    // Once a second onRateTick refreshes the rate box and the information line.
    m_timer3->start(1000);
    emit initialised();
}

void MainWindow::showSettings() {
    const Parameters& p = m_engine.parameters();
    m_panelA->showSettings();
    m_panelB->showSettings();
    // The quick-access boxes follow whether each working eXchange set is active.
    for (int i = 0; i < 3; ++i)
        m_quickSets[i]->setChecked(p.exchange.working[i].active);
    m_bytesPerRow->setText(QString::number(p.display.bytesPerRow));
    // A loaded row width changes the rows' widths, so the split is computed again.
    refitViews();
    // The trigger label is "Waiting ..." when the loaded trigger is active, otherwise the inactive
    // label.
    m_triggerButton->setText(QLatin1String(p.trigger.active ? kWaitingLabel : kInactiveLabel));
    command(ids::UseAsciiSymbols)->setChecked(p.display.useAsciiSymbols);
    command(ids::UseHexSymbols)->setChecked(p.display.useHexSymbols);
    command(ids::LocalEchoA)->setChecked(p.sideA.localEcho);
    command(ids::LocalEchoB)->setChecked(p.sideB.localEcho);
    command(ids::Reconnect)->setChecked(p.network.reconnect);
    showFrameRules();
}

void MainWindow::showFrameRules() {
    const Parameters& p = m_engine.parameters();
    // The label is hidden when no side has a frame rule; the tooltip holds the whole text if the
    // label is cut short.
    const QString text = frameRulesText(p.sideA.frames, p.sideB.frames);
    m_frameRules->setText(text);
    m_frameRules->setToolTip(text);
    m_frameRules->setVisible(!text.isEmpty());
}

void MainWindow::onOpen() {
    switch (m_engine.cmdOpen()) {
    case BrevantEngine::OpenResult::Unchanged:
        break;
    case BrevantEngine::OpenResult::Loaded:
        // Loaded rates are shown again below through each panel's showRateExactly.
        showSettings(); // the engine stopped both sides and cleared the views
        m_panelA->showRateExactly();
        m_panelB->showRateExactly();
        showParameterFile();
        break;
    case BrevantEngine::OpenResult::Failed:
        break; // the settings are as they were, and so are the controls
    }
}

void MainWindow::onSaveAs() {
    const QString before = m_engine.currentParameterFile();
    m_engine.cmdSaveAs();
    // A cancelled or failed Save As leaves the file name unchanged, and then the information line
    // is left as it is.
    if (m_engine.currentParameterFile() != before)
        showParameterFile();
}

void MainWindow::refitViews() {
    // Any change of widths or columns drops a split the user dragged and fits the views again.
    m_userSplit = false;
    fitViews();
}

// Each view's share of the width is the share its whole rows (at the row width in force, with
// the columns it shows) take of what both take: the Hex view needs about three times the
// ASCII view's room for the bytes, the ASCII view the room of its time stamps.
void MainWindow::fitViews() {
    const int bytes = m_engine.parameters().display.bytesPerRow;
    const qint64 ascii = m_asciiView->contentWidth(bytes);
    const qint64 hex = m_hexView->contentWidth(bytes);
    // The room is the splitter's width less its handle; before the splitter has a width, or with
    // no content, nothing changes.
    const int room = m_viewSplitter->width() - m_viewSplitter->handleWidth();
    if (room <= 0 || ascii + hex <= 0)
        return;
    // Computed in 64 bits so a large room times a large width cannot overflow; a room of 1000 with
    // widths 300 and 900 gives 1000 * 300 / 1200 = 250 left and 750 right.
    const int left = int(room * ascii / (ascii + hex));
    m_viewSplitter->setSizes({left, room - left});
}

void MainWindow::showParameterFile() {
    // Kept in m_normalInfo because the rate tick shows its own information line and falls back to
    // this text when it has none.
    m_normalInfo =
        tr("Parameter file: %1").arg(QDir::toNativeSeparators(m_engine.currentParameterFile()));
    m_infoLine->setText(m_normalInfo);
}

void MainWindow::showTotals(qint64 counterA, qint64 counterB) {
    m_totals->setText(totalsText(counterA, counterB));
}

void MainWindow::showBlock(Side side, const char* data, int count) {
    // A block without its own stamp is stamped with the monotonic clock now.
    showBlockAt(side, data, count, monotonicMs());
}

void MainWindow::showBlockAt(Side side, const char* data, int count, qint64 stampMs) {
    m_model->append(side, data, count, stampMs);
}

void MainWindow::skipBlock(int count) {
    // Bytes the display skips are only counted by the model.
    m_model->skip(count);
}

void MainWindow::startFrame(Side side, const FrameStart& start) {
    m_model->startFrame(side, start);
}

void MainWindow::markBadFrame(Side side, int length, const QString& text) {
    m_model->markBadFrame(side, length, text);
    // Set so the next endOfBatch tells the views that rows got marks.
    m_rowsMarked = true;
}

void MainWindow::markLineEvent(Side side, const LineEvent& event) {
    m_model->markLineEvent(side, event);
    m_rowsMarked = true;
}

void MainWindow::markNote(Side side, const QString& text) {
    m_model->markNote(side, text);
    m_rowsMarked = true;
}

void MainWindow::showLineEvents(qint64 countA, qint64 countB) {
    m_lineEvents->setText(tr("Line events: ComA = %1, ComB = %2").arg(countA).arg(countB));
    // The label shows only once either side has events; counts of 0 and 0 hide it.
    m_lineEvents->setVisible(countA + countB > 0);
}

void MainWindow::clearBlocks() {
    // The line event count goes with the traffic it came with.
    m_lineEvents->hide();
    m_model->clear();
    m_views->clear();
}

void MainWindow::endOfBatch() {
    // Hands over whether rows got marks in this batch and resets the flag, so each batch reports
    // its marks once.
    m_views->trafficCame(std::exchange(m_rowsMarked, false));
}

void MainWindow::findNext(bool forward) {
    const bool found = m_views->find(m_findText->text(), m_findHex->isChecked(), forward);
    // A hit clears the result label; a miss shows "Not found".
    m_findResult->setText(found ? QString() : tr("Not found"));
}

void MainWindow::configurePort(Side side) {
    // A running side keeps its settings; the dialog opens only while the side is stopped.
    if (m_engine.started(side)) {
        showMessage(tr("Close the Comport first !"));
        return;
    }
    PortSettings& s = side == Side::A ? m_engine.parameters().sideA : m_engine.parameters().sideB;
    // The dialog edits copies; the side's settings change only after OK, field by field, and then
    // the engine and the panel are told.
    LineSettingsDialog dialog(side, {s.portNumber, s.parity, s.dataBits, s.stopBits, s.baudRate},
                              this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const LinePanel::Values& v = dialog.values();
    s.portNumber = v.portNumber;
    s.parity = v.parity;
    s.dataBits = v.dataBits;
    s.stopBits = v.stopBits;
    s.baudRate = v.baudRate;
    m_engine.settingsChanged();
    panel(side)->showSettings();
}

// The role, port and address may change only while no side has the link open.
void MainWindow::configureNetwork() {
    // While the link is open on either side, the network dialog does not open.
    if (m_engine.networkOpen()) {
        showMessage(tr("Close Ethernet connections before trying to configure !"));
        return;
    }
    NetworkDialog dialog(m_engine.parameters().network, this);
    if (dialog.exec() == QDialog::Accepted) {
        m_engine.parameters().network = dialog.settings();
        m_engine.settingsChanged();
    }
}

void MainWindow::defineSymbols(bool asciiTable, int firstValue) {
    SymbolTableDialog dialog(m_engine.parameters().display.symbols, asciiTable, firstValue, this);
    // The engine is told and the rows redrawn whatever the dialog's result.
    dialog.exec();
    m_engine.settingsChanged();
    m_views->refresh(true);
}

void MainWindow::defineExchange() {
    ExchangeSets& sets = m_engine.parameters().exchange;
    ExchangeDialog dialog(sets, this);
    dialog.exec();
    m_engine.settingsChanged();
    for (int i = 0; i < kExchangeSetCount; ++i) // also after Cancel
        m_quickSets[i]->setChecked(sets.working[i].active);
}

void MainWindow::onQuickAccess(int index, bool on) {
    // setQuickAccess returns false for a set that has no data; then the box is unchecked again and
    // the user is told.
    if (setQuickAccess(m_engine.parameters().exchange, index, on)) {
        m_engine.settingsChanged();
        return;
    }
    m_quickSets[index]->setChecked(false);
    showMessage(tr("No Data entered for this parameter set."));
}

void MainWindow::defineTrigger() {
    TriggerSettings& trigger = m_engine.parameters().trigger;
    TriggerDialog dialog(trigger, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // A new trigger starts waiting afresh, and the label follows whether it is active.
    m_engine.resetTrigger();
    m_triggerButton->setText(QLatin1String(trigger.active ? kWaitingLabel : kInactiveLabel));
}

void MainWindow::configureLogging() {
    LoggingDialog dialog(m_engine.parameters().log, m_engine.isLogging(), this);
    // The engine takes the new log configuration only after OK.
    if (dialog.exec() == QDialog::Accepted)
        m_engine.takeLogConfig();
    refitViews(); // the side column names the sides as the log does
}

void MainWindow::choosePriority() {
    PriorityDialog dialog(priority::readProcess(), this);
    // The priority applies to the process at once and is not kept with the settings.
    if (dialog.exec() == QDialog::Accepted)
        priority::setProcess(dialog.choice());
}

void MainWindow::editFrames() {
    Parameters& params = m_engine.parameters();
    FramesDialog dialog(params.sideA.frames, params.sideB.frames, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // Rule 0 is side A's and rule 1 side B's.
    params.sideA.frames = dialog.rule(0);
    params.sideB.frames = dialog.rule(1);
    m_engine.settingsChanged();
    showFrameRules();
}

void MainWindow::editIdentifier() {
    IdentifierDialog dialog(m_engine.parameters().identifier, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    m_engine.parameters().identifier = dialog.identifier();
    m_engine.settingsChanged();
    // The title shows the new identifier at once.
    setWindowTitle(m_engine.identifierTitle());
}

// The choice takes effect at the next start.
void MainWindow::configureProgram() {
    UpdateCheckDialog dialog(m_engine.parameters().checkForUpdate, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    m_engine.parameters().checkForUpdate = dialog.checkForUpdate();
    m_engine.settingsChanged();
}

void MainWindow::showUpdateNotice(const QString& text) {
    // Non-modal and deleted once closed, so a notice that comes later never blocks the window; its
    // text is shown as plain text.
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Brevant"), text,
                                QMessageBox::Ok, this);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
}

void MainWindow::loggingStateChanged() {
    // Each start and stop pair is enabled the opposite way, so only the command that fits the
    // state can be chosen.
    command(ids::LogStart)->setEnabled(!m_engine.isLogging());
    command(ids::LogStop)->setEnabled(m_engine.isLogging());
    command(ids::RecordStart)->setEnabled(!m_engine.isRecording());
    command(ids::RecordStop)->setEnabled(m_engine.isRecording());
    command(ids::CaptureWireshark)->setChecked(m_engine.isCapturing());
}

void MainWindow::showIndicator(Indicator which, bool visible) {
    if (which == Indicator::Capture)
        return; // the checked command shows it
    (which == Indicator::Logging ? m_loggingIndicator : m_recorderIndicator)->setVisible(visible);
}

void MainWindow::runJob(JobControl& job) {
    // An upload gets a dialog that can only abort it, a playback one that shows progress; both
    // return only once their dialog closes.
    if (job.kind() == JobControl::Kind::Upload) {
        JobAbortDialog dialog(job, this);
        dialog.exec();
    } else {
        PlaybackProgressDialog dialog(job, this);
        dialog.exec();
    }
}

void MainWindow::showTriggerState(const QString& label) {
    m_triggerButton->setText(label);
}

// The hit's block came just before this notice: the mark lands on its bytes.
void MainWindow::markTriggerHit(const HitMark& mark) {
    // Marks the hit bytes and those after them in the model.
    m_model->markHit(mark.hitBytes, mark.afterBytes);
    m_rowsMarked = true; // drawn with the batch it came in
}

void MainWindow::displaySwitchedOff() {
    // The display is off now, so the button offers to switch it on.
    m_enableButton->setText(tr("Ena&ble"));
}

void MainWindow::onToggleDisplay() {
    // The button names the next action: with the display on, a click switches it off and the
    // button then offers "Enable".
    const bool on = !m_engine.displayEnabled();
    m_engine.setDisplayEnabled(on);
    m_enableButton->setText(on ? tr("Disa&ble") : tr("Ena&ble"));
}

void MainWindow::onRowWidthEdited() {
    QString shown;
    // takeRowWidth gives back the width and the text the field shows from now on, which may differ
    // from what was typed.
    m_engine.parameters().display.bytesPerRow =
        TrafficDisplay::takeRowWidth(m_bytesPerRow->text(), shown);
    m_bytesPerRow->setText(shown);
    m_engine.settingsChanged();
    // A new row width changes both views' widths, so the split is computed again.
    refitViews();
}

void MainWindow::onRateTick() {
    const Relay::RateTick tick = m_engine.tickRate();
    QTextCharFormat format;
    // The rate is drawn in side A's colour when the tick reports it too high, otherwise in side
    // B's.
    format.setForeground(sideColour(tick.tooHigh ? Side::A : Side::B));
    // Clearing first and setting the format before inserting makes the new text take the format.
    m_rateBox->clear();
    m_rateBox->setCurrentCharFormat(format);
    m_rateBox->insertPlainText(tick.rateText);
    const QString info = tick.infoLine.isEmpty() ? m_normalInfo : tick.infoLine;
    // Set only on a change, so a text that stays the same is not reset every second.
    if (m_infoLine->text() != info)
        m_infoLine->setText(info);
}

void MainWindow::commitEdits() {
    // Takes both panels into the settings, for instance before a save.
    m_panelA->storeSettings();
    m_panelB->storeSettings();
}

void MainWindow::commitPanel(Side side) {
    panel(side)->storeSettings();
    // Get It runs as well, so a rate typed but not yet taken decides when the side starts.
    panel(side)->takeCustomRate();
}

void MainWindow::sideStateChanged(Side side) {
    // The panel gets both whether the side runs and whether its serial port is open.
    panel(side)->setRunning(m_engine.started(side), m_engine.serialOpen(side));
    // When side B leaves terminal mode, an open terminal window closes.
    if (side == Side::B && !m_engine.terminalMode() && m_terminal->isOpen())
        m_terminal->closeWindow(); // Stop B ended the terminal
}

void MainWindow::startTerminal() {
    // The window opens only when the engine could start terminal mode.
    if (m_engine.startTerminal())
        m_terminal->openWindow();
}

void MainWindow::terminalReceived(const QByteArray& bytes) {
    m_terminal->showReceived(bytes);
}

void MainWindow::terminalDownloadChanged(bool active) {
    m_terminal->setDownloadActive(active);
}

void MainWindow::showControlLine(Side side, Line line, bool on) {
    panel(side)->showLine(line, on);
}

void MainWindow::showLineStates(Side side, const LineStates& lines) {
    panel(side)->showLineStates(lines);
}

void MainWindow::showNetworkState(Side side, const QString& text) {
    panel(side)->showNetworkState(text);
}

void MainWindow::showRunningFiles(const QString& text) {
    m_runningFiles->setText(text);
    m_runningFiles->setToolTip(text);
    m_runningFiles->setVisible(!text.isEmpty());
}

void MainWindow::showDeviceWaiting(Side side, const QString& text) {
    panel(side)->showDeviceWaiting(text);
}

// The engine took the line into the settings already.
void MainWindow::showLineSettings(Side side, const SerialLine&) {
    panel(side)->showLineValues();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Later close events skip the saving and the shutdown, which happen only once.
    if (!m_closing) {
        // The settings are saved first, so that a save that fails leaves the choice to stay.
        QString failure;
        // A failed save with a failure text asks, defaulting to No, whether to close anyway; No
        // keeps the window open, and a failure with an empty text closes without asking.
        if (!m_engine.saveAtClose(&failure) && !failure.isEmpty() &&
            !askYesNo(failure + tr("\n\nClose Brevant anyway?"), true)) {
            event->ignore();
            return;
        }
        m_closing = true;
        // The geometry is stored before the engine closes down.
        m_own->setGeometry(saveGeometry());
        m_engine.closeDown(false);
    }
    event->accept();
    emit closed();
}

void MainWindow::showMessage(const QString& text) {
    showBox(QMessageBox::Information, text);
}

void MainWindow::deviceFailed(const QString& text) {
    // A device failure gets a warning box, a plain message an information box.
    showBox(QMessageBox::Warning, text);
}

// Every box of the window shows its text as plain text: messages carry texts from outside
// (program, device and file names, what a peer said), which must not be taken for markup.
int MainWindow::runBox(QMessageBox::Icon icon, const QString& text,
                       QMessageBox::StandardButtons buttons,
                       QMessageBox::StandardButton defaultButton) {
    // Captioned with the window's current title; exec() returns the button pressed.
    QMessageBox box(icon, windowTitle(), text, buttons, this);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(defaultButton);
    return box.exec();
}

void MainWindow::showBox(QMessageBox::Icon icon, const QString& text) {
    runBox(icon, text, QMessageBox::Ok, QMessageBox::Ok);
}

bool MainWindow::askYesNo(const QString& text, bool defaultNo) {
    // Yes only when the user chose Yes; `defaultNo` decides which button Enter presses.
    return runBox(QMessageBox::Question, text, QMessageBox::Yes | QMessageBox::No,
                  defaultNo ? QMessageBox::No : QMessageBox::Yes) == QMessageBox::Yes;
}

bool MainWindow::askOkCancel(const QString& text) {
    // OK is the default button of this question.
    return runBox(QMessageBox::Warning, text, QMessageBox::Ok | QMessageBox::Cancel,
                  QMessageBox::Ok) == QMessageBox::Ok;
}

// The platform's file dialog; an empty result when the user cancelled. A proposed name
// without a folder opens in the folder the last file of its kind was chosen in.
QString MainWindow::chooseFile(bool save, const QString& initialPath, const QString& filter,
                               const QString& defaultExtension) {
    // The kind is the extension without "*.": "*.dat" gives "dat", which serves as the key of the
    // last folder and as the default suffix.
    const QString kind = QString(defaultExtension).remove(QStringLiteral("*."));
    QString initial = initialPath;
    const QString lastFolder = m_own->lastFolder(kind);
    // A bare name is put into the last folder of its kind: "log.txt" with last folder "/data/logs"
    // opens at "/data/logs/log.txt"; a name that has a folder is left as it is.
    if (!lastFolder.isEmpty() && !initial.contains(QLatin1Char('/')))
        initial = QDir(lastFolder).filePath(initial);
    QFileDialog dialog(this, QString(), initial, qtFileFilter(filter));
    // Opening accepts only a file that exists; saving accepts any name.
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // A name typed without an extension gets the kind's extension.
    dialog.setDefaultSuffix(kind);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    // value(0) gives an empty string when nothing was selected.
    const QString chosen = dialog.selectedFiles().value(0);
    if (!chosen.isEmpty())
        m_own->setLastFolder(kind, QFileInfo(chosen).absolutePath());
    return chosen;
}

QString MainWindow::chooseFileToOpen(const QString& initialPath, const QString& filter,
                                     const QString& defaultExtension) {
    return chooseFile(false, initialPath, filter, defaultExtension);
}

QString MainWindow::chooseFileToSave(const QString& initialPath, const QString& filter,
                                     const QString& defaultExtension) {
    return chooseFile(true, initialPath, filter, defaultExtension); // asks to overwrite
}
