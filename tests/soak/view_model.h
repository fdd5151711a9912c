// What the received-data view must hold: the bytes last seen in it, the
// caret, and how far into the device's stream the view has got. Received
// bytes land at the caret and leave it after them; Clear empties the view,
// adds one line of the bytes waiting at that moment and puts the caret at 0;
// typing inserts at the caret. Each check takes the view as it is now and
// accepts it only if it is the last state with the next bytes of the stream
// inserted at the caret.
#pragma once

#include <QByteArray>
#include <QString>

class ViewModel {
public:
    // The view as a fresh window shows it, before any stream.
    void Start(const QByteArray& view, qint64 caret);
    // A new connection's stream begins; the view was emptied.
    void NewStream();
    // The view was emptied with nothing added (Connect does this).
    void Emptied();

    // Empty when the view is what the model allows, else what is wrong.
    QString Check(const QByteArray& view, qint64 caret, qint64 selection, const QByteArray& stream);
    // The same right after Clear: the added line must be the next bytes of
    // the stream, and anything received since stands in front of it.
    QString CheckCleared(const QByteArray& view, qint64 caret, qint64 selection, const QByteArray& stream);
    void Typed(const QByteArray& bytes);
    void CaretAt(qint64 caret) { caret_ = caret; }

    qint64 Shown() const { return shown_; }
    qint64 Size() const { return view_.size(); }
    qint64 Caret() const { return caret_; }

private:
    QByteArray view_;
    qint64 caret_ = 0;
    qint64 shown_ = 0;  // bytes of the stream that have reached the view
};
