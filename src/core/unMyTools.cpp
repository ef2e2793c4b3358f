/*
 * Sends messages to a replaceable sink, at first one that writes to stderr, and offers small
 * helpers for paths, bits and message text. ShowErrorMessage goes through ShowTaskMessage, which
 * packs its arguments into a TaskMessage and returns the sink's answer. The sink is shared by all
 * callers and not owned here, so an installed one must outlive its use.
 */
#include "unMyTools.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cstdio>

namespace {

class StderrSink : public MessageSink
{
public:
    int showTaskMessage(const TaskMessage &message) override
    {
        const QString caption =
            message.strCaption.isEmpty() ? QString() : message.strCaption + QStringLiteral(": ");
        write(caption + PlainMessageText(message));
        // Nobody can press a button on stderr, so the answer is always None.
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

void setMessageSink(MessageSink *sink)
{
    // Null brings back the stderr sink. The pointer is thus never null, and the Show functions use
    // it without a check.
    currentSink = sink ? sink : &stderrSink;
}

MessageSink *messageSink()
{
    return currentSink;
}

QString GetAppDir()
{
    QString dir;
    // Qt knows the program's folder only once the application object exists. Before that, the
    // Linux link to the running executable is resolved and its last path section cut off:
    // "/opt/app/prog" gives "/opt/app".
    if (QCoreApplication::instance())
        dir = QCoreApplication::applicationDirPath();
    else
        dir =
            QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(QLatin1Char('/'), 0, -2);
    if (dir.isEmpty())
        dir = QDir::currentPath();
    // The closing slash lets callers append a file name directly.
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir;
}

void ShowSimpleMessage(const QString &text)
{
    currentSink->showSimpleMessage(text);
}

TaskMessage MakeTaskMessage(const QString &strCaption, const QString &strShortText,
                            const QString &strLongText, const QString &strDetailText,
                            const QString &strFooter, int tcbButtons, int tdiIcon)
{
    TaskMessage m;
    m.strCaption = strCaption;
    m.strShortText = strShortText;
    m.strLongText = strLongText;
    m.strDetailText = strDetailText;
    m.strFooter = strFooter;
    m.tcbButtons = tcbButtons;
    m.tdiIcon = tdiIcon;
    return m;
}

int ShowTaskMessage(const QString &strCaption, const QString &strShortText, const QString &strLongText,
                    const QString &strDetailText, const QString &strFooter, int tcbButtons, int tdiIcon)
{
    return currentSink->showTaskMessage(MakeTaskMessage(strCaption, strShortText, strLongText, strDetailText,
                                                        strFooter, tcbButtons, tdiIcon));
}

void ShowErrorMessage(const QString &strCaption, const QString &strShortText, const QString &strLongText,
                      const QString &strDetailText)
{
    ShowTaskMessage(strCaption, strShortText, strLongText, strDetailText, QString(), TaskButton::Close,
                    TaskIcon::Error);
}

bool IsBitSet(qint32 Value, quint8 Bit)
{
    // The mask keeps the shift below 32, so bit 33 tests bit 1. The unsigned cast makes bit 31 an
    // ordinary bit.
    return (static_cast<quint32>(Value) >> (Bit & 31u)) & 1u;
}

QString PlainMessageText(const TaskMessage &message)
{
    const QString crlf = QStringLiteral("\r\n");
    // Empty parts still leave their line breaks.
    return message.strShortText + crlf + message.strLongText + crlf + message.strDetailText + crlf + crlf +
           message.strFooter;
}
