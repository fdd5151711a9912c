// The received-data view: an editable multi-line text box holding 8-bit text.
#pragma once

#include <QByteArray>
#include <QPlainTextEdit>

class TMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TMemo(QWidget* parent);

    // Replaces the selection, or inserts at the caret, and leaves the caret
    // after the inserted bytes.
    void SetSelText(const QByteArray& bytes);
    void Clear();
    void AddLine(const QByteArray& line);
    void SetSelStart(qsizetype position);
    void SetSelLength(qsizetype length);
    qsizetype SelStart() const;
    qsizetype SelLength() const;

    int LineCount() const;
    QString LineText(int line) const;
    QString Text() const;
};

// How a received byte is shown: its ISO 8859-1 character, except the zero
// byte, which gets a visible mark.
QString BytesToDisplay(const QByteArray& bytes);
