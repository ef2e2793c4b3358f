#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class QCustomPlot;

// What a report of the Energy window carries besides its chart, in the user's language.
struct EnergyReportPage
{
    QString title;
    QString range;
    QStringList tableHeader;
    QList<QStringList> tableRows; // the last one the totals
    QString note;                 // the price the costs were worked out with
};

// A PDF report on an A4 page: the title, the range, the chart, the table and the note.
bool writeEnergyPdf(const QString &fileName, const EnergyReportPage &page, QCustomPlot *chart);
// The chart as a PNG picture with the title and the range above it.
bool writeEnergyPng(const QString &fileName, const EnergyReportPage &page, QCustomPlot *chart);
