// The events that tell screen readers of every change of the view: its
// text, its caret, the way it shows its bytes. They carry the text as read
// (see TReadText) and are sent only while accessibility is active.
#pragma once

#include "viewrows.h"

#include <QString>

class QObject;

// The events of replacing bytes [from, to) with `count` bytes: what they
// need of the old text is taken when made, they are sent by Done() once
// the edit has succeeded.
class TAccessibleEdit {
public:
    TAccessibleEdit(QObject* view, const TViewRows& rows, qint64 from, qint64 to, qint64 count);
    void Done() const;

private:
    QObject* view_;
    const TViewRows& rows_;
    bool active_;
    int position_ = 0;
    QString removed_;
    qint64 from_ = 0;
    qint64 count_ = 0;
    qint64 readFrom_ = 0;
};

// The events of bytes streaming in at one place: inserts that follow each
// other run together and are told once a frame, by Flush(), each with only
// the start of its text. A stream then costs a client one short event a
// frame however fast it comes; the words for what arrived are the received
// data's announcement's.
class TAccessibleStream {
public:
    explicit TAccessibleStream(QObject* view) : view_(view) {}
    // Whether an insert at `position` runs on from what is pending (or
    // nothing is), so that it can wait with it.
    bool Continues(qint64 position) const { return count_ == 0 || position == from_ + count_; }
    // `count` bytes were inserted at `from`, replacing nothing; the caret
    // moved with them or stayed.
    void Inserted(qint64 from, qint64 count, bool caretMoved);
    // Tells what is pending: once a frame, and before any other event of
    // the view so that clients hear the changes in order.
    void Flush(const TViewRows& rows, qint64 caret);

private:
    QObject* view_;
    qint64 from_ = 0;
    qint64 count_ = 0;
    bool caretMoved_ = false;
};

void NotifyCaretMoved(QObject* view, const TViewRows& rows, qint64 caret);
// The whole text reads differently: the view shows its bytes another way.
void NotifyModeSwitched(QObject* view, const TViewRows& before, const TViewRows& after, qint64 caret);
