/*
 * Extends the abort dialog with a progress bar, put above its button and fed by the job's
 * progressChanged signal.
 */
#include "widgets/PlaybackProgressDialog.h"

#include "base/JobControl.h"
#include "widgets/ControlIds.h"

#include <QBoxLayout>
#include <QProgressBar>

PlaybackProgressDialog::PlaybackProgressDialog(JobControl& job, QWidget* parent)
    : JobAbortDialog(job, tr("Processing"), kButtonId, tr("Finished !"), parent),
      m_bar(withId(new QProgressBar(this), kProgressId)) {
    m_bar->setRange(0, 100);
    m_bar->setValue(0);
    m_bar->setMinimumWidth(300);
    if (auto* column = qobject_cast<QBoxLayout*>(layout()))
        column->insertWidget(0, m_bar);
    connect(&job, &JobControl::progressChanged, this, &PlaybackProgressDialog::setProgress);
}

void PlaybackProgressDialog::initialise() {
    m_bar->setValue(0);
}

void PlaybackProgressDialog::setProgress(int percent) {
    // The unsigned cast turns negative values into huge ones, so one comparison rejects both ends:
    // -1 fails the test just as 101 does.
    if (unsigned(percent) <= 100u)
        m_bar->setValue(percent);
}
