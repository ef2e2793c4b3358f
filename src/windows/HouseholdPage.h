#pragma once

#include "core/DeviceRole.h"
#include "core/Money.h"
#include "reports/HouseholdReport.h"

#include <QString>
#include <QWidget>

class QComboBox;
class QCustomPlot;
class QDoubleSpinBox;
class QLabel;
class QTableWidget;

// The role as the windows name it, in the user's language.
QString deviceRoleName(DeviceRole role);

// The Energy window's "Household" tab: grid import and export, production, self-consumption, the
// outlets and the untracked rest per hour, day, month or year as bars and a table with costs. It
// only shows what it is given; the window reads the ledger.
class HouseholdPage : public QWidget
{
    Q_OBJECT

public:
    explicit HouseholdPage(QWidget *parent = nullptr);

    HouseholdSpan span() const;
    void setSpan(HouseholdSpan span); // emits spanChosen when it changes
    // Import costs pricePerKWh, export earns feedInPerKWh; both shown in `currency`.
    void setPrices(Money pricePerKWh, Money feedInPerKWh, const QString &currency);
    Money feedInPerKWh() const { return m_feedIn; }
    // rangeNote: what the periods cover where that is less than the window's range; empty otherwise.
    void showView(const HouseholdView &view, const QString &rangeNote = {});

    const HouseholdView &view() const { return m_view; }
    QCustomPlot *chart() const { return m_chart; }
    QTableWidget *table() const { return m_table; }
    QString noteText() const;

signals:
    void spanChosen(HouseholdSpan span);
    void feedInEdited(Money feedInPerKWh);

private:
    void drawBars();
    void drawTable();
    QString notesText(HouseholdNotes notes) const;

    QComboBox *m_spanBox;
    QDoubleSpinBox *m_feedInBox;
    QCustomPlot *m_chart;
    QTableWidget *m_table;
    QLabel *m_noteLabel;
    HouseholdView m_view;
    QString m_rangeNote;
    Money m_price;
    Money m_feedIn;
    QString m_currency;
};
