/*
 * Builds a form with one row per alert rule, fills it from a device's stored rules and turns the
 * edited widgets back into a DeviceAlerts. The constructor creates the rows in m_rows, indexed by
 * RowIndex, and each later edit runs updateSentences(), which rewrites all the sentences from the
 * current widget values. The dialog changes no settings itself: the caller runs it and, once it is
 * accepted, asks rules() for the result. Not every row has a level or minutes box, so code reading
 * m_rows must know which pointers are null.
 */
#include "windows/AlertRulesDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QLabel>
#include <QLocale>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// Writes up to 12 significant digits in the default locale's decimal style and without trailing
// zeros, so 5.0 becomes "5" and 2000 stays "2000" without a thousands separator.
QString number(double value)
{
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(value, 'g', 12);
}

} // namespace

// The arguments go into one arg() call, which fills the placeholders in a single pass; with
// chained calls, a device name containing "%2" would have the watts put into it.
QString AlertRulesDialog::powerBelowSentence(const QString &device, double watts, int minutes)
{
    return tr("Tell me when the power of %1 stays below %2 W for longer than %3 minutes.")
        .arg(device, number(watts), QString::number(minutes));
}

QString AlertRulesDialog::powerAboveSentence(const QString &device, double watts, int minutes)
{
    return tr("Tell me when the power of %1 stays above %2 W for longer than %3 minutes.")
        .arg(device, number(watts), QString::number(minutes));
}

QString AlertRulesDialog::absentSentence(const QString &device, int minutes)
{
    return tr("Tell me when the router has not reached %1 for longer than %2 minutes.")
        .arg(device, QString::number(minutes));
}

QString AlertRulesDialog::temperatureAboveSentence(const QString &device, double celsius)
{
    return tr("Tell me when the temperature of %1 rises above %2 °C.").arg(device, number(celsius));
}

QString AlertRulesDialog::temperatureBelowSentence(const QString &device, double celsius)
{
    return tr("Tell me when the temperature of %1 falls below %2 °C.").arg(device, number(celsius));
}

QString AlertRulesDialog::dayEnergySentence(const QString &device, double kwh)
{
    return tr("Tell me when %1 uses more than %2 kWh in one day.").arg(device, number(kwh));
}

QString AlertRulesDialog::runFinishedSentence(const QString &device)
{
    return tr("Tell me when a run of %1 has finished, with its energy and cost.").arg(device);
}

AlertRulesDialog::AlertRulesDialog(const QString &deviceName, const DeviceAlerts &rules, QWidget *parent)
    : QDialog(parent), m_device(deviceName), m_ain(rules.ain)
{
    setObjectName(QStringLiteral("alertRulesDialog"));
    setWindowTitle(tr("Alerts for %1").arg(deviceName));
    auto *layout = new QVBoxLayout(this);
    auto *grid = new QGridLayout;
    layout->addLayout(grid);

    // Creates one rule's widgets. An empty suffix means the rule has no level box, and then low,
    // high, level, fallback and decimals go unused; an empty minutes means no minutes box. The
    // fallback is only the number shown while the rule has no stored level.
    const auto addRow = [&](RowIndex index, bool on, const QString &suffix, double low, double high,
                            std::optional<double> level, double fallback, int decimals,
                            std::optional<int> minutes) {
        Row &row = m_rows[index];
        row.on = new QCheckBox(this);
        row.on->setChecked(on);
        grid->addWidget(row.on, index * 2, 0);
        if (!suffix.isEmpty()) {
            row.level = new QDoubleSpinBox(this);
            // Range and decimals come before the value, because the spin box clamps and rounds
            // whatever it is given: under its default maximum of 99.99, a level of 2000 would be
            // cut down.
            row.level->setRange(low, high);
            row.level->setDecimals(decimals);
            row.level->setSuffix(suffix);
            row.level->setValue(level.value_or(fallback));
            grid->addWidget(row.level, index * 2, 1);
            // Connected only after the value is set. An earlier connection would run
            // updateSentences() while later rows still have null widgets.
            connect(row.level, &QDoubleSpinBox::valueChanged, this, &AlertRulesDialog::updateSentences);
        }
        if (minutes) {
            row.minutes = new QSpinBox(this);
            row.minutes->setRange(0, 100000);
            row.minutes->setSuffix(tr(" min"));
            row.minutes->setValue(*minutes);
            grid->addWidget(row.minutes, index * 2, 2);
            connect(row.minutes, &QSpinBox::valueChanged, this, &AlertRulesDialog::updateSentences);
        }
        row.sentence = new QLabel(this);
        row.sentence->setWordWrap(true);
        // Each rule takes two grid rows, the controls above and the sentence below. DayEnergy has
        // index 5, so it uses rows 10 and 11.
        grid->addWidget(row.sentence, index * 2 + 1, 1, 1, 2);
        connect(row.on, &QCheckBox::toggled, this, &AlertRulesDialog::updateSentences);
    };
    addRow(PowerBelow, bool(rules.powerBelowW), tr(" W"), 0, 1000000, rules.powerBelowW, 5, 1,
           rules.powerBelowMinutes);
    addRow(PowerAbove, bool(rules.powerAboveW), tr(" W"), 0, 1000000, rules.powerAboveW, 2000, 1,
           rules.powerAboveMinutes);
    // For this rule the minutes are themselves the optional setting, so a stored 0 still means on,
    // and 30 is only offered when nothing is stored.
    addRow(Absent, bool(rules.absentMinutes), QString(), 0, 0, std::nullopt, 0, 0,
           rules.absentMinutes.value_or(30));
    addRow(TemperatureAbove, bool(rules.temperatureAboveC), tr(" °C"), -100, 1000, rules.temperatureAboveC,
           -10, 1, std::nullopt);
    addRow(TemperatureBelow, bool(rules.temperatureBelowC), tr(" °C"), -100, 1000, rules.temperatureBelowC, 5,
           1, std::nullopt);
    addRow(DayEnergy, bool(rules.dayEnergyAboveKWh), tr(" kWh"), 0, 100000, rules.dayEnergyAboveKWh, 10, 2,
           std::nullopt);
    addRow(RunFinished, rules.runFinished, QString(), 0, 0, std::nullopt, 0, 0, std::nullopt);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The first fill of the sentences, possible only now that all the rows exist.
    updateSentences();
}

// Reads level and minutes only from rows that have those boxes. The texts must stay in RowIndex
// order, since the loop pairs them with the rows by position; a new rule needs its row, its enum
// value and its sentence in the same place.
void AlertRulesDialog::updateSentences()
{
    const auto level = [this](RowIndex i) { return m_rows[i].level->value(); };
    const auto minutes = [this](RowIndex i) { return m_rows[i].minutes->value(); };
    const QString texts[RowCount] = {
        powerBelowSentence(m_device, level(PowerBelow), minutes(PowerBelow)),
        powerAboveSentence(m_device, level(PowerAbove), minutes(PowerAbove)),
        absentSentence(m_device, minutes(Absent)),
        temperatureAboveSentence(m_device, level(TemperatureAbove)),
        temperatureBelowSentence(m_device, level(TemperatureBelow)),
        dayEnergySentence(m_device, level(DayEnergy)),
        runFinishedSentence(m_device),
    };
    for (int i = 0; i < RowCount; ++i) {
        m_rows[i].sentence->setText(texts[i]);
        // A rule that is off says what it would do, greyed.
        m_rows[i].sentence->setEnabled(m_rows[i].on->isChecked());
    }
}

QStringList AlertRulesDialog::sentences() const
{
    QStringList texts;
    for (const Row &row : m_rows)
        texts << row.sentence->text();
    return texts;
}

// Starts from a fresh DeviceAlerts and sets a level only where the box is ticked. The level of an
// unticked rule is therefore not kept: 1500 W typed for PowerAbove and then unticked comes back as
// unset, and a dialog opened on that result shows 2000 again.
DeviceAlerts AlertRulesDialog::rules() const
{
    DeviceAlerts rules;
    // Carries over the AIN given at construction, so that the result can be stored without naming
    // the device again.
    rules.ain = m_ain;
    const auto on = [this](RowIndex i) { return m_rows[i].on->isChecked(); };
    if (on(PowerBelow))
        rules.powerBelowW = m_rows[PowerBelow].level->value();
    // The minutes are returned even when the rule is off, so an edited duration survives switching
    // the rule off, unlike its level.
    rules.powerBelowMinutes = m_rows[PowerBelow].minutes->value();
    if (on(PowerAbove))
        rules.powerAboveW = m_rows[PowerAbove].level->value();
    rules.powerAboveMinutes = m_rows[PowerAbove].minutes->value();
    if (on(Absent))
        rules.absentMinutes = m_rows[Absent].minutes->value();
    if (on(TemperatureAbove))
        rules.temperatureAboveC = m_rows[TemperatureAbove].level->value();
    if (on(TemperatureBelow))
        rules.temperatureBelowC = m_rows[TemperatureBelow].level->value();
    if (on(DayEnergy))
        rules.dayEnergyAboveKWh = m_rows[DayEnergy].level->value();
    rules.runFinished = on(RunFinished);
    return rules;
}
