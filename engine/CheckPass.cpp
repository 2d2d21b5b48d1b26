#include "CheckPass.h"

#include "ProcessSnapshot.h"
#include "WatchEntry.h"

#include <algorithm>
#include <vector>

namespace wardkeep {

namespace {

// Answers "does some process have exactly this name" and "does this text
// occur in some process name" without walking every process for every entry.
// Every suffix of every name goes into one sorted array: a text occurs in a
// name exactly when some suffix starts with it, and is a name exactly when
// such a suffix starts at the name's first character and ends with the text.
// Each suffix sorts by a key packing its first characters, so nearly all
// comparisons are between two integers.
class ProcessIndex
{
public:
    explicit ProcessIndex(const QStringList& processes) : m_processes(processes) {}

    bool isEmpty() const { return m_processes.isEmpty(); }

    bool hasName(QStringView name)
    {
        build();
        for (auto at = lowerBound(name); at != m_suffixes.cend() && view(*at).startsWith(name); ++at) {
            if (at->offset == 0 && view(*at).size() == name.size())
                return true;
        }
        return false;
    }

    bool occursInSomeName(QStringView part)
    {
        build();
        // An empty text occurs in every name that is not empty.
        if (part.isEmpty())
            return !m_suffixes.empty();
        const auto at = lowerBound(part);
        return at != m_suffixes.cend() && view(*at).startsWith(part);
    }

private:
    struct Suffix
    {
        quint64 key;
        quint32 name;
        quint32 offset;
    };

    QStringView view(const Suffix& suffix) const
    {
        return QStringView(m_names[suffix.name]).sliced(suffix.offset);
    }

    // The first characters of a text, the first one highest, missing ones as
    // zero, so that keys order as the texts they start do. Names of Latin-1
    // characters only, which is nearly every name, fit eight to a key.
    quint64 keyOf(QStringView text) const
    {
        const qsizetype chars = 64 / m_bitsPerChar;
        quint64 key = 0;
        for (qsizetype i = 0; i < chars; ++i) {
            key = (key << m_bitsPerChar) | (i < text.size() ? text[i].unicode() : 0u);
        }
        return key;
    }

    bool less(const Suffix& a, const Suffix& b) const
    {
        if (a.key != b.key)
            return a.key < b.key;
        return view(a).compare(view(b)) < 0;
    }

    // A text with a character wider than every name's occurs in none.
    bool fits(QStringView text) const
    {
        for (QChar c : text) {
            if (c.unicode() >= (1u << m_bitsPerChar))
                return false;
        }
        return true;
    }

    std::vector<Suffix>::const_iterator lowerBound(QStringView text) const
    {
        if (!fits(text))
            return m_suffixes.cend();
        const quint64 key = keyOf(text);
        return std::lower_bound(m_suffixes.cbegin(), m_suffixes.cend(), text,
                                [&](const Suffix& s, QStringView t) {
                                    if (s.key != key)
                                        return s.key < key;
                                    return view(s).compare(t) < 0;
                                });
    }

    void build()
    {
        if (m_built)
            return;
        m_built = true;
        qsizetype chars = 0;
        char16_t widest = 0;
        for (qsizetype i = 0; i < m_processes.size(); ++i) {
            // The product's lists come sorted; a repeated name adds nothing.
            if (i > 0 && m_processes[i] == m_processes[i - 1])
                continue;
            m_names.push_back(m_processes[i]);
            chars += m_processes[i].size();
            for (QChar c : m_processes[i])
                widest = std::max(widest, c.unicode());
        }
        m_bitsPerChar = widest < 0x100 ? 8 : 16;
        m_suffixes.clear();
        m_suffixes.reserve(size_t(chars));
        for (quint32 n = 0; n < m_names.size(); ++n) {
            const QStringView name = m_names[n];
            for (qsizetype i = 0; i < name.size(); ++i)
                m_suffixes.push_back({keyOf(name.sliced(i)), n, quint32(i)});
        }
        std::sort(m_suffixes.begin(), m_suffixes.end(),
                  [this](const Suffix& a, const Suffix& b) { return less(a, b); });
    }

    const QStringList& m_processes;
    bool m_built = false;
    int m_bitsPerChar = 16;
    std::vector<QStringView> m_names;
    // Kept between passes: the array is rebuilt every pass, its memory need not be.
    static thread_local std::vector<Suffix> m_suffixes;
};

thread_local std::vector<ProcessIndex::Suffix> ProcessIndex::m_suffixes;

char16_t asciiLower(char16_t u)
{
    return u >= u'A' && u <= u'Z' ? char16_t(u + (u'a' - u'A')) : u;
}

// A text in lower case. Entries are nearly always ASCII, and lowering those
// into one reused buffer keeps a pass over a long list free of allocations;
// anything else takes Qt's full case mapping.
QStringView lowerCased(QStringView text, QString& buffer)
{
    bool hasUpper = false;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 0x80) {
            buffer = text.toString().toLower();
            return buffer;
        }
        hasUpper = hasUpper || (u >= u'A' && u <= u'Z');
    }
    if (!hasUpper)
        return text;
    buffer.resize(text.size());
    QChar* out = buffer.data();
    for (QChar c : text)
        *out++ = QChar(asciiLower(c.unicode()));
    return buffer;
}

// Whether a text, lower-cased, equals a lower-case ASCII word.
bool lowerEquals(QStringView text, QStringView word)
{
    if (text.size() != word.size())
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (u >= 0x80)
            return text.toString().toLower() == word;
        if (asciiLower(u) != word[i].unicode())
            return false;
    }
    return true;
}

// The first four fields of an entry and how many there are in all.
struct EntryFields
{
    QStringView field[4];
    int count = 0;
};

// The same split as splitEntryFields, without a list to allocate.
EntryFields entryFields(QStringView text)
{
    EntryFields fields;
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = findFieldSeparator(text, from);
        if (fields.count < 4)
            fields.field[fields.count] = at < 0 ? text.sliced(from) : text.sliced(from, at - from);
        ++fields.count;
        if (at < 0)
            return fields;
        from = at + FieldSeparator.size();
    }
}

QString missingField(QStringView entry, const char* field)
{
    return QStringLiteral("Subscript out of range: the watch entry \"%1\" has no %2")
        .arg(entry, QLatin1String(field));
}

} // namespace

CheckOutcome evaluateWatchList(const QStringList& entries, const QStringList& processList)
{
    ProcessIndex processes(processList);
    CheckOutcome outcome;
    QString buffer;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        // Lower-casing maps each character on its own and never makes a blank
        // or a dash, so the fields of the lower-cased entry are the lower-cased
        // fields of the entry: only those compared need lowering.
        const QString& entry = entries[i];
        if (entry.isEmpty())
            continue;
        const EntryFields fields = entryFields(entry);
        const auto stop = [&](const char* missing = nullptr) {
            outcome.currentEntry = entry.toLower();
            outcome.entryIndex = int(i);
            if (missing)
                outcome.failure = missingField(outcome.currentEntry, missing);
            return outcome;
        };
        if (fields.count < 2)
            return stop("condition");
        const QStringView condition = trimSpaces(fields.field[1]);
        const bool wantFound = lowerEquals(condition, u"found");
        if (!wantFound && !lowerEquals(condition, u"not found"))
            continue;

        bool running = false;
        if (!processes.isEmpty()) {
            if (fields.count < 3)
                return stop("match mode");
            const QStringView name = lowerCased(fields.field[0], buffer);
            running = lowerEquals(trimSpaces(fields.field[2]), u"exact match")
                          ? processes.hasName(name)
                          : processes.occursInSomeName(name);
        }
        if (running != wantFound)
            continue;

        outcome.alertRaised = true;
        // The program keeps its letter case: paths here are case-sensitive.
        if (!wantFound && fields.count == 4)
            outcome.program = fields.field[3].toString();
        return stop();
    }
    return outcome;
}

CheckOutcome checkRun(const QStringList& entries, ProcessSource& source, ProgramLauncher& launcher,
                      QStringList& processList)
{
    if (!enumerateProcesses(source, processList)) {
        CheckOutcome outcome;
        outcome.snapshotTaken = false;
        return outcome;
    }
    CheckOutcome outcome = evaluateWatchList(entries, processList);
    if (outcome.program) {
        if (auto failure = launcher.start(*outcome.program)) {
            outcome.alertRaised = false;
            outcome.failure = std::move(failure);
        }
    }
    return outcome;
}

} // namespace wardkeep
