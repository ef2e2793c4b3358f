#pragma once

#include "windows/ChartPlot.h"

#include <QList>
#include <QPointer>

// The pieces our chart component lacks, each a small layer on QCustomPlot.

// A series drawn as stairs: each reading holds until the next drawn one. Knows which of its
// points lies under a mouse position, and can be highlighted while the mouse hovers over it.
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

protected:
    void draw(QCPPainter *painter) override;
    void drawFill(QCPPainter *painter, QVector<QPointF> *lines) const override;

private:
    HitShape m_shape;
    bool m_runOn = false;
    bool m_highlighted = false;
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
        DayMonth   // "dd/MMM", steps of at least a day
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
