/*
 * The terminal window: a read-only view whose keys an event filter catches and m_keyboard turns
 * into bytes for the engine, a line editor with a history, function keys, uploads and the download
 * capture. The controls mirror TerminalSettings: fillControls writes the settings into them under
 * m_filling, and a user change reaches settingsChanged, whose readControls copies every control
 * back, rebuilds the function key texts and applies the screen settings. Received bytes go through
 * m_screen, which has this dialog as its listener and changes the view through appended,
 * erasedLast and cleared. openWindow resets and shows the window; closeEvent ends a running
 * download and emits closedByUser.
 */
#include "terminal/TerminalDialog.h"

#include "base/HelpTopics.h"
#include "base/Notices.h"
#include "serial/PortResolver.h"
#include "terminal/TerminalCommands.h"
#include "widgets/AccessibleNames.h"
#include "widgets/ControlIds.h"
#include "widgets/HelpWindow.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QTextCursor>
#include <QtMath>
#include <optional>

namespace {

// Dialog units of the window's font: a quarter of the average character width, an eighth of
// the line height.
int unitsX(const QWidget* w, int units) {
    // Example: an average width of 8 pixels makes 375 units 375 * 8 / 4 = 750 pixels; multiplying
    // first loses less to the integer division.
    return units * w->fontMetrics().averageCharWidth() / 4;
}
int unitsY(const QWidget* w, int units) {
    // Example: a line height of 16 pixels makes 169 units 169 * 16 / 8 = 338 pixels.
    return units * w->fontMetrics().height() / 8;
}

QPushButton* plainButton(const QString& text, int id, QWidget* parent) {
    auto* button = withId(new QPushButton(text, parent), id);
    button->setAutoDefault(false); // Enter does nothing in this window
    return button;
}

} // namespace

TerminalDialog::TerminalDialog(TerminalSettings& settings, TerminalCommands& engine,
                               Notices& frontEnd, bool smallScreen, QWidget* parent,
                               const QString& historyPath)
    : QDialog(parent), m_settings(settings), m_engine(engine), m_frontEnd(frontEnd),
      m_history(historyPath) {
    setWindowTitle(tr("Terminal dialog"));
    setModal(false);
    // From here on m_screen reports its changes to the text through this dialog's appended,
    // erasedLast and cleared.
    m_screen.setListener(this);
    // The history is read before the first line can be recalled or added.
    m_history.load();
    buildControls(smallScreen);
    m_view->setAccessibleName(tr("Terminal"));
    AccessibleNames::fill(this);
}

QString TerminalDialog::defaultHistoryPath() {
    return PortResolver::configFolder() + QStringLiteral("/terminal-history");
}

QWidget* TerminalDialog::control(int id) const {
    return childWithId<QWidget>(this, id);
}

void TerminalDialog::buildControls(bool smallScreen) {
    auto* top = new QVBoxLayout(this);
    if (smallScreen) { // closer together, so that the view keeps its lines on a low screen
        top->setContentsMargins(4, 4, 4, 4);
        top->setSpacing(2);
    }

    m_view = withId(new QPlainTextEdit(this), kViewId);
    m_view->setReadOnly(true);
    // Selectable by keyboard only so that the view draws its caret (the keys themselves are
    // the terminal's, see handleKey); the caret is a block one character wide.
    m_view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // One 'M' wide, at least 2 pixels, so the caret is a block over the next character.
    m_view->setCursorWidth(qMax(2, m_view->fontMetrics().horizontalAdvance(QLatin1Char('M'))));
    m_view->setUndoRedoEnabled(false);
    // The view keeps the newest lines; the download file keeps everything.
    m_view->setMaximumBlockCount(kViewLines);
    // At least 20 lines stay in sight, also in the short layout of a small screen.
    const int twentyLines =
        m_view->fontMetrics().lineSpacing() * kLinesInSight +
        2 * (m_view->frameWidth() + qCeil(m_view->document()->documentMargin()));
    // The height is the larger of the dialog-unit height and the twenty lines.
    m_view->setMinimumSize(unitsX(this, 375),
                           qMax(unitsY(this, smallScreen ? 79 : 169), twentyLines));
    // Key presses in the view go to eventFilter and from there to handleKey.
    m_view->installEventFilter(this);
    top->addWidget(m_view, 1);
    top->addLayout(buildInputLine());

    // Typing: echo, what Enter sends, hex input, and the view's buttons.
    auto* typing = new QHBoxLayout;
    m_localEcho = withId(new QCheckBox(tr("Local Echo"), this), kLocalEchoId);
    typing->addWidget(m_localEcho);
    auto* enter = new QGroupBox(tr("Enter"), this);
    auto* enterRow = new QHBoxLayout(enter);
    // The button's index is the stored enterMode: 0 CR-LF, 1 CR, 2 LF.
    const char* enterTexts[3] = {"CR-LF", "CR", "LF"};
    for (int i = 0; i < 3; ++i) {
        m_enterModes[size_t(i)] =
            withId(new QRadioButton(QString::fromLatin1(enterTexts[i]), enter), kEnterModeIds[i]);
        enterRow->addWidget(m_enterModes[size_t(i)]);
        connect(m_enterModes[size_t(i)], &QRadioButton::clicked, this,
                &TerminalDialog::settingsChanged);
    }
    typing->addWidget(enter);
    m_hexInput = withId(new QCheckBox(tr("Hex Input"), this), kHexInputId);
    typing->addWidget(m_hexInput);
    // What the view shows of the bytes received.
    m_showHex = withId(new QCheckBox(tr("Show Hex"), this), kShowHexId);
    m_showHex->setToolTip(tr("Show each block received as hex beside its characters"));
    typing->addWidget(m_showHex);
    auto* newlineLabel = new QLabel(tr("Line end:"), this);
    m_newline = withId(new QComboBox(this), kNewlineId);
    newlineLabel->setBuddy(m_newline);
    m_newline->setToolTip(tr("Which received bytes end a line in the view"));
    // Each item carries its enum value as data, so readControls and fillControls go by value, not
    // by position in the list.
    const std::pair<const char*, ScreenNewline> newlines[] = {{"CR", ScreenNewline::Cr},
                                                              {"LF", ScreenNewline::Lf},
                                                              {"CR LF", ScreenNewline::CrLf},
                                                              {"Auto", ScreenNewline::Auto}};
    for (const auto& [text, value] : newlines)
        m_newline->addItem(tr(text), int(value));
    typing->addWidget(newlineLabel);
    typing->addWidget(m_newline);
    typing->addStretch();
    auto* clear = plainButton(tr("Clear"), kClearId, this);
    auto* copy = plainButton(tr("Copy"), kCopyId, this);
    auto* help = plainButton(tr("Help"), kHelpId, this);
    HelpWindow::install(this, help::Terminal, help); // also F1
    // Hidden but default, so that none of the visible buttons becomes the one Return would press.
    auto* dummy = withId(new QPushButton(tr("Dummy"), this), kDummyId);
    dummy->setDefault(true);
    dummy->hide();
    for (QPushButton* b : {clear, copy, help, dummy})
        typing->addWidget(b);
    top->addLayout(typing);

    auto* groups = new QHBoxLayout;
    groups->addWidget(buildFunctionKeys(smallScreen));
    groups->addWidget(buildTransfer(), 1);
    top->addLayout(groups);

    connect(m_localEcho, &QCheckBox::clicked, this, &TerminalDialog::settingsChanged);
    connect(m_showHex, &QCheckBox::clicked, this, &TerminalDialog::settingsChanged);
    connect(m_newline, &QComboBox::activated, this, &TerminalDialog::settingsChanged);
    // Not through settingsChanged: the settings are read first, so the keyboard is told of the
    // change while m_settings already holds it.
    connect(m_hexInput, &QCheckBox::clicked, this, [this] {
        readControls();
        m_keyboard.hexInputChanged();
    });
    // The screen empties the view itself through cleared.
    connect(clear, &QPushButton::clicked, this, [this] { m_screen.clear(); });
    connect(copy, &QPushButton::clicked, m_view, &QPlainTextEdit::copy);
}

// The input line under the view: a line edited before it is sent, its ending, hex, and the
// message of a line refused.
QLayout* TerminalDialog::buildInputLine() {
    auto* column = new QVBoxLayout;
    auto* row = new QHBoxLayout;
    m_inputLine = withId(new QLineEdit(this), kInputLineId);
    m_inputLine->setAccessibleName(tr("Line to send"));
    m_inputLine->setPlaceholderText(tr("Line to send: Enter sends it, Up and Down recall"));
    m_inputLine->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_inputLine->installEventFilter(this);
    row->addWidget(m_inputLine, 1);
    m_lineEnding = withId(new QComboBox(this), kLineEndingId);
    m_lineEnding->setAccessibleName(tr("Line ending"));
    m_lineEnding->setToolTip(tr("What Enter adds to the line"));
    const std::pair<const char*, LineEnding> endings[] = {{"No line ending", LineEnding::None},
                                                          {"CR", LineEnding::Cr},
                                                          {"LF", LineEnding::Lf},
                                                          {"CR LF", LineEnding::CrLf}};
    for (const auto& [text, value] : endings)
        m_lineEnding->addItem(tr(text), int(value));
    row->addWidget(m_lineEnding);
    m_lineHex = withId(new QCheckBox(tr("Hex"), this), kLineHexId);
    m_lineHex->setToolTip(tr("The line holds hex bytes (\"01 03 0A\"), sent as they are"));
    row->addWidget(m_lineHex);
    auto* send = plainButton(tr("Send"), kSendId, this);
    row->addWidget(send);
    column->addLayout(row);
    m_inputMessage = withId(new QLabel(this), kInputMessageId);
    m_inputMessage->setStyleSheet(QStringLiteral("color: #c00000;"));
    m_inputMessage->setWordWrap(true);
    m_inputMessage->hide();
    column->addWidget(m_inputMessage);

    // Enter in the line and the Send button both go to sendLine.
    connect(m_inputLine, &QLineEdit::returnPressed, this, &TerminalDialog::sendLine);
    connect(send, &QPushButton::clicked, this, &TerminalDialog::sendLine);
    // Only an edit by the user hides a refusal; a recalled text set by setText emits no
    // textEdited, so handleInputLineKey hides it itself.
    connect(m_inputLine, &QLineEdit::textEdited, this, [this] { showInputMessage({}); });
    connect(m_lineEnding, &QComboBox::activated, this, &TerminalDialog::settingsChanged);
    connect(m_lineHex, &QCheckBox::clicked, this, [this] {
        settingsChanged();
        showInputMessage({});
    });
    return column;
}

QWidget* TerminalDialog::buildFunctionKeys(bool smallScreen) {
    auto* box = new QGroupBox(tr("special function keys"), this);
    auto* grid = new QGridLayout(box);
    if (smallScreen)
        grid->setVerticalSpacing(0);
    for (int key = 0; key < TerminalSettings::kFunctionKeys; ++key) {
        const size_t k = size_t(key);
        // The first row is F2, matching handleKey's key - Qt::Key_F2.
        grid->addWidget(new QLabel(QStringLiteral("F%1").arg(key + 2), box), key, 0);
        m_functionKeys[k] = withId(new QLineEdit(box), kFunctionKeyIds[key]);
        grid->addWidget(m_functionKeys[k], key, 1);
        m_functionKeyEnter[k] = withId(new QCheckBox(tr("Enter"), box), kFunctionKeyEnterIds[key]);
        grid->addWidget(m_functionKeyEnter[k], key, 2);
        // editingFinished rather than textChanged: the text is read and rebuilt when the user
        // leaves the edit or presses Enter, not at each keystroke.
        connect(m_functionKeys[k], &QLineEdit::editingFinished, this,
                &TerminalDialog::settingsChanged);
        connect(m_functionKeyEnter[k], &QCheckBox::clicked, this, &TerminalDialog::settingsChanged);
    }
    m_functionKeyHex = withId(new QCheckBox(tr("Hex Input"), box), kFunctionKeyHexId);
    m_blanksHint = withId(new QLabel(tr("Blanks may be used!"), box), kBlanksHintId);
    // The hint keeps its place while hidden, so nothing moves when it comes and goes.
    QSizePolicy keep = m_blanksHint->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    m_blanksHint->setSizePolicy(keep);
    grid->addWidget(m_functionKeyHex, TerminalSettings::kFunctionKeys, 0, 1, 2);
    grid->addWidget(m_blanksHint, TerminalSettings::kFunctionKeys + 1, 0, 1, 3);
    // The hint follows the setting just read from the check box.
    connect(m_functionKeyHex, &QCheckBox::clicked, this, [this] {
        readControls();
        m_blanksHint->setVisible(m_settings.functionKeyHex);
    });
    return box;
}

QWidget* TerminalDialog::buildTransfer() {
    auto* box = new QGroupBox(tr("Raw Up- and Download"), this);
    auto* row = new QHBoxLayout(box);
    auto* grid = new QGridLayout;
    for (int i = 0; i < TerminalSettings::kUploadFiles; ++i) {
        const size_t f = size_t(i);
        grid->addWidget(new QLabel(tr("File %1").arg(i + 1), box), i, 0);
        m_files[f] = withId(new QLineEdit(box), kFileIds[i]);
        grid->addWidget(m_files[f], i, 1);
        auto* search = plainButton(tr("Search"), kSearchIds[i], box);
        auto* upload = plainButton(tr("Upload"), kUploadIds[i], box);
        grid->addWidget(search, i, 2);
        grid->addWidget(upload, i, 3);
        connect(m_files[f], &QLineEdit::textChanged, this, &TerminalDialog::settingsChanged);
        connect(search, &QPushButton::clicked, this, [this, i] { this->search(i); });
        connect(upload, &QPushButton::clicked, this, [this, i] { this->upload(i); });
    }
    auto* delayRow = new QHBoxLayout;
    m_delay = withId(new QCheckBox(tr("Delay:"), box), kDelayId);
    // Digits only; the "*" lets an empty text through as well. One validator serves both delay
    // edits.
    const auto* digits = new QRegularExpressionValidator(QRegularExpression("[0-9]*"), this);
    m_delayMs = withId(new QLineEdit(box), kDelayMsId);
    m_delayBytes = withId(new QLineEdit(box), kDelayBytesId);
    m_delayMs->setAccessibleName(tr("Delay in ms"));
    m_delayBytes->setAccessibleName(tr("Delay every so many bytes"));
    delayRow->addWidget(m_delay);
    delayRow->addWidget(m_delayMs);
    delayRow->addWidget(new QLabel(tr("ms every"), box));
    delayRow->addWidget(m_delayBytes);
    delayRow->addWidget(new QLabel(tr("bytes"), box));
    delayRow->addStretch();
    for (QLineEdit* edit : {m_delayMs, m_delayBytes}) {
        edit->setValidator(digits);
        edit->setMaximumWidth(unitsX(this, 40));
        // textChanged also fires when checkDelay or fillControls sets the text; m_filling keeps
        // those from being read back.
        connect(edit, &QLineEdit::textChanged, this, &TerminalDialog::settingsChanged);
    }
    connect(m_delay, &QCheckBox::clicked, this, &TerminalDialog::settingsChanged);
    grid->addLayout(delayRow, TerminalSettings::kUploadFiles, 0, 1, 4);
    row->addLayout(grid, 1);

    // The caption reads downwards, one letter a line.
    m_download = plainButton(QLatin1String(kDownloadText), kDownloadId, box);
    // 10 by 70 dialog units plus 8 pixels, narrow and tall for the one-letter-a-line caption.
    m_download->setFixedSize(unitsX(this, 10) + 8, unitsY(this, 70) + 8);
    m_download->setMinimumHeight(m_download->sizeHint().height());
    connect(m_download, &QPushButton::clicked, this, &TerminalDialog::toggleDownload);
    row->addWidget(m_download, 0, Qt::AlignTop);
    return box;
}

// ---- opening and closing ----

void TerminalDialog::openWindow() {
    // A second open while open resets nothing, so the screen, the controls and a running download
    // stay.
    if (m_open)
        return;
    m_screen.clear();
    // Only the button and its flag go back to idle; no download is stopped here.
    setDownloadActive(false);
    // Texts read from a parameter file get their Enter sequence now, not at the first edit.
    terminal::rebuildFunctionKeyTexts(m_settings);
    // After the rebuild, so the edits show the texts with their Enter sequence.
    fillControls();
    showInputMessage({});
    m_open = true;
    show();
    raise();
    activateWindow();
    // The focus goes to the view so that keys go straight to the terminal.
    m_view->setFocus();
}

void TerminalDialog::closeWindow() {
    // Cleared first; closeEvent goes by it.
    m_open = false;
    hide();
}

void TerminalDialog::closeEvent(QCloseEvent* event) {
    event->accept();
    // A close while not open only accepts; otherwise a running download is stopped before the
    // window hides, and the owner learns of it through closedByUser.
    if (!m_open)
        return;
    if (m_downloadActive)
        m_engine.stopDownload();
    closeWindow();
    emit closedByUser();
}

void TerminalDialog::keyPressEvent(QKeyEvent* event) {
    // A QDialog otherwise rejects on Escape and presses its default button on Return; both are
    // swallowed here.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Return ||
        event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// ---- settings ----

void TerminalDialog::readControls() {
    // Copies every control, not just the one changed, then rebuilds the function key texts and
    // reapplies the screen settings.
    TerminalSettings& s = m_settings;
    s.echoTyped = m_localEcho->isChecked();
    // With no button checked enterMode keeps its previous value.
    for (int i = 0; i < 3; ++i) {
        if (m_enterModes[size_t(i)]->isChecked())
            s.enterMode = i;
    }
    s.hexInput = m_hexInput->isChecked();
    s.lineEnding = LineEnding(m_lineEnding->currentData().toInt());
    s.lineHex = m_lineHex->isChecked();
    s.showHex = m_showHex->isChecked();
    s.newline = ScreenNewline(m_newline->currentData().toInt());
    for (size_t f = 0; f < m_files.size(); ++f)
        s.uploadFiles[f] = m_files[f]->text();
    for (size_t k = 0; k < m_functionKeys.size(); ++k) {
        s.functionKeyTexts[k] = m_functionKeys[k]->text();
        s.functionKeyEnter[k] = m_functionKeyEnter[k]->isChecked();
    }
    s.functionKeyHex = m_functionKeyHex->isChecked();
    s.uploadDelay = m_delay->isChecked();
    s.delayMs = m_delayMs->text();
    s.delayBytes = m_delayBytes->text();
    // After the raw texts were copied in, so the rebuild works on what the user typed.
    rebuildFunctionKeys();
    applyScreenSettings();
}

void TerminalDialog::applyScreenSettings() {
    m_screen.setNewline(m_settings.newline);
    m_screen.setShowHex(m_settings.showHex);
    m_lineEnding->setEnabled(!m_settings.lineHex); // a hex line is sent as its bytes alone
}

void TerminalDialog::fillControls() {
    const TerminalSettings& s = m_settings;
    // While set, the change signals of the controls being filled do not call readControls on
    // half-filled controls.
    m_filling = true;
    m_localEcho->setChecked(s.echoTyped);
    // A value outside 0..2, e.g. 5 read from a file, checks the nearest button (LF) instead of
    // indexing past the array.
    m_enterModes[size_t(std::clamp(s.enterMode, 0, 2))]->setChecked(true);
    m_hexInput->setChecked(s.hexInput);
    m_lineEnding->setCurrentIndex(m_lineEnding->findData(int(s.lineEnding)));
    m_lineHex->setChecked(s.lineHex);
    m_showHex->setChecked(s.showHex);
    m_newline->setCurrentIndex(m_newline->findData(int(s.newline)));
    for (size_t f = 0; f < m_files.size(); ++f)
        m_files[f]->setText(s.uploadFiles[f]);
    for (size_t k = 0; k < m_functionKeys.size(); ++k) {
        m_functionKeys[k]->setText(s.functionKeyTexts[k]);
        m_functionKeyEnter[k]->setChecked(s.functionKeyEnter[k]);
    }
    m_functionKeyHex->setChecked(s.functionKeyHex);
    m_delay->setChecked(s.uploadDelay);
    m_delayMs->setText(s.delayMs);
    m_delayBytes->setText(s.delayBytes);
    m_filling = false;
    // These follow the settings directly and send no settings signal.
    m_blanksHint->setVisible(s.functionKeyHex);
    m_delayMs->setEnabled(s.uploadDelay);
    m_delayBytes->setEnabled(s.uploadDelay);
    applyScreenSettings();
}

void TerminalDialog::settingsChanged() {
    // Changes made by the code under m_filling are not read back.
    if (m_filling)
        return;
    readControls();
    // The delay edits are usable only while the delay is checked.
    m_delayMs->setEnabled(m_settings.uploadDelay);
    m_delayBytes->setEnabled(m_settings.uploadDelay);
    checkDelay();
}

void TerminalDialog::rebuildFunctionKeys() {
    // This may change the texts in m_settings; edits that already match are left alone, keeping
    // their cursor.
    terminal::rebuildFunctionKeyTexts(m_settings);
    m_filling = true;
    for (size_t k = 0; k < m_functionKeys.size(); ++k) {
        if (m_functionKeys[k]->text() != m_settings.functionKeyTexts[k])
            m_functionKeys[k]->setText(m_settings.functionKeyTexts[k]);
    }
    m_filling = false;
}

void TerminalDialog::checkDelay() {
    // When messages come back, the edits take back the values now in m_settings, and each message
    // is shown.
    const QStringList messages = terminal::checkUploadDelay(m_settings);
    if (messages.isEmpty())
        return;
    m_filling = true;
    m_delayMs->setText(m_settings.delayMs);
    m_delayBytes->setText(m_settings.delayBytes);
    m_filling = false;
    for (const QString& message : messages)
        m_frontEnd.showMessage(message);
}

// ---- the keyboard and the view ----

bool TerminalDialog::eventFilter(QObject* watched, QEvent* event) {
    // The view's keys and the input line's keys each take their own path; everything else is the
    // dialog's.
    if (watched == m_view && event->type() == QEvent::KeyPress)
        return handleKey(static_cast<QKeyEvent*>(event));
    if (watched == m_inputLine && event->type() == QEvent::KeyPress)
        return handleInputLineKey(static_cast<QKeyEvent*>(event));
    return QDialog::eventFilter(watched, event);
}

// Every key that reaches the view is the terminal's; the view itself never changes by a key.
// F1 (help) and Tab (the focus) go on as in any window.
bool TerminalDialog::handleKey(QKeyEvent* event) {
    const int key = event->key();
    // Returning false lets help and the focus change work as usual.
    if (key == Qt::Key_F1 || key == Qt::Key_Tab || key == Qt::Key_Backtab)
        return false;
    // F2 to F10 are function keys 0 to 8.
    if (key >= Qt::Key_F2 && key <= Qt::Key_F10) {
        send(m_keyboard.functionKey(key - Qt::Key_F2));
    } else if (key == Qt::Key_Insert || event->matches(QKeySequence::Paste) ||
               event->text() == QLatin1String("\x16")) {
        if (const QString text = QGuiApplication::clipboard()->text(); !text.isEmpty())
            send(m_keyboard.paste(text));
    } else if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        send(m_keyboard.enter());
    } else if (key == Qt::Key_Backspace) {
        send(m_keyboard.backspace());
    } else if ((event->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) ==
               Qt::ControlModifier) {
        // Ctrl with a key types a control character, which sends nothing (platforms differ in
        // the text they give such a key).
    } else {
        send(m_keyboard.typed(event->text()));
    }
    // Every other key is used up here, so the read-only view never acts on it.
    return true;
}

// Up and Down walk the lines sent before; every other key edits the line.
bool TerminalDialog::handleInputLineKey(QKeyEvent* event) {
    std::optional<QString> recalled;
    // The current text goes along, so the history knows what stands in the line when walking back
    // begins.
    if (event->key() == Qt::Key_Up)
        recalled = m_history.older(m_inputLine->text());
    else if (event->key() == Qt::Key_Down)
        recalled = m_history.newer();
    else
        return false;
    // With nothing older or newer the line stays as it is, but the key is still used up.
    if (recalled) {
        m_inputLine->setText(*recalled);
        showInputMessage({});
    }
    return true;
}

void TerminalDialog::sendLine() {
    const QString line = m_inputLine->text();
    QString refused;
    const terminal::TerminalKeyboard::Output output = m_keyboard.line(line, &refused);
    // The keyboard fills `refused` when it cannot turn the line into bytes; then nothing is sent.
    if (!refused.isEmpty()) {
        showInputMessage(refused); // the line stays to be corrected
        return;
    }
    // A history that cannot be saved does not stop the send; the message names the cause.
    showInputMessage(m_history.add(line) ? QString()
                                         : tr("The line was sent, but the history could not "
                                              "be saved: %1")
                                               .arg(m_history.failureCause()));
    m_inputLine->clear();
    send(output);
}

void TerminalDialog::showInputMessage(const QString& text) {
    m_inputMessage->setText(text);
    m_inputMessage->setVisible(!text.isEmpty());
}

void TerminalDialog::send(const terminal::TerminalKeyboard::Output& output) {
    // The user's own input drops any selection and brings the caret to the end.
    placeCaret(false);
    // Only bytes that show an echo scroll; others leave the view where the user scrolled it.
    if (!output.echo.isEmpty())
        scrollToEnd();
    m_engine.terminalSend(output);
}

void TerminalDialog::showReceived(const QByteArray& bytes) {
    m_screen.showReceived(bytes);
    scrollToEnd();
}

// The newest line stays in sight.
void TerminalDialog::scrollToEnd() {
    QScrollBar* bar = m_view->verticalScrollBar();
    bar->setValue(bar->maximum());
}

// The caret stands where typing goes, after the last character. A selection the user made
// to copy stays while lines arrive, until the user types (`keepSelection` false).
void TerminalDialog::placeCaret(bool keepSelection) {
    QTextCursor caret = m_view->textCursor();
    // Nothing to do when a kept selection exists or the caret already stands at the end with none;
    // otherwise moving to the end also drops the selection.
    if ((keepSelection && caret.hasSelection()) || (!caret.hasSelection() && caret.atEnd()))
        return;
    caret.movePosition(QTextCursor::End);
    m_view->setTextCursor(caret);
}

void TerminalDialog::appended(const QString& text) {
    // A cursor of its own, so the user's caret and selection are not moved by the insertion.
    QTextCursor cursor(m_view->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
    placeCaret();
}

void TerminalDialog::erasedLast() {
    QTextCursor cursor(m_view->document());
    cursor.movePosition(QTextCursor::End);
    // Takes away the last character of the document, wherever the caret stands.
    cursor.deletePreviousChar();
    placeCaret();
}

void TerminalDialog::cleared() {
    m_view->clear();
    placeCaret();
}

// ---- upload and download ----

void TerminalDialog::upload(int file) {
    const QString path = m_files[size_t(file)]->text();
    // An empty file box starts no upload.
    if (path.isEmpty())
        return;
    m_engine.upload(path);
}

void TerminalDialog::search(int file) {
    const QString path =
        QFileDialog::getOpenFileName(this, QString(), QString(), tr("All files (*)"));
    if (!path.isEmpty())
        m_files[size_t(file)]->setText(path); // stored by the change of the edit
}

void TerminalDialog::toggleDownload() {
    // The button's text changes only when setDownloadActive is called.
    if (m_downloadActive) {
        m_engine.stopDownload();
        return;
    }
    const QString path =
        QFileDialog::getSaveFileName(this, QString(), QString(), tr("All files (*)"));
    // A cancelled dialog gives an empty path and starts nothing.
    if (!path.isEmpty())
        m_engine.startDownload(path); // the engine tells the new state, or why it failed
}

void TerminalDialog::setDownloadActive(bool active) {
    m_downloadActive = active;
    // The button shows what a click will do next: start a download or end it.
    m_download->setText(QLatin1String(active ? kEndDownloadText : kDownloadText));
}
