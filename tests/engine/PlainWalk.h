#pragma once

#include "CheckPass.h"
#include "WatchEntry.h"

#include <QStringList>

namespace wardkeep {

// The walk as users know it: every entry in order, every process for each,
// reading the fields as it goes. The fast pass must agree with it everywhere.
inline CheckOutcome plainWalk(const QStringList& entries, const QStringList& processes)
{
    CheckOutcome out;
    const auto fail = [&](int i) {
        out.entryIndex = i;
        out.failure = QStringLiteral("subscript");
        return out;
    };
    for (int i = 0; i <= entries.size(); ++i) {
        const QString text = i < entries.size() ? entries[i].toLower() : QString();
        out.currentEntry = text;
        if (text.isEmpty())
            continue;
        const QStringList f = text.split(QStringLiteral(" - "));
        bool present = false;
        for (const QString& process : processes) {
            if (f.size() < 2)
                return fail(i);
            const QStringView condition = trimSpaces(f[1]);
            if (condition != u"found" && condition != u"not found")
                continue;
            if (f.size() < 3)
                return fail(i);
            const bool hit = trimSpaces(f[2]) == u"exact match"
                                 ? process == f[0]
                                 : !process.isEmpty() && process.contains(f[0]);
            if (!hit)
                continue;
            if (condition == u"found") {
                out.alertRaised = true;
                out.entryIndex = i;
                return out;
            }
            present = true;
            break;
        }
        if (f.size() < 2)
            return fail(i);
        if (trimSpaces(f[1]) == u"not found" && !present) {
            if (f.size() == 4)
                out.program = entries[i].split(QStringLiteral(" - ")).at(3);
            out.alertRaised = true;
            out.entryIndex = i;
            return out;
        }
    }
    return out;
}

} // namespace wardkeep
