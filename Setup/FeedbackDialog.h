#pragma once

#include <QDialog>

// The feedback request shown before every installation; Escape closes it like its button.
class FeedbackDialog : public QDialog {
    Q_OBJECT
public:
    explicit FeedbackDialog(QWidget* parent = nullptr);
    static QString text();
};
