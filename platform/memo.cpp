/*
 * Maps the form's text box calls onto the text view's byte positions, and passes edit failures to
 * Application and confirmed words to Announce.
 */
#include "memo.h"

#include "accessibletextview.h"
#include "announce.h"
#include "application.h"

TMemo::TMemo(QWidget* parent) : TTextView(parent)
{
    InstallTextViewAccessibility();
    SetEditFailureHandler([](std::exception_ptr error) {
        if (Application)
            Application->HandleException(error);
    });
    connect(this, &TTextView::Confirmed, this, [this](const QString& words) { Announce(this, words); });
}

void TMemo::SetSelText(const QByteArray& bytes)
{
    Replace(SelectionStart(), SelectionEnd(), bytes);
}

void TMemo::Clear()
{
    ClearText();
}

void TMemo::AddLine(const QByteArray& line)
{
    const qint64 end = Buffer().Size();
    // The break goes before the new line, not after it: "cd" added to "ab" gives "ab\r\ncd", while
    // an empty text or a final \n needs none.
    Append(end > 0 && Buffer().At(end - 1) != '\n' ? "\r\n" + line : line);
}

void TMemo::SetSelStart(qint64 position)
{
    Select(position, position);
}

void TMemo::SetSelLength(qint64 length)
{
    Select(SelectionStart(), SelectionStart() + length);
}

QString TMemo::LineText(int line) const
{
    return TextRange(Buffer().LineStart(line), Buffer().LineEnd(line));
}
