#pragma once

#include "serial/PortSettings.h"

#include <QWidget>

class QButtonGroup;
class QComboBox;
class QGridLayout;
class QLineEdit;
class QPushButton;

// The line parameters of a port as the user edits them: port list, rate list with its custom
// rate field and "Get It", and the parity, data bits and stop bits buttons. The port panels
// and the port configuration dialog both use it, each with its own control ids.
class LinePanel : public QWidget {
    Q_OBJECT
public:
    struct Ids {
        int portList, rateList, customRate, getIt;
        int parity[3], dataBits[2], stopBits[2];
    };
    struct Values {
        int portNumber, parity, dataBits, stopBits, baudRate;
    };

    LinePanel(const Ids& ids, bool compact, QWidget* parent = nullptr);

    // Shows values; the rate list selects the first entry the rate's text begins.
    void showValues(const Values& values);
    // The rate list selects only an entry that equals the rate exactly.
    void showRateExactly(int baudRate);
    Values values() const;
    // The rate chosen through the list or "Get It" (the field alone does not change it).
    int baudRate() const { return m_baudRate; }
    QString customRateText() const;
    // Why the device last typed into or chosen from the port list was not taken; empty when
    // it was.
    QString portProblem() const;
    // "Get It": the typed custom rate becomes the rate, if it is one.
    void takeCustomRate();
    void setEditable(bool on);
    // The port and rate lists, which a folded panel shows in its one line.
    QComboBox* portList() const { return m_portList; }
    QComboBox* rateList() const { return m_rateList; }
    // Takes both lists out of the panel's grid (for a folded panel's line), or puts them
    // back to their places.
    void releaseLists();
    void takeBackLists();

signals:
    void edited(); // the user changed a value

private:
    void showRate(const RateView& view);

    QGridLayout* m_grid;
    QComboBox* m_portList;
    QComboBox* m_rateList;
    QLineEdit* m_customRate;
    QPushButton* m_getIt;
    QButtonGroup* m_parity;
    QButtonGroup* m_dataBits;
    QButtonGroup* m_stopBits;
    int m_baudRate = kFallbackRate;
};
