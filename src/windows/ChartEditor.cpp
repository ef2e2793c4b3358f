/*
 * Builds a dialog with three tabs that edit a running QCustomPlot: its graphs, its four axes and
 * its legend. Each control is filled from the plot first and connected afterwards, so opening the
 * dialog changes nothing. From then on a control's signal handler writes to the graph, axis or
 * legend and calls replot(). The handlers keep plain pointers to the plot's objects, so those must
 * outlive the dialog. Axis ranges have two modes: automatic, where the callback given to the
 * constructor sets the range, and fixed, where the two entry fields do.
 */
#include "windows/ChartEditor.h"

#include "windows/ChartLayers.h"
#include "database/ChartData.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "windows/ChartPlot.h"

#include <limits>

namespace {

struct PenStyleName
{
    Qt::PenStyle style;
    const char *name;
};

// The table is built before a translator can be asked, so the names are just marked for
// translation here; createSeriesBox() passes them to tr(), whose context is the same
// "ChartEditor".
const PenStyleName penStyles[] = {{Qt::SolidLine, QT_TRANSLATE_NOOP("ChartEditor", "Solid")},
                                  {Qt::DashLine, QT_TRANSLATE_NOOP("ChartEditor", "Dash")},
                                  {Qt::DotLine, QT_TRANSLATE_NOOP("ChartEditor", "Dot")},
                                  {Qt::DashDotLine, QT_TRANSLATE_NOOP("ChartEditor", "Dash dot")},
                                  {Qt::DashDotDotLine, QT_TRANSLATE_NOOP("ChartEditor", "Dash dot dot")}};

QIcon colorSwatch(const QColor &color)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(color);
    return QIcon(pixmap);
}

// A ChartGraph recolours its gradient fill along with its pen, so it has to go through
// setSeriesColor(). For a plain QCPGraph the pen is copied and changed, which keeps its width and
// style.
void setGraphColor(QCPGraph *graph, const QColor &color)
{
    if (auto *stairs = dynamic_cast<ChartGraph *>(graph)) {
        stairs->setSeriesColor(color);
        return;
    }
    QPen pen = graph->pen();
    pen.setColor(color);
    graph->setPen(pen);
}

} // namespace

// The pages are filled from the plot as it is now. Graphs added to the plot later get no box, and
// m_plot and m_pages must be set before the create functions run, as these read them.
ChartEditor::ChartEditor(QCustomPlot *plot, AxisRescaler rescale, QWidget *parent)
    : QDialog(parent), m_plot(plot), m_rescale(std::move(rescale)), m_pages(new QTabWidget(this))
{
    setWindowTitle(tr("Chart settings"));
    setObjectName(QStringLiteral("ChartEditor"));
    m_pages->addTab(createSeriesPage(), tr("Series"));
    m_pages->addTab(createAxesPage(), tr("Axes"));
    m_pages->addTab(createLegendPage(), tr("Legend"));
    m_pages->setCurrentIndex(0);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // The Close button has the reject role, hence rejected(). Closing undoes nothing, since the
    // handlers have already changed the chart.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_pages);
    layout->addWidget(buttons);
}

QWidget *ChartEditor::createSeriesPage()
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    for (int i = 0; i < m_plot->graphCount(); ++i)
        layout->addWidget(createSeriesBox(m_plot->graph(i)));
    layout->addStretch();
    return page;
}

QWidget *ChartEditor::createSeriesBox(QCPGraph *graph)
{
    auto *box = new QGroupBox(graph->name());
    // The series' object name is its English name, whatever the language of its caption.
    box->setObjectName(QStringLiteral("series_") +
                       (graph->objectName().isEmpty() ? graph->name() : graph->objectName()));
    auto *form = new QFormLayout(box);

    auto *visible = new QCheckBox(tr("Visible"));
    visible->setObjectName(QStringLiteral("visible"));
    visible->setChecked(graph->visible());
    connect(visible, &QCheckBox::toggled, this, [this, graph](bool on) {
        graph->setVisible(on);
        m_plot->replot();
    });
    form->addRow(visible);

    auto *color = new QPushButton(tr("Colour..."));
    color->setObjectName(QStringLiteral("color"));
    color->setIcon(colorSwatch(graph->pen().color()));
    connect(color, &QPushButton::clicked, this, [this, graph, color] {
        const QColor chosen = QColorDialog::getColor(graph->pen().color(), this, graph->name());
        // The colour dialog returns an invalid colour when it is cancelled; the graph then keeps
        // its old one.
        if (!chosen.isValid())
            return;
        setGraphColor(graph, chosen);
        color->setIcon(colorSwatch(chosen));
        m_plot->replot();
    });
    form->addRow(tr("Colour:"), color);

    auto *width = new QDoubleSpinBox;
    width->setObjectName(QStringLiteral("width"));
    // Width 0 is allowed: Qt draws such a pen one pixel wide, not invisible.
    width->setRange(0.0, 10.0);
    width->setSingleStep(0.5);
    width->setDecimals(1);
    // Set before the signal is connected. The box rounds to one decimal, so with the handler
    // already in place a pen of 1.25 would be changed merely by opening the dialog.
    width->setValue(graph->pen().widthF());
    connect(width, &QDoubleSpinBox::valueChanged, this, [this, graph](double value) {
        QPen pen = graph->pen();
        pen.setWidthF(value);
        graph->setPen(pen);
        m_plot->replot();
    });
    form->addRow(tr("Line width:"), width);

    auto *style = new QComboBox;
    style->setObjectName(QStringLiteral("style"));
    for (const PenStyleName &entry : penStyles) {
        // The style travels as item data, so the handler reads it back whatever language the text
        // is in.
        style->addItem(tr(entry.name), int(entry.style));
        // A pen style that is not in the table selects nothing here, and the box stays on its
        // first entry until the user picks another.
        if (entry.style == graph->pen().style())
            style->setCurrentIndex(style->count() - 1);
    }
    connect(style, &QComboBox::currentIndexChanged, this, [this, graph, style](int index) {
        QPen pen = graph->pen();
        pen.setStyle(Qt::PenStyle(style->itemData(index).toInt()));
        graph->setPen(pen);
        m_plot->replot();
    });
    form->addRow(tr("Line style:"), style);
    return box;
}

QWidget *ChartEditor::createAxesPage()
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    layout->addWidget(createAxisBox(m_plot->yAxis, QStringLiteral("Left"), tr("Left"), false));
    layout->addWidget(createAxisBox(m_plot->yAxis2, QStringLiteral("Right"), tr("Right"), false));
    layout->addWidget(createAxisBox(m_plot->xAxis2, QStringLiteral("Top"), tr("Top"), true));
    layout->addWidget(createAxisBox(m_plot->xAxis, QStringLiteral("Bottom"), tr("Bottom"), true));
    layout->addStretch();
    return page;
}

// Builds the box for one axis. The two kinds of entry field differ in type, so showRange and
// enteredRange wrap them: the first copies the axis range into the fields, the second reads the
// fields as a range. The code after the branch needs to know the type just for connecting the
// signals.
QWidget *ChartEditor::createAxisBox(QCPAxis *axis, const QString &name, const QString &title, bool timeAxis)
{
    auto *box = new QGroupBox(title);
    box->setObjectName(QStringLiteral("axis_") + name);
    auto *form = new QFormLayout(box);

    auto *label = new QLineEdit(axis->label());
    label->setObjectName(QStringLiteral("title"));
    connect(label, &QLineEdit::textChanged, this, [this, axis](const QString &text) {
        axis->setLabel(text);
        m_plot->replot();
    });
    form->addRow(tr("Title:"), label);

    auto *automatic = new QCheckBox(tr("Automatic"));
    automatic->setObjectName(QStringLiteral("automatic"));
    automatic->setChecked(true);
    form->addRow(automatic);

    // Minimum and maximum: date-times for the time axes, numbers for the value axes.
    QWidget *minimum = nullptr;
    QWidget *maximum = nullptr;
    std::function<void()> showRange;
    std::function<QCPRange()> enteredRange;
    if (timeAxis) {
        auto *from = new QDateTimeEdit;
        auto *to = new QDateTimeEdit;
        // Both fields show seconds, so a bound typed here is no finer than one second.
        for (QDateTimeEdit *edit : {from, to}) {
            edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            edit->setCalendarPopup(true);
        }
        showRange = [axis, from, to] {
            from->setDateTime(chartKeyToDateTime(axis->range().lower));
            to->setDateTime(chartKeyToDateTime(axis->range().upper));
        };
        enteredRange = [from, to] { return QCPRange(chartKey(from->dateTime()), chartKey(to->dateTime())); };
        minimum = from;
        maximum = to;
    } else {
        auto *from = new QDoubleSpinBox;
        auto *to = new QDoubleSpinBox;
        for (QDoubleSpinBox *edit : {from, to}) {
            // Needed before showRange() fills the fields: a QDoubleSpinBox starts with the range 0
            // to 99.99 and would clamp a bound such as 250 or -5.
            edit->setRange(-1e9, 1e9);
            edit->setDecimals(1);
        }
        showRange = [axis, from, to] {
            from->setValue(axis->range().lower);
            to->setValue(axis->range().upper);
        };
        enteredRange = [from, to] { return QCPRange(from->value(), to->value()); };
        minimum = from;
        maximum = to;
    }
    minimum->setObjectName(QStringLiteral("minimum"));
    maximum->setObjectName(QStringLiteral("maximum"));
    form->addRow(tr("Minimum:"), minimum);
    form->addRow(tr("Maximum:"), maximum);
    // Runs before the fields are connected, so showing the range does not set it on the axis.
    showRange();
    minimum->setEnabled(false);
    maximum->setEnabled(false);

    // Shared by both fields. While the automatic box is ticked it does nothing, so filling the
    // fields from the axis then has no effect on the axis.
    auto applyFixed = [this, axis, automatic, enteredRange] {
        if (automatic->isChecked())
            return;
        const QCPRange range = enteredRange();
        // Empty or reversed ranges are passed over and the axis keeps its last one. With a minimum
        // of 50 and a maximum of 20 nothing happens until the maximum rises above 50.
        if (range.upper > range.lower) {
            axis->setRange(range);
            m_plot->replot();
        }
    };
    if (auto *from = qobject_cast<QDateTimeEdit *>(minimum)) {
        connect(from, &QDateTimeEdit::dateTimeChanged, this, applyFixed);
        connect(qobject_cast<QDateTimeEdit *>(maximum), &QDateTimeEdit::dateTimeChanged, this, applyFixed);
    } else {
        connect(qobject_cast<QDoubleSpinBox *>(minimum), &QDoubleSpinBox::valueChanged, this, applyFixed);
        connect(qobject_cast<QDoubleSpinBox *>(maximum), &QDoubleSpinBox::valueChanged, this, applyFixed);
    }
    connect(automatic, &QCheckBox::toggled, this, [this, axis, minimum, maximum, showRange](bool on) {
        minimum->setEnabled(!on);
        maximum->setEnabled(!on);
        // The callback may be empty, and then the axis keeps its range. The box already counts as
        // ticked here, so the showRange() below displays the new range without applyFixed writing
        // the rounded values back.
        if (on && m_rescale) {
            m_rescale(axis);
            m_plot->replot();
        }
        showRange();
    });
    return box;
}

QWidget *ChartEditor::createLegendPage()
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    auto *visible = new QCheckBox(tr("Show legend"));
    visible->setObjectName(QStringLiteral("legendVisible"));
    visible->setChecked(m_plot->legend->visible());
    connect(visible, &QCheckBox::toggled, this, [this](bool on) {
        m_plot->legend->setVisible(on);
        m_plot->replot();
    });
    layout->addWidget(visible);
    layout->addStretch();
    return page;
}
