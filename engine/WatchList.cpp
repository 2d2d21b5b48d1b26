#include "engine/WatchList.h"

#include <QLocale>

#include <algorithm>

namespace wardkeep {

WatchList::WatchList() : m_collator(QLocale())
{
    m_collator.setCaseSensitivity(Qt::CaseInsensitive);
}

QString WatchList::at(int index) const
{
    if (index < 0 || index >= m_entries.size())
        return {};
    return m_entries.at(index);
}

int WatchList::compare(const QString& a, const QString& b) const
{
    return m_collator.compare(a, b);
}

int WatchList::insert(const QString& entry)
{
    const auto place =
        std::upper_bound(m_entries.cbegin(), m_entries.cend(), entry,
                         [this](const QString& a, const QString& b) { return compare(a, b) < 0; });
    const auto index = place - m_entries.cbegin();
    m_entries.insert(index, entry);
    return int(index);
}

void WatchList::removeAt(int index)
{
    if (index >= 0 && index < m_entries.size())
        m_entries.removeAt(index);
}

void WatchList::assign(const QStringList& entries)
{
    // A stable sort keeps entries equal but for case in their given order,
    // exactly where inserting them one by one would have put them.
    const auto before = [this](const QString& a, const QString& b) { return compare(a, b) < 0; };
    m_entries = entries;
    // A list this program wrote is in order already: one look at each
    // neighbouring pair tells so, where the sort would compare each entry
    // some fifteen times in a full list. The stable sort would leave such a
    // list exactly as it is.
    if (std::is_sorted(m_entries.cbegin(), m_entries.cend(), before))
        return;
    std::stable_sort(m_entries.begin(), m_entries.end(), before);
}

QString listFullMessage()
{
    return QStringLiteral("The watch list is full: it holds at most %1 entries. "
                          "Please remove one and try again.")
        .arg(WatchList::MaxEntries);
}

QString lineBreakMessage(const QString& field)
{
    return QStringLiteral("The %1 holds a line break, which a watch entry cannot hold: each entry is one "
                          "line of the watch list. Nothing was added; please type the %1 on one line and "
                          "try again.")
        .arg(field);
}

QString separatorMessage(const QString& field)
{
    return QStringLiteral(
               "The %1 holds \" - \" (a blank, a dash and a blank): the watch list keeps \" - \" "
               "between the fields of an entry, so this entry would not read back as typed. Nothing "
               "was added; please shorten the %1 to a part without it and try again.")
        .arg(field);
}

std::optional<EntryTextProblem> entryTextProblem(const QString& name, const QString& program)
{
    const QString nameBox = QStringLiteral("process name");
    const QString programBox = QStringLiteral("path of the program to start");
    const QString nameHoldsSeparator = QStringLiteral("Cannot be added: the name holds \" - \"");
    if (hasLineBreak(name))
        return EntryTextProblem{lineBreakMessage(nameBox),
                                QStringLiteral("Cannot be added: the name holds a line break")};
    if (hasLineBreak(program))
        return EntryTextProblem{lineBreakMessage(programBox),
                                QStringLiteral("Cannot be added: the program holds a line break")};
    // Read back as the check pass reads it. Every tag begins with " - " and
    // ends in a blank, so one condition and match type stand for all; and a
    // name ending in " -" shifts the fields as surely as one holding " - ".
    const bool hasProgram = hasNonSpace(program);
    const QString entry = composeWatchEntry(name, Condition::Found, MatchMode::Exact, program);
    const QList<QStringView> fields = splitEntryFields(entry);
    if (fields.constFirst() != name)
        return EntryTextProblem{separatorMessage(nameBox), nameHoldsSeparator};
    if (fields.size() != (hasProgram ? 4 : 3) || (hasProgram && fields.constLast() != program))
        return EntryTextProblem{separatorMessage(programBox),
                                QStringLiteral("Cannot be added: the program holds \" - \"")};
    return std::nullopt;
}

ListEdit addWatchEntry(WatchList& list, const QString& name, Condition condition, MatchMode mode,
                       const QString& program)
{
    if (!hasNonSpace(name))
        return {QString::fromLatin1(BlankNameMessage)};
    if (const std::optional<EntryTextProblem> problem = entryTextProblem(name, program))
        return {problem->message};
    if (list.count() >= WatchList::MaxEntries)
        return {listFullMessage()};
    return {std::nullopt, list.insert(composeWatchEntry(name, condition, mode, program))};
}

ListEdit removeWatchEntry(WatchList& list, int selected)
{
    if (selected < 0 || selected >= list.count())
        return {QString::fromLatin1(NoSelectionMessage)};
    list.removeAt(selected);
    return {std::nullopt, selected};
}

} // namespace wardkeep
