#pragma once

#include "terminal/TerminalHistory.h"
#include "terminal/TerminalModel.h"

#include <QDialog>
#include <array>

class Notices;
class TerminalCommands;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

// "Terminal dialog": the user takes the place of side B's device. What the user types into
// the view or the input line, pastes, sends with F2..F10 or uploads goes to the engine as
// bytes received on side B; what side A relays to the terminal is shown in the view
// (showReceived). The rules live in TerminalKeyboard, TerminalScreen and TerminalHistory;
// this window draws them and edits the terminal settings. The input line sends a whole line
// as one block on Enter; Up and Down walk the lines sent before (kept in Brevant's
// configuration folder), and a hex line it refuses is told below it.
//
// Modeless, made once by the main window and kept. The view never takes the keyboard (the
// mouse can select); Enter and Escape do nothing to the window; closing it by its title bar
// stops side B (closedByUser).
class TerminalDialog : public QDialog, private terminal::TerminalScreen::Listener {
    Q_OBJECT
public:
    // Control ids.
    static constexpr int kHelpId = 1111;
    static constexpr int kLocalEchoId = 1112;
    static constexpr int kViewId = 1113;
    static constexpr int kClearId = 1114;
    static constexpr int kCopyId = 1115;
    static constexpr int kEnterModeIds[3] = {1116, 1117, 1118}; // CR-LF, CR, LF
    static constexpr int kDummyId = 1119;
    static constexpr int kHexInputId = 1120;
    static constexpr int kFunctionKeyHexId = 1121;
    static constexpr int kDownloadId = 1122;
    static constexpr int kSearchIds[5] = {1123, 1124, 1125, 1126, 1127};
    static constexpr int kUploadIds[5] = {1128, 1129, 1130, 1131, 1132};
    static constexpr int kFunctionKeyEnterIds[9] = {1133, 1134, 1135, 1136, 1137,
                                                    1138, 1139, 1141, 1143};
    static constexpr int kDelayId = 1140;
    static constexpr int kFileIds[5] = {1156, 1157, 1158, 1159, 1160};
    // Lines of the view in sight at least.
    static constexpr int kLinesInSight = 20;
    static constexpr int kFunctionKeyIds[9] = {1161, 1170, 1171, 1172, 1173,
                                               1174, 1175, 1176, 1177};
    static constexpr int kDelayMsId = 1162;
    static constexpr int kDelayBytesId = 1163;
    static constexpr int kBlanksHintId = 1186;
    static constexpr int kInputLineId = 1190;
    static constexpr int kLineEndingId = 1191;
    static constexpr int kLineHexId = 1192;
    static constexpr int kSendId = 1193;
    static constexpr int kInputMessageId = 1194;
    static constexpr int kShowHexId = 1195;
    static constexpr int kNewlineId = 1196;
    static constexpr const char* kDownloadText = "D\no\nw\nn\nl\no\na\nd";
    static constexpr const char* kEndDownloadText = "E\nn\nd\nD\nw\nn\nl\nd";
    // Lines the view keeps.
    static constexpr int kViewLines = 20000;

    // `settings` are the terminal settings the main window keeps (and saves); `engine`
    // carries the bytes; messages go to `frontEnd`'s message boxes. `smallScreen` chooses the
    // short layout. The input line's history is kept in `historyPath` (in memory only when
    // empty).
    TerminalDialog(TerminalSettings& settings, TerminalCommands& engine, Notices& frontEnd,
                   bool smallScreen, QWidget* parent = nullptr,
                   const QString& historyPath = defaultHistoryPath());
    // The file of the input line's history in Brevant's configuration folder.
    static QString defaultHistoryPath();

    // Shows the window with an empty view and no capture; closes it again.
    void openWindow();
    void closeWindow();
    bool isOpen() const { return m_open; }

    // Bytes side A relayed to the terminal.
    void showReceived(const QByteArray& bytes);
    // The engine's download capture started or ended.
    void setDownloadActive(bool active);

    QPlainTextEdit* view() const { return m_view; }
    QLineEdit* inputLine() const { return m_inputLine; }
    QWidget* control(int id) const;
    const terminal::TerminalScreen& screen() const { return m_screen; }

    // Enter and Escape do nothing.
    void reject() override {}

signals:
    // The user closed the window by its title bar.
    void closedByUser();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void buildControls(bool smallScreen);
    QLayout* buildInputLine();
    QWidget* buildFunctionKeys(bool smallScreen);
    QWidget* buildTransfer();
    // Takes every control into the settings and rebuilds the function keys' texts in use.
    void readControls();
    // Writes the settings into the controls (the function-key edits show their texts in use).
    void fillControls();
    // A click or edit that changes the settings: read them, enable the delay edits, check the
    // delay values.
    void settingsChanged();
    void rebuildFunctionKeys();
    void checkDelay();
    bool handleKey(QKeyEvent* event);
    bool handleInputLineKey(QKeyEvent* event);
    // Enter in the input line.
    void sendLine();
    void showInputMessage(const QString& text);
    // The screen takes the settings of what it shows.
    void applyScreenSettings();
    void send(const terminal::TerminalKeyboard::Output& output);
    void upload(int file);
    void search(int file);
    void toggleDownload();
    void placeCaret(bool keepSelection = true);
    void scrollToEnd();

    // TerminalScreen::Listener: the view follows the screen.
    void appended(const QString& text) override;
    void erasedLast() override;
    void cleared() override;

    TerminalSettings& m_settings;
    TerminalCommands& m_engine;
    Notices& m_frontEnd;
    terminal::TerminalScreen m_screen;
    terminal::TerminalKeyboard m_keyboard{m_settings, m_screen};
    terminal::TerminalHistory m_history;
    bool m_open = false;
    bool m_downloadActive = false;
    bool m_filling = false; // the controls are being filled: their signals change nothing

    QPlainTextEdit* m_view = nullptr;
    QCheckBox* m_localEcho = nullptr;
    std::array<QRadioButton*, 3> m_enterModes{};
    QCheckBox* m_hexInput = nullptr;
    QLineEdit* m_inputLine = nullptr;
    QComboBox* m_lineEnding = nullptr;
    QCheckBox* m_lineHex = nullptr;
    QLabel* m_inputMessage = nullptr;
    QCheckBox* m_showHex = nullptr;
    QComboBox* m_newline = nullptr;
    QCheckBox* m_functionKeyHex = nullptr;
    QLabel* m_blanksHint = nullptr;
    std::array<QLineEdit*, TerminalSettings::kFunctionKeys> m_functionKeys{};
    std::array<QCheckBox*, TerminalSettings::kFunctionKeys> m_functionKeyEnter{};
    std::array<QLineEdit*, TerminalSettings::kUploadFiles> m_files{};
    QCheckBox* m_delay = nullptr;
    QLineEdit* m_delayMs = nullptr;
    QLineEdit* m_delayBytes = nullptr;
    QPushButton* m_download = nullptr;
};
