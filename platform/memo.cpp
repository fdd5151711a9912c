#include "memo.h"

#include <QTextBlock>

QString BytesToDisplay(const QByteArray& bytes)
{
    QString text = QString::fromLatin1(bytes);
    text.replace(QChar(u'\0'), QChar(0x2400));
    return text;
}

TMemo::TMemo(QWidget* parent) : QPlainTextEdit(parent)
{
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setTabChangesFocus(true);
}

void TMemo::SetSelText(const QByteArray& bytes)
{
    QString text = BytesToDisplay(bytes);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    insertPlainText(text);
}

void TMemo::Clear()
{
    clear();
}

void TMemo::AddLine(const QByteArray& line)
{
    appendPlainText(BytesToDisplay(line));
}

void TMemo::SetSelStart(qsizetype position)
{
    QTextCursor cursor = textCursor();
    cursor.setPosition(static_cast<int>(position));
    setTextCursor(cursor);
}

void TMemo::SetSelLength(qsizetype length)
{
    QTextCursor cursor = textCursor();
    cursor.setPosition(cursor.anchor());
    cursor.setPosition(cursor.anchor() + static_cast<int>(length), QTextCursor::KeepAnchor);
    setTextCursor(cursor);
}

qsizetype TMemo::SelStart() const
{
    return textCursor().selectionStart();
}

qsizetype TMemo::SelLength() const
{
    return textCursor().selectionEnd() - textCursor().selectionStart();
}

int TMemo::LineCount() const
{
    return document()->blockCount();
}

QString TMemo::LineText(int line) const
{
    return document()->findBlockByNumber(line).text();
}

QString TMemo::Text() const
{
    return toPlainText();
}
