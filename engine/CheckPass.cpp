#include "CheckPass.h"

#include "ProcessSnapshot.h"
#include "WatchEntry.h"

#include <QHash>
#include <QHashFunctions>
#include <QVarLengthArray>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace wardkeep {

namespace {

bool sameUnits(const QChar* a, const QChar* b, qsizetype count)
{
    // An empty QString may have no storage at all, and memcmp must not be
    // handed its null pointer even with nothing to compare.
    return count == 0 || std::memcmp(a, b, size_t(count) * sizeof(QChar)) == 0;
}

bool sameText(QStringView a, QStringView b)
{
    return a.size() == b.size() && sameUnits(a.data(), b.data(), a.size());
}

// Whether a text that is not empty occurs in a name. Names and entries are a
// dozen characters or so: looking for the first character and comparing the
// rest beats the set-up of a general substring search. Forced inline: the
// walks call it for every name, and the call would cost as much as the look.
[[gnu::always_inline]] inline bool occursIn(QStringView name, QStringView part)
{
    const qsizetype length = part.size();
    if (name.size() < length)
        return false;
    const QChar first = part[0];
    const QChar* rest = part.data() + 1;
    const QChar* const last = name.data() + (name.size() - length);
    for (const QChar* at = name.data(); at <= last; ++at) {
        if (*at == first && sameUnits(at + 1, rest, length - 1))
            return true;
    }
    return false;
}

// One entry's name against one process's text: the only comparisons the
// pass makes, shared with the preview of what a name being typed would find.
[[gnu::always_inline]] inline bool exactHit(QStringView process, QStringView name)
{
    return sameText(process, name);
}

// An empty text occurs in every text that is not empty.
[[gnu::always_inline]] inline bool partHit(QStringView text, QStringView part)
{
    return !text.isEmpty() && (part.isEmpty() || occursIn(text, part));
}

// Thread-local so that a pass every second reuses the memory of the last one.
struct Scratch
{
    struct Slot
    {
        quint32 hash;
        qint32 process;
    };
    std::vector<Slot> slots;
    std::vector<QStringView> names;
    std::vector<char16_t> rankOf;
    std::vector<char16_t> text;
    std::vector<quint64> suffixes;
    std::vector<quint64> sorting;
    std::vector<quint32> counts;
};

thread_local Scratch scratch;

// Every process name, exactly, in an open-addressing table of indexes into
// the list. A repeated name simply takes a second slot.
class NameSet
{
public:
    void build(const QStringList& processes)
    {
        m_processes = processes.constData();
        size_t capacity = 16;
        while (capacity < size_t(processes.size()) * 2)
            capacity *= 2;
        m_mask = capacity - 1;
        auto& slots = scratch.slots;
        slots.assign(capacity, {0, -1});
        m_slots = slots.data();
        for (qsizetype i = 0; i < processes.size(); ++i) {
            const size_t hash = qHash(QStringView(processes[i]));
            size_t at = hash & m_mask;
            while (m_slots[at].process >= 0)
                at = (at + 1) & m_mask;
            m_slots[at] = {quint32(quint64(hash) >> 32), qint32(i)};
        }
    }

    bool contains(QStringView name) const
    {
        const size_t hash = qHash(name);
        for (size_t at = hash & m_mask;; at = (at + 1) & m_mask) {
            const Scratch::Slot slot = m_slots[at];
            if (slot.process < 0)
                return false;
            if (slot.hash == quint32(quint64(hash) >> 32) && sameText(m_processes[slot.process], name))
                return true;
        }
    }

private:
    const QString* m_processes = nullptr;
    Scratch::Slot* m_slots = nullptr;
    size_t m_mask = 0;
};

// Answers "does this text occur in some process name" without walking every
// name. Every suffix of every distinct name goes into one sorted array: a text
// occurs in a name exactly when some suffix starts with it.
//
// Names use few distinct characters, so each is replaced by its rank among
// them (in code order, 0 ending a name), and a suffix becomes one integer: its
// first ranks packed high, its place in the text of ranks low. A radix sort
// then does nearly all the ordering, and nearly every comparison in a search
// is between two integers.
class SuffixIndex
{
public:
    // False when the names use too many distinct characters to rank.
    bool build(const QStringList& processes)
    {
        auto& names = scratch.names;
        names.clear();
        char16_t widest = 0;
        for (qsizetype i = 0; i < processes.size(); ++i) {
            // The product's lists come sorted; a repeated name adds nothing.
            if (i > 0 && processes[i] == processes[i - 1])
                continue;
            names.push_back(processes[i]);
            for (QChar c : processes[i])
                widest = std::max(widest, c.unicode());
        }

        auto& rankOf = scratch.rankOf;
        rankOf.assign(widest < 0x100 ? 0x100 : 0x10000, 0);
        qsizetype textSize = 0;
        for (QStringView name : names) {
            for (QChar c : name)
                rankOf[c.unicode()] = 1;
            textSize += name.size() + 1;
        }
        quint32 ranks = 0;
        for (char16_t& rank : rankOf) {
            if (rank != 0)
                rank = char16_t(++ranks);
            if (ranks > 0xffff)
                return false;
        }
        m_rankOf = rankOf.data();
        m_rankCount = rankOf.size();
        m_bitsPerChar = std::max(1, int(std::bit_width(ranks)));
        m_placeBits = std::max(1, int(std::bit_width(quint64(textSize))));
        m_charsPerKey = (64 - m_placeBits) / m_bitsPerChar;

        auto& text = scratch.text;
        auto& suffixes = scratch.suffixes;
        text.resize(size_t(textSize));
        suffixes.clear();
        suffixes.reserve(size_t(textSize));
        m_text = text.data();
        qsizetype written = 0;
        for (QStringView name : names) {
            for (QChar c : name)
                text[size_t(written++)] = m_rankOf[c.unicode()];
            text[size_t(written++)] = 0;
            // Each key is the next one's shifted down with one more rank on
            // top, so walking a name backwards builds every key in one step.
            quint64 key = 0;
            for (qsizetype at = written - 2; at >= written - 1 - name.size(); --at) {
                key = (key >> m_bitsPerChar) |
                      (quint64(text[size_t(at)]) << (m_bitsPerChar * (m_charsPerKey - 1)));
                suffixes.push_back(key << m_placeBits | quint64(at));
            }
        }
        sortByKey();

        // Suffixes that share a key are ordered by the ranks after it, unless
        // the key holds them whole, which it does for most: then they are equal.
        const quint64 lastRank = ((quint64(1) << m_bitsPerChar) - 1) << m_placeBits;
        const auto less = [this](quint64 a, quint64 b) {
            return compareFrom(place(a) + m_charsPerKey, place(b) + m_charsPerKey) < 0;
        };
        for (auto run = suffixes.begin(); run != suffixes.end();) {
            auto next = run + 1;
            while (next != suffixes.end() && keyPart(*next) == keyPart(*run))
                ++next;
            if (next - run > 1 && (*run & lastRank) != 0)
                std::sort(run, next, less);
            run = next;
        }
        m_suffixes = suffixes.data();
        m_suffixCount = suffixes.size();
        return true;
    }

    bool isEmpty() const { return m_suffixCount == 0; }

    // For a text that is not empty.
    bool occursInSomeName(QStringView part) const
    {
        m_part.resize(part.size());
        for (qsizetype i = 0; i < part.size(); ++i) {
            const char16_t u = part[i].unicode();
            // A character no name has occurs in none.
            if (u >= m_rankCount || m_rankOf[u] == 0)
                return false;
            m_part[i] = m_rankOf[u];
        }
        const qsizetype length = part.size();
        quint64 key = 0;
        for (qsizetype i = 0; i < m_charsPerKey; ++i)
            key = key << m_bitsPerChar | (i < length ? m_part[i] : 0u);

        const quint64* const end = m_suffixes + m_suffixCount;
        const quint64* at = std::lower_bound(m_suffixes, end, key, [&](quint64 suffix, quint64 partKey) {
            if (keyPart(suffix) != partKey)
                return keyPart(suffix) < partKey;
            // The key holds the whole text, or the suffix starts with it and
            // is at least as long.
            if (length <= m_charsPerKey)
                return false;
            const char16_t* ranks = m_text + place(suffix);
            for (qsizetype i = m_charsPerKey; i < length; ++i) {
                if (ranks[i] != m_part[i])
                    return ranks[i] < m_part[i];
            }
            return false;
        });
        if (at == end)
            return false;
        const char16_t* ranks = m_text + place(*at);
        for (qsizetype i = 0; i < length; ++i) {
            if (ranks[i] != m_part[i])
                return false;
        }
        return true;
    }

private:
    quint64 keyPart(quint64 suffix) const { return suffix >> m_placeBits; }
    qsizetype place(quint64 suffix) const { return qsizetype(suffix & ((quint64(1) << m_placeBits) - 1)); }

    // Ranks compared up to the end of the shorter name, which ends lowest.
    int compareFrom(qsizetype a, qsizetype b) const
    {
        for (;; ++a, ++b) {
            const char16_t x = m_text[a];
            const char16_t y = m_text[b];
            if (x != y)
                return x < y ? -1 : 1;
            if (x == 0)
                return 0;
        }
    }

    // Least significant digit first over the bits the keys use, skipping
    // digits every suffix shares; the places below the keys need no order.
    void sortByKey()
    {
        auto& from = scratch.suffixes;
        auto& to = scratch.sorting;
        if (from.size() < 2)
            return;
        to.resize(from.size());
        const int keyBits = int(m_charsPerKey) * m_bitsPerChar;
        const int passes = (keyBits + MaxDigitBits - 1) / MaxDigitBits;
        const int digitBits = (keyBits + passes - 1) / passes;
        const quint64 digitMask = (quint64(1) << digitBits) - 1;
        const size_t buckets = size_t(1) << digitBits;
        auto& counts = scratch.counts;
        counts.assign(buckets * size_t(passes), 0);
        const auto digit = [&](quint64 suffix, int pass) {
            return size_t((suffix >> (m_placeBits + pass * digitBits)) & digitMask);
        };
        for (quint64 s : from) {
            for (int pass = 0; pass < passes; ++pass)
                ++counts[size_t(pass) * buckets + digit(s, pass)];
        }
        for (int pass = 0; pass < passes; ++pass) {
            quint32* count = counts.data() + size_t(pass) * buckets;
            if (count[digit(from.front(), pass)] == from.size())
                continue;
            quint32 offset = 0;
            for (size_t d = 0; d < buckets; ++d)
                offset += std::exchange(count[d], offset);
            for (quint64 s : from)
                to[count[digit(s, pass)]++] = s;
            from.swap(to);
        }
    }

    static constexpr int MaxDigitBits = 11;

    const char16_t* m_rankOf = nullptr;
    size_t m_rankCount = 0;
    const char16_t* m_text = nullptr;
    const quint64* m_suffixes = nullptr;
    size_t m_suffixCount = 0;
    int m_bitsPerChar = 16;
    int m_placeBits = 1;
    qsizetype m_charsPerKey = 1;
    mutable QVarLengthArray<char16_t, 64> m_part;
};

// Counts what walking has spent against what a lookup would cost.
struct Switch
{
    explicit Switch(int afterEntries) : pinned(afterEntries >= 0), limit(afterEntries) {}

    // Whether the walking so far would have paid for building the lookup.
    template <typename Cost> bool due(Cost cost)
    {
        if (pinned)
            return spent >= limit;
        if (limit < 0)
            limit = cost();
        return spent >= limit;
    }

    void spend(qint64 work) { spent += pinned ? 1 : work; }

    void never()
    {
        pinned = true;
        limit = std::numeric_limits<qint64>::max();
    }

    bool pinned;
    bool built = false;
    qint64 limit;
    qint64 spent = 0;
};

// The two questions an entry asks of the process list. Building a lookup
// costs more than a few entries' worth of walking the names, and most lists
// hold a handful of entries: each kind of question is answered by walking
// until the walking done so far would have paid for its lookup, then by the
// lookup. Walking up to that point at most doubles the best a pass knowing
// its list in advance could do.
class ProcessNames
{
public:
    ProcessNames(const QStringList& processes, detail::LookupSwitch lookupSwitch)
        : m_processes(processes), m_exact(lookupSwitch.exactAfter), m_partial(lookupSwitch.partialAfter)
    {
    }

    bool isEmpty() const { return m_processes.isEmpty(); }

    bool hasName(QStringView name)
    {
        if (m_exact.built)
            return m_names.contains(name);
        if (m_exact.due([&] { return ExactBuildPerName * m_processes.size(); })) {
            m_names.build(m_processes);
            m_exact.built = true;
            return m_names.contains(name);
        }
        qsizetype walked = 0;
        bool found = false;
        for (const QString& process : m_processes) {
            ++walked;
            if (exactHit(process, name)) {
                found = true;
                break;
            }
        }
        m_exact.spend(walked * ExactWalkPerName);
        return found;
    }

    bool occursInSomeName(QStringView part)
    {
        if (m_partial.built)
            return partInIndex(part);
        if (m_partial.due([&] {
                qint64 chars = 0;
                for (const QString& process : m_processes)
                    chars += process.size();
                return IndexBuildPerChar * chars;
            })) {
            if (m_suffixes.build(m_processes)) {
                m_partial.built = true;
                return partInIndex(part);
            }
            // Names no index can hold are walked for the rest of the pass.
            m_partial.never();
        }
        qint64 walked = 0;
        bool found = false;
        for (const QString& process : m_processes) {
            walked += process.size() + PartialWalkPerName;
            if (partHit(process, part)) {
                found = true;
                break;
            }
        }
        m_partial.spend(walked);
        return found;
    }

private:
    // Rough relative costs, in the time it takes to look at one character of
    // a name while walking for a partial match, taken from timing each part
    // on a busy desktop's list. BM_CheckPassWalkOnly and BM_CheckPassLookupOnly
    // in engine_bench show whether the pass still changes over about where
    // walking stops paying.
    static constexpr qint64 PartialWalkPerName = 2;
    static constexpr qint64 ExactWalkPerName = 2;
    static constexpr qint64 ExactBuildPerName = 40;
    static constexpr qint64 IndexBuildPerChar = 40;

    bool partInIndex(QStringView part) const
    {
        // An empty text occurs in every name that is not empty.
        if (part.isEmpty())
            return !m_suffixes.isEmpty();
        return m_suffixes.occursInSomeName(part);
    }

    const QStringList& m_processes;
    Switch m_exact;
    Switch m_partial;
    NameSet m_names;
    SuffixIndex m_suffixes;
};

char16_t asciiLower(char16_t u)
{
    return u >= u'A' && u <= u'Z' ? char16_t(u + (u'a' - u'A')) : u;
}

// An entry's name in lower case. Entries are nearly always ASCII, and
// lowering those into one reused buffer keeps a pass over a long list free of
// allocations; anything else takes Qt's full case mapping, as the whole entry
// would: there the name is followed by the blank of " - ", and once Qt has
// changed a letter it turns a lone high surrogate before a blank into U+FFFD,
// one at the end into itself.
QStringView lowerCased(QStringView text, QString& buffer)
{
    bool hasUpper = false;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 0x80) {
            buffer = (text.toString() + u' ').toLower();
            buffer.chop(1);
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

enum class EntryMode { Exact, Contains, CommandLine };

// The match field, trimmed and in lower case: "exact match" and "command
// line" are their modes, anything else matches a part of a name.
EntryMode entryMode(QStringView field)
{
    const QStringView mode = trimSpaces(field);
    if (lowerEquals(mode, u"exact match"))
        return EntryMode::Exact;
    if (lowerEquals(mode, u"command line"))
        return EntryMode::CommandLine;
    return EntryMode::Contains;
}

// What a Command Line entry looks at in one process, in lower case: its
// command line, or its name where none could be read.
QString commandLineText(const ProcessTable& processes, qsizetype i)
{
    if (i >= processes.commandLines.size() || processes.commandLines[i].isEmpty())
        return processes.names[i];
    const QString& line = processes.commandLines[i];
    // Most command lines are lower-case ASCII already; telling so is a loop
    // the compiler runs many characters at a time, where the full case
    // mapping looks every character up.
    char16_t upperOrWide = 0;
    for (QChar c : line) {
        const char16_t u = c.unicode();
        upperOrWide |= (u >= u'A' && u <= u'Z') || u >= 0x80 ? 1 : 0;
    }
    return upperOrWide ? line.toLower() : line;
}

// Every Command Line entry's name in one automaton (Aho-Corasick), so that a
// single walk through a command line tells which names occur in it. The
// names change only with the list and are built into the automaton once;
// the command lines change with the processes, and most processes outlive
// many checks: what each command line holds is kept from one check to the
// next, so a check walks through only the command lines it has not seen.
//
// Each character is replaced by its rank among those the names use (0 for
// any other, which no name can continue through), and every state keeps its
// next state for every rank, so the walk takes one look-up per character.
class EntryAutomaton
{
public:
    // The names of the list's Command Line entries, by place in the list.
    // False when the names would need a table too large to keep; the pass
    // then walks the command lines for each entry.
    bool build(const std::vector<std::pair<qsizetype, QString>>& names, qsizetype entryCount)
    {
        char16_t widest = 0;
        size_t chars = 0;
        for (const auto& [entry, name] : names) {
            for (QChar c : name)
                widest = std::max(widest, c.unicode());
            chars += size_t(name.size());
        }
        m_rankOf.assign(size_t(widest) + 1, 0);
        for (const auto& [entry, name] : names) {
            for (QChar c : name)
                m_rankOf[c.unicode()] = 1;
        }
        size_t ranks = 0;
        for (quint32& rank : m_rankOf) {
            if (rank != 0)
                rank = quint32(++ranks);
        }
        m_width = ranks + 1;
        const size_t maxStates = chars + 1;
        if (maxStates > MaxCells / m_width)
            return false;

        // The tree of names: a missing edge is -1 until the links below fill it.
        m_next.assign(maxStates * m_width, -1);
        std::vector<bool> ends(1, false);
        m_stateOfEntry.assign(size_t(entryCount), -1);
        qint32 states = 1;
        for (const auto& [entry, name] : names) {
            qint32 state = 0;
            for (QChar c : name) {
                qint32& next = m_next[size_t(state) * m_width + m_rankOf[c.unicode()]];
                if (next < 0) {
                    next = states++;
                    ends.push_back(false);
                }
                state = next;
            }
            ends[size_t(state)] = true;
            m_stateOfEntry[size_t(entry)] = state;
        }
        m_next.resize(size_t(states) * m_width);
        m_next.shrink_to_fit();

        // Breadth first, each state's missing edges lead where its longest
        // proper suffix in the tree would go: its fallback's edges, complete
        // by then because the fallback is shallower. The same order gives
        // each state the longest name ending there, or at a suffix of it.
        std::vector<qint32> fallback(size_t(states), 0);
        std::vector<qint32> order;
        order.reserve(size_t(states));
        m_nameAt.assign(size_t(states), 0);
        for (size_t rank = 0; rank < m_width; ++rank) {
            qint32& next = m_next[rank];
            if (next > 0)
                order.push_back(next);
            else
                next = 0;
        }
        for (size_t k = 0; k < order.size(); ++k) {
            const qint32 state = order[k];
            const qint32 back = fallback[size_t(state)];
            m_nameAt[size_t(state)] = ends[size_t(state)] ? state : m_nameAt[size_t(back)];
            const qint32* fallbackRow = m_next.data() + size_t(back) * m_width;
            qint32* row = m_next.data() + size_t(state) * m_width;
            // Until now the row holds only the tree's edges, never back to the root.
            for (size_t rank = 0; rank < m_width; ++rank) {
                if (row[rank] > 0) {
                    fallback[size_t(row[rank])] = fallbackRow[rank];
                    order.push_back(row[rank]);
                } else {
                    row[rank] = fallbackRow[rank];
                }
            }
        }
        // Only names are ever looked for again: from a name's state, the
        // next shorter name that is a suffix of it.
        m_shorterName.assign(size_t(states), 0);
        for (qint32 state : order) {
            if (ends[size_t(state)])
                m_shorterName[size_t(state)] = m_nameAt[size_t(fallback[size_t(state)])];
        }
        m_stamp.assign(size_t(states), 0);
        m_known.clear();
        return true;
    }

    // Marks every name that occurs in one of the texts (each text on its
    // own: no name spans two processes).
    void scan(const ProcessTable& processes)
    {
        m_seen.assign(m_nameAt.size(), 0);
        ++m_check;
        for (qsizetype i = 0; i < processes.names.size(); ++i) {
            // Kept by the text as read, so that a known one is not even
            // lowered again; a name stands for an unreadable command line.
            const QString& read = i < processes.commandLines.size() && !processes.commandLines[i].isEmpty()
                                      ? processes.commandLines[i]
                                      : processes.names[i];
            auto known = m_known.find(read);
            if (known == m_known.end())
                known = m_known.insert(read, {namesIn(commandLineText(processes, i)), m_check});
            known->check = m_check;
            for (qint32 name : known->names)
                m_seen[size_t(name)] = 1;
        }
        // Command lines of processes gone since are forgotten.
        m_known.removeIf([this](const auto& known) { return known.value().check != m_check; });
    }

    bool hasScanned() const { return m_check > 0; }

    // After a scan: whether the name of the entry at that place occurred, or
    // -1 when that entry has no name in the automaton.
    int occurred(qsizetype entry) const
    {
        const qint32 state = m_stateOfEntry[size_t(entry)];
        return state < 0 ? -1 : m_seen[size_t(state)];
    }

private:
    // 32 MiB of table at most; a list needing more (tens of thousands of
    // long names over a wide alphabet) walks.
    static constexpr size_t MaxCells = size_t(1) << 23;

    std::vector<qint32> namesIn(const QString& text)
    {
        std::vector<qint32> names;
        ++m_currentStamp;
        const qint32* next = m_next.data();
        const quint32* rankOf = m_rankOf.data();
        const size_t rankCount = m_rankOf.size();
        size_t state = 0;
        for (QChar c : text) {
            const size_t u = c.unicode();
            state = size_t(next[state * m_width + (u < rankCount ? rankOf[u] : 0)]);
            // Once a name is counted, so are the shorter ones it ends with.
            for (qint32 name = m_nameAt[state]; name > 0 && m_stamp[size_t(name)] != m_currentStamp;
                 name = m_shorterName[size_t(name)]) {
                m_stamp[size_t(name)] = m_currentStamp;
                names.push_back(name);
            }
        }
        return names;
    }

    std::vector<quint32> m_rankOf;
    size_t m_width = 1;
    std::vector<qint32> m_next;
    std::vector<qint32> m_stateOfEntry;
    std::vector<qint32> m_nameAt;
    std::vector<qint32> m_shorterName;
    std::vector<quint32> m_stamp;
    quint32 m_currentStamp = 0;
    std::vector<quint8> m_seen;
    // The names each command line of the last check holds, by its text.
    struct Known
    {
        std::vector<qint32> names;
        quint32 check = 0;
    };
    QHash<QString, Known> m_known;
    quint32 m_check = 0;
};

// What the pass keeps of the last list it checked. Holding a copy of the
// list keeps its data shared with the caller's: any change there detaches
// the caller's copy first, so the same data means the same list.
// One entry as the pass reads it.
struct ReadEntry
{
    enum class Kind : quint8 { PassedOver, NoCondition, NoMode, Ready };
    Kind kind = Kind::PassedOver;
    bool wantFound = false;
    EntryMode mode = EntryMode::Contains;
    // The lower-cased name: a stretch of the entry's own text where lowering
    // changes nothing, else a copy of its own.
    qint32 lowered = -1;
    qsizetype nameFrom = 0;
    qsizetype nameLength = 0;
};

struct ListIndex
{
    // Read through at() and const iterators only: anything else would
    // detach it from the caller's list.
    QStringList entries;
    std::optional<bool> commandLines;
    // What the checks of this list have spent walking command lines.
    qint64 commandLinesWalked = 0;
    bool automatonTried = false;
    bool automatonBuilt = false;
    EntryAutomaton automaton;

    // Each entry read once per list, as far as passes have come.
    std::vector<ReadEntry> read;
    std::vector<QString> loweredNames;

    const ReadEntry& readEntry(qsizetype i)
    {
        if (read.empty())
            read.reserve(size_t(entries.size()));
        while (qsizetype(read.size()) <= i)
            read.push_back(readAt(qsizetype(read.size())));
        return read[size_t(i)];
    }

    QStringView nameOf(const ReadEntry& entry, qsizetype i) const
    {
        if (entry.lowered >= 0)
            return loweredNames[size_t(entry.lowered)];
        return QStringView(entries.at(i)).sliced(entry.nameFrom, entry.nameLength);
    }

    bool holds(const QStringList& list) const
    {
        return entries.size() == list.size() && entries.constData() == list.constData();
    }

    bool usesCommandLines()
    {
        if (!commandLines) {
            commandLines = std::any_of(entries.cbegin(), entries.cend(), [](const QString& entry) {
                const EntryFields fields = entryFields(entry);
                return fields.count >= 3 && entryMode(fields.field[2]) == EntryMode::CommandLine;
            });
        }
        return *commandLines;
    }

    // Lower-casing maps each character on its own and never makes a blank or
    // a dash, so the fields of the lower-cased entry are the lower-cased
    // fields of the entry: only those compared need lowering.
    ReadEntry readAt(qsizetype i)
    {
        ReadEntry entry;
        const QString& text = entries.at(i);
        if (text.isEmpty())
            return entry;
        const EntryFields fields = entryFields(text);
        if (fields.count < 2) {
            entry.kind = ReadEntry::Kind::NoCondition;
            return entry;
        }
        const QStringView condition = trimSpaces(fields.field[1]);
        entry.wantFound = lowerEquals(condition, u"found");
        if (!entry.wantFound && !lowerEquals(condition, u"not found"))
            return entry;
        if (fields.count < 3) {
            entry.kind = ReadEntry::Kind::NoMode;
            return entry;
        }
        entry.kind = ReadEntry::Kind::Ready;
        entry.mode = entryMode(fields.field[2]);
        QString buffer;
        const QStringView name = lowerCased(fields.field[0], buffer);
        if (name.data() == fields.field[0].data()) {
            entry.nameFrom = fields.field[0].data() - text.data();
            entry.nameLength = name.size();
        } else {
            entry.lowered = qint32(loweredNames.size());
            loweredNames.push_back(name.toString());
        }
        return entry;
    }

    // Null when no automaton can hold the names.
    EntryAutomaton* commandLineAutomaton()
    {
        if (!automatonTried) {
            automatonTried = true;
            std::vector<std::pair<qsizetype, QString>> names;
            QString buffer;
            for (qsizetype i = 0; i < entries.size(); ++i) {
                // Read as the pass reads it, so each entry's name is the one
                // the pass would look for.
                const EntryFields fields = entryFields(entries.at(i));
                if (fields.count >= 3 && entryMode(fields.field[2]) == EntryMode::CommandLine) {
                    const QStringView name = lowerCased(fields.field[0], buffer);
                    if (!name.isEmpty())
                        names.emplace_back(i, name.toString());
                }
            }
            automatonBuilt = automaton.build(names, entries.size());
        }
        return automatonBuilt ? &automaton : nullptr;
    }
};

thread_local ListIndex lastList;

ListIndex& listIndexFor(const QStringList& entries)
{
    if (!lastList.holds(entries)) {
        lastList = ListIndex();
        lastList.entries = entries;
    }
    return lastList;
}

// The question a Command Line entry asks: does its name occur in some
// process's command line. Walking the command lines answers the first few
// entries; once walking has spent what one scan with the list's automaton
// costs, the scan answers the rest.
class CommandLineSearch
{
public:
    CommandLineSearch(const ProcessTable& processes, const QStringList& entries, int afterEntries)
        : m_processes(processes), m_entries(entries), m_switch(afterEntries)
    {
    }

    // For the name of the entry at that place in the list.
    bool occursInSomeCommandLine(QStringView part, qsizetype entry)
    {
        if (!m_switch.built && scanIsDue()) {
            m_automaton = listIndexFor(m_entries).commandLineAutomaton();
            if (m_automaton) {
                m_automaton->scan(m_processes);
                m_switch.built = true;
            } else {
                m_switch.never();
            }
        }
        if (m_switch.built) {
            if (const int occurred = m_automaton->occurred(entry); occurred >= 0)
                return occurred == 1;
        }
        if (!m_textsMade)
            makeTexts();
        qint64 walked = 0;
        bool found = false;
        for (const QString& text : m_texts) {
            walked += text.size() + WalkPerText;
            if (partHit(text, part)) {
                found = true;
                break;
            }
        }
        m_switch.spend(walked);
        if (!m_switch.pinned)
            listIndexFor(m_entries).commandLinesWalked += walked;
        return found;
    }

private:
    // Relative to looking at one character while walking, as in ProcessNames;
    // BM_CheckPassCommandLines* in engine_bench show where the scan pays.
    static constexpr qint64 WalkPerText = 2;
    static constexpr qint64 ScanPerChar = 4;

    bool scanIsDue()
    {
        if (m_switch.pinned)
            return m_switch.due([] { return 0; });
        // A list checked before has its automaton, which knows most command
        // lines from the last check: looking them up costs less than a walk.
        const ListIndex& index = listIndexFor(m_entries);
        if (index.automatonBuilt && index.automaton.hasScanned())
            return true;
        // The walks of earlier checks of the same list count too: a short
        // list walks the same command lines at every check, while a scan
        // pays for most of them once.
        if (m_scanCost < 0) {
            qint64 chars = 0;
            for (qsizetype i = 0; i < m_processes.names.size(); ++i) {
                chars += i < m_processes.commandLines.size() && !m_processes.commandLines[i].isEmpty()
                             ? m_processes.commandLines[i].size()
                             : m_processes.names[i].size();
            }
            m_scanCost = ScanPerChar * chars;
        }
        return index.commandLinesWalked >= m_scanCost;
    }

    void makeTexts()
    {
        m_textsMade = true;
        m_texts.reserve(size_t(m_processes.names.size()));
        for (qsizetype i = 0; i < m_processes.names.size(); ++i)
            m_texts.push_back(commandLineText(m_processes, i));
    }

    const ProcessTable& m_processes;
    const QStringList& m_entries;
    Switch m_switch;
    bool m_textsMade = false;
    std::vector<QString> m_texts;
    qint64 m_scanCost = -1;
    EntryAutomaton* m_automaton = nullptr;
};

} // namespace

CheckOutcome detail::evaluateWatchList(const QStringList& entries, const ProcessTable& table,
                                       LookupSwitch lookupSwitch)
{
    ProcessNames processes(table.names, lookupSwitch);
    CommandLineSearch commandLines(table, entries, lookupSwitch.commandLineAfter);
    // The entries are read once per list: a list checked again is only
    // looked up.
    ListIndex& index = listIndexFor(entries);
    CheckOutcome outcome;
    // Each entry's text lives in an allocation of its own, in no order the
    // list keeps: over a long list, waiting for those reads is most of the
    // pass unless they are asked for a few entries ahead.
    constexpr qsizetype PrefetchAhead = 8;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (i + PrefetchAhead < entries.size()) {
            const char* ahead = reinterpret_cast<const char*>(entries[i + PrefetchAhead].constData());
            __builtin_prefetch(ahead);
            __builtin_prefetch(ahead + 64);
        }
        const ReadEntry& read = index.readEntry(i);
        if (read.kind == ReadEntry::Kind::PassedOver)
            continue;
        const QString& entry = entries[i];
        const auto stop = [&](const char* missing = nullptr) {
            outcome.currentEntry = entry.toLower();
            outcome.entryIndex = int(i);
            if (missing)
                outcome.failure = missingField(outcome.currentEntry, missing);
            return outcome;
        };
        if (read.kind == ReadEntry::Kind::NoCondition)
            return stop("condition");

        bool running = false;
        if (!processes.isEmpty()) {
            if (read.kind == ReadEntry::Kind::NoMode)
                return stop("match mode");
            const QStringView name = index.nameOf(read, i);
            switch (read.mode) {
            case EntryMode::Exact:
                running = processes.hasName(name);
                break;
            case EntryMode::Contains:
                running = processes.occursInSomeName(name);
                break;
            case EntryMode::CommandLine:
                running = commandLines.occursInSomeCommandLine(name, i);
                break;
            }
        }
        if (running != read.wantFound)
            continue;

        outcome.alertRaised = true;
        // The program keeps its letter case: paths here are case-sensitive.
        if (!read.wantFound) {
            const EntryFields fields = entryFields(entry);
            if (fields.count == 4)
                outcome.program = fields.field[3].toString();
        }
        return stop();
    }
    return outcome;
}

CheckOutcome detail::evaluateWatchList(const QStringList& entries, const QStringList& processList,
                                       LookupSwitch lookupSwitch)
{
    return evaluateWatchList(entries, ProcessTable{processList, {}, {}}, lookupSwitch);
}

void detail::forgetListIndex()
{
    lastList = ListIndex();
}

CheckOutcome evaluateWatchList(const QStringList& entries, const QStringList& processList)
{
    return detail::evaluateWatchList(entries, ProcessTable{processList, {}, {}}, {});
}

CheckOutcome evaluateWatchList(const QStringList& entries, const ProcessTable& processes)
{
    return detail::evaluateWatchList(entries, processes, {});
}

bool readsCommandLines(const QStringList& entries)
{
    return listIndexFor(entries).usesCommandLines();
}

CheckOutcome checkRun(const QStringList& entries, ProcessSource& source, ProgramLauncher& launcher,
                      ProcessTable& processes)
{
    const CommandLines commandLines = readsCommandLines(entries) ? CommandLines::Read : CommandLines::Skip;
    if (!enumerateProcesses(source, commandLines, processes)) {
        CheckOutcome outcome;
        outcome.snapshotTaken = false;
        return outcome;
    }
    CheckOutcome outcome = evaluateWatchList(entries, processes);
    if (outcome.program)
        outcome.startFailure = launcher.start(*outcome.program);
    return outcome;
}

CheckOutcome checkRun(const QStringList& entries, ProcessSource& source, ProgramLauncher& launcher,
                      QStringList& processList)
{
    ProcessTable processes;
    CheckOutcome outcome = checkRun(entries, source, launcher, processes);
    processList = std::move(processes.names);
    return outcome;
}

QList<EntryMatches> notFoundMatches(const QStringList& entries, const ProcessTable& processes)
{
    QList<EntryMatches> found;
    if (processes.names.isEmpty())
        return found;
    ListIndex& index = listIndexFor(entries);
    // The rows of each distinct name, made once the first entry asks by name:
    // a desktop's two thousand processes run a few hundred programs.
    QHash<QStringView, QList<int>> rowsByName;
    const auto byName = [&]() -> const QHash<QStringView, QList<int>>& {
        if (rowsByName.isEmpty()) {
            rowsByName.reserve(processes.names.size());
            for (qsizetype i = 0; i < processes.names.size(); ++i)
                rowsByName[QStringView(processes.names[i])].append(int(i));
        }
        return rowsByName;
    };
    std::vector<QString> texts;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const ReadEntry& read = index.readEntry(i);
        if (read.kind != ReadEntry::Kind::Ready || read.wantFound)
            continue;
        const QStringView name = index.nameOf(read, i);
        EntryMatches matches;
        matches.entryIndex = int(i);
        switch (read.mode) {
        case EntryMode::Exact:
            matches.rows = byName().value(name);
            break;
        case EntryMode::Contains:
            for (auto it = byName().cbegin(); it != byName().cend(); ++it) {
                if (partHit(it.key(), name))
                    matches.rows += it.value();
            }
            std::sort(matches.rows.begin(), matches.rows.end());
            break;
        case EntryMode::CommandLine:
            if (texts.empty()) {
                texts.reserve(size_t(processes.names.size()));
                for (qsizetype row = 0; row < processes.names.size(); ++row)
                    texts.push_back(commandLineText(processes, row));
            }
            for (size_t row = 0; row < texts.size(); ++row) {
                if (partHit(texts[row], name))
                    matches.rows.append(int(row));
            }
            break;
        }
        if (!matches.rows.isEmpty())
            found.append(std::move(matches));
    }
    return found;
}

QList<int> processesMatching(const QString& name, MatchMode mode, const ProcessTable& processes)
{
    // The entry the window would add, read as the pass reads it.
    const QString entry = composeWatchEntry(name, Condition::Found, mode, QString());
    const EntryFields fields = entryFields(entry);
    QList<int> hits;
    if (fields.count < 3)
        return hits;
    const QStringView condition = trimSpaces(fields.field[1]);
    if (!lowerEquals(condition, u"found") && !lowerEquals(condition, u"not found"))
        return hits;
    QString buffer;
    const QStringView part = lowerCased(fields.field[0], buffer);
    const EntryMode readMode = entryMode(fields.field[2]);
    for (qsizetype i = 0; i < processes.names.size(); ++i) {
        bool hit = false;
        switch (readMode) {
        case EntryMode::Exact:
            hit = exactHit(processes.names[i], part);
            break;
        case EntryMode::Contains:
            hit = partHit(processes.names[i], part);
            break;
        case EntryMode::CommandLine:
            hit = partHit(commandLineText(processes, i), part);
            break;
        }
        if (hit)
            hits.append(int(i));
    }
    return hits;
}

} // namespace wardkeep
