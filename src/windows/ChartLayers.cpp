/*
 * Holds the chart's drawing parts on top of QCustomPlot: stair-shaped series, a legend with tick
 * boxes, a local-time ticker and a 3D-like backdrop. A series enters through setSeries(). A short
 * one goes whole into the plot's container; a long one, while column reduction is on, stays beside
 * it, and updateView() puts in just the visible stretch, reduced to a few points per pixel column.
 * prepareView() has to run before the points are drawn, so both the graph and the backdrop call it
 * first. A revision counter, raised with every change of the points, tells the view and the cached
 * line when they are outdated.
 */
#include "windows/ChartLayers.h"

#include "core/DateFormats.h"
#include "database/ChartData.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The stairs of dense points as the painter gets them: per run of points on one pixel column, a
// vertical stroke at the run's first key from the value before it through the run's lowest and
// highest value to its last. That covers what the stairs through every point of the run cover,
// and depends on nothing else, so all points and pointsPerPixelColumn() of them draw alike: the
// painter's rounding of sub-pixel stair steps cannot tell them apart.
QVector<QCPGraphData> columnStairs(const QVector<QCPGraphData> &points, const QCPAxis *keyAxis)
{
    QVector<QCPGraphData> stairs;
    // At most three points come out of a run, so the axis width bounds the size, however many
    // points go in; for 800 pixels that is 3 * 802 + 64 = 2470. Gaps can push it higher, and the
    // vector then simply grows.
    stairs.reserve(std::min<qsizetype>(points.size(), 3 * (keyAxis->axisRect()->width() + 2) + 64));
    const double lower = keyAxis->range().lower;
    const double size = keyAxis->range().size();
    const double width = keyAxis->axisRect()->width();
    const double left = keyAxis->axisRect()->left();
    auto column = [&](double key) { return std::floor((key - lower) / size * width + left); };
    // Drops a point equal to the one before it. A run of a single value thus yields one point
    // instead of three.
    auto add = [&stairs](double key, double value) {
        if (stairs.isEmpty() || stairs.last().key != key || stairs.last().value != value)
            stairs.append(QCPGraphData(key, value));
    };
    int i = 0;
    const int n = int(points.size());
    while (i < n) {
        const QCPGraphData &first = points.at(i);
        // A NaN marks a gap in the line. It is copied as it is and ends the run, so values on both
        // sides of it are not joined.
        if (std::isnan(first.value)) {
            stairs.append(first);
            ++i;
            continue;
        }
        const double c = column(first.key);
        double lowest = first.value;
        double highest = first.value;
        int j = i + 1;
        for (; j < n && !std::isnan(points.at(j).value) && column(points.at(j).key) == c; ++j) {
            lowest = std::min(lowest, points.at(j).value);
            highest = std::max(highest, points.at(j).value);
        }
        // With 5 before the run and 3, 9, 4 in it, the stroke goes from 5 to 3, up to 9 and back
        // to 4. The last value must come last, because the stair runs on from it to the next
        // column.
        add(first.key, lowest);
        add(first.key, highest);
        add(first.key, points.at(j - 1).value);
        i = j;
    }
    return stairs;
}

// Tells whether the plain column formula holds. On a logarithmic, reversed or vertical axis it
// would put keys into the wrong columns, so callers fall back to unreduced points there.
bool linearKeyAxis(const QCPAxis *axis)
{
    return axis && axis->axisRect() && axis->orientation() == Qt::Horizontal &&
           axis->scaleType() == QCPAxis::stLinear && !axis->rangeReversed();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Pixel columns

ColumnReducer::ColumnReducer(const QCPAxis *keyAxis) : m_linear(linearKeyAxis(keyAxis))
{
    // Without a linear axis the other fields stay unset; add() then passes each point through
    // unchanged.
    if (!m_linear)
        return;
    m_lower = keyAxis->range().lower;
    m_size = keyAxis->range().size();
    m_width = keyAxis->axisRect()->width();
    m_left = keyAxis->axisRect()->left();
    const int columns = std::max(1, keyAxis->axisRect()->width()) + 2;
    m_points.reserve(4 * columns + 16);
}

// Writes out the open run as its first, lowest, highest and last point. They are sorted by
// arrival, which keeps the keys ascending, and a point that fills several roles is written once:
// values 5, 9 give two points, values 5, 2, 9, 4 give all four.
void ColumnReducer::flush()
{
    if (!m_open)
        return;
    m_open = false;
    Kept four[] = {m_first, m_lowest, m_highest, m_last};
    std::sort(std::begin(four), std::end(four),
              [](const Kept &a, const Kept &b) { return a.order < b.order; });
    for (int i = 0; i < 4; ++i) {
        if (i == 0 || four[i].order != four[i - 1].order)
            m_points.append(QCPGraphData(four[i].key, four[i].value));
    }
}

// Takes the points one by one, in ascending key order, and keeps just the four candidates of the
// current column. That makes the work divisible: updateView() can stop after any point and go on
// later.
void ColumnReducer::add(double key, double value)
{
    const qint64 order = m_order++;
    if (!m_linear || std::isnan(value)) {
        // The open run has to be written before the gap, or its points would land behind the NaN.
        flush();
        m_points.append(QCPGraphData(key, value));
        return;
    }
    // QCPAxis::coordToPixel() of a linear, not reversed, horizontal axis, term for term: the same
    // key lands on the same column as the painter's.
    const double x = std::floor((key - m_lower) / m_size * m_width + m_left);
    // Converting a double beyond the integer's range is undefined, so far-off columns are clamped
    // first. Points that far out share one column on their side, which lies outside the plot
    // anyway.
    const qint64 c = x < -1e9 ? -1000000000LL : (x > 1e9 ? 1000000000LL : qint64(x));
    const Kept point{key, value, order};
    if (!m_open || c != m_runColumn) {
        flush();
        m_open = true;
        m_runColumn = c;
        m_first = m_last = m_lowest = m_highest = point;
        return;
    }
    m_last = point;
    // Strict comparisons: of several equal extremes the earliest is kept.
    if (value < m_lowest.value)
        m_lowest = point;
    if (value > m_highest.value)
        m_highest = point;
}

// Must follow the last add(); until then the points of the last column are still held back.
void ColumnReducer::finish()
{
    flush();
}

// The reduction in one go, for points already in the plot's container. updateView() feeds the same
// reducer in parts.
QVector<QCPGraphData> pointsPerPixelColumn(QCPGraphDataContainer::const_iterator begin,
                                           QCPGraphDataContainer::const_iterator end, const QCPAxis *keyAxis)
{
    ColumnReducer reducer(keyAxis);
    for (auto it = begin; it != end; ++it)
        reducer.add(it->key, it->value);
    reducer.finish();
    return reducer.takePoints();
}

// ---------------------------------------------------------------------------------------------
// ChartGraph

ChartGraph::ChartGraph(QCPAxis *keyAxis, QCPAxis *valueAxis, HitShape shape)
    : QCPGraph(keyAxis, valueAxis), m_shape(shape)
{
    // Stairs hold each value until the next drawn point, which is what the left-out rule needs.
    setLineStyle(QCPGraph::lsStepLeft);
    // Its sampling thins the points by guesswork; pointsPerPixelColumn() keeps the picture.
    setAdaptiveSampling(false);
}

// Replaces the whole series. Keys must be ascending, since later searches are binary; surplus
// entries of the longer vector are cut off. A lastKey beyond the last key draws the last value on
// to it: keys 10, 20 with lastKey 30 get an extra point at 30 carrying the value of 20. A lastKey
// of 20 or NaN adds none.
void ChartGraph::setSeries(QVector<double> keys, QVector<double> values, double lastKey)
{
    const qsizetype n = std::min(keys.size(), values.size());
    keys.resize(n);
    values.resize(n);
    m_runOn = n > 0 && !std::isnan(lastKey) && lastKey > keys.last();
    // Not appended: that would copy millions of points once more.
    m_runOnKey = lastKey;
    m_keys = std::move(keys);
    m_values = std::move(values);
    // The ranges of all points, which a view does not hold; the keys come sorted.
    m_hasValues = false;
    double low = 0;
    double high = 0;
    for (const double v : std::as_const(m_values)) {
        if (std::isnan(v))
            continue;
        // The first real value starts both bounds; starting from 0 would pull 0 into the range of
        // values 40 to 60. If all values are NaN the flag stays false, and getValueRange() reports
        // that there is no range.
        if (!m_hasValues) {
            low = high = v;
            m_hasValues = true;
        }
        low = std::min(low, v);
        high = std::max(high, v);
    }
    m_valueRange = QCPRange(low, high);
    m_keyRange = n == 0 ? QCPRange() : QCPRange(m_keys.first(), m_runOn ? m_runOnKey : m_keys.last());
    ++m_revision;
    fillPlot();
}

void ChartGraph::clearSeries()
{
    setSeries({}, {}, std::numeric_limits<double>::quiet_NaN());
}

// True when data() holds a reduced view and not the series itself. Code that asks about the whole
// series must then use m_keys and m_values.
bool ChartGraph::keptBeside() const
{
    return m_columnReduction && m_keys.size() > WholeSeriesPoints;
}

// A series kept beside the plot waits for its view; any other goes to the plot whole.
void ChartGraph::fillPlot()
{
    data()->clear();
    // Also throws away a half-made view, whose reducer holds points of the old series.
    m_view = View();
    m_outdatedSignalled = false;
    if (keptBeside())
        return;
    QVector<QCPGraphData> points;
    points.reserve(m_keys.size() + 1);
    for (qsizetype i = 0; i < m_keys.size(); ++i)
        points.append(QCPGraphData(m_keys.at(i), m_values.at(i)));
    if (m_runOn)
        points.append(QCPGraphData(m_runOnKey, m_values.last()));
    // Sorted: the container takes them without sorting.
    data()->set(points, true);
}

// Counts the whole series, without the run-on point; pointCount() counts what the plot holds at
// present.
int ChartGraph::seriesSize() const
{
    return int(m_keys.size());
}

// Collects what decides which pixel column a key falls into. The height and the value axis are
// left out, so changing them does not outdate a view.
ChartGraph::Columns ChartGraph::currentColumns() const
{
    Columns columns;
    if (const QCPAxis *axis = keyAxis()) {
        columns.keyRange = axis->range();
        if (axis->axisRect()) {
            columns.left = axis->axisRect()->left();
            columns.width = axis->axisRect()->width();
        }
    }
    return columns;
}

bool ChartGraph::viewIsCurrent() const
{
    return !keptBeside() ||
           (m_view.made && m_view.revision == m_revision && m_view.columns == currentColumns());
}

// Makes the view in steps of at most maxPoints points and returns true once it is in the plot.
// Until then data() keeps the points it had, so there is still something to draw. If the series,
// the key range or the plot's width changes between two calls, the work starts again from the
// beginning.
bool ChartGraph::updateView(qsizetype maxPoints)
{
    if (viewIsCurrent())
        return true;
    const Columns columns = currentColumns();
    if (!m_view.making || m_view.revision != m_revision || m_view.columns != columns) {
        // The points in view and the one beside it on either side: what the graph draws of its
        // data (QCPDataContainer::findBegin and findEnd).
        const double lower = columns.keyRange.lower;
        const double upper = columns.keyRange.upper;
        // The run-on point comes after the series' points.
        const qsizetype size = m_keys.size();
        // Index size stands for the run-on point. With keys 10, 20 and a run-on at 30, the range
        // 12 to 18 finds begin 1 and end 1 and widens them to 0 and 2, so the line enters and
        // leaves the picture. The range 40 to 50 gives begin 2 and end 3: the run-on point alone.
        qsizetype begin = std::lower_bound(m_keys.cbegin(), m_keys.cend(), lower) - m_keys.cbegin();
        if (begin == size && m_runOn && m_runOnKey < lower)
            ++begin;
        if (begin > 0)
            --begin;
        qsizetype end = std::upper_bound(m_keys.cbegin(), m_keys.cend(), upper) - m_keys.cbegin();
        if (end == size && m_runOn && m_runOnKey <= upper)
            ++end;
        if (end < size + (m_runOn ? 1 : 0))
            ++end;
        m_view.revision = m_revision;
        m_view.columns = columns;
        m_view.made = false;
        m_view.making = true;
        m_view.begin = begin;
        m_view.next = begin;
        m_view.end = std::max(begin, end);
        m_view.reducer = ColumnReducer(keyAxis());
    }
    // At least one point is taken, so repeated calls come to an end even with maxPoints 0. Taking
    // the minimum with what is left before adding keeps the sum from overflowing when maxPoints is
    // the largest qsizetype.
    const qsizetype stop =
        m_view.next + std::min(m_view.end - m_view.next, std::max<qsizetype>(1, maxPoints));
    const qsizetype size = m_keys.size();
    for (qsizetype i = m_view.next; i < std::min(stop, size); ++i)
        m_view.reducer.add(m_keys.at(i), m_values.at(i));
    // The run-on point has no entry in m_keys, so the loop above stops before it. It is the last
    // index of the view, hence added once, in the final step.
    if (stop > size)
        m_view.reducer.add(m_runOnKey, m_values.last());
    m_view.next = stop;
    if (stop < m_view.end)
        return false;
    m_view.reducer.finish();
    data()->set(m_view.reducer.takePoints(), true);
    // pointCount() needs this to know whether the last point in the plot is the run-on one.
    m_view.runOn = m_view.end > size;
    m_view.making = false;
    m_view.made = true;
    m_outdatedSignalled = false;
    // The plot's points have changed, so the line cached in m_drawn must count as outdated. The
    // view takes over the new number, otherwise viewIsCurrent() would reject it at once and it
    // would be made again at each drawing.
    ++m_revision;
    m_view.revision = m_revision;
    return true;
}

// Brings the plot's points up to the axis before they are drawn. Without m_viewInParts the view is
// made here in full. Otherwise only the signal goes out, the old points are drawn, and the picture
// catches up when updateView() has been called until it returns true.
void ChartGraph::prepareView()
{
    if (viewIsCurrent())
        return;
    if (!m_viewInParts) {
        updateView(std::numeric_limits<qsizetype>::max());
        return;
    }
    // Once per change: drawing again before the view is made asks no more.
    if (!m_outdatedSignalled) {
        m_outdatedSignalled = true;
        emit viewOutdated();
    }
}

// Rescaling to the data asks for this range. The container holds just the view, so the base class
// would answer with the visible stretch; the range stored by setSeries() covers the whole series.
QCPRange ChartGraph::getKeyRange(bool &foundRange, QCP::SignDomain inSignDomain) const
{
    if (!keptBeside() || inSignDomain != QCP::sdBoth)
        return QCPGraph::getKeyRange(foundRange, inSignDomain);
    foundRange = !m_keys.isEmpty();
    return m_keyRange;
}

QCPRange ChartGraph::getValueRange(bool &foundRange, QCP::SignDomain inSignDomain,
                                   const QCPRange &inKeyRange) const
{
    // The stored range answers only the plain question. One limited by sign or by keys is left to
    // the base class.
    if (!keptBeside() || inSignDomain != QCP::sdBoth || inKeyRange != QCPRange())
        return QCPGraph::getValueRange(foundRange, inSignDomain, inKeyRange);
    foundRange = m_hasValues;
    return m_valueRange;
}

// The switch also decides keptBeside(), so the plot is filled anew: turned off, the points of a
// long series go back into it in full.
void ChartGraph::setColumnReduction(bool on)
{
    if (on == m_columnReduction)
        return;
    m_columnReduction = on;
    m_drawn = DrawnPoints();
    ++m_revision;
    fillPlot();
}

// Supplies the points QCPGraph turns into the line. Sparse data takes the base class's way; dense
// data on a linear axis is cut down to strokes per pixel column. It also sets m_denseLines, which
// drawFill() reads later in the same drawing, so this has to run first.
void ChartGraph::getOptimizedLineData(QVector<QCPGraphData> *lineData,
                                      const QCPGraphDataContainer::const_iterator &begin,
                                      const QCPGraphDataContainer::const_iterator &end) const
{
    if (!lineData)
        return;
    QCPAxis *ka = keyAxis();
    const int width = ka && ka->axisRect() ? ka->axisRect()->width() : 0;
    // Two lines per point: the fill's column band takes over from four lines per pixel on. A view
    // counts the points it stands for, so that it is drawn as they would be.
    const qsizetype points = keptBeside() && m_view.made ? m_view.end - m_view.begin : end - begin;
    // On a plot 800 pixels wide the data counts as dense from 1600 points on: 2 * 1600 = 4 * 800.
    m_denseLines = 2 * points >= 4 * std::max(1, width);
    if (!m_denseLines || !linearKeyAxis(ka)) {
        QCPGraph::getOptimizedLineData(lineData, begin, end);
        return;
    }
    if (!m_columnReduction) {
        QVector<QCPGraphData> all;
        QCPGraph::getOptimizedLineData(&all, begin, end);
        *lineData = columnStairs(all, ka);
        return;
    }
    // Positions are stored as indices, since iterators would not outlast a change of the
    // container.
    const int from = int(begin - data()->constBegin());
    const int to = int(end - data()->constBegin());
    const int left = ka->axisRect()->left();
    DrawnPoints &drawn = m_drawn;
    // The line is reused while the points, their range and the axis geometry stay the same, as
    // when just the colour changes or the backdrop asks through outline() before the graph itself
    // is drawn.
    if (drawn.revision != m_revision || drawn.begin != from || drawn.end != to || drawn.keyRange != ka->range() ||
        drawn.left != left || drawn.width != width) {
        drawn.points = columnStairs(pointsPerPixelColumn(begin, end, ka), ka);
        drawn.revision = m_revision;
        drawn.begin = from;
        drawn.end = to;
        drawn.keyRange = ka->range();
        drawn.left = left;
        drawn.width = width;
    }
    *lineData = drawn.points;
}

// Leaves out the run-on point, which repeats the last value and is no reading of its own. For a
// series kept beside the plot it counts the points of the view, and those include the run-on point
// just when the view reaches it.
int ChartGraph::pointCount() const
{
    const int n = data()->size();
    const bool runOn = keptBeside() ? m_view.made && m_view.runOn : m_runOn;
    return runOn ? n - 1 : n;
}

// The index refers to the points in the plot, as pointAt() returns it. For a long series it loses
// its meaning once a new view is made.
double ChartGraph::pointKey(int index) const
{
    return data()->at(index)->key;
}

double ChartGraph::pointValue(int index) const
{
    return data()->at(index)->value;
}

// Finds the point whose drawn step lies nearest to a pixel position, or -1 if none is within the
// tolerance in pixels. A point owns the stretch from its key to the next one, so the pointer may
// be far from the key itself.
int ChartGraph::pointAt(const QPointF &pos, double tolerance) const
{
    const int n = data()->size();
    QCPAxis *ka = keyAxis();
    QCPAxis *va = valueAxis();
    if (!visible() || n == 0 || !ka || !va)
        return -1;
    const QRect plotRect = ka->axisRect()->rect();
    if (!plotRect.adjusted(-1, -1, 1, 1).contains(pos.toPoint()))
        return -1;

    const auto begin = data()->constBegin();
    auto keyLess = [](const QCPGraphData &d, double k) { return d.key < k; };
    auto lessKey = [](double k, const QCPGraphData &d) { return k < d.key; };
    const double keyLo = ka->pixelToCoord(pos.x() - tolerance);
    const double keyHi = ka->pixelToCoord(pos.x() + tolerance);
    // One step back, because the value left of the window is still being held there. With keys at
    // pixels 0, 100, 200, the pointer at 150 and a tolerance of 5, the window 145 to 155 contains
    // no key, yet index 1 covers it.
    int first = int(std::lower_bound(begin, begin + n, keyLo, keyLess) - begin) - 1;
    int last = int(std::upper_bound(begin, begin + n, keyHi, lessKey) - begin);
    first = std::max(first, 0);
    last = std::min(last, n - 1);

    double base = va->coordToPixel(0.0);
    // The base line stays inside the plot, as in drawFill(), when 0 is out of view.
    base = std::clamp(base, double(plotRect.top()), double(plotRect.bottom()));

    int best = -1;
    double bestDistance = std::numeric_limits<double>::max();
    auto consider = [&](int index, double distance) {
        // On equal distances the earlier candidate stays.
        if (distance <= tolerance && distance < bestDistance) {
            bestDistance = distance;
            best = index;
        }
    };
    for (int j = first; j <= last; ++j) {
        const double x0 = ka->coordToPixel((begin + j)->key);
        const double x1 = j + 1 < n ? ka->coordToPixel((begin + j + 1)->key) : x0;
        const double y = va->coordToPixel((begin + j)->value);
        const double xMin = std::min(x0, x1);
        const double xMax = std::max(x0, x1);
        const double dx = pos.x() < xMin ? xMin - pos.x() : (pos.x() > xMax ? pos.x() - xMax : 0.0);
        // A filled series is hit anywhere between the base line and its value, with one pixel to
        // spare; just the horizontal distance to the step then counts.
        if (m_shape == HitShape::Area) {
            const double top = std::min(base, y) - 1.0;
            const double bottom = std::max(base, y) + 1.0;
            if (pos.y() >= top && pos.y() <= bottom)
                consider(j, dx);
            continue;
        }
        consider(j, std::hypot(dx, pos.y() - y));
        // The vertical stroke at the next key belongs to the next point, whose value begins there.
        // The distance to it is taken like that to the level part: 3 pixels aside and 4 above give
        // 5.
        if (j + 1 < n) {
            const double y1 = va->coordToPixel((begin + j + 1)->value);
            const double yMin = std::min(y, y1);
            const double yMax = std::max(y, y1);
            const double dy = pos.y() < yMin ? yMin - pos.y() : (pos.y() > yMax ? pos.y() - yMax : 0.0);
            consider(j + 1, std::hypot(pos.x() - x1, dy));
        }
    }
    // A hit on the run-on point is reported as the last real one, whose value it shows.
    if (best >= pointCount())
        best = pointCount() - 1;
    return best;
}

void ChartGraph::setHighlighted(bool on)
{
    m_highlighted = on;
}

// The line in pixels, stairs included, just as the graph draws it, so that the backdrop's copy
// matches. Call prepareView() first, or it shows the previous view.
QVector<QPointF> ChartGraph::outline() const
{
    QVector<QPointF> lines;
    if (data()->isEmpty() || !keyAxis() || !valueAxis())
        return lines;
    getLines(&lines, QCPDataRange(0, data()->size()));
    return lines;
}

// Keeps the pen's width and style. A graph without a fill stays unfilled; otherwise the brush is
// replaced by a gradient from the new colour down to a paler, more transparent one. In
// ObjectBoundingMode the coordinates 0 to 1 span the filled shape, whatever its size.
void ChartGraph::setSeriesColor(const QColor &color)
{
    QPen p = pen();
    p.setColor(color);
    setPen(p);
    if (brush().style() == Qt::NoBrush)
        return;
    QLinearGradient gradient(0.0, 0.0, 0.0, 1.0);
    gradient.setCoordinateMode(QGradient::ObjectBoundingMode);
    QColor top = color;
    top.setAlpha(190);
    QColor bottom = color.lighter(170);
    bottom.setAlpha(60);
    gradient.setColorAt(0.0, top);
    gradient.setColorAt(1.0, bottom);
    setBrush(QBrush(gradient));
}

void ChartGraph::draw(QCPPainter *painter)
{
    prepareView();
    if (!m_highlighted) {
        QCPGraph::draw(painter);
        return;
    }
    // The thicker pen is set for this drawing alone, so pen() goes on giving the series' own width
    // elsewhere. Width 0 becomes 2, width 2.5 becomes 3.5.
    const QPen saved = mPen;
    mPen.setWidthF(std::max(1.0, saved.widthF()) + 1.0);
    QCPGraph::draw(painter);
    mPen = saved;
}

// Zoomed out, the stairs of months of readings zigzag up and down within each pixel column, and
// filling that outline costs the painter most of a second. What is filled is the same as the
// band from the base line to the column's extremes, so fill that simple outline instead.
void ChartGraph::drawFill(QCPPainter *painter, QVector<QPointF> *lines) const
{
    const QRect plot = keyAxis() ? keyAxis()->axisRect()->rect() : QRect();
    if (!lines || !m_denseLines || brush().style() == Qt::NoBrush ||
        keyAxis()->orientation() != Qt::Horizontal) {
        QCPGraph::drawFill(painter, lines);
        return;
    }
    const double base = std::clamp(valueAxis()->coordToPixel(0.0), double(plot.top()), double(plot.bottom()));
    // One column more on the left and two on the right, so the fill reaches past the plot's edges:
    // with left 50 and width 800 the columns run from 49 to 851.
    const int first = plot.left() - 1;
    const int columns = plot.width() + 3;
    // Both edges start at the base line, so marking a value stretches the column between it and
    // the base. Pixel y grows downwards, hence the minimum for the top edge.
    QVector<double> top(columns, base);
    QVector<double> bottom(columns, base);
    QVector<bool> used(columns, false);
    auto mark = [&](double x, double yLow, double yHigh) {
        const int c = std::clamp(int(std::floor(x)) - first, 0, columns - 1);
        top[c] = std::min(top[c], yLow);
        bottom[c] = std::max(bottom[c], yHigh);
        used[c] = true;
    };
    for (int i = 0; i + 1 < lines->size(); ++i) {
        const QPointF a = lines->at(i);
        const QPointF b = lines->at(i + 1);
        if (std::isnan(a.y()) || std::isnan(b.y()))
            continue;
        const double yLow = std::min(a.y(), b.y());
        const double yHigh = std::max(a.y(), b.y());
        // Cut to the columns before the loop: a line may run far outside the plot, and its whole
        // length would otherwise be walked pixel by pixel.
        const int from = int(std::floor(std::max(std::min(a.x(), b.x()), double(first))));
        const int to = int(std::floor(std::min(std::max(a.x(), b.x()), double(first + columns - 1))));
        for (int x = from; x <= to; ++x)
            mark(x, yLow, yHigh);
    }
    QPolygonF outline;
    outline.reserve(columns * 4);
    // The outline runs along the top edges from left to right, then back along the bottom edges,
    // which closes it into one polygon.
    for (int c = 0; c < columns; ++c) {
        if (!used[c])
            continue;
        outline.append(QPointF(first + c, top[c]));
        outline.append(QPointF(first + c + 1, top[c]));
    }
    for (int c = columns - 1; c >= 0; --c) {
        if (!used[c])
            continue;
        outline.append(QPointF(first + c + 1, bottom[c]));
        outline.append(QPointF(first + c, bottom[c]));
    }
    if (outline.size() < 3)
        return;
    applyFillAntialiasingHint(painter);
    painter->setPen(Qt::NoPen);
    painter->setBrush(mBrush);
    painter->drawPolygon(outline);
}

// ---------------------------------------------------------------------------------------------
// CheckLegendItem

CheckLegendItem::CheckLegendItem(QCPLegend *parent, QCPAbstractPlottable *plottable)
    : QCPPlottableLegendItem(parent, plottable)
{
}

void CheckLegendItem::draw(QCPPainter *painter)
{
    if (!mPlottable)
        return;
    const int shift = BoxSize + BoxPadding;
    // Centres the box in the row; in a row lower than the box it starts at the top.
    const int boxTop = mRect.y() + std::max(0, (mRect.height() - BoxSize) / 2);
    // The half pixel puts the one-pixel frame on pixel centres, which keeps it sharp.
    const QRectF box(mRect.x() + 0.5, boxTop + 0.5, BoxSize, BoxSize);
    painter->save();
    painter->setPen(QPen(QColor(90, 90, 90), 1.0));
    painter->setBrush(Qt::white);
    painter->drawRect(box);
    if (mPlottable->visible()) {
        QPen tick(QColor(30, 30, 30), 1.6);
        tick.setCapStyle(Qt::RoundCap);
        painter->setPen(tick);
        painter->setAntialiasing(true);
        const QPolygonF mark({QPointF(box.left() + 2.5, box.top() + 5.5),
                              QPointF(box.left() + 4.5, box.bottom() - 2.5),
                              QPointF(box.right() - 2.0, box.top() + 2.5)});
        painter->drawPolyline(mark);
    }
    painter->restore();

    // A hidden series keeps its entry, greyed, so that it can be ticked again.
    const QRect saved = mRect;
    const QColor savedColor = mTextColor;
    if (!mPlottable->visible())
        mTextColor = QColor(150, 150, 150);
    // Moves the entry to the right of the box for the base class to draw icon and name. The
    // rectangle belongs to the legend's layout, so it is put back afterwards, or the entry would
    // wander at each drawing.
    mRect.adjust(shift, 0, 0, 0);
    QCPPlottableLegendItem::draw(painter);
    mRect = saved;
    mTextColor = savedColor;
}

// Reserves the same width that draw() shifts the entry by; the two must change together, or the
// name no longer fits its place.
QSize CheckLegendItem::minimumOuterSizeHint() const
{
    QSize size = QCPPlottableLegendItem::minimumOuterSizeHint();
    size.rwidth() += BoxSize + BoxPadding;
    size.setHeight(std::max(size.height(), BoxSize + mMargins.top() + mMargins.bottom()));
    return size;
}

// ---------------------------------------------------------------------------------------------
// LocalTimeTicker

namespace {

constexpr double Day = 86400.0;

QDate keyToDate(double key)
{
    return chartKeyToDateTime(key).date();
}

} // namespace

LocalTimeTicker::LocalTimeTicker(QCPAxis *axis, Labels labels) : m_axis(axis), m_labels(labels)
{
}

// Picks the smallest step whose labels have room. With times of day on 850 pixels there is room
// for 850 / 85 = 10 ticks; a range of one day then wants 8640 seconds and gets 10800, three hours.
// Dates never go below one day. Past the table the step is a multiple of 364 days, which keeps it
// in whole weeks.
double LocalTimeTicker::getTickStep(const QCPRange &range)
{
    static const double steps[] = {300,      600,      900,      1800,     3600,      7200,
                                   10800,    21600,    43200,    Day,      2 * Day,   7 * Day,
                                   14 * Day, 28 * Day, 56 * Day, 91 * Day, 182 * Day, 364 * Day};
    const int pixels = m_axis && m_axis->axisRect() ? m_axis->axisRect()->width() : 600;
    const int spacing = m_labels == Labels::TimeOfDay ? 85 : 60;
    const int maxTicks = std::max(2, pixels / spacing);
    const double wanted = range.size() / maxTicks;
    const double smallest = m_labels == Labels::TimeOfDay ? 300.0 : Day;
    for (double step : steps) {
        if (step >= smallest && step >= wanted)
            return step;
    }
    return std::ceil(wanted / (364 * Day)) * 364 * Day;
}

int LocalTimeTicker::getSubTickCount(double)
{
    return 0;
}

QString LocalTimeTicker::getTickLabel(double tick, const QLocale &, QChar, int)
{
    const QDateTime at = chartKeyToDateTime(tick);
    if (m_labels == Labels::TimeOfDay)
        return at.toString(QStringLiteral("HH:mm:ss"));
    // Uses the application's default locale and ignores the one passed in by the axis.
    const QLocale locale;
    return locale.toString(at.date(), dayMonthFormat(locale));
}

// Walks the local calendar day by day instead of adding seconds, so ticks keep to the wall clock
// when the UTC offset changes. One day is added at both ends, and the range test drops what lies
// outside.
QVector<double> LocalTimeTicker::createTickVector(double tickStep, const QCPRange &range)
{
    const QDate from = keyToDate(range.lower).addDays(-1);
    const QDate to = keyToDate(range.upper).addDays(1);
    // Bounds the loops below: with invalid dates, more than 200000 days or more than 1000 steps
    // the base class's evenly spaced ticks are used.
    if (!from.isValid() || !to.isValid() || from.daysTo(to) > 200000 || range.size() / tickStep > 1000)
        return QCPAxisTicker::createTickVector(tickStep, range);

    QVector<double> ticks;
    const int step = int(tickStep);
    if (tickStep < Day && int(Day) % step == 0) {
        for (QDate day = from; day <= to; day = day.addDays(1)) {
            for (int s = 0; s < int(Day); s += step) {
                const QDateTime at(day, QTime(0, 0).addSecs(s));
                const double key = chartKey(at);
                // When clocks go forward some times of the day do not exist. QDateTime is then
                // invalid or shows another time, and the tick is left out.
                if (at.isValid() && at.time() == QTime(0, 0).addSecs(s) && range.contains(key))
                    ticks.append(key);
            }
        }
    } else {
        const qint64 days = std::max<qint64>(1, qint64(std::llround(tickStep / Day)));
        for (QDate day = from; day <= to; day = day.addDays(1)) {
            // Counting from a fixed day keeps the ticks on the same dates while the chart is
            // scrolled. Julian day 0 was a Monday, so steps of 7, 14 or 28 days fall on Mondays.
            if (day.toJulianDay() % days != 0)
                continue;
            // Not always 00:00: where the clock change skips midnight, the day starts later.
            const double key = chartKey(day.startOfDay());
            if (range.contains(key))
                ticks.append(key);
        }
    }
    std::sort(ticks.begin(), ticks.end());
    ticks.erase(std::unique(ticks.begin(), ticks.end()), ticks.end());
    return ticks;
}

// ---------------------------------------------------------------------------------------------
// DepthLayer

DepthLayer::DepthLayer(QCustomPlot *plot, QCPAxisRect *axisRect, const QString &layerName)
    : QCPLayerable(plot, layerName), m_axisRect(axisRect)
{
}

// The graphs are held as QPointer, so one that is deleted turns null and draw() passes over it.
void DepthLayer::setGraphs(const QList<ChartGraph *> &graphs)
{
    m_graphs.clear();
    for (ChartGraph *graph : graphs)
        m_graphs.append(graph);
}

// A share of the shorter side, so the depth follows the size of the plot.
int DepthLayer::depth() const
{
    if (!m_axisRect)
        return 0;
    const QRect r = m_axisRect->rect();
    return int(std::lround(std::min(r.width(), r.height()) * DepthPercent / 100.0));
}

void DepthLayer::applyDefaultAntialiasingHint(QCPPainter *painter) const
{
    applyAntialiasingHint(painter, mAntialiased, QCP::aeOther);
}

// The backdrop reaches beyond the axis rectangle by the depth, upwards and to the right; clipped
// to the rectangle itself, its outer part would be missing. The extra pixel leaves room for the
// border.
QRect DepthLayer::clipRect() const
{
    if (!m_axisRect)
        return QRect();
    const int d = depth();
    return m_axisRect->rect().adjusted(0, -d, d + 1, 1);
}

// Paints from back to front: rear wall, floor, left wall, then for each visible series a copy
// moved by the depth. The offset is negative in y because pixel y grows downwards.
void DepthLayer::draw(QCPPainter *painter)
{
    if (!m_axisRect)
        return;
    const QRect r = m_axisRect->rect();
    const int d = depth();
    const QPointF off(d, -d);
    const QRectF back = QRectF(r).translated(off);

    painter->setPen(QPen(QColor(160, 160, 160), 1.0));
    QLinearGradient wall(back.topLeft(), back.bottomLeft());
    wall.setColorAt(0.0, QColor(250, 250, 250));
    wall.setColorAt(1.0, QColor(232, 232, 236));
    painter->setBrush(QBrush(wall));
    painter->drawRect(back);

    painter->setBrush(QColor(222, 222, 228));
    painter->drawPolygon(QPolygonF(
        {QPointF(r.bottomLeft()), QPointF(r.bottomRight()), back.bottomRight(), back.bottomLeft()}));
    painter->setBrush(QColor(236, 236, 240));
    painter->drawPolygon(
        QPolygonF({QPointF(r.topLeft()), QPointF(r.bottomLeft()), back.bottomLeft(), back.topLeft()}));

    for (const QPointer<ChartGraph> &graph : m_graphs) {
        // outline() reads the plot's points, and this layer may be drawn before the graph. When
        // the graph's turn comes the view is current and is not made twice.
        if (graph)
            graph->prepareView();
        if (!graph || !graph->visible() || graph->data()->isEmpty())
            continue;
        const QVector<QPointF> line = graph->outline();
        if (line.size() < 2)
            continue;
        const QColor color = graph->pen().color();
        QPolygonF shifted;
        shifted.reserve(line.size());
        for (const QPointF &p : line)
            shifted.append(p + off);
        if (graph->brush().style() != Qt::NoBrush) {
            // A filled series: its area again at the back, and the top faces of its steps.
            QColor backFill = color.lighter(160);
            backFill.setAlpha(90);
            QPolygonF backArea = shifted;
            const double base =
                std::clamp(graph->valueAxis()->coordToPixel(0.0), double(r.top()), double(r.bottom())) - d;
            // Closes the shifted line down to the shifted base line, first below its right end,
            // then below its left.
            backArea.append(QPointF(shifted.last().x(), base));
            backArea.append(QPointF(shifted.first().x(), base));
            painter->setPen(Qt::NoPen);
            painter->setBrush(backFill);
            painter->drawPolygon(backArea);
            QColor top = color.darker(110);
            top.setAlpha(170);
            painter->setBrush(top);
            for (int i = 0; i + 1 < line.size(); ++i) {
                const QPointF a = line.at(i);
                const QPointF b = line.at(i + 1);
                // Just the level parts of the stairs get a top face, a parallelogram between the
                // step and its shifted copy. Vertical strokes and gaps are skipped.
                if (a.y() != b.y() || std::isnan(a.y()))
                    continue;
                painter->drawPolygon(QPolygonF({a, b, b + off, a + off}));
            }
        }
        QColor edge = color.lighter(140);
        // Behind a filled series the edge is stronger; a bare line gets a fainter echo.
        edge.setAlpha(graph->brush().style() != Qt::NoBrush ? 200 : 90);
        QPen pen = graph->pen();
        pen.setColor(edge);
        painter->setPen(pen);
        painter->setBrush(Qt::NoBrush);
        painter->drawPolyline(shifted);
    }
}
