#include "notify/MailSender.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <memory>
#include <thread>
#include <utility>

namespace wardkeep {

MailSender::MailSender(QObject* parent) : QObject(parent)
{
    // Nobody reads an outcome after the last window is gone: stopping now
    // lets the workers end before the objects that own them.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &MailSender::stopAll);
}

MailSender::~MailSender()
{
    stopAll();
    // Each worker is out of its transfer within milliseconds of the cancel;
    // an outcome it has posted meanwhile dies with this object.
    for (auto& [id, transfer] : m_transfers)
        transfer.worker.join();
}

void MailSender::send(const MailFields& fields, const MailSettings& settings, Done done)
{
    if (m_stopped)
        return;
    PreparedMail prepared = prepareMail(fields, settings);
    if (prepared.refusal) {
        // Told as a failure from the network is: later, from the event loop,
        // so the caller's own work is done before its outcome arrives.
        QMetaObject::invokeMethod(
            this,
            [this, done = std::move(done), refusal = *prepared.refusal] {
                if (!m_stopped)
                    done(refusal);
            },
            Qt::QueuedConnection);
        return;
    }
    const quint64 id = m_nextId++;
    Transfer& transfer = m_transfers[id];
    transfer.cancel = std::make_shared<TransferCancel>();
    transfer.done = std::move(done);
    // The worker touches only what it was given and the queued call into this
    // object, which outlives it: the destructor joins every worker first.
    transfer.worker = std::thread([this, id, cancel = transfer.cancel,
                                   request = std::move(prepared.request)] {
        std::optional<QString> failure = transferMail(request, cancel.get());
        QMetaObject::invokeMethod(
            this, [this, id, failure = std::move(failure)] { finished(id, failure); }, Qt::QueuedConnection);
    });
}

void MailSender::finished(quint64 id, const std::optional<QString>& failure)
{
    const auto found = m_transfers.find(id);
    if (found == m_transfers.end())
        return;
    // The worker has posted its last word: it is ending, the join is short.
    found->second.worker.join();
    Done done = std::move(found->second.done);
    m_transfers.erase(found);
    if (!m_stopped && done)
        done(failure);
}

void MailSender::stopAll()
{
    m_stopped = true;
    for (auto& [id, transfer] : m_transfers)
        transfer.cancel->cancel();
}

std::optional<QString> sendMail(const MailFields& fields, const MailSettings& settings,
                                const QObject* context)
{
    PreparedMail prepared = prepareMail(fields, settings);
    if (prepared.refusal)
        return prepared.refusal;
    if (!QCoreApplication::instance())
        return transferMail(prepared.request);

    // All the worker touches: this, and a queued quit for the loop below,
    // which outlives the worker because the worker is always joined first.
    struct Shared
    {
        TransferCancel cancel;
        std::optional<QString> failure;
    };
    const auto shared = std::make_shared<Shared>();

    QEventLoop loop;
    if (context)
        QObject::connect(context, &QObject::destroyed, &loop, &QEventLoop::quit);
    std::thread worker([shared, request = std::move(prepared.request), &loop] {
        shared->failure = transferMail(request, &shared->cancel);
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    // Returns when the worker is done, or earlier when the application quits
    // (QCoreApplication::exit ends every loop of this thread) or the context
    // goes away. Then nobody wants the answer any more: stopping the transfer
    // makes the join below take milliseconds, not a time-out.
    loop.exec();
    shared->cancel.cancel();
    worker.join();
    return shared->failure;
}

} // namespace wardkeep
