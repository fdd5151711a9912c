/*
 * Models the view as its bytes, its caret and a count of stream bytes already shown, and works out
 * from them the exact view a check must find. Start or NewStream sets the base, and Typed, CaretAt
 * and Emptied follow changes that do not come from the stream. A check that passes adopts the view
 * it was given; one that fails leaves the state as it was.
 */
#include "view_model.h"

namespace {

QString Difference(const QByteArray& expected, const QByteArray& actual)
{
    qsizetype at = 0;
    // Stops at the end of the shorter array, so if one is a prefix of the other the offset is the
    // prefix's length.
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at])
        ++at;
    return QStringLiteral("the view differs at byte %1 of %2 (expected %3, found %4)")
        .arg(at)
        .arg(expected.size())
        .arg(QString::fromLatin1(expected.mid(at, 12).toHex()), QString::fromLatin1(actual.mid(at, 12).toHex()));
}

}  // namespace

void ViewModel::Start(const QByteArray& view, qint64 caret)
{
    view_ = view;
    caret_ = caret;
    shown_ = 0;
}

void ViewModel::NewStream()
{
    Emptied();
    shown_ = 0;
}

void ViewModel::Emptied()
{
    view_.clear();
    caret_ = 0;
}

QString ViewModel::Check(const QByteArray& view, qint64 caret, qint64 selection, const QByteArray& stream)
{
    const qint64 arrived = view.size() - view_.size();
    if (arrived < 0)
        return QStringLiteral("the view lost %1 bytes").arg(-arrived);
    if (shown_ + arrived > stream.size())
        return QStringLiteral("the view gained %1 bytes, the device sent only %2 more")
            .arg(arrived)
            .arg(stream.size() - shown_);
    // With "abcd", the caret at 2 and "XY" arriving, only "abXYcd" passes, with the caret at 4.
    const QByteArray expected = view_.left(caret_) + stream.mid(shown_, arrived) + view_.mid(caret_);
    if (view != expected)
        return Difference(expected, view) +
               QStringLiteral(" after %1 bytes arrived at caret %2").arg(arrived).arg(caret_);
    if (caret != caret_ + arrived || selection != 0)
        return QStringLiteral("the caret is at %1 (selection %2), expected %3")
            .arg(caret)
            .arg(selection)
            .arg(caret_ + arrived);
    view_ = view;
    caret_ = caret;
    shown_ += arrived;
    return {};
}

QString ViewModel::CheckCleared(const QByteArray& view, qint64 caret, qint64 selection, const QByteArray& stream)
{
    // What follows the caret is the added line: 8 bytes with the caret at 3 leave a line of 5,
    // taken from the stream before the 3 in front of it.
    const qint64 line = view.size() - caret;
    if (line < 0 || shown_ + view.size() > stream.size())
        return QStringLiteral("after Clear the view holds %1 bytes with the caret at %2; the device sent %3 more")
            .arg(view.size())
            .arg(caret)
            .arg(stream.size() - shown_);
    const QByteArray expected = stream.mid(shown_ + line, caret) + stream.mid(shown_, line);
    if (view != expected)
        return QStringLiteral("after Clear: ") + Difference(expected, view);
    if (selection != 0)
        return QStringLiteral("after Clear %1 bytes are selected").arg(selection);
    view_ = view;
    caret_ = caret;
    shown_ += view.size();
    return {};
}

void ViewModel::Typed(const QByteArray& bytes)
{
    // Typed bytes are not the device's, so shown_ stays put.
    view_.insert(caret_, bytes);
    caret_ += bytes.size();
}
