#include "notify/MailSender.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <memory>
#include <thread>

namespace wardkeep {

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
