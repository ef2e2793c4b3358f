#pragma once

#include <QString>

// Common buttons of a task message, one bit each.
namespace TaskButton {
constexpr int Ok = 1 << 0;
constexpr int Yes = 1 << 1;
constexpr int No = 1 << 2;
constexpr int Cancel = 1 << 3;
constexpr int Retry = 1 << 4;
constexpr int Close = 1 << 5;
} // namespace TaskButton

// Main icon of a task message.
namespace TaskIcon {
constexpr int None = 0;
constexpr int Warning = 1;
constexpr int Error = 2;
constexpr int Information = 3;
constexpr int Shield = 4;
} // namespace TaskIcon

// Identifier of the button that closed a task message.
namespace TaskResult {
constexpr int None = 0;
constexpr int Ok = 1;
constexpr int Cancel = 2;
constexpr int Retry = 4;
constexpr int Yes = 6;
constexpr int No = 7;
constexpr int Close = 8;
} // namespace TaskResult

struct TaskMessage
{
    QString caption;
    QString shortText;
    QString longText;
    QString detailText;
    QString footer;
    int buttons = TaskButton::Ok;
    int icon = TaskIcon::None;
    // The button Enter presses; 0 leaves it to the box. A question that deletes data gives No, which
    // Escape then presses too.
    int defaultButton = 0;
};

TaskMessage makeTaskMessage(const QString &caption, const QString &shortText, const QString &longText,
                            const QString &detailText, const QString &footer, int buttons, int icon);

// Where the windows' messages go: the program installs a sink that shows dialogs (TaskDialog);
// without one, messages go to stderr as the plain message text.
class MessageSink
{
public:
    virtual ~MessageSink() = default;
    virtual int showTaskMessage(const TaskMessage &message) = 0;
    virtual void showSimpleMessage(const QString &text) = 0;
};

// The sink is not owned; nullptr restores the stderr sink.
void setMessageSink(MessageSink *sink);
MessageSink *messageSink();

void showSimpleMessage(const QString &text);
int showTaskMessage(const QString &caption, const QString &shortText, const QString &longText,
                    const QString &detailText, const QString &footer, int buttons, int icon);
void showErrorMessage(const QString &caption, const QString &shortText, const QString &longText,
                      const QString &detailText);

// The text of a message box where no task dialog can be shown: short, long and detail text,
// then the footer, joined by CR LF; empty parts still contribute their line breaks.
QString plainMessageText(const TaskMessage &message);
