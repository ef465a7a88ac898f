/*
 * Shows a RingRule as check boxes and spin boxes and turns them back into one. setRule loads the
 * fields and remembers the rule, and rule() builds a fresh rule from the current fields. follow()
 * enables each spin box from its check box, and the keep count from whether the rule built has a
 * limit. Sizes show as whole MiB and times as whole minutes, rounded up, so a rule read back can
 * differ from the one given. The time field the chosen mode does not show is copied from the
 * remembered rule.
 */
#include "logging/RingFields.h"

#include "widgets/ControlIds.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QSpinBox>

namespace {

// One spin step of the size field is 1,048,576 bytes.
constexpr qint64 kMiB = 1024 * 1024;

} // namespace

RingFields::RingFields(Time time, const Ids& ids, const QString& owner, QWidget* parent)
    : QWidget(parent), m_time(time) {
    m_everyMb = withId(new QCheckBox(tr("New file every"), this), ids.everyMb);
    m_mb = withId(new QSpinBox(this), ids.mb);
    // The upper bound is RingRule::kMaxBytes in whole MiB, truncated, so any size the box produces
    // stays within that limit.
    m_mb->setRange(1, int(RingRule::kMaxBytes / kMiB));
    m_mb->setSuffix(tr(" MB"));
    m_mb->setAccessibleName(tr("New %1 file every so many MB").arg(owner));
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(m_everyMb, 0, 0);
    grid->addWidget(m_mb, 0, 1);
    if (time == Time::Minutes) {
        m_everyTime = withId(new QCheckBox(tr("New file every"), this), ids.everyTime);
        m_minutes = withId(new QSpinBox(this), ids.minutes);
        m_minutes->setRange(1, int(RingRule::kMaxSeconds / 60));
        m_minutes->setSuffix(tr(" minutes"));
        m_minutes->setAccessibleName(tr("New %1 file every so many minutes").arg(owner));
        grid->addWidget(m_everyTime, 1, 0);
        grid->addWidget(m_minutes, 1, 1);
    } else {
        m_everyTime = withId(new QCheckBox(tr("New file every day"), this), ids.everyTime);
        grid->addWidget(m_everyTime, 1, 0, 1, 2);
    }
    m_keep = withId(new QSpinBox(this), ids.keep);
    m_keep->setRange(0, 1000000);
    // At the minimum 0 this text replaces the number, matching 0 meaning that all files are kept.
    m_keep->setSpecialValueText(tr("all files"));
    m_keep->setSuffix(tr(" files"));
    m_keep->setAccessibleName(tr("Keep the newest %1 files").arg(owner));
    m_keep->setToolTip(tr("The oldest numbered file of this %1 is deleted when there are more; "
                          "0 keeps all")
                           .arg(owner));
    grid->addWidget(new QLabel(tr("Keep the newest:"), this), 2, 0);
    grid->addWidget(m_keep, 2, 1);
    grid->setColumnStretch(2, 1);

    for (QCheckBox* box : {m_everyMb, m_everyTime})
        connect(box, &QCheckBox::toggled, this, [this] {
            follow();
            emit changed();
        });
    // Loads an empty rule so every field starts from a defined state. setRule calls follow itself,
    // because toggled fires only when the check state actually changes.
    setRule({});
}

void RingFields::setRule(const RingRule& rule) {
    m_given = rule;
    m_everyMb->setChecked(rule.maxBytes > 0);
    // Rounds up to whole MiB: 1,500,000 bytes gives (1,500,000 + 1,048,575) / 1,048,576 = 2 MB.
    // With no size limit the box is unchecked and shows 100.
    m_mb->setValue(rule.maxBytes > 0 ? int((rule.maxBytes + kMiB - 1) / kMiB) : 100);
    if (m_time == Time::Minutes) {
        m_everyTime->setChecked(rule.maxSeconds > 0);
        // Rounds up the same way: 90 seconds gives (90 + 59) / 60 = 2 minutes. With no time limit
        // the box shows 60.
        m_minutes->setValue(rule.maxSeconds > 0 ? int((rule.maxSeconds + 59) / 60) : 60);
    } else {
        m_everyTime->setChecked(rule.daily);
    }
    m_keep->setValue(rule.keepFiles);
    follow();
}

RingRule RingFields::rule() const {
    RingRule rule;
    if (m_everyMb->isChecked())
        rule.maxBytes = qint64(m_mb->value()) * kMiB;
    if (m_time == Time::Minutes) {
        if (m_everyTime->isChecked())
            rule.maxSeconds = qint64(m_minutes->value()) * 60;
        // The daily change has no field in this mode, so it is carried over from the rule setRule
        // gave.
        rule.daily = m_given.daily;
    } else {
        rule.daily = m_everyTime->isChecked();
        rule.maxSeconds = m_given.maxSeconds;
    }
    // Without any limit, keepFiles keeps RingRule's default and the spin box is ignored.
    if (rule.active())
        rule.keepFiles = m_keep->value();
    return rule;
}

// A field is enabled while it counts: the number beside a limit that is on, the files kept
// while any limit is. A disabled RingFields (a running log keeps its files) keeps them all off.
void RingFields::follow() {
    m_mb->setEnabled(m_everyMb->isChecked());
    if (m_minutes)
        m_minutes->setEnabled(m_everyTime->isChecked());
    // Builds the rule from the current fields. The keep count is therefore enabled while either
    // shown limit, or a carried-over hidden one, is on.
    m_keep->setEnabled(rule().active());
}
