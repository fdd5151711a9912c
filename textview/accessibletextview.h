// What accessibility clients (screen readers) read of a TTextView: its
// text, caret, selection and line, word and character units, answered from
// the line index in time that does not depend on the size of the text, and
// the events of every change. In hex view the text read is the hex rows.
#pragma once

#include <QByteArray>
#include <QString>

class TTextView;

void InstallTextViewAccessibility();

// The events of replacing bytes [from, to) with `bytes`: what they need of
// the old text is taken when made, they are sent by Done() once the edit
// has succeeded.
class TAccessibleEdit {
public:
    TAccessibleEdit(TTextView* view, qint64 from, qint64 to, const QByteArray& bytes);
    void Done() const;

private:
    TTextView* view_;
    bool active_;
    int position_ = 0;
    QString removed_;
    qint64 insertFrom_ = 0;
    qint64 insertCount_ = 0;
};

void NotifyCaretMoved(TTextView* view);
// The whole text reads differently: the view switched between text and hex.
void NotifyModeSwitched(TTextView* view, bool wasHex);
