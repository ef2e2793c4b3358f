// Shows the Energy window on the year of bench/LedgerYear, for looking at it on a display and for the
// screenshots in docs/. Prints "ready" once the window has drawn what it loaded.
// Options: --period day|week|month|year (month), --range this-month|last-month|this-year|last-12-months
// (last-12-months), --devices N (5), --stacked, --previous, --price P, --power, --zoom-day N (a day of the
// year on the power chart), --hover N (the readout of the N-th bar of the first device), --size WxH (the
// window's own size, fitted to the screen, unless given), --german (German texts and numbers, from the
// wattrove_de.qm of the build), --export FILE (a PDF report or PNG of what is shown, once ready),
// --exit-when-ready (ends with exit code 0 once ready, to show that it starts).

#include "LedgerYear.h"

#include "core/Clock.h"
#include "database/EnergyDatabase.h"
#include "database/EnergyLedger.h"
#include "settings/Settings.h"
#include "windows/ChartPlot.h"
#include "windows/EnergyWindow.h"
#include "windows/Translations.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QMouseEvent>
#include <QTimer>
#include <QTranslator>

#include <cstdio>

// Opens the generated year, shows the window with a clock made from the same layout, and then
// drives it from a timer as a small state machine. Each tick that finds the window idle moves on
// one stage: the first applies the chosen view, the second zooms the power chart, the third sends
// the hover, and the fourth exports and reports readiness. Later ticks change nothing more, and
// the window stays open unless the option to exit was given. What the window and the step refer to
// are locals of main, which live until the event loop returns.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption period(QStringLiteral("period"), QStringLiteral("Bars per"), QStringLiteral("p"),
                                    QStringLiteral("month"));
    const QCommandLineOption range(QStringLiteral("range"), QStringLiteral("Range"), QStringLiteral("r"),
                                   QStringLiteral("last-12-months"));
    const QCommandLineOption devices(QStringLiteral("devices"), QStringLiteral("Devices"), QStringLiteral("n"),
                                     QStringLiteral("5"));
    const QCommandLineOption stacked(QStringLiteral("stacked"), QStringLiteral("Stacked bars"));
    const QCommandLineOption previous(QStringLiteral("previous"), QStringLiteral("The period before"));
    const QCommandLineOption price(QStringLiteral("price"), QStringLiteral("Price per kWh"), QStringLiteral("p"),
                                   QStringLiteral("0.32"));
    const QCommandLineOption power(QStringLiteral("power"), QStringLiteral("The power tab"));
    const QCommandLineOption zoomDay(QStringLiteral("zoom-day"), QStringLiteral("Zoom to a day"), QStringLiteral("n"));
    const QCommandLineOption hover(QStringLiteral("hover"), QStringLiteral("Readout of a bar"), QStringLiteral("n"));
    const QCommandLineOption size(QStringLiteral("size"), QStringLiteral("Window size"),
                                  QStringLiteral("WxH"));
    const QCommandLineOption german(QStringLiteral("german"), QStringLiteral("German texts"));
    const QCommandLineOption exportFile(QStringLiteral("export"), QStringLiteral("Export to"),
                                        QStringLiteral("file"));
    const QCommandLineOption exitWhenReady(QStringLiteral("exit-when-ready"),
                                           QStringLiteral("Exit once ready"));
    parser.addOptions({period, range, devices, stacked, previous, price, power, zoomDay, hover, size, german,
                       exportFile, exitWhenReady});
    parser.addHelpOption();
    parser.process(app);

    QTranslator translator;
    if (parser.isSet(german)) {
        // The default locale must be set first, because the QLocale() passed to loadTranslation is
        // a copy of that default. Both come before the window is built, so that its texts can be
        // looked up in German from the start.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        loadTranslation(&app, &translator, QLocale(), {QStringLiteral(WATTROVE_QM_DIR)});
    }

    const bench::LedgerYear layout = bench::ledgerYear();
    EnergyDatabase db;
    if (!bench::openLedgerYear(db, layout))
        return 1;

    Settings settings;
    // The price stays text here. Without the option, the parser supplies its default of 0.32.
    settings.PricePerKWh = parser.value(price);
    // The window gets only a pointer to the clock, so the clock is declared first and is destroyed
    // after the window.
    const bench::LedgerYearClock clock(layout);
    EnergyWindow window(&db, &settings, nullptr);
    window.setClock(&clock);
    if (parser.isSet(size)) {
        // For example, 1200x800 splits into two numbers. value() yields an empty text for a
        // missing part, which toInt() turns into 0.
        const QStringList wh = parser.value(size).split(QLatin1Char('x'));
        window.resize(wh.value(0).toInt(), wh.value(1).toInt());
    }
    window.move(0, 0);
    window.show();

    // The position of a word in these two lists is cast straight to the enum, so the lists must
    // keep the order of the enumerators.
    const QStringList periods{QStringLiteral("day"), QStringLiteral("week"), QStringLiteral("month"),
                              QStringLiteral("year")};
    const QStringList ranges{QStringLiteral("this-month"), QStringLiteral("last-month"),
                             QStringLiteral("this-year"), QStringLiteral("last-12-months")};
    int stage = 0;
    auto step = [&] {
        // Whatever a stage sets off has to finish loading before the next stage acts, so a tick
        // during a load does not count.
        if (window.isLoading())
            return;
        ++stage;
        if (stage == 1) {
            QStringList ains;
            for (int i = 0; i < parser.value(devices).toInt(); ++i)
                ains << bench::ledgerDeviceAin(i);
            window.setStacked(parser.isSet(stacked));
            // An unknown word has the index -1, which max raises to 0. A mistyped range therefore
            // falls back to the first entry of its list, and so does a mistyped period below.
            window.setRangePreset(RangePreset(std::max(0, int(ranges.indexOf(parser.value(range))))));
            window.setPeriod(EnergyPeriod(std::max(0, int(periods.indexOf(parser.value(period))))));
            window.setComparePrevious(parser.isSet(previous));
            window.chooseDevices(ains);
            if (parser.isSet(power))
                window.showPowerTab();
        } else if (stage == 2 && parser.isSet(zoomDay)) {
            // Day 0 is the first day of the year. The zoom starts at local midnight and covers
            // 86400 seconds. Without this option the second stage passes with nothing done.
            const qint64 from =
                layout.firstDay.addDays(parser.value(zoomDay).toInt()).startOfDay(layout.zone()).toSecsSinceEpoch();
            window.zoomPower(from, from + 86400);
        } else if (stage >= 3) {
            // The hover comes one stage before the export and the ready line, which leaves the
            // event loop a tick to draw the readout.
            if (parser.isSet(hover) && stage == 3) {
                QCustomPlot *plot = window.barsChart();
                // The conversion from coordinates to pixels below depends on the axes' current
                // ranges and layout, so the plot is brought up to date first.
                plot->replot();
                const int index = parser.value(hover).toInt();
                // Dividing by 2000 turns Wh into kWh and halves the height in one step, which aims
                // at the middle of the bar: 3000 Wh gives 1.5. The index must be that of an
                // existing bar, and at least one device must be chosen.
                const double value = (window.bars().devices.at(0).ownWh.at(index) +
                                      window.bars().devices.at(0).importedWh.at(index)) / 2000.0;
                const QPointF at(plot->xAxis->coordToPixel(index), plot->yAxis->coordToPixel(value));
                // No button is held, so the plot takes this as a hover and not as a drag.
                // sendEvent delivers it before returning, so an event on the stack is enough.
                QMouseEvent move(QEvent::MouseMove, at, plot->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                                 Qt::NoModifier);
                QApplication::sendEvent(plot, &move);
            }
            if (stage == 4 && parser.isSet(exportFile)) {
                const QString file = parser.value(exportFile);
                // The ending of the file name alone picks the format; anything but .pdf gives a
                // PNG.
                window.exportTo(file, file.endsWith(QStringLiteral(".pdf"))
                                          ? EnergyWindow::ExportFormat::Pdf
                                          : EnergyWindow::ExportFormat::Png);
            }
            // The counter keeps rising with later ticks, so the test for exactly 4 makes this
            // happen once.
            if (stage == 4) {
                std::printf("ready\n");
                // Output to a pipe is buffered, and the program goes on running, so without the
                // flush a waiting script might not see the line.
                std::fflush(stdout);
                if (parser.isSet(exitWhenReady))
                    QCoreApplication::quit();
            }
        }
    };
    QTimer poll;
    poll.setInterval(400);
    QObject::connect(&poll, &QTimer::timeout, step);
    poll.start();
    // The first load is started before the event loop runs, and the first stage waits until it is
    // over.
    window.reload();
    return app.exec();
}
