// Write with a line ending, or the text read as hex bytes or with escapes:
// what line-based and binary protocols need and the box cannot hold.
#include "form1.h"

QByteArray TForm1::BoxPayload(TWriteKind kind) const
{
    return WriteKind(kind).bytes(Edit_write->Text());
}

// Hands over a function, not bytes: the box is read, and a conversion error thrown, when
// WriteVariant calls it.
void TForm1::Action_writeCrLfExecute(TObject*)
{
    WriteVariant([this] { return BoxPayload(TWriteKind::CrLf); });
}

void TForm1::Action_writeLfExecute(TObject*)
{
    WriteVariant([this] { return BoxPayload(TWriteKind::Lf); });
}

void TForm1::Action_writeHexExecute(TObject*)
{
    WriteVariant([this] { return BoxPayload(TWriteKind::Hex); });
}

void TForm1::Action_writeEscapesExecute(TObject*)
{
    WriteVariant([this] { return BoxPayload(TWriteKind::Escapes); });
}

void TForm1::Action_rememberSentExecute(TObject*)
{
    History->SetRemembering(Action_rememberSent->isChecked());
}
