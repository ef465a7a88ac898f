#pragma once

#include "app/FrontEnd.h"

#include <QStringList>

// A front end that answers from a script and records what the engine told the user.
class FakeFrontEnd : public FrontEnd {
public:
    QStringList messages;
    QStringList questions;
    bool answerYes = true;
    QString fileToOpen;  // empty: the user cancels
    QString fileToSave;
    int commits = 0;

    void showMessage(const QString& text) override { messages << text; }
    bool askYesNo(const QString& text, bool) override {
        questions << text;
        return answerYes;
    }
    QString chooseFileToOpen(const QString&, const QString&, const QString&) override {
        return fileToOpen;
    }
    QString chooseFileToSave(const QString&, const QString&, const QString&) override {
        return fileToSave;
    }
    void commitEdits() override { ++commits; }
};
