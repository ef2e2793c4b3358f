#pragma once

#include "windows/ChartPlot.h"

#include <QList>
#include <QPointer>

// The pieces our chart component lacks, each a small layer on QCustomPlot.

// Of each run of points whose keys fall on one pixel column of a horizontal, linear key axis, the
// first, the last, the lowest and the highest, in their order. Stairs through these cover the
// same pixels as stairs through all of them: within a column they only go up and down between the
// extremes. A point without a value (NaN) is kept and ends its run, so that the line stays broken
// there. Any other axis keeps every point. Takes the points one at a time, so that millions of them
// can be reduced a part at a time; the columns are those of the axis when the reducer was made.
class ColumnReducer
{
public:
    explicit ColumnReducer(const QCPAxis *keyAxis = nullptr);

    void add(double key, double value);
    // Ends the last run; add() may not follow.
    void finish();
    QVector<QCPGraphData> takePoints() { return std::move(m_points); }

private:
    struct Kept
    {
        double key;
        double value;
        qint64 order;
    };
    void flush();

    bool m_linear = false;
    double m_lower = 0;
    double m_size = 1;
    double m_width = 0;
    double m_left = 0;
    bool m_open = false;
    qint64 m_runColumn = 0;
    qint64 m_order = 0;
    Kept m_first{};
    Kept m_last{};
    Kept m_lowest{};
    Kept m_highest{};
    QVector<QCPGraphData> m_points;
};

// ColumnReducer over the points begin..end.
QVector<QCPGraphData> pointsPerPixelColumn(QCPGraphDataContainer::const_iterator begin,
                                           QCPGraphDataContainer::const_iterator end, const QCPAxis *keyAxis);

// A series drawn as stairs: each reading holds until the next drawn one. Knows which of its
// points lies under a mouse position, and can be highlighted while the mouse hovers over it.
//
// A series of up to WholeSeriesPoints points goes to the plot whole; the painter gets only those of
// pointsPerPixelColumn() when there are more than the plot's pixels can tell apart. A longer series
// (a year of 10-second readings: three million) is kept beside the plot, and the plot holds only
// the view: pointsPerPixelColumn() of the points in view and the one beside it on either side, made
// anew whenever the time axis or the plot's width changes. That view draws every pixel that all the
// points would (per pixel column the first and last reading and the exact lowest and highest), and
// a view zoomed in far enough holds every reading in it again. Made at once before drawing, or, with
// setViewInParts(), by updateView() a part at a time, with viewOutdated() asking for it.
class ChartGraph : public QCPGraph
{
    Q_OBJECT

public:
    enum class HitShape
    {
        Area, // the filled region under the stairs
        Line  // the stair line itself
    };

    // Up to this many points go to the plot whole, as every point under the mouse can be told
    // apart; reducing them when drawing takes a few milliseconds.
    static constexpr int WholeSeriesPoints = 1 << 15;

    ChartGraph(QCPAxis *keyAxis, QCPAxis *valueAxis, HitShape shape);

    // Replaces the points (taken over, not copied, when moved in). When lastKey lies after the
    // last point, the stairs run on to it with the last value, since readings equal to it were
    // left out.
    void setSeries(QVector<double> keys, QVector<double> values, double lastKey);
    void clearSeries();
    // The points the series holds, without the run-on point; the plot may hold fewer (the view).
    int seriesSize() const;
    // The points the plot holds now (all, or those of the view), without the run-on point.
    int pointCount() const;
    double pointKey(int index) const;
    double pointValue(int index) const;

    // Index of the point under pos (widget pixels), or -1.
    int pointAt(const QPointF &pos, double tolerance = 3.0) const;

    void setHighlighted(bool on);
    bool highlighted() const { return m_highlighted; }

    // The stair outline in widget pixels, as the graph draws it.
    QVector<QPointF> outline() const;

    // Pen colour and, for a filled series, a vertical gradient of the same colour.
    void setSeriesColor(const QColor &color);

    // On by default; off hands every point to the plot and the painter (the picture must not change).
    void setColumnReduction(bool on);
    bool columnReduction() const { return m_columnReduction; }

    // Off by default: the view is made when drawing needs it. On: drawing shows the view it has and
    // emits viewOutdated() when the axis has changed since; updateView() then makes the new one.
    void setViewInParts(bool on) { m_viewInParts = on; }
    // Goes through up to maxPoints more points of the series for the view of the current axis;
    // true once the plot holds that view.
    bool updateView(qsizetype maxPoints);
    bool viewIsCurrent() const;
    // What drawing does first: makes the view, or asks for it.
    void prepareView();

    QCPRange getKeyRange(bool &foundRange, QCP::SignDomain inSignDomain = QCP::sdBoth) const override;
    QCPRange getValueRange(bool &foundRange, QCP::SignDomain inSignDomain = QCP::sdBoth,
                           const QCPRange &inKeyRange = QCPRange()) const override;

signals:
    void viewOutdated();

protected:
    void draw(QCPPainter *painter) override;
    void drawFill(QCPPainter *painter, QVector<QPointF> *lines) const override;
    void getOptimizedLineData(QVector<QCPGraphData> *lineData, const QCPGraphDataContainer::const_iterator &begin,
                              const QCPGraphDataContainer::const_iterator &end) const override;

private:
    // What the pixel columns of the key axis are.
    struct Columns
    {
        QCPRange keyRange;
        int left = 0;
        int width = 0;
        bool operator==(const Columns &o) const
        {
            return keyRange == o.keyRange && left == o.left && width == o.width;
        }
        bool operator!=(const Columns &o) const { return !(*this == o); }
    };
    Columns currentColumns() const;
    // Whether the series is kept beside the plot, which holds its view.
    bool keptBeside() const;
    void fillPlot();

    // The points last handed to the painter and what they were chosen for: replots that only
    // repaint (a hover, a value axis change) reuse them.
    struct DrawnPoints
    {
        quint64 revision = 0;
        int begin = -1;
        int end = -1;
        QCPRange keyRange;
        int left = 0;
        int width = 0;
        QVector<QCPGraphData> points;
    };

    // The view being made or last made of a series kept beside the plot.
    struct View
    {
        quint64 revision = 0;
        Columns columns;
        bool made = false;
        bool making = false;
        qsizetype begin = 0; // the points of the series in view, and the one beside on either side
        qsizetype next = 0;
        qsizetype end = 0;
        bool runOn = false; // the run-on point is in the plot
        ColumnReducer reducer;
    };

    HitShape m_shape;
    QVector<double> m_keys; // the series
    QVector<double> m_values;
    bool m_runOn = false; // a point at m_runOnKey with the last value follows them
    double m_runOnKey = 0;
    QCPRange m_keyRange;
    QCPRange m_valueRange;
    bool m_hasValues = false;
    bool m_highlighted = false;
    bool m_columnReduction = true;
    bool m_viewInParts = false;
    bool m_outdatedSignalled = false;
    quint64 m_revision = 0;
    View m_view;
    mutable DrawnPoints m_drawn;
    // Whether the lines of the last draw came from more points than the plot has pixel columns
    // (the fill then takes the column band, reduced or not).
    mutable bool m_denseLines = false;
};

// A legend entry with a check box that tells whether its series is shown.
class CheckLegendItem : public QCPPlottableLegendItem
{
    Q_OBJECT

public:
    CheckLegendItem(QCPLegend *parent, QCPAbstractPlottable *plottable);

    static constexpr int BoxSize = 11;
    static constexpr int BoxPadding = 5;

protected:
    void draw(QCPPainter *painter) override;
    QSize minimumOuterSizeHint() const override;
};

// Date-time ticks at round local times (whole hours, local midnights), so that the labels
// read as the wall clock of the readings in any time zone.
class LocalTimeTicker : public QCPAxisTicker
{
public:
    enum class Labels
    {
        TimeOfDay, // "HH:MM:SS", steps of at least five minutes
        DayMonth   // day and month as the locale writes them, steps of at least a day
    };

    LocalTimeTicker(QCPAxis *axis, Labels labels);

protected:
    double getTickStep(const QCPRange &range) override;
    int getSubTickCount(double tickStep) override;
    QString getTickLabel(double tick, const QLocale &locale, QChar formatChar, int precision) override;
    QVector<double> createTickVector(double tickStep, const QCPRange &range) override;

private:
    QCPAxis *m_axis;
    Labels m_labels;
};

// The 3D look: a back wall shifted up and to the right by the depth, the left wall and the
// floor joining it to the plot, and each shown series given a ribbon of that depth.
class DepthLayer : public QCPLayerable
{
    Q_OBJECT

public:
    static constexpr double DepthPercent = 11.0;

    DepthLayer(QCustomPlot *plot, QCPAxisRect *axisRect, const QString &layerName);
    void setGraphs(const QList<ChartGraph *> &graphs);
    int depth() const; // pixels

protected:
    void applyDefaultAntialiasingHint(QCPPainter *painter) const override;
    QRect clipRect() const override;
    void draw(QCPPainter *painter) override;

private:
    QPointer<QCPAxisRect> m_axisRect;
    QList<QPointer<ChartGraph>> m_graphs;
};
