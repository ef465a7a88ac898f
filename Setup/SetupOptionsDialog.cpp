/*
 * Shows the detected system and lets the user choose the edition and the folder. install() checks
 * these choices, prepares the folder and only then stores them as InstallParams. SystemFacts
 * collects its values from OsDetection; the constructor shows its text(), and install() copies its
 * code and bitness into the params. The folder field starts with the store's default, and the
 * Search button fills it through setupwidgets.
 */
#include "Setup/SetupOptionsDialog.h"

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
    // The values follow SystemFacts' field order: osCode, is64Bit, name, machine.
    return {detectOs(), machineIs64Bit(), detectPrettyName(), machineName()};
}

QString SystemFacts::text() const {
    const QString bits = is64Bit ? QStringLiteral("64 Bit") : QStringLiteral("32 Bit");
    // The os-release name comes first; only when it is empty does the table text appear, e.g.
    // "Unknown" for code 0.
    const QString shown = name.isEmpty() ? osText(osCode) : name;
    // Without a machine name the middle part is dropped: "Debian GNU/Linux 12 (bookworm) (64
    // Bit)".
    return machine.isEmpty() ? QStringLiteral("%1 (%2)").arg(shown, bits)
                             : QStringLiteral("%1, %2 (%3)").arg(shown, machine, bits);
}

SetupOptionsDialog::SetupOptionsDialog(const InstallStore& store, SystemFacts facts,
                                       QWidget* parent)
    : ButtonsOnlyDialog(parent), m_facts(facts) {
    setWindowTitle(QStringLiteral("Brevant Setup - choose options"));
    setWindowIcon(setupwidgets::programIcon());
    // Each button joins the group under its control id, so checkedId() in install() returns
    // EditionStandard or EditionVsp directly.
    auto radio = [this](QButtonGroup& group, const QString& text, int id) {
        auto* r = withId(new QRadioButton(text, this), id);
        group.addButton(r, id);
        return r;
    };
    auto note = [this](const char* text) {
        auto* label = new QLabel(QString::fromLatin1(text), this);
        // The indent sets each note under the text of the radio button above it.
        label->setIndent(24);
        return label;
    };

    auto* editionBox = new QGroupBox(QStringLiteral("choose Brevant Edition"), this);
    auto* editionLayout = new QVBoxLayout(editionBox);
    editionLayout->addWidget(
        radio(m_edition, QStringLiteral("Standard (only physical COM ports)"), EditionStandard));
    editionLayout->addWidget(note("(serial ports and the network link; no driver to install)"));
    editionLayout->addWidget(
        radio(m_edition, QStringLiteral("VSP (Virtual Serial Port included)"), EditionVsp));
    editionLayout->addWidget(
        note("(adds virtual serial ports on pseudo-terminals; no driver to install)"));

    // One build serves the machine it runs on: the system is shown, not chosen.
    auto* osBox = new QGroupBox(QStringLiteral("System"), this);
    auto* osLayout = new QVBoxLayout(osBox);
    auto* system = new QLabel(m_facts.text(), this);
    // The label has no control id, so tests find it by this object name.
    system->setObjectName(QStringLiteral("detectedSystem"));
    system->setTextInteractionFlags(Qt::TextSelectableByMouse);
    osLayout->addWidget(system);

    auto* folderBox = new QGroupBox(QStringLiteral("choose installation folder"), this);
    auto* folderLayout = new QHBoxLayout(folderBox);
    m_folder = withId(new QLineEdit(this), InstallFolder);
    m_folder->setAccessibleName(QStringLiteral("Installation folder"));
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
    // The width is fixed; the height follows what the layout asks for.
    resize(520, layout->sizeHint().height());

    // The choices the dialog opens with.
    m_edition.button(EditionVsp)->setChecked(true);
    m_folder->setText(store.defaultInstallFolder());

    connect(search, &QPushButton::clicked, this,
            [this] { setupwidgets::searchFolder(this, m_folder); });
    connect(installButton, &QPushButton::clicked, this, &SetupOptionsDialog::install);
    // Abort leaves m_params untouched.
    connect(abort, &QPushButton::clicked, this, [this] { done(Rejected); });
}

void SetupOptionsDialog::install() {
    InstallParams p;
    // The params are filled before the checks but are stored only when every check passes.
    p.vspEdition = m_edition.checkedId() == EditionVsp;
    p.osCode = m_facts.osCode;
    p.is32Bit = !m_facts.is64Bit;
    const QString typed = m_folder->text();
    if (typed.isEmpty()) {
        setupwidgets::error(this, QString::fromLatin1(setuptext::kNoFolderChosen));
        return;
    }
    // Any existing path, file or folder, asks for confirmation; Cancel returns with the dialog
    // still open. A relative text is resolved against the current folder, as absoluteFolder does
    // below.
    if (QFileInfo::exists(typed)) {
        QMessageBox box(QMessageBox::NoIcon, windowTitle(),
                        QStringLiteral("The specified installation\n\n%1\n\nalready exists! Do "
                                       "you want to overwrite everything?")
                            .arg(typed),
                        QMessageBox::Ok | QMessageBox::Cancel, this);
        if (box.exec() != QMessageBox::Ok)
            return;
    }
    // With the current folder /home/u, typing "brevant/../x" gives /home/u/x.
    p.installFolder = absoluteFolder(typed);
    const QString problem = prepareInstallFolder(p.installFolder);
    // The message from prepareInstallFolder is shown and the dialog stays open, so the user can
    // pick another folder.
    if (!problem.isEmpty()) {
        setupwidgets::error(this, problem);
        return;
    }
    // This is the only place m_params is set, so after Rejected params() returns the defaults.
    m_params = p;
    done(Accepted);
}
