#pragma once

#include "settings/AlertRules.h"

#include <QDialog>
#include <QString>

class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QSpinBox;

// The alert rules of one device, each with a sentence that says what it does ("Tell me when the power
// of Freezer stays below 5 W for longer than 30 minutes"); the sentence follows the edits.
class AlertRulesDialog : public QDialog
{
    Q_OBJECT

public:
    AlertRulesDialog(const QString &deviceName, const DeviceAlerts &rules, QWidget *parent = nullptr);

    // The rules as edited; a rule not ticked is off.
    DeviceAlerts rules() const;
    // The sentences shown, one per rule, in the dialog's order.
    QStringList sentences() const;

    // What a rule does, in words.
    static QString powerBelowSentence(const QString &device, double watts, int minutes);
    static QString powerAboveSentence(const QString &device, double watts, int minutes);
    static QString absentSentence(const QString &device, int minutes);
    static QString temperatureAboveSentence(const QString &device, double celsius);
    static QString temperatureBelowSentence(const QString &device, double celsius);
    static QString dayEnergySentence(const QString &device, double kwh);
    static QString runFinishedSentence(const QString &device);

    struct Row
    {
        QCheckBox *on = nullptr;
        QDoubleSpinBox *level = nullptr;
        QSpinBox *minutes = nullptr;
        QLabel *sentence = nullptr;
    };
    enum RowIndex
    {
        PowerBelow,
        PowerAbove,
        Absent,
        TemperatureAbove,
        TemperatureBelow,
        DayEnergy,
        RunFinished,
        RowCount
    };
    const Row &row(RowIndex index) const { return m_rows[index]; }

private:
    void updateSentences();

    QString m_device;
    QString m_ain;
    Row m_rows[RowCount];
};
