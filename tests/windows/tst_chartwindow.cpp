// The chart window on a small database: loading, the readout under the mouse, zoom, scroll and
// the options.
#include "core/Clock.h"
#include "core/TextLog.h"
#include "database/EnergyDatabase.h"
#include "settings/Settings.h"
#include "windows/ChartEditor.h"
#include "windows/ChartLayers.h"
#include "windows/ChartWindow.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QRandomGenerator>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

#include <ctime>
#include <memory>

namespace {

// Fixed, so that the tests can spell out date texts such as "16.12.2026" and "Dec 16". FixedClock
// answers with the same day, which makes these readings today's readings for the window.
const QDate Day(2026, 12, 16);
// What a readout shows with no point under the mouse.
const QString NothingUnderMouse = QStringLiteral("\u2013");
// A device with enough readings for several slices of a load; its power changes at every one.
const QString ManyRowsDevice = QStringLiteral("19");
// Three full slices and ten rows over, which makes a fourth, short slice. The count of user events
// in userEventsRunBetweenSlicesOnly() rests on this.
constexpr int ManyRows = 3 * ChartLoader::ProgressRows + 10;
// A device with more readings than go to the plot whole, one a second from midnight.
const QString LongSeriesDevice = QStringLiteral("20");
// The 7000 extra readings put the series over the limit and also reach past 01:02:01 (reading
// 3721), which longSeriesGoesToThePlotAsItsView() zooms to. QTime::addSecs() wraps at midnight, so
// the total has to stay below 86400 or times would repeat.
constexpr int LongSeriesRows = ChartGraph::WholeSeriesPoints + 7000;

// The place of a wall clock time on the time axis. The QDateTime is in local time, so the key
// depends on the time zone that initTestCase() sets first.
double keyAt(const QTime &time, const QDate &date = Day)
{
    return chartKey(QDateTime(date, time));
}

// Runs f on the next modal dialog that opens, once it is up.
void onNextModal(std::function<void(QWidget *)> f)
{
    // A zero timer fires from whatever event loop runs next. A dialog's exec() runs such a loop
    // itself, so f is called while the code that opened the dialog is still waiting. With no
    // dialog up yet, the call arms itself again. It therefore has to be made before the step that
    // opens the dialog, and what f captures by reference must still be alive when it runs.
    QTimer::singleShot(0, qApp, [f] {
        QWidget *modal = QApplication::activeModalWidget();
        if (modal)
            f(modal);
        else
            onNextModal(f);
    });
}

// Always the same afternoon.
class FixedClock : public Clock
{
public:
    // Three hours after the newest reading of devices 17 and 18, so that the time axis has an
    // empty stretch at its end; the last row of readout_data() points into it.
    QDateTime now() const override { return QDateTime(Day, QTime(15, 0)); }
};

} // namespace

// One database, filled once in initTestCase(), serves all tests, while init() and cleanup() give
// each test, and each data row of a test, a window of its own. Tests may change m_settings and the
// default locale, as cleanup() puts back what they touch; a test that changes another setting has
// to extend cleanup().
class TestChartWindow : public QObject
{
    Q_OBJECT

private:
    // Declared ahead of the database, whose file lies in it: members are destroyed in reverse
    // order, so the directory is removed after the database object is gone.
    QTemporaryDir m_dir;
    std::unique_ptr<EnergyDatabase> m_db;
    TextLog m_log;
    Settings m_settings;
    FixedClock m_clock;
    // Declared last and so destroyed first, since the window works with plain pointers to the
    // database, the settings and the clock above.
    std::unique_ptr<ChartWindow> m_window;

    // Finds a widget by its object name and its type. A miss ends the whole run through qFatal(),
    // so callers use the result without a null check; renaming a widget in the window means
    // renaming it here.
    template<typename T>
    T *child(const char *name) const
    {
        T *w = m_window->findChild<T *>(QString::fromLatin1(name));
        if (!w)
            qFatal("no child %s", name);
        return w;
    }

    QString label(const char *name) const { return child<QLabel>(name)->text(); }
    QCustomPlot *chart() const { return m_window->chart(); }

    // Writes one reading. A failed check in here returns from this helper only: the test is marked
    // as failed, but its caller goes on with the next line.
    void insert(const QTime &time, double volt, double power, double temp, quint8 devId = 17,
                const QDate &date = Day)
    {
        // The database takes its numbers as text, written here in the default locale. That is the
        // C locale when initTestCase() calls this, so 12.5 is passed as "12.5".
        const QLocale locale;
        QVERIFY(m_db->insert(date.toString(Qt::ISODate), time.toString(QStringLiteral("HH:mm:ss")),
                             locale.toString(volt), locale.toString(power), QStringLiteral("0"),
                             locale.toString(temp), QStringLiteral("08761 0000017"), devId));
    }

    // Loads the device in the given row of the table, 0 for device 17 and 1 for device 18, and
    // comes back once the load is over. Devices 19 and 20 are not in the table; tests load them
    // with loadDevice().
    void load(int row)
    {
        // The spy has to exist before the load starts, as it records only what is emitted from
        // then on.
        QSignalSpy loaded(m_window.get(), &ChartWindow::loaded);
        child<QTableWidget>("devicesView")->selectRow(row);
        m_window->loadSelectedDevice();
        QVERIFY(loaded.wait(10000));
        QCOMPARE(loaded.count(), 1);
        QVERIFY(!m_window->isLoading());
        // Lays the chart out with its new ranges. move() and the mouse tests turn keys and values
        // into pixels and would otherwise work with the layout from before the load.
        chart()->replot();
    }

    // Puts the readout at a point given in chart coordinates, without a real mouse event. The
    // value needs its axis, since 232 on the volt axis and 232 on the watt axis are different
    // heights. Rounding to whole pixels shifts the point by up to half a pixel, so tests aim well
    // inside a step, not at its edge.
    void move(double key, double value, QCPAxis *valueAxis)
    {
        m_window->showReadoutAt(int(std::lround(chart()->xAxis->coordToPixel(key))),
                                int(std::lround(valueAxis->coordToPixel(value))));
    }

private slots:
    void initTestCase()
    {
        // Local time becomes UTC with no change to summer time, so keys and time texts are the
        // same on every machine. This has to come before the first QDateTime in local time is
        // made.
        qputenv("TZ", "UTC0");
        tzset();
        QLocale::setDefault(QLocale::c());
        QVERIFY(m_dir.isValid());
        m_db = std::make_unique<EnergyDatabase>();
        m_db->setFileName(m_dir.filePath(QStringLiteral("EnergyLog.db")));
        m_db->setLog(&m_log);
        m_db->setTableName(QStringLiteral("Energy"));
        m_db->createTable(QStringLiteral("Energy"));
        // The window takes the table name from these settings, not from the database object;
        // failedQueryIsShownAndLeavesSeriesEmpty() relies on that.
        m_settings.TableName = QStringLiteral("Energy");

        // Device 17, with values that repeat so that a load skips some. Power 12.5, 12.5, 40, 0, 0
        // leaves three points and skips two; voltage 230, 230, 232, 231, 231 does the same;
        // temperature 20, 20, 21.5, 21.5, 21.5 leaves two and skips three.
        // loadShowsPointsAndCounts() checks these numbers, so a reading added here changes them.
        insert(QTime(10, 0), 230, 12.5, 20.0);
        insert(QTime(10, 10), 230, 12.5, 20.0);
        insert(QTime(10, 20), 232, 40, 21.5);
        insert(QTime(11, 0), 231, 0, 21.5);
        insert(QTime(12, 0), 231, 0, 21.5);
        // Device 18 has a single power point, at midnight exactly; the equal reading an hour later
        // adds no point but gives the step its length.
        insert(QTime(0, 0), 229, 7, 19.0, 18);
        insert(QTime(1, 0), 229, 7, 19.0, 18);
        // One transaction for the whole batch, so that the many rows are not committed one by one.
        m_db->beginTransaction();
        for (int i = 0; i < ManyRows; ++i)
            insert(QTime(0, 0).addSecs(i), 230, i, 20.0, quint8(ManyRowsDevice.toInt()));
        QVERIFY(m_db->commitTransaction());
        m_db->beginTransaction();
        // From one row to the next the power moves by 919 modulo 1000 (row 1 has 919, row 2 has
        // 838) and a spike of 3000 lies above all other values, so no two neighbours are equal and
        // a load skips no power value.
        for (int i = 0; i < LongSeriesRows; ++i) {
            // A spike now and then, which only the column extremes keep.
            const double power = i % 1009 == 0 ? 3000 : (i * 7919) % 1000;
            // Integer division makes stairs of the other two values: the voltage rises by 1 every
            // 5000 rows and the temperature by 1 every 10000.
            insert(QTime(0, 0).addSecs(i), 230 + i / 5000, power, 20.0 + i / 10000,
                   quint8(LongSeriesDevice.toInt()));
        }
        QVERIFY(m_db->commitTransaction());

        // Only these two devices are configured, in this order, and so they are rows 0 and 1 of
        // the table.
        FritzDevice desk;
        desk.ID = 17;
        desk.Name = QStringLiteral("Desk");
        FritzDevice lamp;
        lamp.ID = 18;
        lamp.Name = QStringLiteral("Lamp");
        m_settings.devices = {desk, lamp};
    }

    // Runs before each test and each data row. windowDestroyedDuringLoad() also calls it by hand
    // to get a second window.
    void init()
    {
        m_window = std::make_unique<ChartWindow>(m_db.get(), &m_settings);
        m_window->setClock(&m_clock);
        // Comes after setClock(), so that the span is worked out from the fixed afternoon and not
        // from the real date.
        m_window->showToday();
        m_window->resize(1100, 760);
        m_window->show();
        // Pixel positions mean something only after the window is on screen with its final size;
        // the replot then fills in the axis rectangle.
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        chart()->replot();
    }

    // Runs after a failed test too, so a changed locale or table name does not reach the next one.
    void cleanup()
    {
        // The window goes before the settings are put back: it writes its geometry to them when it
        // hides, and clearing the field first could leave that value for the next test.
        m_window.reset();
        QLocale::setDefault(QLocale::c());
        m_settings.TableName = QStringLiteral("Energy");
        m_settings.ChartWindowGeometry.clear();
        m_log.clear();
    }

    // The database holds a pointer to m_log, which is declared after it and would be destroyed
    // before it. Resetting it here lets the database go while the log still exists.
    void cleanupTestCase() { m_db.reset(); }

    // The texts are compared character for character, double blanks included, so a change of
    // wording in the window has to be made here as well.
    void startsWithItsFixedTexts()
    {
        QCOMPARE(m_window->windowTitle(), QStringLiteral("Chart view"));
        QCOMPARE(
            label("helpLabel"),
            QStringLiteral("Choose view resolution with today, week, month... and double click on your "
                           "Fritzdevice to load data. After changing resolution a reload is neccessary. "
                           "Use mouse wheel to zoom. Or draw zoom rectangle with left mouse button. Draw a "
                           "negative rectangle (bottom to top)  for unzoom. Use right mouse to scroll. "));
        QVERIFY(child<QRadioButton>("todayRadioButton")->isChecked());
        QVERIFY(child<QRadioButton>("zoomHorizontalRadioButton")->isChecked());
        QCOMPARE(m_window->zoomOrientations(), Qt::Orientations(Qt::Horizontal));
        QVERIFY(!child<QCheckBox>("antialiasCheckBox")->isChecked());
        QVERIFY(!child<QCheckBox>("view3DCheckBox")->isChecked());
        QCOMPARE(child<QPushButton>("editChartButton")->toolTip(),
                 QStringLiteral("Tons of settings... Experimental and changes will not be saved."));
        QCOMPARE(
            child<QTableWidget>("devicesView")->toolTip(),
            QStringLiteral("While loading data itwill be checked if new value is like previous value and "
                           "then skipped."));
        QCOMPARE(chart()->yAxis->label(), QStringLiteral("Watt"));
        QCOMPARE(chart()->yAxis2->label(), QStringLiteral("Volt"));
        QCOMPARE(m_window->powerSeries()->name(), QStringLiteral("Power"));
        QCOMPARE(m_window->tempSeries()->pen().color(), QColor(255, 128, 0));
        QCOMPARE(m_window->voltSeries()->pen().style(), Qt::DashLine);
        QCOMPARE(m_window->voltSeries()->valueAxis(), chart()->yAxis2);
    }

    // Nothing of a window under construction: no headline calling it experimental, no placeholder
    // captions, no option that means nothing here, no box of counts.
    void showsNothingUnfinished()
    {
        // Asks for QWidget and not for a narrower class, so a widget of one of these names is
        // found whatever its type.
        for (const char *gone : {"experimentalLabel", "highQualityCheckBox", "skippedValuesView"})
            QVERIFY2(!m_window->findChild<QWidget *>(QString::fromLatin1(gone)), gone);
        QStringList texts;
        for (const QLabel *l : m_window->findChildren<QLabel *>())
            texts << l->text();
        // QAbstractButton covers push buttons, radio buttons and check boxes in one search. Tool
        // tips are not collected, so the word "Experimental" in the one of editChartButton does
        // not count.
        for (const QAbstractButton *b : m_window->findChildren<QAbstractButton *>())
            texts << b->text();
        for (const QString &text : texts) {
            for (const char *unfinished : {"currently experimental", "laPower", "Label5", "GDI+"})
                QVERIFY2(!text.contains(QLatin1String(unfinished)), qPrintable(text));
        }
    }

    // The readout shows "–" until the mouse is over a point, and again once it has left the chart.
    void readoutShowsADashWithoutAPoint()
    {
        const char *readouts[] = {"timeLabel", "powerLabel", "voltLabel", "tempLabel"};
        for (const char *name : readouts)
            QCOMPARE(label(name), NothingUnderMouse);
        load(0);
        for (const char *name : readouts)
            QCOMPARE(label(name), NothingUnderMouse);
        // Power is 40 from 10:20 until the reading of 0 at 11:00, so 20 W at 10:40 lies in the
        // middle of the filled area.
        move(keyAt(QTime(10, 40)), 20.0, chart()->yAxis);
        QCOMPARE(label("powerLabel"), QStringLiteral("40"));
        // Sent straight to the chart, which makes the test independent of where the real mouse
        // pointer is.
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(chart(), &leave);
        for (const char *name : readouts)
            QCOMPARE(label(name), NothingUnderMouse);
        QVERIFY(!m_window->voltSeries()->highlighted());
    }

    // A 1366x768 screen, less a task bar and the window's title bar, holds the whole window.
    void fitsASmallScreen()
    {
        // Leaves 698 of the 768 pixels of height for the window.
        const QSize screen(1366, 768 - 40 - 30);
        // Settings of its own, with no stored geometry, so that the window opens at its default
        // size.
        Settings fresh;
        ChartWindow window(m_db.get(), &fresh);
        QVERIFY2(window.minimumSizeHint().width() <= screen.width() &&
                     window.minimumSizeHint().height() <= screen.height(),
                 qPrintable(QStringLiteral("%1x%2").arg(window.minimumSizeHint().width())
                                .arg(window.minimumSizeHint().height())));
        // The hint is what the layout asks for, while minimumWidth() and minimumHeight() are
        // limits set on the window itself. Either could make it too large for the screen, so both
        // are checked, and the opening size after them.
        QVERIFY(window.minimumWidth() <= screen.width() && window.minimumHeight() <= screen.height());
        QVERIFY2(window.width() <= screen.width() && window.height() <= screen.height(),
                 qPrintable(QStringLiteral("%1x%2").arg(window.width()).arg(window.height())));
        // At its smallest, the chart keeps a usable size.
        window.resize(window.minimumSizeHint());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(window.chart()->width() >= 400 && window.chart()->height() >= 300);
    }

    // Size and place go into ChartWindowGeometry when the window hides, and the next window opens so.
    void sizeAndPlaceAreKept()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Keeps its files in this test's own directory, apart from other settings.
        SettingsStore store(dir.path());
        Settings settings;
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        QRect wanted;
        {
            // The inner block destroys the first window before its result is read, so the next one
            // starts from the stored text alone.
            ChartWindow window(m_db.get(), &settings, &store);
            // As wide as the screen allows (the offscreen one is narrower than the window's minimum).
            const QSize size(std::max(window.minimumSizeHint().width(), std::min(area.width(), 1000)),
                             window.minimumSizeHint().height() + 40);
            // Centred from left to right. If the window is wider than the screen, for example 900
            // on 800, the difference is negative and max() keeps the left edge at the edge of the
            // screen.
            wanted = QRect(QPoint(area.left() + std::max(0, area.width() - size.width()) / 2, area.top() + 20), size);
            window.resize(wanted.size());
            window.move(wanted.topLeft());
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            // This step stores the geometry, as text of the form width x height + x + y.
            window.hide();
        }
        QCOMPARE(settings.ChartWindowGeometry, QStringLiteral("%1x%2+%3+%4")
                                                    .arg(wanted.width())
                                                    .arg(wanted.height())
                                                    .arg(wanted.x())
                                                    .arg(wanted.y()));
        // Reading into a fresh Settings object shows that hiding the window also wrote to the
        // store and did not just change the object in memory.
        Settings loaded;
        store.loadSettings(&loaded);
        QCOMPARE(loaded.ChartWindowGeometry, settings.ChartWindowGeometry);

        // Never shown: size and position must already be in place when the constructor returns.
        ChartWindow again(m_db.get(), &loaded, &store);
        QCOMPARE(again.size(), wanted.size());
        QCOMPARE(again.pos(), wanted.topLeft());
    }

    // The rows fail in different ways: no text, text that is no size, a size with nothing in it,
    // and a proper size whose place is on no screen.
    void unusableGeometryGivesTheDefault_data()
    {
        QTest::addColumn<QString>("geometry");
        QTest::newRow("empty") << QString();
        QTest::newRow("not a size") << QStringLiteral("wide");
        QTest::newRow("zero width") << QStringLiteral("0x500+10+10");
        QTest::newRow("far off every screen") << QStringLiteral("900x600+90000+90000");
    }

    void unusableGeometryGivesTheDefault()
    {
        QFETCH(QString, geometry);
        Settings settings;
        settings.ChartWindowGeometry = geometry;
        ChartWindow window(m_db.get(), &settings);
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        // The smallest size may be larger than the screen, as on the offscreen platform, so the
        // larger of the two is the limit.
        QVERIFY(window.width() <= std::max(area.width(), window.minimumSizeHint().width()));
        QVERIFY(window.height() <= std::max(area.height(), window.minimumSizeHint().height()));
        // Either the middle of the window is on some screen, or the window was not moved at all
        // and still has the position (0, 0) of a new widget.
        QVERIFY(QGuiApplication::screenAt(window.geometry().center()) || window.pos() == QPoint(0, 0));
    }

    void listsEveryConfiguredDevice()
    {
        auto *devicesView = child<QTableWidget>("devicesView");
        QCOMPARE(devicesView->rowCount(), 2);
        QCOMPARE(devicesView->item(0, 0)->text(), QStringLiteral("17"));
        QCOMPARE(devicesView->item(0, 1)->text(), QStringLiteral("Desk"));
        QCOMPARE(devicesView->item(1, 0)->text(), QStringLiteral("18"));
        QCOMPARE(devicesView->horizontalHeaderItem(0)->text(), QStringLiteral("ID"));
        QCOMPARE(devicesView->horizontalHeaderItem(1)->text(), QStringLiteral("Name"));
    }

    void loadShowsPointsAndCounts()
    {
        load(0);
        // Two for power (10:10 and 12:00), three for temperature (10:10, 11:00 and 12:00) and two
        // for voltage (10:10 and 12:00): the readings equal to the one before them.
        const QString counts =
            QStringLiteral("Skipped Power values:2\nSkipped Temp values:3\nSkipped Volt values:2");
        QVERIFY2(child<QTableWidget>("devicesView")->toolTip().endsWith(QStringLiteral("\n\n") + counts),
                 qPrintable(child<QTableWidget>("devicesView")->toolTip()));
        // The log is emptied after each test, so these three lines come from this load alone.
        QCOMPARE(m_log.lines(), counts.split(QLatin1Char('\n')));
        QCOMPARE(m_window->powerSeries()->pointCount(), 3);
        QCOMPARE(m_window->voltSeries()->pointCount(), 3);
        QCOMPARE(m_window->tempSeries()->pointCount(), 2);
        // Point 0 is the 12.5 of 10:00. As 10:10 was skipped, the 40 of 10:20 is point 1.
        QCOMPARE(m_window->powerSeries()->pointValue(1), 40.0);
        // The stairs run on to the newest reading.
        QCOMPARE(m_window->powerSeries()->data()->at(m_window->powerSeries()->data()->size() - 1)->key,
                 keyAt(QTime(12, 0)));
        // The time axis ends at the moment of the load.
        QCOMPARE(chart()->xAxis->range().upper, keyAt(QTime(15, 0)));
        QCOMPARE(chart()->xAxis2->range(), chart()->xAxis->range());
        QVERIFY(chart()->yAxis->range().contains(40.0) && chart()->yAxis->range().contains(0.0));
        // The volt axis starts at 220, below the lowest reading of 230, and ends above the highest
        // one of 232.
        QCOMPARE(chart()->yAxis2->range().lower, 220.0);
        QVERIFY(chart()->yAxis2->range().upper > 232.0);
    }

    void doubleClickWithoutSelectionLoadsNothing()
    {
        auto *devicesView = child<QTableWidget>("devicesView");
        devicesView->clearSelection();
        // Five pixels above the lower edge of the list, which is below its two rows, so the double
        // click hits no item.
        QTest::mouseDClick(devicesView->viewport(), Qt::LeftButton, {},
                           QPoint(20, devicesView->viewport()->height() - 5));
        // A load does its work from the event loop. Without this call, one started by mistake
        // would not have shown any points yet.
        QCoreApplication::processEvents();
        QCOMPARE(m_window->powerSeries()->pointCount(), 0);
        QCOMPARE(m_log.count(), 0);
    }

    void doubleClickOnRowLoadsIt()
    {
        auto *devicesView = child<QTableWidget>("devicesView");
        const QRect cell = devicesView->visualRect(devicesView->model()->index(1, 1));
        // The single click selects the row first, as a real user's first click would; the double
        // click then finds a selection to load.
        QTest::mouseClick(devicesView->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(devicesView->viewport(), Qt::LeftButton, {}, cell.center());
        // Waits for the points themselves. Device 18 has two equal readings, hence one point.
        QTRY_COMPARE(m_window->powerSeries()->pointCount(), 1);
        QCOMPARE(m_window->powerSeries()->pointValue(0), 7.0);
    }

    void failedQueryIsShownAndLeavesSeriesEmpty()
    {
        // Fills the series first, so that the empty series at the end is the work of the failed
        // load and not just the state of a new window.
        load(0);
        m_settings.TableName = QStringLiteral("NoSuchTable");
        QString shown;
        // Set up ahead of the load, because the message box waits for an answer in its own event
        // loop. Closing the box from here lets the test go on.
        onNextModal([&](QWidget *w) {
            if (auto *box = qobject_cast<QMessageBox *>(w))
                shown = box->text();
            w->close();
        });
        QSignalSpy loaded(m_window.get(), &ChartWindow::loaded);
        child<QTableWidget>("devicesView")->selectRow(0);
        m_window->loadSelectedDevice();
        QTRY_VERIFY_WITH_TIMEOUT(!m_window->isLoading(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty(), 10000);
        QVERIFY(!shown.isEmpty());
        QCOMPARE(m_window->powerSeries()->pointCount(), 0);
        // A load that fails ends without the loaded() signal, so code that waits for the signal
        // alone would wait until its timeout.
        QCOMPARE(loaded.count(), 0);
    }

    // A load runs in slices from the event loop: what the user does meanwhile is handled between
    // two slices, never inside one, and a second load asked for meanwhile is ignored.
    void userEventsRunBetweenSlicesOnly()
    {
        QSignalSpy loaded(m_window.get(), &ChartWindow::loaded);
        int handled = 0;
        int insideASlice = 0;
        // Stands in for a user who keeps doing things. It queues itself again as long as the load
        // lasts, so it gets a turn whenever the event loop runs, and the chain ends by itself once
        // isLoading() is false. If a slice handled events in the middle of its work, the call
        // would see isInLoadSlice() true.
        std::function<void()> userEvent = [&] {
            if (!m_window->isLoading())
                return;
            ++handled;
            if (m_window->isInLoadSlice())
                ++insideASlice;
            // The second load asked for. Had it been taken up, the series would end with the 3
            // points of device 17 or loaded() would be emitted twice.
            m_window->loadDevice(QStringLiteral("17"));
            QMetaObject::invokeMethod(m_window.get(), userEvent, Qt::QueuedConnection);
        };
        m_window->loadDevice(ManyRowsDevice);
        // Nothing is read before the event loop runs.
        QVERIFY(m_window->isLoading());
        QVERIFY(!m_window->isInLoadSlice());
        QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        // Queued after loadDevice(), as the function returns at once when no load is running.
        QMetaObject::invokeMethod(m_window.get(), userEvent, Qt::QueuedConnection);
        QVERIFY(loaded.wait(10000));
        QCOMPARE(insideASlice, 0);
        // Four slices of rows and three of drawing, with a user event after each but the last.
        QVERIFY2(handled >= 4, qPrintable(QString::number(handled)));
        QVERIFY(!m_window->isLoading());
        QVERIFY(!QApplication::overrideCursor());
        // The power of this device is the row number, so each row gives a point. Voltage and
        // temperature never change, so all their rows but the first are skipped.
        QCOMPARE(m_window->powerSeries()->pointCount(), ManyRows);
        QCOMPARE(m_log.text(),
                 QStringLiteral("Skipped Power values:0\nSkipped Temp values:%1\nSkipped Volt values:%1")
                     .arg(ManyRows - 1));
        QCOMPARE(loaded.count(), 1);
    }

    // A window that goes away during a load ends it; the database object serves the next window.
    void windowDestroyedDuringLoad()
    {
        m_window->loadDevice(ManyRowsDevice);
        QVERIFY(m_window->isLoading());
        bool destroyed = false;
        // Queued on qApp and not on the window, as the call destroys the window. It runs from the
        // event loop, while the load that was just started is still pending.
        QMetaObject::invokeMethod(
            qApp,
            [&] {
                m_window.reset();
                destroyed = true;
            },
            Qt::QueuedConnection);
        QTRY_VERIFY_WITH_TIMEOUT(destroyed, 10000);
        // The wait cursor belongs to the application and not to the window, so an abandoned load
        // has to take it back itself.
        QVERIFY(!QApplication::overrideCursor());
        init();
        // The same device through the same database object: a query still open from the abandoned
        // load would show here.
        load(0);
        QCOMPARE(m_window->powerSeries()->pointCount(), 3);
    }

    void readout_data()
    {
        QTest::addColumn<QTime>("at");
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("axis"); // 0 left, 1 right
        QTest::addColumn<QString>("time");
        QTest::addColumn<QString>("power");
        QTest::addColumn<QString>("volt");
        QTest::addColumn<QString>("temp");

        // The default locale is the C locale at this point, which gives "16 Dec 2026"; the other
        // locales have datesFollowTheLocale() to themselves.
        const QString date = QLocale().toString(Day, QStringLiteral("d MMM yyyy"));
        QTest::newRow("inside the power area")
            << QTime(10, 40) << 20.0 << 0 << date + QStringLiteral(" 10:20:00") << QStringLiteral("40")
            << NothingUnderMouse << NothingUnderMouse;
        // Under the step of 12.5 W. The time is that of the reading at 10:00 and not the 10:05
        // under the mouse.
        QTest::newRow("over the first power step")
            << QTime(10, 5) << 6.0 << 0 << date + QStringLiteral(" 10:00:00") << QStringLiteral("12.5")
            << NothingUnderMouse << NothingUnderMouse;
        // Power is 0 from 11:00 on, so its area has no height here and the point meets the
        // temperature line, which has been at 21.5 since 10:20. The time stays a dash although a
        // temperature is shown.
        QTest::newRow("temperature outside the area")
            << QTime(11, 30) << 21.5 << 0 << NothingUnderMouse << NothingUnderMouse << NothingUnderMouse << QStringLiteral("21.5");
        // Given on the volt axis. What the same pixel means on the left axis depends on both
        // scales, so the other labels are left open.
        QTest::newRow("on the voltage line") << QTime(10, 40) << 232.0 << 1 << QString("*") << QString("*")
                                             << QStringLiteral("232") << QString("*");
        // The series end with the reading at 12:00 and are not drawn on to the end of the axis at
        // 15:00.
        QTest::newRow("empty space after the readings")
            << QTime(14, 0) << 10.0 << 0 << NothingUnderMouse << NothingUnderMouse << NothingUnderMouse << NothingUnderMouse;
    }

    void readout()
    {
        QFETCH(QTime, at);
        QFETCH(double, value);
        QFETCH(int, axis);
        QFETCH(QString, time);
        QFETCH(QString, power);
        QFETCH(QString, volt);
        QFETCH(QString, temp);
        load(0);
        move(keyAt(at), value, axis == 0 ? chart()->yAxis : chart()->yAxis2);
        // "*": whatever lies there, not the point of this row.
        if (time != QLatin1String("*"))
            QCOMPARE(label("timeLabel"), time);
        if (power != QLatin1String("*"))
            QCOMPARE(label("powerLabel"), power);
        if (volt != QLatin1String("*"))
            QCOMPARE(label("voltLabel"), volt);
        if (temp != QLatin1String("*"))
            QCOMPARE(label("tempLabel"), temp);
        // The voltage line is highlighted exactly when its value is in the readout, so the two
        // can't drift apart in any row.
        QCOMPARE(m_window->voltSeries()->highlighted(), label("voltLabel") != NothingUnderMouse);
    }

    void readoutUsesTheDecimalComma()
    {
        // Changed after init(), so the window already exists: the readout has to look up the
        // locale when it writes a number, not when the window is built.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        load(0);
        move(keyAt(QTime(10, 5)), 6.0, chart()->yAxis);
        QCOMPARE(label("powerLabel"), QStringLiteral("12,5"));
    }

    // Dates with four-digit years, and the day axis with day and month in the locale's words.
    void datesFollowTheLocale_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("day");
        QTest::newRow("de_DE") << QLocale(QLocale::German, QLocale::Germany) << "16.12.2026" << "16. Dez.";
        QTest::newRow("en_US") << QLocale(QLocale::English, QLocale::UnitedStates) << "12/16/2026"
                               << "Dec 16";
    }

    void datesFollowTheLocale()
    {
        QFETCH(QLocale, locale);
        QFETCH(QString, date);
        QFETCH(QString, day);
        QLocale::setDefault(locale);
        load(0);
        // With a week in view the upper axis labels its ticks by day; the labels are made by the
        // replot that follows.
        m_window->showWeek();
        chart()->replot();
        QVERIFY2(chart()->xAxis2->tickVectorLabels().contains(day),
                 qPrintable(chart()->xAxis2->tickVectorLabels().join(QLatin1Char('|'))));
        // With a week in a plot of at most 1100 pixels, one pixel is 550 seconds or more, so the
        // 40 minutes of this step are hardly more than four pixels wide. 10:40 is their middle,
        // which leaves room for rounding in move().
        move(keyAt(QTime(10, 40)), 20.0, chart()->yAxis);
        QVERIFY2(label("timeLabel").startsWith(date + QLatin1Char(' ')), qPrintable(label("timeLabel")));
    }

    void pointAtMidnightShowsItsDateAlone()
    {
        load(1);
        // Between the readings at 00:00 and 01:00 and below their 7 W. The point belongs to
        // midnight, so its label has no time part.
        move(keyAt(QTime(0, 30)), 3.0, chart()->yAxis);
        QCOMPARE(label("timeLabel"), QLocale().toString(Day, QStringLiteral("d MMM yyyy")));
        QCOMPARE(label("powerLabel"), QStringLiteral("7"));
    }

    // The number in "item" is the index into the list of radio buttons in zoomDirections(), so
    // both have to keep the same order.
    void zoomDirections_data()
    {
        QTest::addColumn<int>("item");
        QTest::addColumn<bool>("timeZooms");
        QTest::addColumn<bool>("valuesZoom");
        QTest::newRow("Horizontal") << 0 << true << false;
        QTest::newRow("Vertical") << 1 << false << true;
        QTest::newRow("Both") << 2 << true << true;
    }

    void zoomDirections()
    {
        QFETCH(int, item);
        QFETCH(bool, timeZooms);
        QFETCH(bool, valuesZoom);
        load(0);
        const QList<QRadioButton *> items = {child<QRadioButton>("zoomHorizontalRadioButton"),
                                             child<QRadioButton>("zoomVerticalRadioButton"),
                                             child<QRadioButton>("zoomBothRadioButton")};
        items.at(item)->click();
        const QCPRange time = chart()->xAxis->range();
        const QCPRange watts = chart()->yAxis->range();
        const QCPRange volts = chart()->yAxis2->range();

        const QRect plot = chart()->axisRect()->rect();
        // The rectangle runs from a quarter of the plot to its centre. In a plot of 800 by 400 it
        // goes from (200, 100) to (400, 200), which is neither the whole plot nor so small that it
        // could pass for a click.
        const QPoint from = plot.topLeft() + QPoint(plot.width() / 4, plot.height() / 4);
        const QPoint to = plot.center();
        // Taken before the mouse moves, because the same pixel stands for another time once the
        // axis is zoomed.
        const double fromKey = chart()->xAxis->pixelToCoord(from.x());
        QTest::mousePress(chart(), Qt::LeftButton, {}, from);
        QTest::mouseMove(chart(), to);
        QTest::mouseRelease(chart(), Qt::LeftButton, {}, to);
        QCOMPARE(chart()->xAxis->range() != time, timeZooms);
        QCOMPARE(chart()->yAxis->range() != watts, valuesZoom);
        // The volt axis keeps its headroom in pixels, so it may follow a change of the plot's height.
        if (valuesZoom)
            QVERIFY(chart()->yAxis2->range().lower > volts.lower);
        else
            QCOMPARE(chart()->yAxis2->range().lower, volts.lower);
        // Keys are in seconds, so the new left end is within a second of the corner where the drag
        // began.
        if (timeZooms)
            QVERIFY(qAbs(chart()->xAxis->range().lower - fromKey) < 1.0);

        // A rectangle drawn from bottom to top undoes the zoom.
        QTest::mousePress(chart(), Qt::LeftButton, {}, to);
        // Now from the centre back up to the first corner, the direction that undoes. Time and
        // watts must return exactly; the upper end of the volt axis may be off by a little, as its
        // headroom is counted in pixels.
        QTest::mouseMove(chart(), from);
        QTest::mouseRelease(chart(), Qt::LeftButton, {}, from);
        QCOMPARE(chart()->xAxis->range(), time);
        QCOMPARE(chart()->yAxis->range(), watts);
        QCOMPARE(chart()->yAxis2->range().lower, volts.lower);
        QVERIFY(qAbs(chart()->yAxis2->range().upper - volts.upper) < 0.5);
    }

    void wheelZoomsTimeOnly()
    {
        load(0);
        const QCPRange time = chart()->xAxis->range();
        const QCPRange watts = chart()->yAxis->range();
        const QPointF at = chart()->axisRect()->rect().center();
        // An angle of 120 is one notch of an ordinary wheel, turned away from the user, which
        // zooms in.
        QWheelEvent wheel(at, chart()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(chart(), &wheel);
        QVERIFY(chart()->xAxis->range().size() < time.size());
        // The time under the mouse stays in view. A zoom that ignored the pointer and jumped
        // elsewhere would fail here.
        QVERIFY(chart()->xAxis->range().contains(chart()->xAxis->pixelToCoord(at.x())));
        QCOMPARE(chart()->yAxis->range(), watts);
    }

    void rightDragScrolls()
    {
        load(0);
        const QCPRange time = chart()->xAxis->range();
        const QPoint from = chart()->axisRect()->rect().center();
        const double perPixel = time.size() / chart()->axisRect()->width();
        QTest::mousePress(chart(), Qt::RightButton, {}, from);
        QTest::mouseMove(chart(), from + QPoint(100, 0));
        QTest::mouseRelease(chart(), Qt::RightButton, {}, from + QPoint(100, 0));
        // Dragging to the right brings earlier times into view. With 15 hours on 900 pixels, one
        // pixel is 60 seconds and the axis moves back by 6000. Two pixels of tolerance allow for
        // rounding of the mouse position.
        QVERIFY(qAbs(chart()->xAxis->range().lower - (time.lower - 100 * perPixel)) < 2 * perPixel);
        // Scrolling keeps the length of the span; the tolerance is only for floating point error.
        QVERIFY(qAbs(chart()->xAxis->range().size() - time.size()) < 1e-6 * time.size());
    }

    void resolutionSetsTheTimeAxis_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QDateTime>("from");
        const QDateTime now(Day, QTime(15, 0));
        // Today begins at midnight, while the other spans count back from 15:00: a week gives 9
        // December 15:00, the month is 30 days and the quarter 93, and the year goes by the
        // calendar to 16 December 2025.
        QTest::newRow("Today") << "todayRadioButton" << QDateTime(Day, QTime(0, 0));
        QTest::newRow("Week") << "weekRadioButton" << now.addDays(-7);
        QTest::newRow("Month") << "monthRadioButton" << now.addDays(-30);
        QTest::newRow("Quarter") << "quarterRadioButton" << now.addDays(-93);
        QTest::newRow("Year") << "yearRadioButton" << now.addYears(-1);
    }

    void resolutionSetsTheTimeAxis()
    {
        QFETCH(QString, button);
        QFETCH(QDateTime, from);
        load(0);
        const int points = m_window->powerSeries()->pointCount();
        // The byte array lives until the end of the whole statement, so the pointer into it is
        // valid during the lookup.
        child<QRadioButton>(button.toLatin1().constData())->click();
        QCOMPARE(chart()->xAxis->range().lower, chartKey(from));
        QCOMPARE(chart()->xAxis->range().upper, chartKey(QDateTime(Day, QTime(15, 0))));
        QCOMPARE(chart()->xAxis2->range(), chart()->xAxis->range());
        // Choosing a span does not load.
        QCOMPARE(m_window->powerSeries()->pointCount(), points);
    }

    void drawingModes()
    {
        auto *antialias = child<QCheckBox>("antialiasCheckBox");
        // QCustomPlot keeps one set of elements to smooth and one not to smooth. Switching has to
        // change both, so both are checked.
        QCOMPARE(chart()->notAntialiasedElements(), QCP::AntialiasedElements(QCP::aeAll));
        antialias->click();
        QCOMPARE(chart()->antialiasedElements(), QCP::AntialiasedElements(QCP::aeAll));
        QCOMPARE(chart()->notAntialiasedElements(), QCP::AntialiasedElements(QCP::aeNone));
        antialias->click();
        QCOMPARE(chart()->notAntialiasedElements(), QCP::AntialiasedElements(QCP::aeAll));
    }

    void threeDimensionalView()
    {
        load(0);
        auto *box = child<QCheckBox>("view3DCheckBox");
        box->click();
        QVERIFY(m_window->is3D());
        chart()->replot();
        const QRect plot = chart()->axisRect()->rect();
        // The depth of the 3D view is 11 percent of the shorter side of the plot: 44 pixels for a
        // plot of 800 by 400. The right axis moves out by that depth, and two pixels are allowed
        // for rounding.
        const int depth = int(std::lround(std::min(plot.width(), plot.height()) * 0.11));
        QVERIFY(qAbs(chart()->yAxis2->offset() - depth) <= 2);
        const QImage image = chart()->toPixmap().toImage();
        // The back wall shows above the plot, where the flat chart has plain background.
        QVERIFY(image.pixelColor(plot.left() + plot.width() / 2, plot.top() - depth / 2) !=
                QColor(Qt::white));
        box->click();
        QVERIFY(!m_window->is3D());
        // Checked without another replot by the test, so switching back must have reset the
        // offset.
        QCOMPARE(chart()->yAxis2->offset(), 0);
    }

    void legendEntryShowsAndHidesItsSeries()
    {
        load(0);
        QCPAbstractLegendItem *entry = chart()->legend->itemWithPlottable(m_window->voltSeries());
        QVERIFY(entry);
        // The entry has its place from the replot at the end of load(); before that, its rectangle
        // would not be set.
        const QPoint at = entry->rect().center();
        QTest::mouseClick(chart(), Qt::LeftButton, {}, at);
        QVERIFY(!m_window->voltSeries()->visible());
        // A hidden series is not hit.
        move(keyAt(QTime(10, 40)), 232.0, chart()->yAxis2);
        QCOMPARE(label("voltLabel"), NothingUnderMouse);
        // The same place again: the entry stays in the legend, in the same spot, while its series
        // is hidden, or there would be no way to bring the series back.
        QTest::mouseClick(chart(), Qt::LeftButton, {}, at);
        QVERIFY(m_window->voltSeries()->visible());
    }

    // The plot is handed only the first, last, lowest and highest point of each pixel column; drawn,
    // that is the same picture as all points, pixel for pixel: for each kind of series, with spikes,
    // stretches without readings, points without a value (which break the line) and zoomed in.
    void reducedPointsDrawTheSamePicture_data()
    {
        QTest::addColumn<QString>("series");
        QTest::addColumn<double>("from"); // share of the span where the view starts
        QTest::addColumn<double>("to");
        QTest::addColumn<int>("parts"); // points per updateView(); 0: the view is made when drawing
        QTest::newRow("power, whole span") << "Power" << 0.0 << 1.0 << 0;
        QTest::newRow("power, a tenth") << "Power" << 0.45 << 0.55 << 0;
        // The view begins a fifth of the span before the first reading, which leaves empty columns
        // on the left, and ends while readings still follow on the right.
        QTest::newRow("power, partly out of view") << "Power" << -0.2 << 0.7 << 0;
        QTest::newRow("temperature, whole span") << "Temp" << 0.0 << 1.0 << 0;
        QTest::newRow("voltage, whole span") << "Volt" << 0.0 << 1.0 << 0;
        // 120000 readings in parts of 7001 need at least 18 calls, and the last part is shorter
        // than the others.
        QTest::newRow("power, whole span, view in parts") << "Power" << 0.0 << 1.0 << 7001;
        QTest::newRow("power, partly out of view, view in parts") << "Power" << -0.2 << 0.7 << 1000;
    }

    void reducedPointsDrawTheSamePicture()
    {
        QFETCH(QString, series);
        QFETCH(double, from);
        QFETCH(double, to);
        QFETCH(int, parts);
        // The window lends just the pen and the brush of its series, so that the test draws in the
        // chart's own style. Points and plot are the test's own.
        ChartGraph *shown = series == QLatin1String("Power")  ? m_window->powerSeries()
                            : series == QLatin1String("Temp") ? m_window->tempSeries()
                                                              : m_window->voltSeries();
        QCustomPlot plot;
        // Smoothing would blend neighbouring pixels; without it the two pictures can be compared
        // for exact equality.
        plot.setNotAntialiasedElements(QCP::aeAll);
        // A series without a brush is a line, one with a brush an area, as in the window. The plot
        // owns the graph, which is why nothing deletes it here.
        auto *graph = new ChartGraph(plot.xAxis, plot.yAxis,
                                     shown->brush().style() == Qt::NoBrush ? ChartGraph::HitShape::Line
                                                                            : ChartGraph::HitShape::Area);
        graph->setPen(shown->pen());
        graph->setBrush(shown->brush());

        // Two weeks of 10-second readings: a random walk with spikes, hours without readings, and
        // now and then a reading without a value.
        QRandomGenerator random(20261216);
        QVector<double> keys;
        QVector<double> values;
        double key = chartKey(QDateTime(Day, QTime(0, 0)));
        double value = 100;
        int gaps = 0;
        for (int i = 0; i < 120000; ++i) {
            // One step in a hundred is a pause of one to six hours, the others are ten seconds.
            // The pauses take up most of the time axis, so some pixel columns hold many readings
            // and others none.
            key += random.bounded(100) == 0 ? 3600.0 * (1 + random.bounded(6)) : 10.0;
            value = std::clamp(value + random.bounded(21) - 10, 0.0, 400.0);
            // The spike goes into the drawn value only; the walk goes on from the value without
            // it, so the next reading falls straight back.
            double drawn = random.bounded(500) == 0 ? value + 2000 + random.bounded(1000) : value;
            if (random.bounded(4000) == 0) {
                drawn = std::numeric_limits<double>::quiet_NaN();
                ++gaps;
            }
            keys.append(key);
            values.append(drawn);
        }
        // About 30 are to be expected, one in 4000. The generator has a fixed seed, so the number
        // is the same in each run.
        QVERIFY(gaps > 10);
        graph->setSeries(keys, values, key + 600);
        const double first = keys.first();
        const double span = keys.last() - first;
        plot.xAxis->setRange(first + from * span, first + to * span);
        // A spike can reach 3399, so the highest ones leave the plot at the top and clipped lines
        // are compared as well.
        plot.yAxis->setRange(-50, 3100);

        const QSize size(700, 400);
        if (parts > 0) {
            // Drawn before its view is made, the graph asks for it, once; the view made a part at
            // a time is the same.
            graph->setViewInParts(true);
            QSignalSpy outdated(graph, &ChartGraph::viewOutdated);
            // The layout toPixmap() draws in.
            plot.setViewport(QRect(QPoint(0, 0), size));
            plot.replot();
            plot.replot();
            QCOMPARE(outdated.count(), 1);
            QVERIFY(!graph->viewIsCurrent());
            // Starts at 1 to count the call that returns true, for which the loop body does not
            // run.
            int calls = 1;
            while (!graph->updateView(parts))
                ++calls;
            // Shows that the work was really split up: an updateView() that ignored its limit
            // would be done in one call.
            QVERIFY2(calls > 10, qPrintable(QString::number(calls)));
        }
        const QImage reduced = plot.toPixmap(size.width(), size.height()).toImage();
        const int columns = plot.axisRect()->width();
        // findBegin() and findEnd() include one point beyond the range on either side, since the
        // line to it crosses the edge of the view. The two extra columns in the limits below allow
        // for these points.
        const QCPGraphDataContainer::const_iterator begin = graph->data()->findBegin(plot.xAxis->range().lower);
        const QCPGraphDataContainer::const_iterator end = graph->data()->findEnd(plot.xAxis->range().upper);
        const int kept = int(pointsPerPixelColumn(begin, end, plot.xAxis).size());
        // Every point counts within the view and one beside it on either side.
        QVERIFY2(kept <= 4 * (columns + 2) + 3 * gaps, qPrintable(QString::number(kept)));
        // The series is longer than the plot takes whole: the plot holds only its view.
        QCOMPARE(graph->seriesSize(), int(keys.size()));
        QVERIFY(graph->viewIsCurrent());
        QVERIFY2(graph->data()->size() <= 4 * (columns + 2) + 3 * gaps + 1,
                 qPrintable(QString::number(graph->data()->size())));

        graph->setColumnReduction(false);
        const QImage all = plot.toPixmap(size.width(), size.height()).toImage();
        QCOMPARE(reduced.size(), all.size());
        // Each comparison gives 0 or 1, so this ends up as the number of pixels that differ.
        int differing = 0;
        for (int y = 0; y < all.height(); ++y) {
            for (int x = 0; x < all.width(); ++x)
                differing += reduced.pixel(x, y) != all.pixel(x, y);
        }
        // Both pictures are kept in the temporary directory when they differ, named after the data
        // row, so that the difference can be looked at.
        if (differing) {
            const QString name = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
            all.save(QDir::temp().filePath(QStringLiteral("chart-all-%1.png").arg(name)));
            reduced.save(QDir::temp().filePath(QStringLiteral("chart-reduced-%1.png").arg(name)));
        }
        QCOMPARE(differing, 0);
    }

    // A series longer than the plot takes whole: the plot gets per pixel column the points that
    // draw the same picture as all of them; zoomed in, it gets every reading in view again.
    void longSeriesGoesToThePlotAsItsView()
    {
        QSignalSpy loaded(m_window.get(), &ChartWindow::loaded);
        m_window->loadDevice(LongSeriesDevice);
        QVERIFY(loaded.wait(20000));
        QCoreApplication::processEvents();
        // loaded() comes when the readings are in, but the views are made afterwards from the
        // event loop, hence the wait for them.
        QTRY_VERIFY(m_window->powerSeries()->viewIsCurrent() && m_window->voltSeries()->viewIsCurrent());
        ChartGraph *power = m_window->powerSeries();
        QCOMPARE(power->seriesSize(), LongSeriesRows);
        const int columns = chart()->axisRect()->width();
        QVERIFY2(power->pointCount() <= 4 * (columns + 2), qPrintable(QString::number(power->pointCount())));
        // The value axis spans every reading, the spikes too.
        QVERIFY(chart()->yAxis->range().contains(3000.0));

        const QImage reduced = chart()->toPixmap().toImage();
        for (ChartGraph *series : {power, m_window->voltSeries(), m_window->tempSeries()})
            series->setColumnReduction(false);
        // With the reduction off the plot holds all points. That is one per row, because the power
        // of this device changes at each reading.
        QCOMPARE(power->pointCount(), LongSeriesRows);
        const QImage all = chart()->toPixmap().toImage();
        for (ChartGraph *series : {power, m_window->voltSeries(), m_window->tempSeries()})
            series->setColumnReduction(true);
        QCOMPARE(reduced.size(), all.size());
        QVERIFY(reduced == all);

        // Two minutes after 01:00: every reading in them, and the one beside them on either side.
        const double from = keyAt(QTime(1, 0));
        const double to = keyAt(QTime(1, 2));
        chart()->xAxis->setRange(from, to);
        chart()->replot();
        // The replot finds that the points in the plot belong to the old range, but making the new
        // view is left to the event loop. Reading the points right away would give those of the
        // whole span.
        QVERIFY(!power->viewIsCurrent());
        QTRY_VERIFY(power->viewIsCurrent());
        // One reading a second from 01:00:00 to 01:02:00, both included, makes 121; the neighbours
        // at 00:59:59 and 01:02:01 make 123. Hence index 1 is the reading at 01:00:00 and index
        // 122 the last neighbour.
        QCOMPARE(power->pointCount(), 121 + 2);
        QCOMPARE(power->pointKey(0), from - 1);
        QCOMPARE(power->pointKey(1), from);
        // 01:00:00 is row 3600, which is not one of the spikes (3600 modulo 1009 is 573), so its
        // value follows the plain formula and is 400.
        QCOMPARE(power->pointValue(1), double((3600 * 7919) % 1000));
        QCOMPARE(power->pointKey(122), to + 1);

        // Back to the whole span: the column points again.
        m_window->undoZoom();
        QTRY_VERIFY(power->viewIsCurrent());
        QVERIFY(power->pointCount() <= 4 * (columns + 2));
    }

    void editorChangesTheLiveChart()
    {
        load(0);
        bool opened = false;
        // Set up before the click, because the click returns only after the editor is closed. Any
        // other dialog is closed at once, so the test fails at "opened" instead of hanging.
        onNextModal([&](QWidget *w) {
            auto *editor = qobject_cast<ChartEditor *>(w);
            if (!editor) {
                w->close();
                return;
            }
            opened = true;
            QCOMPARE(editor->pages()->currentIndex(), 0);
            // The search goes through the group box first, as names like "visible" or "title" only
            // tell a field apart within its group.
            editor->findChild<QGroupBox *>(QStringLiteral("series_Volt"))
                ->findChild<QCheckBox *>(QStringLiteral("visible"))
                ->setChecked(false);
            auto *left = editor->findChild<QGroupBox *>(QStringLiteral("axis_Left"));
            left->findChild<QLineEdit *>(QStringLiteral("title"))->setText(QStringLiteral("Power [W]"));
            // Automatic scaling goes off before the maximum is entered, so that the 500 is what
            // the axis keeps.
            left->findChild<QCheckBox *>(QStringLiteral("automatic"))->setChecked(false);
            auto *maximum = left->findChild<QDoubleSpinBox *>(QStringLiteral("maximum"));
            maximum->setValue(500);
            editor->findChild<QCheckBox *>(QStringLiteral("legendVisible"))->setChecked(false);
            // Even closing by reject() keeps the changes: the editor works on the chart itself
            // while it is open, and there is nothing to take back.
            editor->reject();
        });
        child<QPushButton>("editChartButton")->click();
        QVERIFY(opened);
        QVERIFY(!m_window->voltSeries()->visible());
        QCOMPARE(chart()->yAxis->label(), QStringLiteral("Power [W]"));
        QCOMPARE(chart()->yAxis->range().upper, 500.0);
        QVERIFY(!chart()->legend->visible());
        // The window must not collect one hidden editor for each time the button is used.
        QVERIFY(!m_window->findChild<ChartEditor *>());
    }
};

// Provides main() with a QApplication, which the widgets need. The class with Q_OBJECT is defined
// in a .cpp file, so its generated code has to be included after it.
QTEST_MAIN(TestChartWindow)
#include "tst_chartwindow.moc"
