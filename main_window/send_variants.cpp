// Write with a line ending, or the text read as hex bytes or with escapes:
// what line-based and binary protocols need and the box cannot hold.
#include "form1.h"

#include "../platform/sysutils.h"
#include "escapetext.h"
#include "hextext.h"

namespace {

QByteArray HexBytes(const QString& text)
{
    const THexText parsed = ParseHexText(text);
    if (!parsed.Ok())
        throw EConvertError(parsed.Message());
    return parsed.bytes;
}

QByteArray EscapedBytes(const QString& text)
{
    const TEscapeText parsed = ParseEscapeText(text);
    if (!parsed.Ok())
        throw EConvertError(parsed.Message());
    return parsed.bytes;
}

}  // namespace

void TForm1::Action_writeCrLfExecute(TObject*)
{
    WriteVariant([this] { return ToAnsiString(Edit_write->Text()) + "\r\n"; });
}

void TForm1::Action_writeLfExecute(TObject*)
{
    WriteVariant([this] { return ToAnsiString(Edit_write->Text()) + "\n"; });
}

void TForm1::Action_writeHexExecute(TObject*)
{
    WriteVariant([this] { return HexBytes(Edit_write->Text()); });
}

void TForm1::Action_writeEscapesExecute(TObject*)
{
    WriteVariant([this] { return EscapedBytes(Edit_write->Text()); });
}

void TForm1::Action_rememberSentExecute(TObject*)
{
    History->SetRemembering(Action_rememberSent->isChecked());
}
