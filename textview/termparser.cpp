/*
 * Turns a terminal's bytes into calls on a sink: Print for characters, Execute for control bytes,
 * Escape and Control for finished sequences. Step takes one byte at a time and acts by state_; a
 * half-read character or sequence is held in the members, so input may be split anywhere between
 * calls. WholeSequence is a shortcut beside it that reads one complete control sequence from bytes
 * in a row and touches none of that state, so its rules for parameters have to stay the same as
 * those of Param.
 */
#include "termparser.h"

namespace {

constexpr uchar kEsc = 0x1B;
constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

// Only the start of a sequence clears what was gathered. The other states leave it, so an
// intermediate byte set before Enter survives, and Dispatch can return to Ground and still pass
// the sequence on.
void TTermParser::Enter(State state)
{
    state_ = state;
    if (state == State::CsiEntry || state == State::Escape) {
        sequence_ = TTermSequence();
        paramStarted_ = false;
        dropping_ = false;
    }
}

// Decodes UTF-8: need_ is how many continuation bytes are due, least_ the smallest code a form of
// that length may carry. E2 82 AC starts with code_ 0x2, goes to 0x82 and ends as 0x20AC.
void TTermParser::Text(uchar byte, TTermSink& sink)
{
    if (need_ > 0) {
        if ((byte & 0xC0) == 0x80) {
            code_ = (code_ << 6) | (byte & 0x3F);
            if (--need_ == 0) {
                // Overlong forms and surrogates are no characters.
                const bool valid = code_ >= least_ && code_ <= 0x10FFFF && (code_ < 0xD800 || code_ > 0xDFFF);
                sink.Print(valid ? code_ : kReplacement);
            }
            return;
        }
        // The character was cut short: one replacement stands for it, and the byte that broke it
        // is then read as the start of something new.
        need_ = 0;
        sink.Print(kReplacement);
    }
    if (byte < 0x80) {
        if (byte != 0x7F)
            sink.Print(byte);
    } else if (byte >= 0xC2 && byte <= 0xDF) {
        code_ = byte & 0x1F;
        least_ = 0x80;
        need_ = 1;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
        code_ = byte & 0x0F;
        least_ = 0x800;
        need_ = 2;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
        code_ = byte & 0x07;
        least_ = 0x10000;
        need_ = 3;
    } else {
        // Comes here for a continuation byte with no start, for C0 and C1, which could begin only
        // overlong forms, and for F5 and up, past the last code point.
        sink.Print(kReplacement);
    }
}

// Ends a character left half read, with one replacement in its place; state_ and any sequence stay
// as they are.
void TTermParser::Broken(TTermSink& sink)
{
    if (need_ > 0) {
        need_ = 0;
        sink.Print(kReplacement);
    }
}

// An omitted parameter reads as 0: ";5" gives 0 and 5. Once the array is full, a further separator
// sets dropping_, without which the digits after it would be added to the last parameter kept.
void TTermParser::Param(uchar byte)
{
    if (!paramStarted_) {
        paramStarted_ = true;
        if (sequence_.count < TTermSequence::kMaxParams)
            sequence_.params[sequence_.count++] = 0;
    }
    if (byte == ';' || byte == ':') {
        if (sequence_.count < TTermSequence::kMaxParams)
            sequence_.params[sequence_.count++] = 0;
        else
            dropping_ = true;
        return;
    }
    if (dropping_)
        return;
    quint16& value = sequence_.params[sequence_.count - 1];
    // Held at 65535 on every digit, so the product stays far within an int however many digits
    // come.
    value = quint16(qMin(65535, value * 10 + (byte - '0')));
}

void TTermParser::Dispatch(uchar final, TTermSink& sink)
{
    sequence_.final = final;
    Enter(State::Ground);
    sink.Control(sequence_);
}

// Returns the length of the sequence, or 0 if the bytes are anything else: cut off before the
// final byte, or with a control byte, an intermediate or a late mark inside. On 0, `s` may already
// be partly overwritten.
qsizetype TTermParser::WholeSequence(const uchar* bytes, const uchar* end, TTermSequence& s)
{
    // Read as Step reads it: the same parameters, kept and dropped alike.
    const uchar* at = bytes + 2;
    if (end - bytes < 3 || bytes[0] != kEsc || bytes[1] != '[')
        return 0;
    // Parameters past `count` are never read: left as they were.
    s.mark = 0;
    s.intermediate = 0;
    s.count = 0;
    // A mark counts only straight after the bracket; further on it ends the loop below with 0.
    if (*at >= 0x3C && *at <= 0x3F)
        s.mark = *at++;
    bool started = false;
    bool dropping = false;
    for (; at < end; ++at) {
        const uchar byte = *at;
        if (byte >= '0' && byte <= '9') {
            if (!started) {
                started = true;
                s.params[s.count++] = 0;
            }
            if (!dropping) {
                quint16& value = s.params[s.count - 1];
                value = quint16(qMin(65535, value * 10 + (byte - '0')));
            }
        } else if (byte == ';' || byte == ':') {
            if (!started) {
                started = true;
                s.params[s.count++] = 0;
            }
            if (s.count < TTermSequence::kMaxParams)
                s.params[s.count++] = 0;
            else
                dropping = true;
        } else if (byte >= 0x40 && byte <= 0x7E) {
            s.final = byte;
            return at + 1 - bytes;
        } else {
            return 0;
        }
    }
    return 0;
}

void TTermParser::Step(uchar byte, TTermSink& sink)
{
    // From any state: CAN and SUB cancel, ESC starts anew.
    if (byte == 0x18 || byte == 0x1A) {
        // The replacement goes out before the control byte, so the sink gets both in the order
        // they arrived.
        if (need_ > 0) {
            need_ = 0;
            sink.Print(kReplacement);
        }
        Enter(State::Ground);
        sink.Execute(byte);
        return;
    }
    if (byte == kEsc) {
        if (need_ > 0) {
            need_ = 0;
            sink.Print(kReplacement);
        }
        Enter(State::Escape);
        return;
    }
    // Control bytes within an escape or control sequence are executed at once and leave the
    // sequence as it was, to go on with the next byte.
    const bool c0 = byte < 0x20;
    switch (state_) {
    case State::Ground:
        if (c0) {
            if (need_ > 0) {
                need_ = 0;
                sink.Print(kReplacement);
            }
            sink.Execute(byte);
        } else {
            Text(byte, sink);
        }
        return;
    case State::Escape:
        if (c0)
            sink.Execute(byte);
        else if (byte == '[')
            Enter(State::CsiEntry);
        else if (byte == ']')
            Enter(State::OscString);
        else if (byte == 'P' || byte == 'X' || byte == '^' || byte == '_')
            Enter(State::IgnoredString);
        else if (byte >= 0x20 && byte <= 0x2F) {
            sequence_.intermediate = byte;
            Enter(State::EscapeIntermediate);
        } else {
            // Ground comes first, so the sequence is over by the time the sink hears of it. DEL
            // and bytes above it end it with no call.
            Enter(State::Ground);
            if (byte < 0x7F)
                sink.Escape(0, byte);
        }
        return;
    case State::EscapeIntermediate:
        if (c0)
            sink.Execute(byte);
        else if (byte >= 0x30 && byte <= 0x7E) {
            Enter(State::Ground);
            sink.Escape(sequence_.intermediate, byte);
        }
        return;
    case State::CsiEntry:
    case State::CsiParam:
        if (c0)
            sink.Execute(byte);
        else if ((byte >= '0' && byte <= '9') || byte == ';' || byte == ':') {
            Param(byte);
            state_ = State::CsiParam;
        } else if (byte >= 0x3C && byte <= 0x3F) {
            // In ESC [ ? 2 5 h the mark is '?', the parameter 25 and the final byte 'h'. A mark
            // after a parameter or another mark spoils the sequence, which is then skipped to its
            // end.
            if (state_ == State::CsiEntry)
                sequence_.mark = byte;
            state_ = state_ == State::CsiEntry ? State::CsiParam : State::CsiIgnore;
        } else if (byte >= 0x20 && byte <= 0x2F) {
            sequence_.intermediate = byte;
            state_ = State::CsiIntermediate;
        } else if (byte >= 0x40 && byte <= 0x7E) {
            Dispatch(byte, sink);
        }
        return;
    case State::CsiIntermediate:
        if (c0)
            sink.Execute(byte);
        else if (byte >= 0x20 && byte <= 0x2F)
            sequence_.intermediate = byte;
        else if (byte >= 0x30 && byte <= 0x3F)
            state_ = State::CsiIgnore;
        else if (byte >= 0x40 && byte <= 0x7E)
            Dispatch(byte, sink);
        return;
    // Still read up to its final byte, as its tail would otherwise be printed as text.
    case State::CsiIgnore:
        if (c0)
            sink.Execute(byte);
        else if (byte >= 0x40 && byte <= 0x7E)
            Enter(State::Ground);
        return;
    case State::OscString:
        // BEL ends it as xterm lets it.
        if (byte == 0x07)
            Enter(State::Ground);
        return;
    // BEL does not end this one: only ESC, CAN and SUB lead out, all handled before the switch.
    case State::IgnoredString:
        return;
    }
}
