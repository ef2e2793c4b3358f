/*
 * Writes a report as a one-page PDF or as a PNG picture. Both start with the same header; the PDF
 * adds the chart, the table and the note, while the picture holds the header and the chart alone.
 * The PDF is laid out from top to bottom: each drawing helper returns the height it used, and the
 * caller adds it to y before it draws the next part.
 */
#include "windows/EnergyReportPage.h"

#include "windows/ChartPlot.h"

#include <QFontMetrics>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>

namespace {

// The page is laid out in pixels of a 96 dpi screen, the unit the chart's fonts and pens are made for.
constexpr int PageDpi = 96;
constexpr int Margin = 48;
constexpr int HeaderGap = 8;

// The base font has to be sized in points, since pointSizeF() gives -1 for one sized in pixels. A
// base of 10 points makes a title of 16.
QFont titleFont(const QFont &base)
{
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * 1.6);
    font.setBold(true);
    return font;
}

// Draws the title and the range at the top of `width` pixels; returns the height they took.
int drawHeader(QPainter &painter, const EnergyReportPage &page, int left, int top, int width,
               const QFont &base)
{
    painter.setFont(titleFont(base));
    // Measured for the painter's device, so that the heights fit the page or picture and not the
    // screen.
    const int titleHeight = QFontMetrics(painter.font(), painter.device()).height();
    painter.drawText(QRect(left, top, width, titleHeight), Qt::AlignLeft | Qt::AlignVCenter, page.title);
    painter.setFont(base);
    const int lineHeight = QFontMetrics(base, painter.device()).height();
    painter.drawText(QRect(left, top + titleHeight, width, lineHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     page.range);
    return titleHeight + lineHeight + HeaderGap;
}

// The table in columns: the first takes what the others leave; numbers stand right.
int drawTable(QPainter &painter, const EnergyReportPage &page, int left, int top, int width,
              const QFont &base)
{
    const int columns = int(page.tableHeader.size());
    if (columns == 0)
        return 0;
    // Measured in bold, the font of the header and the totals.
    QFont bold = base;
    bold.setBold(true);
    const QFontMetrics metrics(bold, painter.device());
    const int lineHeight = metrics.height() + 4;
    // Column 0 stays at 0 here: its width is whatever remains once the others are measured.
    QList<int> widths(columns, 0);
    for (int c = 1; c < columns; ++c) {
        widths[c] = metrics.horizontalAdvance(page.tableHeader.at(c));
        for (const QStringList &row : page.tableRows)
            widths[c] = std::max(widths[c], metrics.horizontalAdvance(row.value(c)));
        // Padding; drawRow() keeps 8 of these 16 pixels free when it elides a text.
        widths[c] += 16;
    }
    int rest = width;
    for (int c = 1; c < columns; ++c)
        rest -= widths.at(c);
    // The first column never gets less than a quarter: of 600 pixels with 500 taken by the others
    // it gets 150, not 100, and the row then runs 50 past the width.
    widths[0] = std::max(rest, width / 4);

    auto drawRow = [&](const QStringList &cells, int y, bool bold) {
        QFont font = base;
        font.setBold(bold);
        painter.setFont(font);
        int x = left;
        for (int c = 0; c < columns; ++c) {
            const Qt::Alignment align = (c == 0 ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter;
            const QString text = QFontMetrics(font, painter.device())
                                     .elidedText(cells.value(c), Qt::ElideRight, widths.at(c) - 8);
            painter.drawText(QRect(x, y, widths.at(c), lineHeight), align, text);
            x += widths.at(c);
        }
    };
    int y = top;
    drawRow(page.tableHeader, y, true);
    y += lineHeight;
    painter.drawLine(left, y, left + width, y);
    for (int r = 0; r < page.tableRows.size(); ++r) {
        // The last row is taken as the totals, whatever it holds: bold, with a line above it.
        const bool totals = r == page.tableRows.size() - 1;
        if (totals)
            painter.drawLine(left, y, left + width, y);
        drawRow(page.tableRows.at(r), y, totals);
        y += lineHeight;
    }
    painter.setFont(base);
    return y - top;
}

} // namespace

bool writeEnergyPdf(const QString &fileName, const EnergyReportPage &page, QCustomPlot *chart)
{
    QPdfWriter writer(fileName);
    writer.setTitle(page.title);
    writer.setCreator(QStringLiteral("Wattrove"));
    writer.setResolution(PageDpi);
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF()));
    QCPPainter painter;
    if (!painter.begin(&writer))
        return false;
    painter.setMode(QCPPainter::pmVectorized);
    painter.setMode(QCPPainter::pmNoCaching);
    // A4 at 96 dpi is about 794 by 1123 pixels, which leaves about 698 by 1027 inside the margins.
    // The chart then becomes the smaller of 513 and 465 high.
    const QRect area =
        writer.pageLayout().paintRectPixels(PageDpi).adjusted(Margin, Margin, -Margin, -Margin);
    const QFont base = chart->font();
    int y = area.top();
    y += drawHeader(painter, page, area.left(), y, area.width(), base);
    // A chart about as high as two thirds of its width, leaving the lower half of the page to the table.
    const int chartHeight = std::min(area.height() / 2, area.width() * 2 / 3);
    // The chart draws from its own origin, so the origin moves to its place; without restore() the
    // table's page coordinates would be shifted as well.
    painter.save();
    painter.translate(area.left(), y);
    chart->toPainter(&painter, area.width(), chartHeight);
    painter.restore();
    // toPainter() laid the chart out for the page's size; this lays it out for the window again.
    chart->replot(QCustomPlot::rpQueuedReplot);
    y += chartHeight + HeaderGap * 2;
    y += drawTable(painter, page, area.left(), y, area.width(), base);
    if (!page.note.isEmpty()) {
        y += HeaderGap;
        painter.setFont(base);
        painter.drawText(QRect(area.left(), y, area.width(), area.bottom() - y),
                         Qt::AlignLeft | Qt::TextWordWrap, page.note);
    }
    return painter.end();
}

bool writeEnergyPng(const QString &fileName, const EnergyReportPage &page, QCustomPlot *chart)
{
    const int width = std::max(chart->width(), 400);
    const int height = std::max(chart->height(), 200);
    const QFont base = chart->font();
    // One gap lies above the header, two between it and the chart.
    const int headerHeight =
        QFontMetrics(titleFont(base)).height() + QFontMetrics(base).height() + HeaderGap * 3;
    QImage image(width, headerHeight + height, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        // The block ends the painter before the picture is saved.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setPen(Qt::black);
        drawHeader(painter, page, HeaderGap * 2, HeaderGap, width - HeaderGap * 4, base);
        painter.drawPixmap(0, headerHeight, chart->toPixmap(width, height));
    }
    return image.save(fileName, "PNG");
}
