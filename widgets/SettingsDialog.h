#pragma once

#include <QDialog>
#include <QString>

class QBoxLayout;
class QPushButton;

// The behaviour every settings dialog shares: Enter presses a hidden default button "Dummy"
// that does nothing, Escape does nothing, only "Cancel" and "OK" (or the close box) close.
// Messages go through showMessage(), which tests may override.
class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    SettingsDialog(int dummyId, QWidget* parent = nullptr);

protected:
    // A plain message box with an OK button.
    virtual void showMessage(const QString& text);
    // Adds the hidden default button to a button row.
    void addDummyTo(QBoxLayout* row);
    // Adds the row "Help", "OK", "Cancel" and the hidden default button below `top`; "Cancel"
    // closes, "Help" and F1 open the manual at `helpContext` (and `anchor`). A `helpId` of 0
    // leaves the "Help" button out (F1 still opens the manual). Returns "OK" for the dialog to
    // connect.
    QPushButton* addButtonRow(QBoxLayout* top, int helpId, int okId, int cancelId, int helpContext,
                              const QString& anchor = {});
    void keyPressEvent(QKeyEvent* event) override;
    // The input fields get their accessible names once the dialog is complete.
    void showEvent(QShowEvent* event) override;

private:
    QPushButton* m_dummy;
};
