#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

namespace wardkeep {

// Hands a page to xdg-open, the desktop's own choice of browser or viewer, and
// watches how that ends. xdg-open reports a missing browser only by its exit
// status and on a terminal nobody reads, so the status is turned into a signal.
// Once xdg-open has run a while, a browser is showing the page; its later end
// (the user closing it) is no failure.
class PageOpener : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Why xdg-open could not be started; nothing when it was.
    std::optional<QString> open(const QUrl& url);

Q_SIGNALS:
    // xdg-open ended early with a failure: nothing on this desktop took the page.
    void failed(const QUrl& url, const QString& reason);
};

} // namespace wardkeep
