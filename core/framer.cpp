/*
 * Cuts a stream, taken in reads of whatever size, into messages for the sink. For each stretch of
 * a read, Take asks Ending how many more bytes complete the current message; Emit then hands it
 * over, or the bytes wait in Pending_. A message over Longest_ goes out in pieces, with Given_
 * counting the bytes already handed over and Total_ keeping the length read from its field.
 * Framing by gap ends only by time, so its messages depend on Expire being called, by Take or by
 * the owner at Deadline.
 */
#include "framer.h"

#include <algorithm>

TFramer::TFramer(const TFraming& framing, TSink sink, qint64 longest, qint64 ticksPerMs)
    : Framing_(framing), Sink_(std::move(sink)), Longest_(longest), TicksPerMs_(ticksPerMs)
{}

int TFramer::ByteAt(QByteArrayView in, qsizetype at, qsizetype index) const
{
    // Pending_ and the read from at onwards count as one sequence: with 3 bytes pending, index 4
    // is in[at + 1]. Minus one means not arrived yet.
    if (index < Pending_.size())
        return quint8(Pending_[index]);
    index = at + index - Pending_.size();
    return index < in.size() ? quint8(in[index]) : -1;
}

qsizetype TFramer::DelimiterEnding(QByteArrayView in, qsizetype at) const
{
    const QByteArrayView delimiter(Framing_.delimiter);
    // The result counts bytes of the read alone. With CR LF as delimiter and CR pending, the match
    // starts at 0 and is 2 long, so 0 + 2 - 1 gives 1 byte to take.
    const qsizetype pending = Pending_.size();
    // A delimiter begun in what is pending.
    for (qsizetype from = std::max<qsizetype>(0, pending - delimiter.size() + 1); from < pending; ++from) {
        qsizetype matched = 0;
        while (matched < delimiter.size() && ByteAt(in, at, from + matched) == quint8(delimiter[matched]))
            ++matched;
        if (matched == delimiter.size())
            return from + matched - pending;
    }
    const qsizetype found = in.sliced(at).indexOf(delimiter);
    return found < 0 ? -1 : found + delimiter.size();
}

qsizetype TFramer::LengthEnding(QByteArrayView in, qsizetype at)
{
    // Negative until the field has been read in full. Returning early leaves it so, and the field
    // is read again from its start when more bytes come.
    if (Total_ < 0) {
        quint64 value = 0;
        qsizetype end = Framing_.offset;
        if (Framing_.size == 0) {
            // MQTT's remaining length: seven bits a byte, low first, the top
            // bit set while more follow, four bytes at most.
            for (int shift = 0; shift < 28; shift += 7) {
                const int byte = ByteAt(in, at, end++);
                if (byte < 0)
                    return -1;
                // For example, 0xC1 0x02 gives 65 + (2 << 7) = 321.
                value |= quint64(byte & 0x7F) << shift;
                if (!(byte & 0x80))
                    break;
            }
        } else {
            for (int i = 0; i < Framing_.size; ++i) {
                const int byte = ByteAt(in, at, end++);
                if (byte < 0)
                    return -1;
                const int shift = 8 * (Framing_.order == TByteOrder::Little ? i : Framing_.size - 1 - i);
                value |= quint64(byte) << shift;
            }
        }
        // end is now the count of bytes up to and including the field. With a 2-byte field at
        // offset 1 holding 10 and no adjustment, the message is 13 bytes, or 10 if the field
        // counts everything.
        const qint64 total = qint64(value) + Framing_.adjust + (Framing_.countsAll ? 0 : end);
        // A field that counts fewer bytes than it takes ends its message
        // there, so that the stream goes on rather than stops.
        Total_ = std::max<qint64>(total, end);
    }
    const qint64 rest = Total_ - Given_ - Pending_.size();
    return rest <= in.size() - at ? qsizetype(rest) : -1;
}

qsizetype TFramer::Ending(QByteArrayView in, qsizetype at)
{
    switch (Framing_.kind) {
    case TFraming::Kind::Delimiter:
        return DelimiterEnding(in, at);
    case TFraming::Kind::Length:
        return LengthEnding(in, at);
    case TFraming::Kind::Size: {
        const qint64 rest = Framing_.count - Given_ - Pending_.size();
        return rest <= in.size() - at ? qsizetype(rest) : -1;
    }
    case TFraming::Kind::None:
    case TFraming::Kind::Gap:
        break;
    }
    return -1;
}

void TFramer::EndPending(bool whole)
{
    const qsizetype size = Pending_.size();
    Sink_({Pending_, Start_, First_, Last_, whole});
    Start_ += size;
    Pending_.clear();
    if (whole) {
        Given_ = 0;
        Total_ = -1;
    } else {
        // Total_ is kept, so the next piece goes on with the same message.
        Given_ += size;
    }
}

void TFramer::Emit(QByteArrayView in, qsizetype at, qsizetype count, qint64 now, bool whole)
{
    if (Pending_.isEmpty())
        First_ = now;
    Last_ = now;
    if (Pending_.isEmpty() && whole && Given_ == 0) {
        // Most messages lie within one read: no pending copy to build.
        Total_ = -1;
        const qint64 start = Start_;
        Start_ += count;
        Sink_({in.sliced(at, count), start, now, now, true});
        return;
    }
    Pending_.append(in.sliced(at, count));
    EndPending(whole);
}

void TFramer::Take(QByteArrayView bytes, qint64 now)
{
    // Before the new bytes are looked at, or bytes that come after the gap would join the message
    // it ended.
    Expire(now);
    qsizetype at = 0;
    while (at < bytes.size()) {
        const qsizetype ending = Ending(bytes, at);
        const qsizetype room = qsizetype(Longest_ - Pending_.size());
        if (ending >= 0 && ending <= room) {
            Emit(bytes, at, ending, now, true);
            at += ending;
            continue;
        }
        const qsizetype taken = std::min(bytes.size() - at, room);
        // With Longest_ 100, a counted message of 105 bytes goes out as 100, told as not whole,
        // and then 5 that end it. Emitting at exactly the limit keeps Pending_ below it, so room
        // is never zero here for a positive Longest_.
        if (taken == room) {
            // Longer than the longest: this piece goes out now, told so.
            Emit(bytes, at, taken, now, false);
        } else {
            if (Pending_.isEmpty())
                First_ = now;
            Last_ = now;
            Pending_.append(bytes.sliced(at, taken));
        }
        at += taken;
    }
}

qint64 TFramer::Deadline() const
{
    if (Framing_.kind != TFraming::Kind::Gap || Pending_.isEmpty())
        return -1;
    return Last_ + Framing_.count * TicksPerMs_;
}

bool TFramer::Expire(qint64 now)
{
    const qint64 deadline = Deadline();
    if (deadline < 0 || now < deadline)
        return false;
    EndPending(true);
    return true;
}

bool TFramer::Finish()
{
    const bool pending = !Pending_.isEmpty();
    // Bytes left over are a whole message only where the framing has no ending of its own to wait
    // for; otherwise they are told as incomplete.
    if (pending)
        EndPending(Framing_.kind == TFraming::Kind::Gap || Framing_.kind == TFraming::Kind::None);
    // An incomplete end leaves both set, and a message can be partly given with nothing pending,
    // so they are cleared in either case. Start_ is not, and offsets run on.
    Given_ = 0;
    Total_ = -1;
    return pending;
}
