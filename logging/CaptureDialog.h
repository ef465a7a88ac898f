#pragma once

#include <QDialog>
#include <QString>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// "Capture for Wireshark...": the file of the capture and the dissector Wireshark decodes its
// frames with ("data", "mbrtu" for Modbus RTU, or a name typed). "Start" is offered while both
// are usable; the reason shows below them otherwise.
class CaptureDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kPathId = 1601;
    static constexpr int kBrowseId = 1602;
    static constexpr int kProtocolId = 1603;
    static constexpr int kProblemId = 1604;

    CaptureDialog(const QString& path, const QString& protocol, QWidget* parent = nullptr);

    QString path() const;
    QString protocol() const;
    // "Brevant_<yymmdd_hhmm>.pcapng" in the current folder.
    static QString proposedPath();

private:
    void check();
    void browse();

    QLineEdit* m_path;
    QComboBox* m_protocol;
    QLabel* m_problem;
    QPushButton* m_start;
};
