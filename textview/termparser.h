// The reading of ECMA-48 control sequences, as terminals of the VT100 line
// read them: a state machine after the DEC parser's states (ground,
// escape, control sequence entry, parameters, intermediates, ignore, and
// the strings that are read to their end and dropped), fed one byte at a
// time, so that a sequence cut between two reads goes on where it stopped.
// Text is read as UTF-8; a byte that is no part of valid UTF-8 prints as
// U+FFFD. A sequence of any length keeps at most 16 parameters, each at
// most 65535, so nothing a device sends makes it grow.
#pragma once

#include <QtGlobal>

// A control sequence: ESC [ (or CSI), parameters, intermediates, final.
struct TTermSequence {
    static constexpr int kMaxParams = 16;

    // '?', '>', '<' or '=' right after ESC [, or 0.
    uchar mark = 0;
    uchar intermediate = 0;
    uchar final = 0;
    int count = 0;
    quint16 params[kMaxParams] = {};

    // Parameter `i`, or `otherwise` when it is missing or 0.
    int Param(int i, int otherwise) const { return i < count && params[i] ? params[i] : otherwise; }
    // Parameter `i` as sent, 0 when missing.
    int Raw(int i) const { return i < count ? params[i] : 0; }
};

class TTermSink {
public:
    virtual ~TTermSink() = default;
    virtual void Print(char32_t c) = 0;
    // A C0 control: BS, HT, LF, CR and the rest.
    virtual void Execute(uchar c) = 0;
    virtual void Control(const TTermSequence& sequence) = 0;
    // ESC, an intermediate (or 0) and a final byte.
    virtual void Escape(uchar intermediate, uchar final) = 0;
};

class TTermParser {
public:
    void Step(uchar byte, TTermSink& sink);
    // Whether plain text goes straight to Print: no sequence or UTF-8
    // character is half read.
    bool Ground() const { return state_ == State::Ground && need_ == 0; }
    // The character of several bytes being read is broken off.
    void Broken(TTermSink& sink);
    // A whole control sequence of the common shape (ESC [, a mark or none,
    // parameters, a final byte) at `bytes`, read at once in ground state:
    // its length, or 0 when it is of another shape or cut at `end`, for
    // Step to read byte by byte. The sequence is left in `sequence`.
    static qsizetype WholeSequence(const uchar* bytes, const uchar* end, TTermSequence& sequence);

private:
    enum class State : quint8 {
        Ground,
        Escape,
        EscapeIntermediate,
        CsiEntry,
        CsiParam,
        CsiIntermediate,
        CsiIgnore,
        // Operating system command: ends at BEL or ST.
        OscString,
        // DCS, SOS, PM and APC: end at ST.
        IgnoredString,
    };

    void Text(uchar byte, TTermSink& sink);
    void Param(uchar byte);
    void Dispatch(uchar final, TTermSink& sink);
    void Enter(State state);

    State state_ = State::Ground;
    TTermSequence sequence_;
    bool paramStarted_ = false;
    // Parameters past the last kept are read and dropped.
    bool dropping_ = false;
    // The UTF-8 character being read: what is known, and how many bytes
    // are still to come.
    char32_t code_ = 0;
    char32_t least_ = 0;
    int need_ = 0;
};
