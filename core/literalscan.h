// Many literals looked for at once, in one pass over the bytes whatever
// their number: an automaton built once (Aho-Corasick), each state a row
// of next states over the classes of bytes the literals use. Anchored, it
// is a trie walked from the first byte, for literals the bytes begin with.
// Folded, letters count as their lower case (ASCII and Latin-1) on both
// sides, so it finds at least what a case-blind search would.
#pragma once

#include <QByteArrayView>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

class TLiteralScan {
public:
    enum class Mode : quint8 { Anywhere, Anchored };
    // A scan larger than this many table cells is not built.
    static constexpr size_t kLargest = size_t(4) << 20;

    // Literals are known by their index; an empty one is found nowhere.
    // Anchored, a literal marked in `whole` counts only as the whole bytes.
    TLiteralScan(const std::vector<std::string>& literals, Mode mode, bool fold, const std::vector<bool>& whole = {});
    bool Built() const { return Built_; }

    // The lowest index of a literal found, or -1.
    int Lowest(QByteArrayView bytes) const;
    // Anchored: the lowest index of a literal the bytes begin with, and of
    // one they are as a whole (-1 for none).
    std::pair<int, int> LowestAnchored(QByteArrayView bytes) const;
    // Every literal found, each once, in no order; `seen` is scratch as
    // large as the literals, all zero, and left so.
    void All(QByteArrayView bytes, std::vector<int>* found, std::vector<quint8>* seen) const;

private:
    static constexpr quint32 kNone = ~quint32(0);
    quint32 Next(quint32 state, unsigned char byte) const { return Next_[size_t(state) * Classes_ + Class_[byte]]; }
    void Link();

    Mode Mode_;
    bool Built_ = false;
    std::array<quint16, 256> Class_{};
    size_t Classes_ = 1;
    std::vector<quint32> Next_;
    // The first byte from `at` on that leaves the start, or `end`.
    const unsigned char* Skip(const unsigned char* at, const unsigned char* end) const;
    // Whether any of the few leavers is among the sixteen bytes at `at`.
    bool FewIn(const unsigned char* at) const;

    // The bytes that leave the start: most bytes of most messages are
    // none, and skipping them is a test each, not a step through the table.
    std::array<bool, 256> Leaves_{};
    // When they are few, they are looked for sixteen bytes at a time.
    static constexpr size_t kFewLeaves = 8;
    using TBytes16 = unsigned char __attribute__((vector_size(16)));
    std::array<TBytes16, kFewLeaves> Few_{};
    size_t FewCount_ = 0;
    bool Leaveless_ = false;
    // Per state: the literals ending here; the lowest of them (the whole
    // ones apart); the lowest ending here or at a shorter suffix; the
    // nearest shorter suffix where any ends.
    std::vector<std::vector<int>> Ends_;
    std::vector<qint32> Here_;
    std::vector<qint32> Whole_;
    std::vector<qint32> Lowest_;
    std::vector<quint32> Output_;
};
