// Write with a line ending, or the text read as hex bytes: what line-based
// and binary protocols need and the box cannot hold.
#include "form1.h"

#include "../platform/application.h"
#include "../platform/sysutils.h"
#include "hextext.h"

#include <cstring>

namespace {

const QString kNoConnection = QStringLiteral("Nie je vytvorene aktivne spojenie s RemoteHost");

QByteArray HexBytes(const QString& text)
{
    const THexText parsed = ParseHexText(text);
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

void TForm1::WriteVariant(const std::function<QByteArray()>& payload)
{
    if (!CS->Active()) {
        ShowMessage(kNoConnection);
        return;
    }
    try {
        const QByteArray bytes = payload();
        const qsizetype escape = CheckBox_esc->Checked() ? 1 : 0;
        if (escape + bytes.size() < qsizetype(sizeof SendBuffer)) {
            if (escape)
                SendBuffer[0] = '\x1b';
            std::memcpy(SendBuffer + escape, bytes.constData(), static_cast<size_t>(bytes.size()) + 1);
            CS->Socket()->SendBuf(SendBuffer, escape + bytes.size());
        } else {
            CS->Socket()->SendBytes((escape ? QByteArray("\x1b") : QByteArray()) + bytes);
        }
    } catch (const Exception& e) {
        if (!e.ClassNameIs("EAbort"))
            ShowMessage(e.Message());
    }
}
