#pragma once

#include "logging/FileRing.h"

#include <QDialog>
#include <QString>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class RingFields;

// "Capture for Wireshark...": the file of the capture and the dissector Wireshark decodes its
// frames with ("data", "mbrtu" for Modbus RTU, or a name typed), and for long runs numbered
// files instead of one: a new file every N MB and/or every N minutes, the newest K kept (see
// FileRing). "Start" is offered while all is usable; the reason shows below otherwise.
class CaptureDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kPathId = 1601;
    static constexpr int kBrowseId = 1602;
    static constexpr int kProtocolId = 1603;
    static constexpr int kProblemId = 1604;
    static constexpr int kEveryMbId = 1605;
    static constexpr int kMbId = 1606;
    static constexpr int kEveryMinutesId = 1607;
    static constexpr int kMinutesId = 1608;
    static constexpr int kKeepId = 1609;

    // `ring`: the numbered files offered (a rule without a limit: one file).
    CaptureDialog(const QString& path, const QString& protocol, const RingRule& ring = {},
                  QWidget* parent = nullptr);

    QString path() const;
    QString protocol() const;
    // The numbered files chosen; a rule without a limit for one file.
    RingRule ring() const;
    // "Brevant_<yymmdd_hhmm>.pcapng" in the current folder.
    static QString proposedPath();

private:
    void check();
    void browse();

    QLineEdit* m_path;
    QComboBox* m_protocol;
    RingFields* m_ring;
    QLabel* m_problem;
    QPushButton* m_start;
};
