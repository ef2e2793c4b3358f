/*
 * Turns what the current tab of the Energy window shows into files. exportTo picks the chart and
 * the kind of content from the tab: pictures and reports take their text from reportPage, while
 * CSV text goes through writeText, which puts a failure in the status line. The period and power
 * figures are those already held in m_bars, m_previous and m_shownPower, so a load has to finish
 * before an export can contain its result.
 */
#include "windows/EnergyWindow.h"

#include "windows/ChartPlot.h"
#include "windows/EnergyReportPage.h"
#include "windows/HouseholdPage.h"

#include "ui_EnergyWindow.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QTableWidget>

// The Energy window's files: the CSV of each table, the PDF report and the PNG picture.

namespace {

// Takes watt-hours: 1500 gives 1.500 kWh, with the decimal sign of the locale.
QString kWhText(const QLocale &locale, double wh)
{
    return locale.toString(wh / 1000.0, 'f', 3) + QStringLiteral(" kWh");
}

} // namespace

EnergyCsvCaptions EnergyWindow::csvCaptions()
{
    // deviceKWh and costIn are returned with their %1 still open, so a translation has to keep the
    // placeholder.
    EnergyCsvCaptions captions;
    captions.start = tr("Start");
    captions.end = tr("End");
    captions.period = tr("Period");
    captions.deviceKWh = tr("%1 (kWh)");
    captions.totalKWh = tr("Total (kWh)");
    captions.previousStart = tr("Previous start");
    captions.previousEnd = tr("Previous end");
    captions.previousTotalKWh = tr("Previous total (kWh)");
    captions.device = tr("Device");
    captions.ain = tr("AIN");
    captions.energyKWh = tr("Energy (kWh)");
    captions.sharePercent = tr("Share (%)");
    captions.cost = tr("Cost");
    captions.costIn = tr("Cost (%1)");
    captions.total = tr("Total");
    captions.time = tr("Time");
    captions.meanW = tr("Mean (W)");
    captions.minimumW = tr("Minimum (W)");
    captions.maximumW = tr("Maximum (W)");
    return captions;
}

QStringList EnergyWindow::energyCsvFileNames(const QString &fileName)
{
    const QFileInfo info(fileName);
    // Only a .csv ending is cut, in any case: use.CSV gives "use - periods.csv" and "use -
    // devices.csv", but use.txt keeps its ending inside both names.
    QString base = info.fileName();
    if (base.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive))
        base.chop(4);
    const QString folder = info.path() + QLatin1Char('/');
    return {folder + tr("%1 - periods.csv").arg(base), folder + tr("%1 - devices.csv").arg(base)};
}

EnergyReportPage EnergyWindow::reportPage() const
{
    const QLocale locale;
    EnergyReportPage page;
    page.title = tr("Energy");
    // The bars can cover more than the range chosen, so the report names their range; the chosen
    // one stands in while no bars are loaded.
    const DateRange shown = m_bars.range.isValid() ? m_bars.range : range();
    page.range = tr("%1 to %2")
                     .arg(locale.toString(shown.from, QLocale::LongFormat),
                          locale.toString(shown.to, QLocale::LongFormat));
    // The power tab has no table: its page carries just the title and the range.
    if (m_ui->tabs->currentWidget() == m_ui->powerTab)
        return page;
    if (m_ui->tabs->currentWidget() == m_household) {
        page.title = tr("Household");
        const QTableWidget *table = m_household->table();
        // Stops before the last column, the notes of each period; the page's note text goes below
        // the table instead.
        for (int c = 0; c + 1 < table->columnCount(); ++c)
            page.tableHeader << table->horizontalHeaderItem(c)->text();
        for (int r = 0; r < table->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c + 1 < table->columnCount(); ++c)
                cells << (table->item(r, c) ? table->item(r, c)->text() : QString());
            page.tableRows << cells;
        }
        page.note = m_household->noteText();
        return page;
    }
    page.tableHeader = QStringList{tr("Device"), tr("Energy"), tr("Share"), tr("Cost")};
    for (const EnergyTableRow &row : table()) {
        // share is a fraction: 0.125 is written as 12.5 %.
        page.tableRows << QStringList{row.isTotal ? tr("Total") : row.name, kWhText(locale, row.energyWh),
                                      locale.toString(row.share * 100.0, 'f', 1) + QStringLiteral(" %"),
                                      costText(row.cost)};
    }
    // Four decimals, because a price such as 0.3245 would lose its last digits at the usual two.
    page.note = tr("Price: %1 per kWh").arg(locale.toCurrencyString(m_price, currency(), 4));
    return page;
}

bool EnergyWindow::writeText(const QString &fileName, const QString &text)
{
    // QSaveFile writes to a temporary file and replaces the target in commit(), so a failed open
    // or write leaves an earlier file as it was. A write of 0 bytes counts as success, since empty
    // text is no error.
    QSaveFile file(fileName);
    const bool written = file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) >= 0 && file.commit();
    if (!written)
        setStatus(tr("Could not write %1").arg(QDir::toNativeSeparators(fileName)));
    return written;
}

bool EnergyWindow::exportTo(const QString &fileName, ExportFormat format)
{
    const bool power = m_ui->tabs->currentWidget() == m_ui->powerTab;
    const bool household = m_ui->tabs->currentWidget() == m_household;
    // With neither flag set the energy bars are taken, and the code below likewise falls through
    // to the energy tables.
    QCustomPlot *plot = power ? m_ui->powerChart : household ? m_household->chart() : m_ui->barsChart;
    switch (format) {
    case ExportFormat::Png:
    case ExportFormat::Pdf: {
        const bool written = format == ExportFormat::Png ? writeEnergyPng(fileName, reportPage(), plot)
                                                         : writeEnergyPdf(fileName, reportPage(), plot);
        if (!written)
            setStatus(tr("Could not write %1").arg(QDir::toNativeSeparators(fileName)));
        return written;
    }
    case ExportFormat::CsvComma:
    case ExportFormat::CsvSemicolon:
        break;
    }
    CsvFormat csv;
    csv.separator = format == ExportFormat::CsvComma ? QLatin1Char(',') : QLatin1Char(';');
    const EnergyCsvCaptions captions = csvCaptions();
    // The columns scripts read from the recorder's --house, whatever the separator asked for.
    if (household)
        return writeText(fileName, householdCsv(m_household->view()));
    if (power) {
        // The points of the visible span only: what the chart shows.
        const QCPRange visible = plot->xAxis->range();
        QList<PowerSeries> shown;
        for (const PowerSeries &device : m_shownPower)
            shown << powerSeriesWithin(device, visible.lower, visible.upper);
        return writeText(fileName, powerCsv(shown, csv, captions));
    }
    // Two tables, two files: a spreadsheet reads one table a file.
    const QStringList names = energyCsvFileNames(fileName);
    // The devices file is tried only once the periods file is written, and the result is true only
    // when both are. An empty m_previous is passed as nullptr, meaning there is no comparison.
    return writeText(names.at(0),
                     energyPeriodsCsv(m_bars, m_previous.starts.isEmpty() ? nullptr : &m_previous, csv,
                                      captions)) &&
           writeText(names.at(1), energyTableCsv(table(), csv, captions, currency()));
}
