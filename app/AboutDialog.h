#pragma once

#include <QDialog>

// "About Brevant": the icon, the version and the maker. Unlike the settings dialogs, Enter
// and Escape close it.
class AboutDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kVersionId = 1155;
    static constexpr int kOkId = 1;

    explicit AboutDialog(QWidget* parent = nullptr);
};
