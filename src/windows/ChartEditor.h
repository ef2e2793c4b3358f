#pragma once

#include <QDialog>

#include <functional>

class QCustomPlot;
class QCPAxis;
class QCPGraph;
class QTabWidget;

// The chart's settings editor: changes the live chart at once and stores nothing, so the next
// start shows the chart as the window sets it up.
class ChartEditor : public QDialog
{
    Q_OBJECT

public:
    // Brings an axis back to its automatic range (the window knows what that is).
    using AxisRescaler = std::function<void(QCPAxis *)>;

    ChartEditor(QCustomPlot *plot, AxisRescaler rescale, QWidget *parent = nullptr);

    QTabWidget *pages() const { return m_pages; }

private:
    QWidget *createSeriesPage();
    QWidget *createAxesPage();
    QWidget *createLegendPage();
    QWidget *createSeriesBox(QCPGraph *graph);
    // name: the English one, for the object name; title: the caption.
    QWidget *createAxisBox(QCPAxis *axis, const QString &name, const QString &title, bool timeAxis);

    QCustomPlot *m_plot;
    AxisRescaler m_rescale;
    QTabWidget *m_pages;
};
