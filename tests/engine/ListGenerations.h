#pragma once

#include <QString>
#include <QStringList>

// Generation g holds 1 + g % 37 entries, each naming g, so lists of different
// generations differ in length and in every line.
inline QStringList listOfGeneration(int generation)
{
    QStringList entries;
    const int count = 1 + generation % 37;
    for (int i = 0; i < count; ++i)
        entries.append(QStringLiteral("gen%1 item%2.bin - Not Found  - Exact Match  - /opt/Tool %2")
                           .arg(generation)
                           .arg(i));
    return entries;
}
