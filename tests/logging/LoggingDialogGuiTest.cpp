#include "logging/LoggingDialog.h"
#include "support/QtPrinters.h"
#include "widgets/ControlIds.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <climits>
#include <gtest/gtest.h>
#include <memory>

namespace {

using D = LoggingDialog;

// The dialog with its messages recorded instead of shown.
class TestDialog : public LoggingDialog {
public:
    using LoggingDialog::LoggingDialog;
    QStringList messages;

protected:
    void showMessage(const QString& text) override { messages << text; }
};

// The controls that only the complex layout uses.
const int kComplexControls[] = {
    D::kAsciiOnlyId,    D::kBothId,       D::kHexOnlyId,       D::kParagraphId, D::kSingleLineId,
    D::kAddPortNamesId, D::kTimestampId,  D::kAfterTimeoutId,  D::kTimeoutId,   D::kAsciiSymbolsId,
    D::kBytesPerRowId,  D::kHexSymbolsId, D::kUsePortNumberId, D::kNameAId,     D::kNameBId,
    D::kLogAId,         D::kLogBId,       D::kMillisecondsId};

class LoggingDialogGuiTest : public ::testing::Test {
protected:
    void open(bool loggingActive = false) {
        dialog = std::make_unique<TestDialog>(config, loggingActive);
        dialog->show();
    }
    template <class W> W* at(int id) {
        for (W* w : dialog->findChildren<W*>()) {
            if (w->property(ids::kControlIdProperty).toInt() == id)
                return w;
        }
        ADD_FAILURE() << "no control " << id;
        return nullptr;
    }
    // As a user's click: nothing happens on a disabled control.
    void click(int id) { at<QAbstractButton>(id)->click(); }
    bool enabled(int id) { return at<QWidget>(id)->isEnabled(); }
    bool checked(int id) { return at<QAbstractButton>(id)->isChecked(); }
    void type(int id, const QString& text) { at<QLineEdit>(id)->setText(text); }

    LogConfig config;
    std::unique_ptr<TestDialog> dialog;
};

TEST_F(LoggingDialogGuiTest, OpensWithTheConfiguration) {
    config.layout = LogConfig::PlainAscii;
    config.content = LogConfig::HexOnly;
    config.bytesPerRow = 48;
    config.timeoutMs = 250;
    config.nameB = "Printer";
    config.enabled = false;
    config.milliseconds = true;
    open();
    EXPECT_EQ(dialog->windowTitle(), "Configure Logging");
    EXPECT_TRUE(checked(D::kPlainAsciiId));
    EXPECT_TRUE(checked(D::kHexOnlyId));
    EXPECT_FALSE(checked(D::kEnabledId));
    EXPECT_TRUE(checked(D::kMillisecondsId));
    EXPECT_EQ(at<QLineEdit>(D::kBytesPerRowId)->text(), "48");
    EXPECT_EQ(at<QLineEdit>(D::kTimeoutId)->text(), "250");
    EXPECT_EQ(at<QLineEdit>(D::kNameBId)->text(), "Printer");
    // Not the complex layout: all of its controls are locked, "Log which port?" too.
    for (int id : kComplexControls)
        EXPECT_FALSE(enabled(id)) << id;
    EXPECT_TRUE(enabled(D::kEnabledId));
}

TEST_F(LoggingDialogGuiTest, TheControlsFollowLayoutContentParagraphAndPortNames) {
    open();
    for (int id : kComplexControls) {
        const bool nameField = id == D::kNameAId || id == D::kNameBId; // port numbers are used
        EXPECT_EQ(enabled(id), !nameField) << id;
    }
    // Content: "HEX only" locks the ASCII symbols and keeps their value.
    click(D::kHexOnlyId);
    EXPECT_FALSE(enabled(D::kAsciiSymbolsId));
    EXPECT_TRUE(checked(D::kAsciiSymbolsId));
    click(D::kAsciiOnlyId);
    EXPECT_TRUE(enabled(D::kAsciiSymbolsId));
    EXPECT_FALSE(enabled(D::kHexSymbolsId));
    click(D::kBothId);
    EXPECT_TRUE(enabled(D::kHexSymbolsId));

    // Paragraph: the header choices and the time-out follow it.
    click(D::kParagraphId);
    for (int id : {D::kAddPortNamesId, D::kTimestampId, D::kAfterTimeoutId, D::kTimeoutId})
        EXPECT_FALSE(enabled(id)) << id;
    click(D::kParagraphId);
    EXPECT_TRUE(enabled(D::kTimeoutId));

    // Port names: the names are typed only without port numbers, and only while added.
    click(D::kUsePortNumberId);
    EXPECT_TRUE(enabled(D::kNameAId));
    click(D::kAddPortNamesId);
    for (int id : {D::kUsePortNumberId, D::kNameAId, D::kNameBId})
        EXPECT_FALSE(enabled(id)) << id;
    click(D::kAddPortNamesId);
    EXPECT_TRUE(enabled(D::kUsePortNumberId));
    EXPECT_TRUE(enabled(D::kNameBId));

    // Layout: leaving the complex layout locks everything; coming back applies the content
    // and port name choices again.
    click(D::kHexOnlyId);
    click(D::kSingleHexId);
    for (int id : kComplexControls)
        EXPECT_FALSE(enabled(id)) << id;
    click(D::kComplexId);
    EXPECT_FALSE(enabled(D::kAsciiSymbolsId));
    EXPECT_TRUE(enabled(D::kNameAId));
    EXPECT_TRUE(enabled(D::kLogBId));
}

TEST_F(LoggingDialogGuiTest, WhileLoggingRunsOnlyPausingAndTheSidesCanChange) {
    open(true);
    for (int id : kComplexControls) {
        const bool sideChoice = id == D::kLogAId || id == D::kLogBId;
        EXPECT_EQ(enabled(id), sideChoice) << id;
    }
    for (int id : {D::kSingleHexId, D::kPlainAsciiId, D::kComplexId})
        EXPECT_FALSE(enabled(id)) << id;
    click(D::kEnabledId);
    click(D::kLogBId);
    click(D::kOkId);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    LogConfig expected;
    expected.enabled = false;
    expected.logB = false;
    EXPECT_EQ(config, expected);
}

TEST_F(LoggingDialogGuiTest, OkChecksBothNumbersEvenInLockedFields) {
    const struct {
        const char* perRow;
        const char* timeout;
        QStringList messages;
    } refused[] = {
        {"0", "100", {"'Bytes per Row' is limited to 1..48 !"}},
        {"49", "100", {"'Bytes per Row' is limited to 1..48 !"}},
        {"abc", "100", {"'Bytes per Row' is limited to 1..48 !"}},
        {"16", "0", {"'TimeOut Paragraph' is limited to 1..5000 ms !"}},
        {"16", "5001", {"'TimeOut Paragraph' is limited to 1..5000 ms !"}},
        {"60",
         "5001",
         {"'Bytes per Row' is limited to 1..48 !",
          "'TimeOut Paragraph' is limited to 1..5000 ms !"}},
    };
    config.layout = LogConfig::SingleHex; // the fields are locked, and still checked
    const LogConfig before = config;
    open();
    for (const auto& r : refused) {
        SCOPED_TRACE(std::string(r.perRow) + " / " + r.timeout);
        dialog->messages.clear();
        type(D::kBytesPerRowId, r.perRow);
        type(D::kTimeoutId, r.timeout);
        click(D::kOkId);
        EXPECT_EQ(dialog->messages, r.messages);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(config, before);
    }
    // Read as atoi does: blanks, sign and the leading digits count.
    type(D::kBytesPerRowId, " 48 bytes");
    type(D::kTimeoutId, "+1ms");
    at<QLineEdit>(D::kNameAId)->setText("Scale");
    click(D::kOkId);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(config.bytesPerRow, 48);
    EXPECT_EQ(config.timeoutMs, 1);
    EXPECT_EQ(config.nameA, "Scale");
    EXPECT_EQ(config.layout, LogConfig::SingleHex);
    EXPECT_EQ(D::leadingNumber("99999999999"), INT_MAX);
    EXPECT_EQ(D::leadingNumber("-7x"), -7);
}

TEST_F(LoggingDialogGuiTest, CancelAndEscapeChangeNothing) {
    const LogConfig before = config;
    open();
    click(D::kSingleHexId);
    type(D::kBytesPerRowId, "3");
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    QTest::keyClick(dialog.get(), Qt::Key_Return); // the hidden default button does nothing
    EXPECT_TRUE(dialog->isVisible());
    click(D::kCancelId);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(config, before);
}

} // namespace

namespace {

// The log files: a new file every N MB and/or every day with the newest K kept become the
// ring rule (MB rounded up for a size that is none); a time limit in seconds, which the dialog
// does not show, stays; no limit is one file.
TEST_F(LoggingDialogGuiTest, TheLogFilesChoiceBecomesTheRingRule) {
    constexpr qint64 kMiB = 1024 * 1024;
    const struct {
        const char* name;
        RingRule given;
        int shownMb;       // what the MB field shows
        int mb, day, keep; // set by the user: MB (0: off), every day (0/1), files kept
        RingRule result;
    } cases[] = {
        {"one file to numbered", {}, 100, 5, 1, 7, {5 * kMiB, 0, true, 7}},
        {"day off", {3 * kMiB + 1, 0, true, 2}, 4, 4, 0, 2, {4 * kMiB, 0, false, 2}},
        {"back to one file", {10 * kMiB, 0, true, 3}, 10, 0, 0, 3, {}},
        {"seconds stay", {10 * kMiB, 3600, false, 3}, 10, 0, 0, 5, {0, 3600, false, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        config = LogConfig();
        config.ring = c.given;
        open();
        EXPECT_EQ(checked(D::kEveryMbId), c.given.maxBytes > 0);
        EXPECT_EQ(enabled(D::kMbId), c.given.maxBytes > 0);
        EXPECT_EQ(checked(D::kEveryDayId), c.given.daily);
        EXPECT_EQ(enabled(D::kKeepId), c.given.active());
        EXPECT_EQ(at<QSpinBox>(D::kMbId)->value(), c.shownMb);
        if (checked(D::kEveryMbId) != (c.mb > 0))
            click(D::kEveryMbId);
        if (c.mb > 0)
            at<QSpinBox>(D::kMbId)->setValue(c.mb);
        if (checked(D::kEveryDayId) != (c.day > 0))
            click(D::kEveryDayId);
        EXPECT_EQ(enabled(D::kKeepId), c.result.active());
        at<QSpinBox>(D::kKeepId)->setValue(c.keep);
        click(D::kOkId);
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
        EXPECT_EQ(config.ring, c.result);
    }

    // A running log keeps its files.
    config = LogConfig();
    config.ring = {5 * kMiB, 0, true, 7};
    open(true);
    for (int id : {D::kEveryMbId, D::kMbId, D::kEveryDayId, D::kKeepId})
        EXPECT_FALSE(enabled(id)) << id;
    click(D::kOkId);
    EXPECT_EQ(config.ring, (RingRule{5 * kMiB, 0, true, 7}));
}

} // namespace
