/*
 * Builds a dialog that collects a capture destination, the name of the dissector each frame is
 * decoded with, and a numbered-file rule. Every edit to the path, the protocol text or the ring
 * fields calls check(), which shows the first problem found in a label under the form and enables
 * Start only when there is none. The accessors trim the path and protocol, so callers get them
 * without surrounding blanks. browse() only fills the path field; its validation still runs
 * through the textChanged connection.
 */
#include "logging/CaptureDialog.h"

#include "logging/CaptureWriter.h"
#include "logging/LogConfig.h"
#include "logging/RingFields.h"
#include "widgets/ControlIds.h"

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
#include <QStyle>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// The rows of the protocol list with room around their text: the plain list of an editable
// box would make them only as tall as the font.
class RoomyRows : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Keeps the base height but ensures one line spacing plus a margin of a quarter line, at least
    // 3 px, above and below; a 16 px line gives 16 + 2*4 = 24 px.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        const int line = option.fontMetrics.lineSpacing();
        size.setHeight(std::max(size.height(), line + 2 * std::max(3, line / 4)));
        return size;
    }
};

// A path the file field shows whole: a capture in a folder of the user's.
const char kTypicalPath[] = "/home/user/captures/bench_20261217.pcapng";

} // namespace

CaptureDialog::CaptureDialog(const QString& path, const QString& protocol, const RingRule& ring,
                             QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(tr("Capture for Wireshark"));
    m_path = withId(new QLineEdit(path, this), kPathId);
    m_path->setAccessibleName(tr("File or fifo")); // its label stands beside a row of two
    // The field's own size hint holds 17 'x'; it is made wide enough for a typical path
    // instead, with the same frame and margins.
    const QFontMetrics metrics = m_path->fontMetrics();
    // With a 170 px hint and an 8 px 'x', this leaves 170 - 136 = 34 px of frame and margins.
    const int frameAndMargins = m_path->sizeHint().width() - 17 * metrics.horizontalAdvance('x');
    // The cursor width is added so the caret at the end of the typical path does not push its text
    // out of view.
    m_path->setMinimumWidth(
        metrics.horizontalAdvance(QLatin1String(kTypicalPath)) + frameAndMargins +
        m_path->style()->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, m_path));
    auto* browseButton = withId(new QPushButton(tr("Browse..."), this), kBrowseId);
    m_protocol = withId(new QComboBox(this), kProtocolId);
    m_protocol->setEditable(true);
    m_protocol->addItem(QString::fromLatin1(CaptureWriter::kDefaultProtocol));
    m_protocol->addItem(QString::fromLatin1(CaptureWriter::kModbusRtu));
    // Index 1 is the second item added, so only the RTU entry gets a tooltip.
    m_protocol->setItemData(1, tr("Modbus RTU"), Qt::ToolTipRole);
    m_protocol->setItemDelegate(new RoomyRows(m_protocol));
    // On an editable box this sets the edit text even when the protocol matches neither item, so a
    // custom name comes back as typed.
    m_protocol->setCurrentText(protocol);
    m_protocol->setToolTip(tr("The dissector Wireshark decodes each frame with: data, mbrtu "
                              "(Modbus RTU) or any dissector's name"));
    // Numbered files: a new one every N MB and/or N minutes, the newest K kept.
    m_ring = new RingFields(RingFields::Time::Minutes,
                            {kEveryMbId, kMbId, kEveryMinutesId, kMinutesId, kKeepId},
                            tr("capture"), this);
    // The rule is set before the changed signal is connected, so the constructor's single check()
    // call below is what validates it.
    m_ring->setRule(ring);

    m_problem = withId(new QLabel(this), kProblemId);
    m_problem->setTextFormat(Qt::PlainText); // names files
    m_problem->setWordWrap(true);

    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(m_path, 1);
    fileRow->addWidget(browseButton);
    auto* form = new QFormLayout;
    form->addRow(tr("File or fifo:"), fileRow);
    form->addRow(tr("Protocol:"), m_protocol);
    form->addRow(tr("Numbered files:"), m_ring);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    // Start is the only accepting button, so check() alone decides whether the dialog can be
    // accepted.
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
    connect(m_ring, &RingFields::changed, this, [this] { check(); });
    // Runs once so the initial values get their problem text and Start state before the dialog is
    // shown.
    check();
}

QString CaptureDialog::path() const {
    return m_path->text().trimmed();
}

QString CaptureDialog::protocol() const {
    return m_protocol->currentText().trimmed();
}

RingRule CaptureDialog::ring() const {
    return m_ring->rule();
}

// Uses the process's current folder and the current time, not anything from an earlier capture.
QString CaptureDialog::proposedPath() {
    return QDir::current().absoluteFilePath(
        proposedLogFileName(QStringLiteral("pcapng"), QDateTime::currentDateTime()));
}

void CaptureDialog::check() {
    QString problem;
    // The order decides which problem shows: an empty path first, then an existing entry that is
    // not a regular file (only with numbered files, since one capture may go to a fifo), then the
    // protocol; validProtocol writes an empty string when the name passes.
    const bool numbered = ring().active();
    const QFileInfo file(path());
    if (path().isEmpty())
        problem = tr("Choose the file (or fifo) the capture goes to.");
    else if (numbered && file.exists() && !file.isFile())
        problem = tr("Numbered files need the name of a regular file, not of a fifo, a device "
                     "or a folder.");
    else
        CaptureWriter::validProtocol(protocol(), &problem);
    m_problem->setText(problem);
    // An empty problem hides the label, so the dialog shows no blank row when all is usable.
    m_problem->setVisible(!problem.isEmpty());
    m_start->setEnabled(problem.isEmpty());
}

void CaptureDialog::browse() {
    // Overwrite confirmation is turned off, since the path may name a fifo or a file meant to be
    // replaced.
    const QString chosen = QFileDialog::getSaveFileName(
        this, tr("Capture for Wireshark"), path(), tr("pcapng files (*.pcapng);;All files (*)"),
        nullptr, QFileDialog::DontConfirmOverwrite);
    // Cancelling gives an empty string, which leaves the field unchanged.
    if (!chosen.isEmpty())
        m_path->setText(chosen);
}
