// The texts sent from the edit box, walked back and forth as a shell walks
// its history: newest first, the text being typed kept aside and given back
// past the newest. A text sent twice in a row is kept once.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

class TSendHistory {
public:
    static constexpr qsizetype kMaxEntries = 1000;

    // Oldest first.
    const QStringList& Entries() const { return entries_; }
    // Replaces every entry, keeping the newest kMaxEntries; ends a walk.
    void SetEntries(QStringList entries);
    // False when nothing changed: an empty text, or the newest again.
    // Ends a walk either way.
    bool Add(const QString& text);

    // One step back; the first step keeps `typing`, the box's text, aside.
    // Nothing when there is nothing older.
    std::optional<QString> Older(const QString& typing);
    // One step forward, past the newest the text kept aside; nothing when
    // no walk is under way.
    std::optional<QString> Newer();

private:
    QStringList entries_;
    // Where a walk stands, -1 when none is under way.
    qsizetype walk_ = -1;
    QString typing_;
};

// The history as a file holds it: UTF-8, a first line that names it, then
// one entry a line with backslash, carriage return and line feed written as
// \\ \r \n.
QByteArray HistoryFileText(const QStringList& entries);
// Nothing for a text that is not such a file (a damaged or foreign one).
std::optional<QStringList> ParseHistoryFile(const QByteArray& text);
