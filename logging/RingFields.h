#pragma once

#include "logging/FileRing.h"

#include <QWidget>

class QCheckBox;
class QSpinBox;

// The fields of a ring of numbered files, shared by the capture's and the log's dialogs: "New
// file every N MB", then "every N minutes" (Time::Minutes) or "every day" (Time::Daily), and
// "Keep the newest K files", enabled while a limit is set. rule() is the RingRule they make;
// the part of the rule the fields do not show (the daily change, or the seconds, which only a
// parameter file written by hand or by brevant-relay sets) stays as setRule() gave it.
class RingFields : public QWidget {
    Q_OBJECT
public:
    enum class Time { Minutes, Daily };
    // The control ids of the fields; `minutes` only with Time::Minutes.
    struct Ids {
        int everyMb, mb, everyTime, minutes, keep;
    };

    // `owner` names what the files hold ("capture", "log") in the fields' accessible names.
    RingFields(Time time, const Ids& ids, const QString& owner, QWidget* parent = nullptr);

    void setRule(const RingRule& rule);
    // The rule of the fields; one without a limit (and keeping all files) for one file.
    RingRule rule() const;

signals:
    void changed();

private:
    void follow();

    Time m_time;
    RingRule m_given; // what setRule() gave, for the part not shown
    QCheckBox* m_everyMb;
    QSpinBox* m_mb;
    QCheckBox* m_everyTime;
    QSpinBox* m_minutes = nullptr;
    QSpinBox* m_keep;
};
