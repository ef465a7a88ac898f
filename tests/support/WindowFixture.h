#pragma once

#include "app/MainWindow.h"
#include "support/SerialDeviceTestKit.h"
#include "support/TestSupport.h"
#include "traffic/TrafficRowsView.h"
#include "widgets/ControlIds.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

// The main window with its message boxes recorded and its file dialogs answered from a
// script instead of shown.
class TestWindow : public MainWindow {
public:
    TestWindow() : MainWindow(false) {}
    void showBox(QMessageBox::Icon icon, const QString& text) override {
        messages << text;
        icons << icon;
    }
    QString chooseFileToSave(const QString&, const QString&, const QString&) override {
        return fileToSave;
    }
    QString chooseFileToOpen(const QString&, const QString&, const QString&) override {
        return fileToOpen;
    }
    QStringList messages;
    QList<QMessageBox::Icon> icons; // of each message
    QString fileToSave, fileToOpen;
};

// The window in a working folder of its own (where it reads and writes Brevant.dat), with
// COM1 and COM2 of its ports folder linked to two pty pairs whose masters the test holds.
class WindowFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QFile::link(deviceA.slavePath(), ports.filePath("COM1")));
        ASSERT_TRUE(QFile::link(deviceB.slavePath(), ports.filePath("COM2")));
        ASSERT_TRUE(inWork.entered());
        window.initialise(); // a first start: COM1 and COM2 stay, as the ports folder has them
        window.show();
    }
    // Selects COM<number> in a port list, wherever the named devices above put it.
    void selectPort(int listId, int number) {
        auto* list = get<QComboBox>(listId);
        list->setCurrentIndex(
            list->findText(QStringLiteral("COM%1:").arg(number), Qt::MatchStartsWith));
    }
    template <class W> W* get(int id) { return qobject_cast<W*>(window.control(id)); }
    void click(int id) { QTest::mouseClick(get<QAbstractButton>(id), Qt::LeftButton); }
    // The rows a view shows, one line each (see TrafficRowsView::shownText).
    QString text(int viewId) { return get<TrafficRowsView>(viewId)->shownText(); }
    // The colour of character `pos` of text(viewId).
    QColor colourAt(int viewId, int pos) { return get<TrafficRowsView>(viewId)->colourAt(pos); }

    QTemporaryDir ports, work;
    serialtest::EnvGuard portsFolder{"BREVANT_PORTS", ports.path().toLocal8Bit()};
    testsupport::PtyPair deviceA, deviceB;
    testsupport::CurrentFolder inWork{work.path()};
    TestWindow window;
};
