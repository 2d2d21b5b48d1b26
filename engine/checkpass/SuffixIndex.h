// Answers "does this text occur in some process name" without walking every
// name. Every suffix of every distinct name goes into one sorted array: a text
// occurs in a name exactly when some suffix starts with it.
//
// Names use few distinct characters, so each is replaced by its rank among
// them (in code order, 0 ending a name), and a suffix becomes one integer: its
// first ranks packed high, its place in the text of ranks low. A radix sort
// then does nearly all the ordering, and nearly every comparison in a search
// is between two integers.
#pragma once

#include <QStringList>
#include <QStringView>
#include <QVarLengthArray>

namespace wardkeep::checkpass {

class SuffixIndex
{
public:
    // False when the names use too many distinct characters to rank. The
    // index lives in memory each thread reuses: one index per thread at a time.
    bool build(const QStringList& processes);

    bool isEmpty() const { return m_suffixCount == 0; }

    // For a text that is not empty.
    bool occursInSomeName(QStringView part) const;

private:
    quint64 keyPart(quint64 suffix) const { return suffix >> m_placeBits; }
    qsizetype place(quint64 suffix) const { return qsizetype(suffix & ((quint64(1) << m_placeBits) - 1)); }

    // Ranks compared up to the end of the shorter name, which ends lowest.
    int compareFrom(qsizetype a, qsizetype b) const;

    // Least significant digit first over the bits the keys use, skipping
    // digits every suffix shares; the places below the keys need no order.
    void sortByKey();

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

} // namespace wardkeep::checkpass
