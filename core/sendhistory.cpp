/*
 * Keeps a bounded list of texts with a cursor for walking it, and converts such a list to and from
 * the bytes of a file. walk_ is the index of the entry last handed out, and typing_ matters only
 * during a walk; adding or replacing entries ends the walk, so the index does not outlive the list
 * it points into. HistoryFileText and Unescaped undo each other and must change together.
 */
#include "sendhistory.h"

#include <QStringDecoder>

namespace {

const QByteArray kHeader = QByteArrayLiteral("# testsocket sent texts, newest last\n");

std::optional<QString> Unescaped(const QString& line)
{
    QString text;
    text.reserve(line.size());
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line[i] != u'\\') {
            text += line[i];
            continue;
        }
        if (++i == line.size())
            return std::nullopt;
        switch (line[i].unicode()) {
        case u'\\':
            text += u'\\';
            break;
        case u'r':
            text += u'\r';
            break;
        case u'n':
            text += u'\n';
            break;
        default:
            return std::nullopt;
        }
    }
    return text;
}

}  // namespace

void TSendHistory::SetEntries(QStringList entries)
{
    if (entries.size() > kMaxEntries)
        entries.remove(0, entries.size() - kMaxEntries);
    entries_ = std::move(entries);
    walk_ = -1;
}

bool TSendHistory::Add(const QString& text)
{
    walk_ = -1;
    if (text.isEmpty() || (!entries_.isEmpty() && entries_.last() == text))
        return false;
    // Equality is enough because SetEntries trims too: the list is never longer than the limit.
    if (entries_.size() == kMaxEntries)
        entries_.removeFirst();
    entries_.append(text);
    return true;
}

std::optional<QString> TSendHistory::Older(const QString& typing)
{
    if (walk_ == 0 || entries_.isEmpty())
        return std::nullopt;
    if (walk_ < 0) {
        typing_ = typing;
        // One past the newest. With entries a, b and "x" typed, Older gives b, a, then nothing;
        // Newer then gives b and after it "x".
        walk_ = entries_.size();
    }
    return entries_[--walk_];
}

std::optional<QString> TSendHistory::Newer()
{
    if (walk_ < 0)
        return std::nullopt;
    if (++walk_ < entries_.size())
        return entries_[walk_];
    walk_ = -1;
    return std::exchange(typing_, QString());
}

QByteArray HistoryFileText(const QStringList& entries)
{
    QByteArray text = kHeader;
    for (QString entry : entries) {
        // Backslashes are doubled first; done later, the ones added for \r and \n would be doubled
        // too and read back as a backslash and a letter.
        entry.replace(u'\\', QStringLiteral("\\\\")).replace(u'\r', QStringLiteral("\\r"));
        text += entry.replace(u'\n', QStringLiteral("\\n")).toUtf8() + '\n';
    }
    return text;
}

std::optional<QStringList> ParseHistoryFile(const QByteArray& text)
{
    // The header alone passes, as it ends in a line feed itself, and gives an empty list.
    if (!text.startsWith(kHeader) || !text.endsWith('\n'))
        return std::nullopt;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    const QString decoded = utf8(QByteArrayView(text).sliced(kHeader.size()));
    if (utf8.hasError())
        return std::nullopt;
    QStringList entries;
    const QStringList lines = decoded.split(u'\n');
    // The text ends with a line feed: the last piece is always empty.
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        std::optional<QString> entry = Unescaped(lines[i]);
        // Add never stores an empty text, so an empty line counts as damage.
        if (!entry || entry->isEmpty())
            return std::nullopt;
        entries.append(*entry);
    }
    return entries;
}
