#include "logging/CaptureDialog.h"

#include "logging/CaptureWriter.h"
#include "logging/LogConfig.h"
#include "widgets/ControlIds.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

constexpr qint64 kMiB = 1024 * 1024;

} // namespace

CaptureDialog::CaptureDialog(const QString& path, const QString& protocol, const RingRule& ring,
                             QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(tr("Capture for Wireshark"));
    m_path = withId(new QLineEdit(path, this), kPathId);
    m_path->setAccessibleName(tr("File or fifo")); // its label stands beside a row of two
    auto* browseButton = withId(new QPushButton(tr("Browse..."), this), kBrowseId);
    m_protocol = withId(new QComboBox(this), kProtocolId);
    m_protocol->setEditable(true);
    m_protocol->addItem(QString::fromLatin1(CaptureWriter::kDefaultProtocol));
    m_protocol->addItem(QString::fromLatin1(CaptureWriter::kModbusRtu));
    m_protocol->setItemData(1, tr("Modbus RTU"), Qt::ToolTipRole);
    m_protocol->setCurrentText(protocol);
    m_protocol->setToolTip(tr("The dissector Wireshark decodes each frame with: data, mbrtu "
                              "(Modbus RTU) or any dissector's name"));
    // Numbered files: a new one every N MB and/or N minutes, the newest K kept.
    m_everyMb = withId(new QCheckBox(tr("New file every"), this), kEveryMbId);
    m_mb = withId(new QSpinBox(this), kMbId);
    m_mb->setRange(1, int(RingRule::kMaxBytes / kMiB));
    m_mb->setSuffix(tr(" MB"));
    m_mb->setAccessibleName(tr("New file every so many MB"));
    m_everyMinutes = withId(new QCheckBox(tr("New file every"), this), kEveryMinutesId);
    m_minutes = withId(new QSpinBox(this), kMinutesId);
    m_minutes->setRange(1, int(RingRule::kMaxSeconds / 60));
    m_minutes->setSuffix(tr(" minutes"));
    m_minutes->setAccessibleName(tr("New file every so many minutes"));
    m_keep = withId(new QSpinBox(this), kKeepId);
    m_keep->setRange(0, 1000000);
    m_keep->setSpecialValueText(tr("all files"));
    m_keep->setSuffix(tr(" files"));
    m_keep->setAccessibleName(tr("Keep the newest files"));
    m_keep->setToolTip(tr("The oldest numbered file of this capture is deleted when there are "
                          "more; 0 keeps all"));
    m_everyMb->setChecked(ring.maxBytes > 0);
    m_mb->setValue(ring.maxBytes > 0 ? int((ring.maxBytes + kMiB - 1) / kMiB) : 100);
    m_everyMinutes->setChecked(ring.maxSeconds > 0);
    m_minutes->setValue(ring.maxSeconds > 0 ? int((ring.maxSeconds + 59) / 60) : 60);
    m_keep->setValue(ring.keepFiles);

    m_problem = withId(new QLabel(this), kProblemId);
    m_problem->setTextFormat(Qt::PlainText); // names files
    m_problem->setWordWrap(true);

    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(m_path, 1);
    fileRow->addWidget(browseButton);
    auto* form = new QFormLayout;
    form->addRow(tr("File or fifo:"), fileRow);
    form->addRow(tr("Protocol:"), m_protocol);
    auto* sizeRow = new QHBoxLayout;
    sizeRow->addWidget(m_everyMb);
    sizeRow->addWidget(m_mb);
    sizeRow->addStretch();
    auto* timeRow = new QHBoxLayout;
    timeRow->addWidget(m_everyMinutes);
    timeRow->addWidget(m_minutes);
    timeRow->addStretch();
    form->addRow(tr("Numbered files:"), sizeRow);
    form->addRow(QString(), timeRow);
    form->addRow(tr("Keep the newest:"), m_keep);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    m_start = buttons->addButton(tr("Start"), QDialogButtonBox::AcceptRole);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_problem);
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(browseButton, &QPushButton::clicked, this, [this] { browse(); });
    connect(m_path, &QLineEdit::textChanged, this, [this] { check(); });
    connect(m_protocol, &QComboBox::currentTextChanged, this, [this] { check(); });
    for (QCheckBox* box : {m_everyMb, m_everyMinutes})
        connect(box, &QCheckBox::toggled, this, [this] { check(); });
    check();
}

QString CaptureDialog::path() const {
    return m_path->text().trimmed();
}

QString CaptureDialog::protocol() const {
    return m_protocol->currentText().trimmed();
}

RingRule CaptureDialog::ring() const {
    RingRule rule;
    if (m_everyMb->isChecked())
        rule.maxBytes = qint64(m_mb->value()) * kMiB;
    if (m_everyMinutes->isChecked())
        rule.maxSeconds = qint64(m_minutes->value()) * 60;
    if (rule.active())
        rule.keepFiles = m_keep->value();
    return rule;
}

QString CaptureDialog::proposedPath() {
    return QDir::current().absoluteFilePath(
        proposedLogFileName(QStringLiteral("pcapng"), QDateTime::currentDateTime()));
}

void CaptureDialog::check() {
    QString problem;
    const bool numbered = ring().active();
    m_mb->setEnabled(m_everyMb->isChecked());
    m_minutes->setEnabled(m_everyMinutes->isChecked());
    m_keep->setEnabled(numbered);
    const QFileInfo file(path());
    if (path().isEmpty())
        problem = tr("Choose the file (or fifo) the capture goes to.");
    else if (numbered && file.exists() && !file.isFile())
        problem = tr("Numbered files need the name of a regular file, not of a fifo, a device "
                     "or a folder.");
    else
        CaptureWriter::validProtocol(protocol(), &problem);
    m_problem->setText(problem);
    m_problem->setVisible(!problem.isEmpty());
    m_start->setEnabled(problem.isEmpty());
}

void CaptureDialog::browse() {
    const QString chosen = QFileDialog::getSaveFileName(
        this, tr("Capture for Wireshark"), path(), tr("pcapng files (*.pcapng);;All files (*)"),
        nullptr, QFileDialog::DontConfirmOverwrite);
    if (!chosen.isEmpty())
        m_path->setText(chosen);
}
