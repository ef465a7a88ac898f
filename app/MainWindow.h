#pragma once

#include "engine/BrevantEngine.h"
#include "engine/FrontEnd.h"

#include <QMainWindow>
#include <QMessageBox>
#include <functional>
#include <memory>

class TerminalDialog;
class PortPanel;
class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSplitter;
class QTextEdit;
class QTimer;
class TrafficModel;
class TrafficRowsView;
class TrafficViews;
class UpdateChecker;
class WindowSettings;

// The main window. It draws and forwards: every behaviour lives in BrevantEngine.
class MainWindow : public QMainWindow, public FrontEnd, public BlockSink {
    Q_OBJECT
public:
    explicit MainWindow(bool smallScreen, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Loads the settings and brings the window into its running state; true once done.
    void initialise();

    BrevantEngine& engine() { return m_engine; }
    bool smallScreen() const { return m_smallScreen; }
    TerminalDialog* terminalDialog() const { return m_terminal; }
    int visibleRows() const { return m_smallScreen ? 11 : 23; }
    // The port panels folded to one line each (View menu, kept between runs; at first folded
    // on a small screen).
    void setPanelsFolded(bool folded);
    bool panelsFolded() const;

    // Looks up a widget or menu action by its control or command id.
    QWidget* control(int id) const;
    QAction* command(int id) const;

    // FrontEnd
    void showMessage(const QString& text) override;
    // A device that cannot be opened is told with the warning icon.
    void deviceFailed(const QString& text) override;
    bool askYesNo(const QString& text, bool defaultNo) override;
    bool askOkCancel(const QString& text) override;
    QString chooseFileToOpen(const QString& initialPath, const QString& filter,
                             const QString& defaultExtension) override;
    QString chooseFileToSave(const QString& initialPath, const QString& filter,
                             const QString& defaultExtension) override;
    void commitEdits() override;
    void commitPanel(Side side) override;
    void sideStateChanged(Side side) override;
    void showControlLine(Side side, Line line, bool on) override;
    void showLineStates(Side side, const LineStates& lines) override;
    void showNetworkState(Side side, const QString& text) override;
    void showLineSettings(Side side, const SerialLine& line) override;
    void showLineEvents(qint64 countA, qint64 countB) override;
    void showTriggerState(const QString& label) override;
    void markTriggerHit(const HitMark& mark) override;
    void displaySwitchedOff() override;
    void loggingStateChanged() override;
    void showIndicator(Indicator which, bool visible) override;
    void runJob(JobControl& job) override;
    void terminalReceived(const QByteArray& bytes) override;
    void terminalDownloadChanged(bool active) override;

    // BlockSink: the blocks of the display stage go into the traffic model, the views take
    // the new rows once per batch.
    void showBlock(Side side, const char* data, int count) override;
    void showBlockAt(Side side, const char* data, int count, qint64 stampMs) override;
    void skipBlock(int count) override;
    void startFrame(Side side, const FrameStart& start) override;
    void markBadFrame(Side side, int length, const QString& text) override;
    void markNote(Side side, const QString& text) override;
    void showDeviceWaiting(Side side, const QString& text) override;
    void showRunningFiles(const QString& text) override;
    void markLineEvent(Side side, const LineEvent& event) override;
    void clearBlocks() override;
    void showTotals(qint64 counterA, qint64 counterB) override;
    void endOfBatch() override;

    TrafficModel& trafficModel() { return *m_model; }
    TrafficViews& trafficViews() { return *m_views; }

    // The update check's message; shown without blocking the window.
    virtual void showUpdateNotice(const QString& text);

signals:
    void initialised();
    void closed(); // after closing down

protected:
    // Every message box of the window: `text` with `icon` and an OK button.
    virtual void showBox(QMessageBox::Icon icon, const QString& text);
    // A modal box with plain text: the button pressed.
    int runBox(QMessageBox::Icon icon, const QString& text, QMessageBox::StandardButtons buttons,
               QMessageBox::StandardButton defaultButton);

    void closeEvent(QCloseEvent* event) override;

private:
    void captureCommand();
    void buildControls();
    void buildMenu();
    void buildViewMenu();
    void findNext(bool forward);
    // The views share the width by what their rows need; refitViews also forgets where the
    // user put the splitter's handle (the columns changed).
    void fitViews();
    void refitViews();
    QAction* addCommand(QMenu* menu, const QString& text, int id,
                        std::function<void()> handler = {});
    // A command that is on or off: checked at first as `on`, `switched` told its new state.
    QAction* addSwitch(QMenu* menu, const QString& text, int id, bool on,
                       std::function<void(bool)> switched);
    void showSettings();
    void onOpen();
    void onSaveAs();
    // The information line names the parameter file in use once the user chose one.
    void showParameterFile();
    // The status row names the frame rules in use (none: nothing shown).
    void showFrameRules();
    QString chooseFile(bool save, const QString& initialPath, const QString& filter,
                       const QString& defaultExtension);
    void onRateTick();
    void onToggleDisplay();
    void defineSymbols(bool asciiTable, int firstValue);
    void configurePort(Side side);
    void configureNetwork();
    void onRowWidthEdited();
    void defineExchange();
    void onQuickAccess(int index, bool on);
    void defineTrigger();
    void configureLogging();
    // "Terminal" of side B: side B becomes the terminal window.
    void startTerminal();
    void choosePriority();
    void editIdentifier();
    void editFrames();
    void configureProgram();
    PortPanel* panel(Side side) const { return side == Side::A ? m_panelA : m_panelB; }

    BrevantEngine m_engine;
    bool m_smallScreen;
    PortPanel* m_panelA = nullptr;
    PortPanel* m_panelB = nullptr;
    std::unique_ptr<TrafficModel> m_model;
    TrafficRowsView* m_asciiView = nullptr;
    TrafficRowsView* m_hexView = nullptr;
    QSplitter* m_viewSplitter = nullptr;
    bool m_userSplit = false; // the user moved the splitter's handle
    QLineEdit* m_findText = nullptr;
    QCheckBox* m_findHex = nullptr;
    QLabel* m_findResult = nullptr;
    QLineEdit* m_bytesPerRow = nullptr;
    QLabel* m_totals = nullptr;
    QLabel* m_lineEvents = nullptr; // shown while a side had line events
    QLabel* m_frameRules = nullptr; // shown while a side cuts frames
    QLabel* m_loggingIndicator = nullptr;
    QLabel* m_recorderIndicator = nullptr;
    QLabel* m_runningFiles = nullptr; // the log and capture files written now
    QPushButton* m_enableButton = nullptr;
    QCheckBox* m_quickSets[3] = {};
    QPushButton* m_triggerButton = nullptr;
    QTextEdit* m_rateBox = nullptr;
    QLineEdit* m_infoLine = nullptr;
    TrafficViews* m_views = nullptr;
    TerminalDialog* m_terminal = nullptr; // made once, kept for the window's life
    QTimer* m_timer3 = nullptr;
    UpdateChecker* m_updateCheck = nullptr;
    QString m_normalInfo;   // what the information line shows when it has nothing to warn of
    RingRule m_captureRing; // the capture's numbered files last chosen, offered again
    std::unique_ptr<WindowSettings> m_own; // the window's own settings, kept between runs
    bool m_closing = false;
    bool m_rowsMarked = false; // rows already shown changed in this batch (marks)
};
