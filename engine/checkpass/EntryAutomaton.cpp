#include "engine/checkpass/EntryAutomaton.h"

#include "engine/checkpass/FreshPages.h"
#include "engine/checkpass/ListIndex.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <numeric>

namespace wardkeep::checkpass {

namespace {

char16_t folded(char16_t u, bool foldCase)
{
    return foldCase && u >= u'A' && u <= u'Z' ? char16_t(u + (u'a' - u'A')) : u;
}

} // namespace

bool EntryAutomaton::build(ListIndex& index, EntryMode mode, size_t maxChars, size_t maxStates)
{
    // The entries the pass asks about, under the very name it asks with.
    index.readAll();
    const auto asked = [&](const ReadEntry& entry) {
        return entry.kind == ReadEntry::Kind::Ready && entry.mode == mode;
    };
    size_t chars = 0;
    size_t count = 0;
    for (qsizetype i = 0; i < index.entries.size(); ++i) {
        const ReadEntry& entry = index.read[size_t(i)];
        if (!asked(entry))
            continue;
        chars += size_t(index.nameAsTyped(entry, i).text.size());
        ++count;
    }
    if (chars > std::min(maxChars, MaxStates - 1))
        return false;
    // The names in lower case, one after another: each level of the tree
    // reads one character of every name still long enough.
    std::vector<char16_t> units;
    reserveMapped(units, chars);
    std::vector<quint32> start;
    reserveMapped(start, count + 1);
    std::vector<qint32> places;
    reserveMapped(places, count);
    char16_t widest = u'Z';
    for (qsizetype i = 0; i < index.entries.size(); ++i) {
        const ReadEntry& entry = index.read[size_t(i)];
        if (!asked(entry))
            continue;
        const EntryName name = index.nameAsTyped(entry, i);
        start.push_back(quint32(units.size()));
        places.push_back(qint32(i));
        for (QChar c : name.text) {
            const char16_t u = folded(c.unicode(), name.foldCase);
            widest = std::max(widest, u);
            units.push_back(u);
        }
    }
    start.push_back(quint32(units.size()));
    m_rankOf.assign(size_t(widest) + 1, 0);
    for (char16_t u : units)
        m_rankOf[u] = 1;
    quint32 ranks = 0;
    for (quint16& rank : m_rankOf) {
        if (rank != 0) {
            // Every code unit in the names leaves no rank free to end one.
            if (ranks == std::numeric_limits<quint16>::max())
                return false;
            rank = quint16(++ranks);
        }
    }
    const auto nameAt = [&](size_t k) {
        return QStringView(units.data() + start[k], start[k + 1] - start[k]);
    };

    // In code order, names sharing a beginning lie next to each other: the
    // states of one level are runs of names, split by their next character.
    // Most pairs are told apart by the ranks of their first characters,
    // packed high to low into one number, a missing one as 0.
    std::vector<qint32> order;
    reserveMapped(order, count);
    order.resize(count);
    {
        std::vector<quint64> keys;
        reserveMapped(keys, count);
        const int bits = std::max(1, int(std::bit_width(ranks)));
        const int packed = 64 / bits;
        for (size_t k = 0; k < count; ++k) {
            const QStringView name = nameAt(k);
            quint64 key = 0;
            for (int i = 0; i < packed; ++i)
                key = key << bits | (i < name.size() ? m_rankOf[name[i].unicode()] : 0u);
            keys.push_back(key);
        }
        std::iota(order.begin(), order.end(), 0);
        std::sort(order.begin(), order.end(), [&](qint32 a, qint32 b) {
            if (keys[size_t(a)] != keys[size_t(b)])
                return keys[size_t(a)] < keys[size_t(b)];
            return nameAt(size_t(a)) < nameAt(size_t(b));
        });
    }
    const auto length = [&](size_t k) { return start[size_t(order[k]) + 1] - start[size_t(order[k])]; };
    const auto unit = [&](size_t k, quint32 depth) { return units[start[size_t(order[k])] + depth]; };

    // Each name adds a state for each character past what it shares with the
    // one before it: the size of the tree is known before any of it is made.
    size_t stateCount = 1;
    for (size_t k = 0; k < order.size(); ++k) {
        const QStringView name = nameAt(size_t(order[k]));
        qsizetype shared = 0;
        if (k > 0) {
            const QStringView before = nameAt(size_t(order[k - 1]));
            while (shared < name.size() && shared < before.size() && name[shared] == before[shared])
                ++shared;
        }
        stateCount += size_t(name.size() - shared);
    }
    if (stateCount > maxStates)
        return false;

    m_firstChild.clear();
    reserveMapped(m_firstChild, stateCount + 1);
    m_edgeRank.clear();
    reserveMapped(m_edgeRank, stateCount);
    m_edgeRank.push_back(0);
    m_nameAt.clear();
    reserveMapped(m_nameAt, stateCount);
    m_nameAt.push_back(0);
    using Run = std::pair<quint32, quint32>;
    std::vector<Run> level;
    std::vector<Run> below;
    level.emplace_back(0, quint32(order.size()));
    qint32 states = 1;
    qint32 nameCount = 0;
    for (quint32 depth = 0; !level.empty(); ++depth) {
        below.clear();
        qint32 state = qint32(m_firstChild.size());
        for (const auto& [from, to] : level) {
            m_firstChild.push_back(states);
            quint32 k = from;
            // A name that ends here sorts before every longer one here;
            // an empty one would stand at the root, where no walk counts it.
            if (k < to && length(k) == depth && depth == 0) {
                for (; k < to && length(k) == 0; ++k)
                    index.read[size_t(places[size_t(order[k])])].lookup = 0;
            } else if (k < to && length(k) == depth) {
                m_nameAt[size_t(state)] = ++nameCount;
                for (; k < to && length(k) == depth; ++k)
                    index.read[size_t(places[size_t(order[k])])].lookup = nameCount;
            }
            while (k < to) {
                const char16_t c = unit(k, depth);
                quint32 end = k + 1;
                while (end < to && unit(end, depth) == c)
                    ++end;
                m_edgeRank.push_back(m_rankOf[c]);
                m_nameAt.push_back(0);
                below.emplace_back(k, end);
                ++states;
                k = end;
            }
            ++state;
        }
        level.swap(below);
    }
    m_firstChild.push_back(states);

    // The first states, the shallowest, are where a walk through a text
    // spends most of its steps: each has a whole row, its next state for
    // every rank. A state's fallback (its longest proper suffix in the tree)
    // is shallower, so level by level its row is complete before the
    // state's own, which starts as a copy of it. Only names are ever looked
    // for again: a name's next shorter name that is a suffix of it, the name
    // at its state's fallback.
    m_width = size_t(ranks) + 1;
    m_rowStates = qint32(std::clamp<size_t>(RowCells / m_width, 1, size_t(states)));
    assignMapped(m_rows, size_t(m_rowStates) * m_width, 0);
    assignMapped(m_fallback, size_t(states), 0);
    assignMapped(m_shorterName, size_t(nameCount) + 1, 0);
    for (qint32 parent = 0; parent < states; ++parent) {
        qint32* row = parent < m_rowStates ? m_rows.data() + size_t(parent) * m_width : nullptr;
        if (row != nullptr && parent != 0)
            std::copy_n(m_rows.data() + size_t(m_fallback[size_t(parent)]) * m_width, m_width, row);
        for (qint32 c = m_firstChild[size_t(parent)]; c < m_firstChild[size_t(parent) + 1]; ++c) {
            const quint16 rank = m_edgeRank[size_t(c)];
            const qint32 back = parent == 0 ? 0 : next(m_fallback[size_t(parent)], rank);
            if (row != nullptr)
                row[rank] = c;
            m_fallback[size_t(c)] = back;
            if (const qint32 name = m_nameAt[size_t(c)]; name != 0)
                m_shorterName[size_t(name)] = m_nameAt[size_t(back)];
            else
                m_nameAt[size_t(c)] = m_nameAt[size_t(back)];
        }
    }
    m_stamp.assign(size_t(nameCount) + 1, 0);
    m_currentStamp = 0;
    m_seen.clear();
    m_known.clear();
    m_check = 0;
    return true;
}

qint32 EntryAutomaton::next(qint32 state, quint16 rank) const
{
    for (; state >= m_rowStates; state = m_fallback[size_t(state)]) {
        if (const qint32 c = child(state, rank); c != 0)
            return c;
    }
    return m_rows[size_t(state) * m_width + rank];
}

qint32 EntryAutomaton::child(qint32 state, quint16 rank) const
{
    const qint32 from = m_firstChild[size_t(state)];
    const qint32 to = m_firstChild[size_t(state) + 1];
    if (to - from <= LinearChildren) {
        for (qint32 c = from; c < to; ++c) {
            const quint16 edge = m_edgeRank[size_t(c)];
            if (edge >= rank)
                return edge == rank ? c : 0;
        }
        return 0;
    }
    const quint16* first = m_edgeRank.data() + from;
    const quint16* last = m_edgeRank.data() + to;
    const quint16* at = std::lower_bound(first, last, rank);
    return at != last && *at == rank ? qint32(at - m_edgeRank.data()) : 0;
}

EntryAutomaton::Known& EntryAutomaton::known(const ProcessTable& processes, qsizetype row)
{
    // Kept by the text as read, so that a known one is not even lowered
    // again; a name stands for an unreadable command line.
    const bool line = row < processes.commandLines.size() && !processes.commandLines[row].isEmpty();
    const QString& read = line ? processes.commandLines[row] : processes.names[row];
    auto known = m_known.find(read);
    if (known == m_known.end()) {
        // Command lines are compared in lower case; names come so.
        std::vector<qint32> names;
        if (!namesIn(read, line, names)) {
            names.clear();
            namesIn(read.toLower(), false, names);
        }
        known = m_known.insert(read, {std::move(names), m_check});
    }
    return *known;
}

const std::vector<qint32>& EntryAutomaton::namesIn(const ProcessTable& processes, qsizetype row)
{
    return known(processes, row).names;
}

void EntryAutomaton::scan(const ProcessTable& processes)
{
    m_seen.assign(m_stamp.size(), 0);
    ++m_check;
    for (qsizetype i = 0; i < processes.names.size(); ++i) {
        Known& text = known(processes, i);
        text.check = m_check;
        for (qint32 name : text.names)
            m_seen[size_t(name)] = 1;
    }
    // Command lines of processes gone since are forgotten.
    m_known.removeIf([this](const auto& known) { return known.value().check != m_check; });
}

bool EntryAutomaton::namesIn(QStringView text, bool foldCase, std::vector<qint32>& names)
{
    if (++m_currentStamp == 0) {
        std::fill(m_stamp.begin(), m_stamp.end(), 0);
        m_currentStamp = 1;
    }
    const quint16* rankOf = m_rankOf.data();
    const size_t rankCount = m_rankOf.size();
    qint32 state = 0;
    for (QChar c : text) {
        char16_t u = c.unicode();
        if (foldCase) {
            if (u >= 0x80)
                return false;
            if (u >= u'A' && u <= u'Z')
                u = char16_t(u + (u'a' - u'A'));
        }
        const quint16 rank = u < rankCount ? rankOf[u] : 0;
        // No name holds this character: none goes on through it.
        if (rank == 0) {
            state = 0;
            continue;
        }
        state = next(state, rank);
        // Once a name is counted, so are the shorter ones it ends with.
        for (qint32 name = m_nameAt[size_t(state)]; name > 0 && m_stamp[size_t(name)] != m_currentStamp;
             name = m_shorterName[size_t(name)]) {
            m_stamp[size_t(name)] = m_currentStamp;
            names.push_back(name);
        }
    }
    return true;
}

} // namespace wardkeep::checkpass
