// TMemo: the multi-line text box of the form, under its VCL names, over
// the received-data view of textview/.
#pragma once

#include "textview.h"

class TMemo : public TTextView {
    Q_OBJECT
public:
    explicit TMemo(QWidget* parent);

    // Replaces the selection, or inserts at the caret, and leaves the caret
    // after the inserted bytes.
    void SetSelText(const QByteArray& bytes);
    void Clear();
    // Adds a line at the end.
    void AddLine(const QByteArray& line);
    void SetSelStart(qint64 position);
    void SetSelLength(qint64 length);
    qint64 SelStart() const { return SelectionStart(); }
    qint64 SelLength() const { return SelectionEnd() - SelectionStart(); }

    const TTextBuffer& Store() const { return Buffer(); }
    QByteArray Bytes() const { return Buffer().Mid(0, Buffer().Size()); }
    int LineCount() const { return int(Buffer().LineCount()); }
    QString LineText(int line) const;
    // The text, one character per byte as ISO 8859-1 maps them, the zero
    // byte as its visible mark; line breaks as received.
    QString Text() const { return TextRange(0, Buffer().Size()); }
};
