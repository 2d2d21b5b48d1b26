#include "engine/AlertText.h"

#include "base/Clock.h"
#include "engine/WatchEntry.h"

#include <QList>
#include <QStringView>

namespace wardkeep {

namespace {

// A line of the alert holds no line break of its own, whatever a stored
// command line or a system's message carries: the mail body and the window
// show the lines the alert means, no more.
QString oneLine(QString text)
{
    for (QChar& c : text) {
        if (c == u'\n' || c == u'\r')
            c = u' ';
    }
    return text;
}

QString programLine(const ProgramStart& program)
{
    if (program.heldBack)
        return oneLine(*program.heldBack);
    if (!program.failure)
        return QStringLiteral("Started %1 at %2").arg(oneLine(program.commandLine), dateTimeText(program.at));
    if (program.commandLine.trimmed().isEmpty())
        return QStringLiteral("The entry's program could not be started: %1").arg(oneLine(*program.failure));
    return QStringLiteral("%1 could not be started: %2")
        .arg(oneLine(program.commandLine), oneLine(*program.failure));
}

} // namespace

std::optional<QString> alertText(const QString& entry, const QDateTime& when,
                                 const std::optional<ProgramStart>& program)
{
    const QList<QStringView> fields = splitEntryFields(entry);
    if (fields.size() < 2)
        return std::nullopt;
    QString text = fields[0].toString() + QStringLiteral(" was ") + fields[1].toString() +
                   QStringLiteral(" at ") + dateTimeText(when);
    if (program)
        text += u'\n' + programLine(*program);
    return text;
}

std::optional<QString> allClearText(const QString& entry, const QDateTime& when)
{
    const QList<QStringView> fields = splitEntryFields(entry);
    if (fields.size() < 2)
        return std::nullopt;
    // Compared as the check pass compares it: trimmed of blanks, any case.
    const QStringView condition = trimSpaces(fields[1]);
    const QString name = fields[0].toString();
    if (condition.compare(u"not found", Qt::CaseInsensitive) == 0)
        return QStringLiteral("%1 is running again at %2").arg(name, dateTimeText(when));
    if (condition.compare(u"found", Qt::CaseInsensitive) == 0)
        return QStringLiteral("%1 is no longer running at %2").arg(name, dateTimeText(when));
    return std::nullopt;
}

} // namespace wardkeep
