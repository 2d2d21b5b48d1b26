#pragma once

#include "notify/MailProfile.h"

#include <QObject>
#include <QString>

#include <optional>

namespace wardkeep {

// Sends one mail as the window's boxes say. The transfer runs on a worker
// thread while the calling thread waits in a local event loop, so the window
// keeps repainting and its timers keep firing; every transfer ends within
// its time-outs. Returns why the mail was not sent, or nothing when the
// server took it.
//
// The wait ends at once, and the transfer is stopped, when the application
// quits or when context (if given) is destroyed; the result then says the
// mail was not sent. Without a QCoreApplication the call simply blocks.
std::optional<QString> sendMail(const MailFields& fields, const MailSettings& settings = {},
                                const QObject* context = nullptr);

} // namespace wardkeep
