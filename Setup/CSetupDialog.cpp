/*
 * Builds and checks the installer's options dialog. The constructor lays out button groups for
 * edition, OS and bitness plus a folder field, and preselects them from the detected facts and the
 * store's default folder. install() reads the groups back, asks for confirmation when OS or
 * bitness differ from detection or the folder exists, and prepares the folder. Only then does it
 * store the parameters and close with OK; each failed check or declined question returns and
 * leaves the dialog open.
 */
#include "Setup/CSetupDialog.h"

#include "Setup/OsDetection.h"
#include "Setup/SetupIds.h"

#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

using namespace setupids;
using setupwidgets::withId;

SystemFacts SystemFacts::detect() {
    return {DetectOs(), MachineIs64Bit()};
}

CSetupDialog::CSetupDialog(const InstallStore& store, SystemFacts facts, QWidget* parent)
    : ButtonsOnlyDialog(parent), m_facts(facts) {
    setWindowTitle(QStringLiteral("Brevant Setup - choose options"));
    setWindowIcon(setupwidgets::programIcon());
    // Each radio button gets the same number as widget id and as its id in the group, so
    // checkedId() later returns that number.
    auto radio = [this](QButtonGroup& group, const QString& text, int id) {
        auto* r = withId(new QRadioButton(text, this), id);
        group.addButton(r, id);
        return r;
    };
    // An explanatory line under an edition choice, indented 24 pixels to set it off from the radio
    // buttons.
    auto note = [this](const char* text) {
        auto* label = new QLabel(QString::fromLatin1(text), this);
        label->setIndent(24);
        return label;
    };

    auto* editionBox = new QGroupBox(QStringLiteral("choose Brevant Edition"), this);
    auto* editionLayout = new QVBoxLayout(editionBox);
    editionLayout->addWidget(
        radio(m_edition, QStringLiteral("Standard (only physical COM ports)"), EditionStandard));
    editionLayout->addWidget(note("(no need for additional drivers)"));
    editionLayout->addWidget(
        radio(m_edition, QStringLiteral("VSP (Virtual Serial Port included)"), EditionVsp));
    editionLayout->addWidget(note("(needs for drivers for virtual serial port)"));

    auto* osBox = new QGroupBox(QStringLiteral("choose OS"), this);
    auto* osLayout = new QGridLayout(osBox);
    int row = 0;
    // OS choices go down column 0, one row per table entry, while the bitness pair takes rows 0
    // and 1 of column 1.
    for (const OsEntry& e : osTable())
        osLayout->addWidget(radio(m_os, QString::fromLatin1(e.text), e.radioId), row++, 0);
    osLayout->addWidget(radio(m_bits, QStringLiteral("32 Bit"), Bit32), 0, 1);
    osLayout->addWidget(radio(m_bits, QStringLiteral("64 Bit"), Bit64), 1, 1);
    osLayout->setRowStretch(row, 1);

    auto* folderBox = new QGroupBox(QStringLiteral("choose installation folder"), this);
    auto* folderLayout = new QHBoxLayout(folderBox);
    m_folder = withId(new QLineEdit(this), InstallFolder);
    auto* search = setupwidgets::button(QStringLiteral("Search"), OptionsSearch, this);
    folderLayout->addWidget(m_folder, 1);
    folderLayout->addWidget(search);

    auto* installButton = setupwidgets::button(QStringLiteral("Install"), OptionsInstall, this);
    installButton->setDefault(true);
    auto* abort = setupwidgets::button(QStringLiteral("Abort"), OptionsAbort, this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(installButton);
    buttons->addWidget(abort);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(editionBox);
    layout->addWidget(osBox);
    layout->addWidget(folderBox);
    layout->addLayout(buttons);
    resize(520, layout->sizeHint().height());

    // The choices the dialog opens with.
    m_edition.button(EditionVsp)->setChecked(true);
    // The first table entry is checked first, so the OS group always has a choice; the loop then
    // moves the check to the entry whose code matches the detected one, if any, since the group's
    // buttons are exclusive.
    m_os.button(osTable()[0].radioId)->setChecked(true);
    for (const OsEntry& e : osTable()) {
        if (e.code == m_facts.osCode)
            m_os.button(e.radioId)->setChecked(true);
    }
    m_bits.button(m_facts.is64Bit ? Bit64 : Bit32)->setChecked(true);
    m_folder->setText(store.DefaultInstallFolder());

    connect(search, &QPushButton::clicked, this,
            [this] { setupwidgets::searchFolder(this, m_folder); });
    connect(installButton, &QPushButton::clicked, this, &CSetupDialog::install);
    connect(abort, &QPushButton::clicked, this, [this] { done(Rejected); });
}

// Shows detected and chosen values side by side; returns true only for OK, false for Cancel or
// closing the box.
bool CSetupDialog::confirmMismatch(const QString& detected, const QString& chosen) {
    QMessageBox box(QMessageBox::NoIcon, windowTitle(),
                    QStringLiteral("You choosed another OS, that the system detected!\n\n"
                                   "Detected: %1\nChoosen: %2\n\n"
                                   "Are you sure, you will install drivers for this OS?")
                        .arg(detected, chosen),
                    QMessageBox::Ok | QMessageBox::Cancel, this);
    return box.exec() == QMessageBox::Ok;
}

void CSetupDialog::install() {
    InstallParams p;
    p.vspEdition = m_edition.checkedId() == EditionVsp;
    for (const OsEntry& e : osTable()) {
        if (e.radioId == m_os.checkedId())
            p.osCode = e.code;
    }
    p.is32Bit = m_bits.checkedId() == Bit32;
    // An OS code of 0 counts as no choice; it stays 0 when no table entry carries the checked id.
    if (p.osCode == 0) {
        setupwidgets::error(this, QStringLiteral("Operating system must be choosen!"));
        return;
    }
    // When detection found no OS (code 0), the detected text is empty, so any chosen OS asks for
    // confirmation.
    if (p.osCode != m_facts.osCode &&
        !confirmMismatch(m_facts.osCode ? osText(m_facts.osCode) : QString(), osText(p.osCode)))
        return;
    const auto bits = [](bool is32) {
        return is32 ? QStringLiteral("32 Bit") : QStringLiteral("64 Bit");
    };
    // is32Bit equal to is64Bit means the choice differs from detection, e.g. 32 Bit chosen on a
    // 64-bit machine shows "64 Bit" as detected and "32 Bit" as chosen.
    if (p.is32Bit == m_facts.is64Bit && !confirmMismatch(bits(!m_facts.is64Bit), bits(p.is32Bit)))
        return;
    const QString typed = m_folder->text();
    if (typed.isEmpty()) {
        setupwidgets::error(this, QString::fromLatin1(setuptext::kNoFolderChosen));
        return;
    }
    // An existing path only prompts; declining leaves the dialog open, accepting goes on to
    // prepare the folder.
    if (QFileInfo::exists(typed)) {
        QMessageBox box(QMessageBox::NoIcon, windowTitle(),
                        QStringLiteral("The specified installation\n\n%1\n\nalready exists! Do "
                                       "you want to overwrite everything?")
                            .arg(typed),
                        QMessageBox::Ok | QMessageBox::Cancel, this);
        if (box.exec() != QMessageBox::Ok)
            return;
    }
    // Made absolute before preparing, so params() always holds an absolute path; a non-empty text
    // from PrepareInstallFolder is the error to show.
    p.installFolder = AbsoluteFolder(typed);
    const QString problem = PrepareInstallFolder(p.installFolder);
    if (!problem.isEmpty()) {
        setupwidgets::error(this, problem);
        return;
    }
    // m_params is set only here, so params() is meaningful only after exec() returned Accepted.
    m_params = p;
    done(Accepted);
}
