#pragma once

#include "widgets/JobAbortDialog.h"

class QProgressBar;

// "Processing": the abort dialog of the recorder playback, with a progress bar (0..100) that
// follows the worker's progress.
class PlaybackProgressDialog : public JobAbortDialog {
    Q_OBJECT
public:
    static constexpr int kProgressId = 1180;
    static constexpr int kButtonId = 1181;

    PlaybackProgressDialog(JobControl& job, QWidget* parent = nullptr);

    // Sets the bar to `percent` when it is 0..100; other values leave it as it is.
    void setProgress(int percent);
    QProgressBar* progressBar() const { return m_bar; }

protected:
    void initialise() override;

private:
    QProgressBar* m_bar;
};
