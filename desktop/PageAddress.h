#pragma once

#include <QString>
#include <QUrl>

namespace wardkeep {

// Where a page setting leads. A URL with a scheme is taken as it is; a plain file
// name or path is the page of that name in the program directory, so the shipped
// pages open from wherever the program directory was put.
struct PageTarget
{
    QUrl url;
    // Why a page on this machine cannot be opened, for the user; empty when it can.
    QString problem;
};

PageTarget resolvePage(const QString& address, const QString& programDirectory);

} // namespace wardkeep
