#pragma once

#include "base/Notices.h"

#include <QStringList>

// A message sink that keeps what low-level code told: the messages, and apart from them the
// files that could not be written.
class RecordingNotices : public Notices {
public:
    QStringList messages;
    QStringList writeFailures;

    void showMessage(const QString& text) override { messages << text; }
    void fileWriteFailed(const QString& text) override { writeFailures << text; }
};
