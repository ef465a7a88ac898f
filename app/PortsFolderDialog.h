#pragma once

#include <QDialog>
#include <QString>

class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTableWidget;

// "Ports folder...": shows the entries COM<n> of the ports folder and where each leads, links
// a device to a port number and removes a link, so that no terminal is needed for it. An
// entry that still leads somewhere is replaced only after it was removed; one whose target is
// gone is simply replaced.
class PortsFolderDialog : public QDialog {
    Q_OBJECT
public:
    explicit PortsFolderDialog(const QString& folder, QWidget* parent = nullptr);

    // The controls, for tests.
    QTableWidget* table() const { return m_table; }
    QSpinBox* number() const { return m_number; }
    QComboBox* device() const { return m_device; }
    QPushButton* linkButton() const { return m_link; }
    QPushButton* removeButton() const { return m_remove; }
    // What the last action said: empty after a success.
    QString problem() const;

private:
    void refresh();
    void onLink();
    void onRemove();
    void onRowSelected();
    void showProblem(const QString& text);

    QString m_folder;
    QTableWidget* m_table;
    QSpinBox* m_number;
    QComboBox* m_device;
    QPushButton* m_link;
    QPushButton* m_remove;
    QLabel* m_problem;
};
