#pragma once

#include "reports/EnergyReport.h"
#include "windows/EnergyReportPage.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QTimeZone>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace Ui {
class EnergyWindow;
}

class Clock;
class EnergyDatabase;
class HouseholdPage;
class EnergyLedger;
class QCPBars;
class QCPGraph;
class QCPRange;
class QCustomPlot;
class QMouseEvent;
class ReadConnection;
class RunsPage;
class SettingsStore;
class SliceLoader;
class TariffComparisonPage;
class TariffsPage;
struct Settings;

// "Energy": what the devices used per day, week, month or year, what it cost, and their power over
// time, from the ledger. Everything is read in slices from the event loop, one ledger call a slice,
// through a connection of the window's own.
class EnergyWindow : public QWidget
{
    Q_OBJECT

public:
    enum class ExportFormat
    {
        CsvComma,
        CsvSemicolon,
        Png,
        Pdf
    };

    // None is owned; all outlive the window. store may be null (the price is then not saved).
    EnergyWindow(EnergyDatabase *database, Settings *settings, SettingsStore *store, QWidget *parent = nullptr);
    ~EnergyWindow() override;

    // The clock "this month" and "this year" count from; not owned, nullptr restores the system clock.
    void setClock(const Clock *clock);

    TariffsPage *tariffsPage() const { return m_tariffsPage; }
    TariffComparisonPage *comparisonPage() const { return m_comparisonPage; }
    // Reads the devices again and then the bars (and the power when its tab is shown).
    void reload();
    void setPeriod(EnergyPeriod period);
    void setRangePreset(RangePreset preset);
    void setCustomRange(const QDate &from, const QDate &to);
    void setStacked(bool stacked);
    void setComparePrevious(bool compare);
    void setPrice(double pricePerKWh);
    // The currency of every cost shown; empty takes the locale's. Kept in the settings with the price.
    void setCurrency(const QString &currency);
    QString currency() const;
    // Ticks exactly these devices (by AIN) and loads again.
    void chooseDevices(const QStringList &ains);
    // Reads the devices again and ticks only this one of them, then loads.
    void showDevice(const QString &ain);
    void showPowerTab();
    void showHouseholdTab();
    // Reads the household's view of the range again (its tab loads it when shown).
    void loadHousehold();
    // A device's role changed: the household tab reads again when it is shown.
    void rolesChanged();
    HouseholdPage *householdPage() const { return m_household; }
    // The page of appliance runs and standby; it reads when its tab is shown.
    RunsPage *runsPage() const { return m_runsPage; }
    void showRunsTab();
    // Reads the power of the ticked devices over the range again (the power tab loads it when shown).
    void loadPower();
    // Shows [fromTime, toTime) (Unix seconds) on the power chart; a span of two days or less then
    // loads the readings of that span.
    void zoomPower(qint64 fromTime, qint64 toTime);
    // Writes what the current tab shows: the energy tab's CSV as two files (energyCsvFileNames), its
    // PDF as a report with the table, a PNG with the title and the range. False with statusText()
    // saying why.
    bool exportTo(const QString &fileName, ExportFormat format);
    // The files of the energy tab's CSV: the periods and the devices, named after fileName.
    static QStringList energyCsvFileNames(const QString &fileName);
    // The readout of the bar under that position (pixels of the bar chart); empty when none.
    QString readoutAt(const QPoint &pos);

    bool isLoading() const { return !m_jobs.isEmpty(); }
    DateRange range() const;
    const EnergyBars &bars() const { return m_bars; }
    const EnergyBars &previousBars() const { return m_previous; }
    QList<EnergyTableRow> table() const;
    // The power series as the chart shows them, one per ticked device.
    QList<PowerSeries> shownPowerSeries() const { return m_shownPower; }
    // The span whose readings are shown; empty when the chart shows hourly values throughout.
    std::optional<QPair<qint64, qint64>> rawSpan() const { return m_rawSpan; }
    QCustomPlot *barsChart() const;
    QCustomPlot *powerChart() const;
    QString statusText() const;
    // What the bars cover where that is more than the range chosen; empty when it is the same.
    QString rangeNote() const;
    // The title, range, table and price of a PDF or PNG of what the current tab shows.
    EnergyReportPage reportPage() const;
    // Why the ledger has no figure of that period.
    QString unknownReason(int period) const;

signals:
    void barsLoaded();
    void powerLoaded();
    // The readings of a zoomed span are on the power chart (or it went back to hourly values).
    void rawLoaded();
    void householdLoaded();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    enum class JobKind
    {
        Devices,
        Bars,
        Power,
        Raw,
        Household
    };
    struct Job
    {
        JobKind kind;
        std::function<void()> run;
    };

    void setupBarsChart();
    void setupPowerChart();
    void connectHandlers();
    void addJob(JobKind kind, std::function<void()> run);
    void dropJobs(JobKind kind);
    bool runSlice();
    // The ledger of the window's own connection, with the recording ledger's calendar.
    EnergyLedger &ledger();
    void loadDevices();
    void loadBars();
    void loadRawIfZoomed();
    void drawBars();
    void drawUnknownPeriods(double top);
    static EnergyCsvCaptions csvCaptions();
    bool writeText(const QString &fileName, const QString &text);
    QSet<QString> meteredDevices(const QList<LedgerDevice> &devices);
    LedgerFigures readFigures(const DateRange &range, const QStringList &ains);
    void restoreSize();
    void saveSize();
    void currencyEdited();
    void showCurrency();
    QString costText(double cost) const;
    void drawTable();
    void drawPower(const QList<PowerSeries> &series);
    void rangePresetChosen(int index);
    void customDatesChanged();
    void priceEdited();
    void savePrice();
    void showHouseholdPrices();
    void tabChosen();
    void devicesTicked();
    void askExportFile();
    void hoverBars(QMouseEvent *event);
    QStringList tickedAins() const;
    QStringList tickedNames() const;
    QDate today() const;
    qint64 startOfDay(const QDate &date) const;
    void setStatus(const QString &text);
    void readFailed(const QString &what, const Error &error);
    template<typename F>
    void guarded(F &&f);

    Ui::EnergyWindow *m_ui;
    EnergyDatabase *m_database;
    Settings *m_settings;
    SettingsStore *m_store;
    const Clock *m_clock = nullptr;
    QTimeZone m_zone;

    QList<Job> m_jobs;
    std::unique_ptr<ReadConnection> m_reader;
    std::unique_ptr<EnergyLedger> m_ledger;
    QString m_readerFile;
    bool m_ledgerStale = true; // read the devices' state again before the next read
    SliceLoader *m_slices;
    QTimer m_zoomTimer; // gathers the range changes of a drag or wheel turn into one load
    bool m_devicesKnown = false;
    std::optional<QStringList> m_devicesToTick; // ticked instead of the present ticks at the next read
    bool m_powerStale = true;
    bool m_householdStale = true;
    HouseholdPage *m_household;
    RunsPage *m_runsPage = nullptr;
    bool m_runsStale = true;
    bool m_settingRange = false;

    EnergyPeriod m_period = EnergyPeriod::Month;
    double m_price = 0;
    EnergyBars m_bars;
    EnergyBars m_previous;
    QList<QCPBars *> m_ownBars;
    QList<QCPBars *> m_importedBars;
    QCPGraph *m_previousGraph = nullptr;
    QCPBars *m_unknownBars = nullptr;

    QHash<QString, QList<LedgerHour>> m_hours; // being read
    QList<PowerSeries> m_hourlyPower;
    QList<PowerSeries> m_shownPower;
    QHash<QString, PowerSeries> m_raw; // being read
    std::optional<QPair<qint64, qint64>> m_rawSpan;
    QPair<qint64, qint64> m_powerSpan;
    qint64 m_bucketSeconds = 0; // of the series shown, when they are not the readings
    QPointer<QWidget> m_exportDialog;
    TariffsPage *m_tariffsPage = nullptr;
    TariffComparisonPage *m_comparisonPage = nullptr;
};
