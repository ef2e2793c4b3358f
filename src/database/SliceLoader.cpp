#include "database/SliceLoader.h"

#include "core/Errors.h"

#include <QPointer>

#include <exception>

SliceLoader::SliceLoader(QObject *parent) : QObject(parent)
{
}

SliceLoader::~SliceLoader() = default;

void SliceLoader::start(Step step)
{
    cancel();
    m_step = std::move(step);
    schedule();
}

void SliceLoader::cancel()
{
    // A slice already queued belongs to the old generation and does nothing.
    ++m_generation;
    m_step = nullptr;
}

void SliceLoader::schedule()
{
    const quint64 generation = m_generation;
    QMetaObject::invokeMethod(
        this, [this, generation] { runSlice(generation); }, Qt::QueuedConnection);
}

void SliceLoader::runSlice(quint64 generation)
{
    if (generation != m_generation || !m_step || m_inSlice)
        return;
    // The step may end its owner, and with it this loader.
    const QPointer<SliceLoader> self(this);
    bool done = true;
    QString error;
    m_inSlice = true;
    try {
        const Step step = m_step; // a step may start another read over this one
        done = step();
    } catch (const Exception &e) {
        error = e.className() + QStringLiteral(" - ") + e.message();
    } catch (const std::exception &e) {
        error = QString::fromLocal8Bit(e.what());
    } catch (...) {
        error = tr("Unknown error");
    }
    if (!self)
        return;
    m_inSlice = false;
    if (generation != m_generation)
        return; // cancelled or started anew by the step itself
    if (!done) {
        schedule();
        return;
    }
    m_step = nullptr;
    ++m_generation;
    emit finished(error);
}
