/*
 * Passes the windows' messages to one current sink, shared by the whole process. The free
 * functions build a TaskMessage and hand it to that sink; until setMessageSink() is called, this
 * is the stderr sink below, so messages can be sent at any time after start.
 */
#include "windows/TaskMessages.h"

#include <cstdio>

namespace {

// Nobody can answer here, so the result is None, which matches no button; a caller that asks a
// question has to expect it.
class StderrSink : public MessageSink
{
public:
    int showTaskMessage(const TaskMessage &message) override
    {
        const QString caption =
            message.caption.isEmpty() ? QString() : message.caption + QStringLiteral(": ");
        write(caption + plainMessageText(message));
        return TaskResult::None;
    }
    void showSimpleMessage(const QString &text) override { write(text); }

private:
    static void write(const QString &text)
    {
        QString t = text;
        t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        std::fprintf(stderr, "%s\n", t.trimmed().toLocal8Bit().constData());
        std::fflush(stderr);
    }
};

StderrSink stderrSink;
MessageSink *currentSink = &stderrSink;

} // namespace

// Reset the sink before destroying it, as only the pointer is kept.
void setMessageSink(MessageSink *sink)
{
    currentSink = sink ? sink : &stderrSink;
}

MessageSink *messageSink()
{
    return currentSink;
}

void showSimpleMessage(const QString &text)
{
    currentSink->showSimpleMessage(text);
}

// defaultButton stays 0; a caller that wants one sets it on the result.
TaskMessage makeTaskMessage(const QString &caption, const QString &shortText, const QString &longText,
                            const QString &detailText, const QString &footer, int buttons, int icon)
{
    TaskMessage m;
    m.caption = caption;
    m.shortText = shortText;
    m.longText = longText;
    m.detailText = detailText;
    m.footer = footer;
    m.buttons = buttons;
    m.icon = icon;
    return m;
}

int showTaskMessage(const QString &caption, const QString &shortText, const QString &longText,
                    const QString &detailText, const QString &footer, int buttons, int icon)
{
    return currentSink->showTaskMessage(
        makeTaskMessage(caption, shortText, longText, detailText, footer, buttons, icon));
}

void showErrorMessage(const QString &caption, const QString &shortText, const QString &longText,
                      const QString &detailText)
{
    showTaskMessage(caption, shortText, longText, detailText, QString(), TaskButton::Close, TaskIcon::Error);
}

// A short text "a" alone gives "a" and four CR LF; the stderr sink trims those.
QString plainMessageText(const TaskMessage &message)
{
    const QString crlf = QStringLiteral("\r\n");
    return message.shortText + crlf + message.longText + crlf + message.detailText + crlf + crlf +
           message.footer;
}
