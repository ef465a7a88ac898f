#pragma once

#include <QDialog>

// The feedback request shown before every installation; Escape closes it like its button.
class CWhyDialog : public QDialog {
    Q_OBJECT
public:
    explicit CWhyDialog(QWidget* parent = nullptr);
    static QString text();
};
