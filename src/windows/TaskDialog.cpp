/*
 * Turns a TaskMessage into a modal QMessageBox and reports the pressed button back as a
 * TaskResult. createMessageBox() builds the box without showing it; showTaskMessage() runs it and
 * translates the click. Both rely on the one table buttonMap, so the buttons offered, the default
 * and the result agree. Message texts pass through toRichText(), which escapes everything but
 * links, and a link clicked in the box comes back to linkClicked().
 */
#include "windows/TaskDialog.h"

#include "database/EnergyDatabase.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

namespace {

// TaskIcon::None and any unknown value fall to the default and show no icon.
QMessageBox::Icon boxIcon(int icon)
{
    switch (icon) {
    case TaskIcon::Warning:
    case TaskIcon::Shield: // no shield picture here; it asks for the same care as a warning
        return QMessageBox::Warning;
    case TaskIcon::Error:
        return QMessageBox::Critical;
    case TaskIcon::Information:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

// One button in three numberings: the bit that requests it, Qt's button and the code reported for
// it. The numbers differ, so they can't be passed through: Retry is requested as 16 but reported
// as 4.
struct ButtonMap
{
    int taskButton;
    QMessageBox::StandardButton boxButton;
    int result;
};

// A button without a row here is not offered, can't be the default and would be reported as
// Cancel.
const ButtonMap buttonMap[] = {
    {TaskButton::Ok, QMessageBox::Ok, TaskResult::Ok},
    {TaskButton::Yes, QMessageBox::Yes, TaskResult::Yes},
    {TaskButton::No, QMessageBox::No, TaskResult::No},
    {TaskButton::Cancel, QMessageBox::Cancel, TaskResult::Cancel},
    {TaskButton::Retry, QMessageBox::Retry, TaskResult::Retry},
    {TaskButton::Close, QMessageBox::Close, TaskResult::Close},
};

// Picks the rows whose bit is set: 6 (Yes and No) gives those two buttons, and unknown bits are
// ignored.
QMessageBox::StandardButtons boxButtons(int buttons)
{
    QMessageBox::StandardButtons result;
    for (const ButtonMap &m : buttonMap) {
        if (buttons & m.taskButton)
            result |= m.boxButton;
    }
    // A mask without a known bit still gets OK, so that the box has a button to answer with.
    return result ? result : QMessageBox::StandardButtons(QMessageBox::Ok);
}

// The way back through the table; NoButton has no row and so ends as Cancel.
int taskResult(QMessageBox::StandardButton button)
{
    for (const ButtonMap &m : buttonMap) {
        if (m.boxButton == button)
            return m.result;
    }
    return TaskResult::Cancel; // closed without a button, as a task dialog reports it
}

// The detail button of QMessageBox labels itself "Show Details..."/"Hide Details..." whenever it
// is shown or pressed; this keeps it reading "Details".
class DetailsLabelKeeper : public QObject
{
public:
    // The box is the parent, so this object goes with it and m_box never outlives its target.
    // Construct it after setDetailedText(), since the detail button must already be among the
    // box's buttons.
    explicit DetailsLabelKeeper(QMessageBox *box) : QObject(box), m_box(box)
    {
        box->installEventFilter(this);
        relabel();
        for (QAbstractButton *button : box->buttons()) {
            if (box->buttonRole(button) == QMessageBox::ActionRole)
                // The box relabels the button after its own click handling; follow it.
                connect(button, &QAbstractButton::clicked, this,
                        [this] { QTimer::singleShot(0, this, &DetailsLabelKeeper::relabel); });
        }
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_box && (event->type() == QEvent::Show || event->type() == QEvent::Polish))
            relabel();
        // False passes the event on; the box still has to handle it.
        return false;
    }

    void relabel()
    {
        for (QAbstractButton *button : m_box->buttons()) {
            // The detail button is recognized by its role; none of the buttons in buttonMap has
            // the action role.
            if (m_box->buttonRole(button) == QMessageBox::ActionRole)
                button->setText(TaskDialog::tr("Details"));
        }
    }

private:
    QMessageBox *m_box;
};

} // namespace

TaskDialog::TaskDialog(QObject *parent) : QObject(parent)
{
}

TaskDialog::~TaskDialog() = default;

// Copies the text piece by piece: what lies between links is escaped, and each link is rebuilt
// with its address and text escaped as well. Any other markup therefore shows literally.
QString TaskDialog::toRichText(const QString &text)
{
    // The lazy match for the link text ends at the nearest closing tag, so two links in one text
    // stay two; a link text may span lines.
    static const QRegularExpression link(QStringLiteral("<a\\s+href\\s*=\\s*\"([^\"]*)\"\\s*>(.*?)</a>"),
                                         QRegularExpression::CaseInsensitiveOption |
                                             QRegularExpression::DotMatchesEverythingOption);
    auto plain = [](const QString &part) {
        // Escaping comes first, or the breaks inserted below would be escaped too. CR LF goes
        // before the single characters, or it would give two breaks.
        QString html = part.toHtmlEscaped();
        html.replace(QStringLiteral("\r\n"), QStringLiteral("<br>"));
        html.replace(QLatin1Char('\r'), QStringLiteral("<br>"));
        html.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
        return html;
    };
    QString html;
    // End of the last link copied. With 4 characters, a link of 17 and a dot, the pieces are 0 to
    // 4, the link, and the rest from 21.
    qsizetype pos = 0;
    auto it = link.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        html += plain(text.mid(pos, m.capturedStart() - pos));
        html += QStringLiteral("<a href=\"") + m.captured(1).toHtmlEscaped() + QStringLiteral("\">") +
                plain(m.captured(2)) + QStringLiteral("</a>");
        pos = m.capturedEnd();
    }
    html += plain(text.mid(pos));
    return html;
}

// The active window, if there is one, becomes the parent and deletes the box with itself;
// otherwise the caller must. Without a linkReceiver a clicked link does nothing.
QMessageBox *TaskDialog::createMessageBox(const TaskMessage &message, TaskDialog *linkReceiver)
{
    auto *box = new QMessageBox(QApplication::activeWindow());
    box->setWindowTitle(message.caption.isEmpty() ? QApplication::applicationName() : message.caption);
    box->setIcon(boxIcon(message.icon));
    box->setTextFormat(Qt::RichText);

    // A task dialog shows the main instruction large on top; with no instruction the content moves up.
    QString mainText = message.shortText;
    QString content = message.longText;
    if (mainText.isEmpty()) {
        mainText = content;
        content.clear();
    }
    box->setText(message.shortText.isEmpty()
                     ? toRichText(mainText)
                     : QStringLiteral("<big><b>") + toRichText(mainText) + QStringLiteral("</b></big>"));
    QString informative = toRichText(content);
    if (!message.footer.isEmpty()) {
        // The rule only separates the footer from content above it; a footer alone goes without.
        if (!informative.isEmpty())
            informative += QStringLiteral("<hr>");
        informative += QStringLiteral("\u2139 ") + toRichText(message.footer);
    }
    if (!informative.isEmpty())
        box->setInformativeText(informative);
    box->setStandardButtons(boxButtons(message.buttons));
    for (const ButtonMap &m : buttonMap) {
        // A default that is not among the offered buttons is ignored.
        if (message.defaultButton == m.taskButton && (message.buttons & m.taskButton)) {
            box->setDefaultButton(m.boxButton);
            if (m.taskButton == TaskButton::No)
                box->setEscapeButton(QMessageBox::No);
        }
    }
    if (!message.detailText.isEmpty()) {
        box->setDetailedText(message.detailText);
        new DetailsLabelKeeper(box);
    }

    // Runs after the texts are set, because the label of the informative text only exists from
    // then on. With external opening on, QLabel would open links itself and not emit
    // linkActivated.
    for (QLabel *label : box->findChildren<QLabel *>()) {
        label->setTextInteractionFlags(Qt::TextBrowserInteraction);
        label->setOpenExternalLinks(false);
        if (linkReceiver)
            connect(label, &QLabel::linkActivated, linkReceiver, &TaskDialog::linkClicked);
    }
    return box;
}

// Blocks in a nested event loop until the box closes. If the box was destroyed meanwhile, there is
// no button to ask for and the result stays Cancel.
int TaskDialog::showTaskMessage(const TaskMessage &message)
{
    // The owner window may go away while the box waits; QPointer tells.
    QPointer<QMessageBox> box = createMessageBox(message, this);
    box->exec();
    int result = TaskResult::Cancel;
    if (box) {
        result = taskResult(box->standardButton(box->clickedButton()));
        delete box;
    }
    return result;
}

// The text goes in without toRichText(), so Qt's automatic detection decides between plain and
// rich.
void TaskDialog::showSimpleMessage(const QString &text)
{
    QPointer<QMessageBox> box = new QMessageBox(QMessageBox::NoIcon, QApplication::applicationName(), text,
                                                QMessageBox::Ok, QApplication::activeWindow());
    box->exec();
    // Does nothing if the box already went with its parent, as the pointer is null then.
    delete box;
}

void TaskDialog::linkClicked(const QString &link)
{
    QDesktopServices::openUrl(QUrl(link));
}

// An empty entry confirmed with OK looks the same to the caller as cancelling.
QString askRouterPassword()
{
    bool ok = false;
    const QString entry = QInputDialog::getText(
        QApplication::activeWindow(), TaskDialog::tr("Please enter your FritzBox password"),
        TaskDialog::tr("Password"), QLineEdit::Password, QString(), &ok);
    return ok ? entry : QString();
}

// Goes to the current sink, so it ends on stderr while no other sink is set. With the empty
// caption, TaskDialog titles the box with the application's name.
void showDatabaseNotice(const DatabaseNotice &notice)
{
    showErrorMessage(QString(), notice.shortText, notice.longText, QString());
}
