#pragma once

#include "database/ChartData.h"
#include "windows/ChartPlot.h"

#include <QDateTime>
#include <QPoint>
#include <QWidget>

#include <memory>

namespace Ui {
class ChartWindow;
}

class ChartGraph;
class Clock;
class DepthLayer;
class EnergyDatabase;
class QCustomPlot;
class QCPAxis;
class QCPAbstractLegendItem;
class QCPLegend;
class QMouseEvent;
class QRubberBand;
class SliceLoader;
class QWheelEvent;
struct Settings;
class SettingsStore;

// "Chart view": the recorded power, voltage and temperature of one device over a span of days.
// Lists the configured devices of the settings and reads the settings' table of the database.
class ChartWindow : public QWidget
{
    Q_OBJECT

public:
    // None is owned; all outlive the window. The window's size and place go into the settings'
    // ChartWindowGeometry, saved through store when there is one.
    ChartWindow(EnergyDatabase *database, Settings *settings, SettingsStore *store = nullptr,
                QWidget *parent = nullptr);
    ~ChartWindow() override;

    // The clock that the spans are computed from; not owned, nullptr restores the system clock.
    void setClock(const Clock *clock);

    void fillDevicesView(); // the configured devices
    void loadSelectedDevice();
    // Selects the configured device with that AIN and loads its readings.
    void showDevice(const QString &ain);
    // Choose the span; the next load reads it.
    void showToday();
    void showWeek();
    void showMonth();
    void showQuarter();
    void showYear();
    // Starts reading the readings of the device with that id (its text as the list shows it) for
    // the span. The load runs in slices from the event loop and ends with loaded() (or a message);
    // a call while a load runs is ignored.
    void loadDevice(const QString &id);
    // The readout of the points under that position (chart pixels); "–" where none lies.
    void showReadoutAt(int x, int y);
    void clearReadout();
    // 0 horizontal, 1 vertical, 2 both.
    void chooseZoom(int index);
    void toggle3D();
    void editChart();

    // Zooms into a rectangle dragged from rect.topLeft() to rect.bottomRight() (widget pixels
    // of the chart); one dragged from bottom to top undoes the zoom instead.
    void zoomRect(const QRect &dragged);
    void undoZoom();
    // Wheel steps: positive zooms in, around pos.
    void zoomWheel(const QPoint &pos, double steps);
    void scrollBy(const QPoint &pixels);

    Qt::Orientations zoomOrientations() const { return m_zoomOrientations; }
    ChartResolution resolution() const { return m_resolution; }
    bool isLoading() const { return m_loading; }
    // True only while one slice of a load runs; events are handled between slices.
    bool isInLoadSlice() const;
    bool is3D() const;
    QCustomPlot *chart() const;
    ChartGraph *powerSeries() const { return m_series[0]; }
    ChartGraph *voltSeries() const { return m_series[1]; }
    ChartGraph *tempSeries() const { return m_series[2]; }

    // Brings the axis back to the range it shows before any zoom: the span for the time axes,
    // the data for the value axes.
    void rescaleAxis(QCPAxis *axis);

signals:
    void loaded();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setupChart();
    void setupAxes();
    void setupLegend();
    void applyResolution(ChartResolution resolution);
    void applyTimeRange(const ChartSpan &span);
    void rescaleValueAxes();
    QCPRange automaticVoltRange() const;
    void keepVoltHeadroom();
    void applyDrawingMode();
    void apply3D();
    void toggleSeries(QCPLegend *legend, QCPAbstractLegendItem *item);
    void loadEnded(const QString &error);
    // True when the load has ended; a failure to show goes into *failure.
    bool loadSlice(QString *failure);
    void logFailures();
    void showCounts(const QStringList &lines);
    void restorePlacement();
    void savePlacement();
    void endLoad();
    bool chartMouseEvent(QEvent *event);
    void replotSoon();
    // True once every series' view fits the axis; else one part of the work is done.
    bool updateViews();
    void updateViewsSoon();
    QDateTime now() const;

    Ui::ChartWindow *m_ui;
    EnergyDatabase *m_database;
    Settings *m_settings;
    SettingsStore *m_store;
    ChartGraph *m_series[3] = {nullptr, nullptr, nullptr};
    DepthLayer *m_depth = nullptr;
    QRubberBand *m_rubberBand = nullptr;
    const Clock *m_clock = nullptr;
    ChartResolution m_resolution = ChartResolution::Today;
    QDateTime m_spanMin;
    QDateTime m_spanMax;
    QCPRange m_voltAutoRange;
    bool m_timeZoomed = false;
    Qt::Orientations m_zoomOrientations = Qt::Horizontal;
    bool m_loading = false;
    SliceLoader *m_slices;
    QString m_loadFailure;
    // What the next slice of a load does: read rows, then hand the curves to the plot one at a
    // time, then make the plot's views of them a part at a time (reducing a year of points to the
    // pixel columns at once would stop the window for half a second), then draw.
    enum class LoadStage
    {
        Reading,
        Curves,
        Drawing
    };
    LoadStage m_loadStage = LoadStage::Reading;
    bool m_loaderOpened = false;
    int m_curve = 0; // the series being handed over
    std::unique_ptr<ChartLoader> m_loader;
    ChartData m_loaded; // the finished read, while its curves go to the plot
    // Makes the plot's views of long series anew, a part at a time, after the time axis or the
    // plot's size changed.
    SliceLoader *m_viewSlices;
    int m_failuresLogged = 0;
    QPoint m_dragStart;
    bool m_zoomDragging = false;
    QPoint m_scrollLast;
    bool m_scrolling = false;
};
