// Received bytes put into words for a screen reader: short news read out as
// the view shows it (or as hex pairs in hex view), with control bytes named;
// anything longer than a listener can take in summarised by size and lines.
#pragma once

#include <QByteArray>
#include <QString>

// About as much as a screen reader speaks in a breath or two.
constexpr int kMostSpoken = 200;

// What arrived since the last announcement: its first bytes (enough to
// speak it whole when it is short), how many bytes and line feeds in all.
struct TReceivedBatch {
    QByteArray head;
    qint64 bytes = 0;
    qint64 lines = 0;
    // Datagrams among them that the system cut short.
    qint64 cut = 0;
};

// The bytes as spoken: ISO 8859-1 characters, CR LF or LF as a line break,
// other control bytes by name (0x80-0x9F as hex); in hex, pairs of digits.
QString SpokenBytes(const QByteArray& bytes, bool hex);
// The bytes a terminal draws from, without the control sequences that
// colour and place them (CSI, the string sequences ended by BEL or ST, and
// the other ESC sequences), as the terminal view reads; a sequence cut off
// at the end is left out too.
QByteArray WithoutControlSequences(const QByteArray& bytes);
// "received 64 KiB, 1,024 lines".
QString SpokenSummary(qint64 bytes, qint64 lines);
// The batch read out when it fits kMostSpoken characters, else its summary;
// then how many datagrams of it were cut short, if any were.
QString SpokenBatch(const TReceivedBatch& batch, bool hex);
