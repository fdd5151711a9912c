// Write with a line ending, or the text read as hex bytes or with escapes:
// what line-based and binary protocols need and the box cannot hold.
#include "form1.h"

#include "escapetext.h"
#include "hextext.h"
#include "sysutils.h"

namespace {

// Throws on text that does not parse instead of returning the part that did, so a mistyped box
// never yields half a message.
QByteArray HexBytes(const QString& text)
{
    const THexText parsed = ParseHexText(text);
    if (!parsed.Ok())
        throw EConvertError(parsed.Message());
    return parsed.bytes;
}

// Fails in the same way as HexBytes.
QByteArray EscapedBytes(const QString& text)
{
    const TEscapeText parsed = ParseEscapeText(text);
    if (!parsed.Ok())
        throw EConvertError(parsed.Message());
    return parsed.bytes;
}

}  // namespace

// Reads the box at the moment of the call. A repeat calls this once, before it records or starts
// anything, so text that does not convert leaves no repeat running. Line endings are added after
// the conversion, as plain bytes.
QByteArray TForm1::BoxPayload(TWriteKind kind) const
{
    const QString text = Edit_write->Text();
    switch (kind) {
    case TWriteKind::Write:
        return ToAnsiString(text);
    case TWriteKind::CrLf:
        return ToAnsiString(text) + "\r\n";
    case TWriteKind::Lf:
        return ToAnsiString(text) + "\n";
    case TWriteKind::Hex:
        return HexBytes(text);
    case TWriteKind::Escapes:
        return EscapedBytes(text);
    }
    // Reached only by a value outside the enumeration.
    return {};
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
