#pragma once

#include <QObject>
#include <QString>

#include <functional>

// Runs a read in slices from the event loop, so that the window waiting for it stays responsive and
// what the user does is handled between two slices, never inside one. A slice is one call of the
// read's step, which returns true once the read has ended. The chart and the Energy window load this
// way, each through a connection of its own (the database check reads on a worker thread instead:
// DatabaseCheckWorker). One read at a time.
class SliceLoader : public QObject
{
    Q_OBJECT

public:
    using Step = std::function<bool()>;

    explicit SliceLoader(QObject *parent = nullptr);
    ~SliceLoader() override;

    // Starts a read (ending one that runs, without its finished()); its first slice runs from the
    // event loop, after what is waiting there.
    void start(Step step);
    // Ends a running read between slices; no finished() follows.
    void cancel();
    bool isRunning() const { return bool(m_step); }
    // True only while a slice runs.
    bool isInSlice() const { return m_inSlice; }

signals:
    // The read has ended: error is empty, or says why a slice failed (the read stops there).
    void finished(const QString &error);

private:
    void schedule();
    void runSlice(quint64 generation);

    Step m_step;
    quint64 m_generation = 0;
    bool m_inSlice = false;
};
