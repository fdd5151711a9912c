/*
 * Builds a trie of the literals as a flat table, one row per state and one column per byte class,
 * and walks it a byte at a time. For searches anywhere, Link then fills the gaps with the moves of
 * shorter suffixes, so a walk never steps back in the input. State 0 is the start, and Skip passes
 * over bytes that would stay there. The lookups need a scan that was built, and Lowest and All
 * need one that was linked.
 */
#include "literalscan.h"

#include <algorithm>
#include <cstring>
#include <deque>

namespace {

// Upper and lower case lie 0x20 apart in both ranges: 0x41 becomes 0x61, 0xC0 becomes 0xE0. 0xD7
// is the multiplication sign, which has no case.
unsigned char Folded(unsigned char byte)
{
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 0xC0 && byte <= 0xDE && byte != 0xD7))
        return byte + 0x20;
    return byte;
}

// A negative index means none, so it must not win as the smaller number.
qint32 Lower(qint32 a, qint32 b)
{
    if (a < 0)
        return b;
    if (b < 0)
        return a;
    return std::min(a, b);
}

}  // namespace

TLiteralScan::TLiteralScan(const std::vector<std::string>& literals, Mode mode, bool fold,
                           const std::vector<bool>& whole)
    : Mode_(mode)
{
    std::array<bool, 256> used{};
    // An upper bound: the start and one state per literal byte, as if no prefixes were shared.
    size_t states = 1;
    for (const std::string& literal : literals) {
        for (const char c : literal)
            used[fold ? Folded((unsigned char)c) : (unsigned char)c] = true;
        states += literal.size();
    }
    // Class 0 is left for the bytes no literal uses, so used ones count from 1.
    for (int byte = 0; byte < 256; ++byte)
        if (used[size_t(byte)])
            Class_[size_t(byte)] = quint16(Classes_++);
    if (fold)
        for (int byte = 0; byte < 256; ++byte)
            Class_[size_t(byte)] = Class_[Folded((unsigned char)byte)];
    // Divided rather than multiplied, so the test cannot overflow. With 257 classes up to 16320
    // states pass; beyond that Built_ stays false.
    if (states > kLargest / Classes_)
        return;
    Next_.assign(Classes_, kNone);
    Ends_.resize(1);
    for (size_t index = 0; index < literals.size(); ++index) {
        const std::string& literal = literals[index];
        if (literal.empty())
            continue;
        quint32 state = 0;
        for (const char c : literal) {
            // An index, not a reference, because the resize below may move the table.
            const size_t cell = size_t(state) * Classes_ + Class_[(unsigned char)c];
            if (Next_[cell] == kNone) {
                Next_[cell] = quint32(Ends_.size());
                Ends_.emplace_back();
                Next_.resize(Next_.size() + Classes_, kNone);
            }
            state = Next_[cell];
        }
        Ends_[state].push_back(int(index));
    }
    Here_.assign(Ends_.size(), -1);
    Whole_.assign(Ends_.size(), -1);
    for (size_t state = 0; state < Ends_.size(); ++state)
        for (const int index : Ends_[state]) {
            qint32& lowest = index < int(whole.size()) && whole[size_t(index)] ? Whole_[state] : Here_[state];
            lowest = Lower(lowest, index);
        }
    if (Mode_ == Mode::Anywhere)
        Link();
    // Must follow Link, which turns the start's missing moves into 0. Anchored, they are still
    // kNone, so both values count as not leaving.
    for (int byte = 0; byte < 256; ++byte) {
        const quint32 next = Next(0, (unsigned char)byte);
        Leaves_[size_t(byte)] = next != 0 && next != kNone;
    }
    const auto leaves = size_t(std::count(Leaves_.begin(), Leaves_.end(), true));
    Leaveless_ = leaves == 0;
    if (leaves <= kFewLeaves)
        for (int byte = 0; byte < 256; ++byte)
            if (Leaves_[size_t(byte)]) {
                TBytes16& few = Few_[FewCount_++];
                for (int lane = 0; lane < 16; ++lane)
                    few[lane] = (unsigned char)byte;
            }
    Built_ = true;
}

// With 20 bytes, the first look covers 0 to 15 and the second 4 to 19. A hit in the second goes on
// byte by byte from 16, not from 4.
const unsigned char* TLiteralScan::Skip(const unsigned char* at, const unsigned char* end) const
{
    if (Leaveless_)
        return end;
    if (FewCount_ > 0 && end - at >= 16) {
        // The last sixteen are looked at together too, even where they
        // overlap bytes already passed: a leaver found among those is
        // only looked for again one by one.
        while (true) {
            const unsigned char* const from = std::min(at, end - 16);
            const bool hit = FewIn(from);
            if (from != at) {
                if (!hit)
                    return end;
                break;
            }
            if (hit)
                break;
            at += 16;
            if (at == end)
                return end;
        }
    }
    while (at != end && !Leaves_[*at])
        ++at;
    return at;
}

bool TLiteralScan::FewIn(const unsigned char* at) const
{
    TBytes16 bytes;
    std::memcpy(&bytes, at, sizeof bytes);
    // Equal lanes become all ones and others zero, so any bit left in either half is a hit.
    auto hit = bytes == Few_[0];
    for (size_t i = 1; i < FewCount_; ++i)
        hit |= bytes == Few_[i];
    quint64 halves[2];
    std::memcpy(halves, &hit, sizeof halves);
    return (halves[0] | halves[1]) != 0;
}

// Goes breadth first, so the row of the shorter suffix in `back` is complete before it is copied
// from. With "he" as 0 and "she" as 1, the state for "she" falls back to "he": its Lowest_ becomes
// 0 and its Output_ leads to "he".
void TLiteralScan::Link()
{
    Lowest_ = Here_;
    Output_.assign(Ends_.size(), kNone);
    std::vector<quint32> fail(Ends_.size(), 0);
    std::deque<quint32> queue;
    for (size_t c = 0; c < Classes_; ++c) {
        quint32& next = Next_[c];
        if (next == kNone)
            next = 0;
        else
            queue.push_back(next);
    }
    while (!queue.empty()) {
        const quint32 state = queue.front();
        queue.pop_front();
        const quint32 back = fail[state];
        Lowest_[state] = Lower(Here_[state], Lowest_[back]);
        // Suffixes where nothing ends are jumped over, which keeps the chain that All follows
        // short. It ends in kNone, since no literal ends at the start.
        Output_[state] = !Ends_[back].empty() ? back : Output_[back];
        for (size_t c = 0; c < Classes_; ++c) {
            quint32& next = Next_[size_t(state) * Classes_ + c];
            const quint32 other = Next_[size_t(back) * Classes_ + c];
            if (next == kNone) {
                next = other;
            } else {
                fail[next] = other;
                queue.push_back(next);
            }
        }
    }
}

int TLiteralScan::Lowest(QByteArrayView bytes) const
{
    qint32 lowest = -1;
    quint32 state = 0;
    const auto* at = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = at + bytes.size();
    while (at != end) {
        if (state == 0) {
            at = Skip(at, end);
            if (at == end)
                break;
        }
        state = Next(state, *at++);
        lowest = Lower(lowest, Lowest_[state]);
    }
    return lowest;
}

std::pair<int, int> TLiteralScan::LowestAnchored(QByteArrayView bytes) const
{
    qint32 lowest = -1;
    quint32 state = 0;
    for (const char c : bytes) {
        state = Next(state, (unsigned char)c);
        // kNone is no row of the table, so the walk must stop here. Bytes that leave the trie
        // cannot be a whole literal either.
        if (state == kNone)
            return {lowest, -1};
        lowest = Lower(lowest, Here_[state]);
    }
    return {lowest, Whole_[state]};
}

void TLiteralScan::All(QByteArrayView bytes, std::vector<int>* found, std::vector<quint8>* seen) const
{
    quint32 state = 0;
    const auto* at = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = at + bytes.size();
    while (at != end) {
        if (state == 0) {
            at = Skip(at, end);
            if (at == end)
                break;
        }
        state = Next(state, *at++);
        // One byte can end several literals, the longest at the state itself and shorter ones
        // along Output_.
        for (quint32 at = Ends_[state].empty() ? Output_[state] : state; at != kNone && at != 0; at = Output_[at])
            for (const int index : Ends_[at])
                if (!(*seen)[size_t(index)]) {
                    (*seen)[size_t(index)] = 1;
                    found->push_back(index);
                }
    }
    // Only the marks of what was found are undone, so the cost does not grow with the number of
    // literals.
    for (const int index : *found)
        (*seen)[size_t(index)] = 0;
}
