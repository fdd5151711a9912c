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

void NotifyCaretMoved(QObject* view, const TViewRows& rows, qint64 caret);
// The whole text reads differently: the view shows its bytes another way.
void NotifyModeSwitched(QObject* view, const TViewRows& before, const TViewRows& after, qint64 caret);
