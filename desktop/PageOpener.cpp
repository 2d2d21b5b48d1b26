#include "desktop/PageOpener.h"

#include "base/ChildProcess.h"

#include <QElapsedTimer>

namespace wardkeep {

namespace {

// How long an xdg-open that fails still counts as not having shown the page. It
// answers at once when no browser is there; a browser it runs in the foreground
// keeps it alive for as long as the browser stays open.
constexpr qint64 FailureWindowMs = 10000;

QString exitReason(const ChildEnd& end)
{
    if (end.signal() != 0)
        return QStringLiteral("xdg-open was ended by signal %1").arg(end.signal());
    const int code = end.exitCode();
    // xdg-open's own codes: 3 no tool to open it with, 4 the tool failed.
    if (code == 3)
        return QStringLiteral("no web browser was found to show it (xdg-open exit status 3)");
    if (code == 4)
        return QStringLiteral("the web browser failed to show it (xdg-open exit status 4)");
    return QStringLiteral("xdg-open failed with exit status %1").arg(code);
}

} // namespace

std::optional<QString> PageOpener::open(const QUrl& url)
{
    // No shell: the address is one argument, whatever it holds. Its own
    // process group: a Ctrl+C in our terminal does not close the browser.
    ChildProcess::Options options;
    options.searchPath = true;
    options.group = ChildProcess::Group::Own;
    auto* run = new ChildProcess(this);
    if (std::optional<QString> reason =
            run->start(QStringLiteral("xdg-open"), {QString::fromLatin1(url.toEncoded())}, options)) {
        delete run;
        return QStringLiteral("xdg-open could not be started: %1").arg(*reason);
    }
    QElapsedTimer started;
    started.start();
    connect(run, &ChildProcess::ended, this, [this, run, url, started](const ChildEnd& end) {
        run->deleteLater();
        if (end.known && !end.success() && started.elapsed() < FailureWindowMs)
            Q_EMIT failed(url, exitReason(end));
    });
    return std::nullopt;
}

} // namespace wardkeep
