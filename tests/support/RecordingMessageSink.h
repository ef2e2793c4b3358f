#pragma once

#include "windows/TaskMessages.h"

#include <QList>
#include <QStringList>

// Stands in for the dialogs in tests: records every message and answers with a chosen button,
// so that no test ever blocks on a modal box.
class RecordingMessageSink : public MessageSink
{
public:
    explicit RecordingMessageSink(int answer = TaskResult::Close) : answer(answer) {}

    int showTaskMessage(const TaskMessage &message) override
    {
        tasks.append(message);
        shortTexts.append(message.shortText);
        longTexts.append(message.longText);
        return answer;
    }
    void showSimpleMessage(const QString &text) override
    {
        simple.append(text);
        shortTexts.append(text);
    }

    QList<TaskMessage> tasks;
    QStringList simple;
    QStringList shortTexts; // task short texts and simple messages, in order
    QStringList longTexts;
    int answer;
};
