#pragma once

#include "windows/ChartPlot.h"

#include <QList>
#include <QPointer>

// The pieces our chart component lacks, each a small layer on QCustomPlot.

// Of each run of points whose keys fall on one pixel column of a horizontal, linear key axis, the
// first, the last, the lowest and the highest, in their order. Stairs through these cover the
// same pixels as stairs through all of them: within a column they only go up and down between the
// extremes. A point without a value (NaN) is kept and ends its run, so that the line stays broken
// there. Any other axis keeps every point.
QVector<QCPGraphData> pointsPerPixelColumn(QCPGraphDataContainer::const_iterator begin,
                                           QCPGraphDataContainer::const_iterator end, const QCPAxis *keyAxis);

// A series drawn as stairs: each reading holds until the next drawn one. Knows which of its
// points lies under a mouse position, and can be highlighted while the mouse hovers over it.
// Keeps every point, and hands the painter only those of pointsPerPixelColumn() when there are
// more than the plot's pixels can tell apart: a year of readings draws as fast as a day.
class ChartGraph : public QCPGraph
{
    Q_OBJECT

public:
    enum class HitShape
    {
        Area, // the filled region under the stairs
        Line  // the stair line itself
    };

    ChartGraph(QCPAxis *keyAxis, QCPAxis *valueAxis, HitShape shape);

    // Replaces the points. When lastKey lies after the last point, the stairs run on to it with
    // the last value, since readings equal to it were left out.
    void setSeries(const QVector<double> &keys, const QVector<double> &values, double lastKey);
    void clearSeries();
    // setSeries() in steps, for a year of points without a long pause: clearSeries(), then
    // appendSeries() with the points from..from+count-1 until all are in, then endSeries().
    void appendSeries(const QVector<double> &keys, const QVector<double> &values, int from, int count);
    void endSeries(double lastKey);
    int pointCount() const; // without the run-on point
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

    // On by default; off hands every point to the painter (the picture must not change).
    void setColumnReduction(bool on);
    bool columnReduction() const { return m_columnReduction; }

protected:
    void draw(QCPPainter *painter) override;
    void drawFill(QCPPainter *painter, QVector<QPointF> *lines) const override;
    void getOptimizedLineData(QVector<QCPGraphData> *lineData, const QCPGraphDataContainer::const_iterator &begin,
                              const QCPGraphDataContainer::const_iterator &end) const override;

private:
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

    HitShape m_shape;
    bool m_runOn = false;
    bool m_highlighted = false;
    bool m_columnReduction = true;
    quint64 m_revision = 0;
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
