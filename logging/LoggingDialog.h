#pragma once

#include "logging/LogConfig.h"
#include "widgets/SettingsDialog.h"

#include <initializer_list>

class QCheckBox;
class QLineEdit;
class QRadioButton;
class RingFields;

// "Configure Logging": edits the log configuration. The format controls follow the layout,
// the content and the paragraph and port name choices; the log files, for long runs, are
// numbered files instead of one, a new file every N MB and/or every day with the newest K
// kept (see FileRing). While logging runs only "Enabled" and the choice of the sides can
// change. OK checks both numbers and stays open while one is out of range; Cancel changes
// nothing.
class LoggingDialog : public SettingsDialog {
    Q_OBJECT
public:
    static constexpr int kEnabledId = 1072;
    static constexpr int kSingleHexId = 1082;
    static constexpr int kPlainAsciiId = 1085;
    static constexpr int kComplexId = 1074;
    static constexpr int kAsciiOnlyId = 1075;
    static constexpr int kBothId = 1076;
    static constexpr int kHexOnlyId = 1077;
    static constexpr int kParagraphId = 1079;
    static constexpr int kSingleLineId = 1086;
    static constexpr int kAddPortNamesId = 1083;
    static constexpr int kTimestampId = 1078;
    static constexpr int kAsciiSymbolsId = 1080;
    static constexpr int kHexSymbolsId = 1084;
    static constexpr int kBytesPerRowId = 1153;
    static constexpr int kAfterTimeoutId = 1081;
    static constexpr int kTimeoutId = 1154;
    static constexpr int kUsePortNumberId = 1188;
    static constexpr int kNameAId = 1155;
    static constexpr int kNameBId = 1156;
    static constexpr int kLogAId = 1088;
    static constexpr int kLogBId = 1089;
    static constexpr int kMillisecondsId = 1090;
    static constexpr int kEveryMbId = 1191;
    static constexpr int kMbId = 1192;
    static constexpr int kEveryDayId = 1193;
    static constexpr int kKeepId = 1194;
    static constexpr int kOkId = 1069;
    static constexpr int kCancelId = 1070;
    static constexpr int kHelpId = 1068;
    static constexpr int kDummyId = 1071;

    // `loggingActive`: a log runs, so the format is locked.
    LoggingDialog(LogConfig& config, bool loggingActive, QWidget* parent = nullptr);

    // "OK": checks the bytes per row (1..48) and the time-out (1..5000 ms), takes the
    // controls into the configuration and closes.
    void takeValues();

    // A number typed into a field, read as the C library's atoi reads it: leading blanks,
    // an optional sign, then digits; anything else ends it, no digits give 0. Saturates at
    // the limits of int.
    static int leadingNumber(const QString& text);

private:
    void applyContent();
    void applyParagraph();
    void applyPortNumber();
    void applyPortNames();
    void applyLayout();
    static void enable(std::initializer_list<QWidget*> widgets, bool on);

    LogConfig& m_config;
    QCheckBox* m_enabled;
    QRadioButton* m_layout[3];
    QRadioButton* m_content[3];
    QCheckBox* m_paragraph;
    QCheckBox* m_singleLine;
    QCheckBox* m_addPortNames;
    QCheckBox* m_timestamp;
    QCheckBox* m_asciiSymbols;
    QCheckBox* m_hexSymbols;
    QLineEdit* m_bytesPerRow;
    QCheckBox* m_afterTimeout;
    QLineEdit* m_timeout;
    QCheckBox* m_usePortNumber;
    QLineEdit* m_nameA;
    QLineEdit* m_nameB;
    QCheckBox* m_logA;
    QCheckBox* m_logB;
    QCheckBox* m_milliseconds;
    RingFields* m_ring;
};
