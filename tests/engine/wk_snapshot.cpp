// Prints the process snapshot, one name a line. Started as another user, it
// shows what that user's snapshot holds of processes it may not look into.
#include "ProcessSnapshot.h"

#include <cstdio>

int main()
{
    QStringList names;
    if (!wardkeep::enumerateProcesses(wardkeep::systemProcessSource(), names))
        return 1;
    for (const QString& name : names) {
        std::fputs(name.toLocal8Bit().constData(), stdout);
        std::fputc('\n', stdout);
    }
    return 0;
}
