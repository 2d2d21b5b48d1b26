/*
 * Turns names into ranked text, sorts one packed integer per character position, and answers
 * substring questions by binary search plus a check of one candidate. Radix sort settles the keys,
 * and text is compared only within runs of equal ones. The index points into thread-local arrays,
 * so a search needs a build that returned true and no later build on that thread.
 */
#include "engine/checkpass/SuffixIndex.h"

#include <QStringList>

#include <algorithm>
#include <bit>
#include <utility>
#include <vector>

namespace wardkeep::checkpass {

namespace {

// Thread-local so that a pass every second reuses the memory of the last one.
struct Scratch
{
    std::vector<QStringView> names;
    std::vector<char16_t> rankOf;
    std::vector<char16_t> text;
    std::vector<quint64> suffixes;
    std::vector<quint64> sorting;
    std::vector<quint32> counts;
};

thread_local Scratch scratch;

} // namespace

bool SuffixIndex::build(const QStringList& processes)
{
    auto& names = scratch.names;
    names.clear();
    char16_t widest = 0;
    for (qsizetype i = 0; i < processes.size(); ++i) {
        // Snapshots come sorted; a repeated name adds nothing.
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
    // With 26 ranks at 5 bits and a text of 3000 at 12 bits, 52 bits remain, enough for keys of 10
    // characters.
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
        // Starts at the last character, just before the 0. An empty name adds no suffix, so
        // isEmpty also holds when every name is empty.
        for (qsizetype at = written - 2; at >= written - 1 - name.size(); --at) {
            key =
                (key >> m_bitsPerChar) | (quint64(text[size_t(at)]) << (m_bitsPerChar * (m_charsPerKey - 1)));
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
        // A last rank other than 0 also means each suffix in the run fills its key, so less starts
        // no later than the 0 ending the name.
        if (next - run > 1 && (*run & lastRank) != 0)
            std::sort(run, next, less);
        run = next;
    }
    // Taken after the sort, whose swaps change which buffer scratch.suffixes holds.
    m_suffixes = suffixes.data();
    m_suffixCount = suffixes.size();
    return true;
}

bool SuffixIndex::occursInSomeName(QStringView part) const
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
    // A short text is padded with 0, the lowest rank, so its key is no greater than that of any
    // suffix starting with it: ranks 1, 2 at 5 bits and 10 characters pack as 1 << 45 | 2 << 40.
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
        // The text's ranks are never 0, so a suffix with an equal key fills it too. The walk then
        // stops at the name's 0 at the latest, since that differs.
        for (qsizetype i = m_charsPerKey; i < length; ++i) {
            if (ranks[i] != m_part[i])
                return ranks[i] < m_part[i];
        }
        return false;
    });
    if (at == end)
        return false;
    // Suffixes starting with the text would sort together from here, so if this first one does not
    // start with it, none does.
    const char16_t* ranks = m_text + place(*at);
    for (qsizetype i = 0; i < length; ++i) {
        if (ranks[i] != m_part[i])
            return false;
    }
    return true;
}

int SuffixIndex::compareFrom(qsizetype a, qsizetype b) const
{
    // A shared 0 returns and a lone one differs, so neither side runs past its name.
    for (;; ++a, ++b) {
        const char16_t x = m_text[a];
        const char16_t y = m_text[b];
        if (x != y)
            return x < y ? -1 : 1;
        if (x == 0)
            return 0;
    }
}

void SuffixIndex::sortByKey()
{
    auto& from = scratch.suffixes;
    auto& to = scratch.sorting;
    if (from.size() < 2)
        return;
    to.resize(from.size());
    const int keyBits = int(m_charsPerKey) * m_bitsPerChar;
    // Takes the fewest passes, then the narrowest digits that still cover the key: 50 bits take 5
    // passes of 10 bits, not 11.
    const int passes = (keyBits + MaxDigitBits - 1) / MaxDigitBits;
    const int digitBits = (keyBits + passes - 1) / passes;
    const quint64 digitMask = (quint64(1) << digitBits) - 1;
    const size_t buckets = size_t(1) << digitBits;
    auto& counts = scratch.counts;
    counts.assign(buckets * size_t(passes), 0);
    const auto digit = [&](quint64 suffix, int pass) {
        return size_t((suffix >> (m_placeBits + pass * digitBits)) & digitMask);
    };
    // One read counts for every pass, since reordering changes no digit's total.
    for (quint64 s : from) {
        for (int pass = 0; pass < passes; ++pass)
            ++counts[size_t(pass) * buckets + digit(s, pass)];
    }
    for (int pass = 0; pass < passes; ++pass) {
        quint32* count = counts.data() + size_t(pass) * buckets;
        if (count[digit(from.front(), pass)] == from.size())
            continue;
        quint32 offset = 0;
        // Counts become starting offsets: 3, 0, 2 turn into 0, 3, 3.
        for (size_t d = 0; d < buckets; ++d)
            offset += std::exchange(count[d], offset);
        // Reading in order keeps equal digits as earlier passes left them, which sorting from the
        // lowest digit relies on.
        for (quint64 s : from)
            to[count[digit(s, pass)]++] = s;
        from.swap(to);
    }
}

} // namespace wardkeep::checkpass
