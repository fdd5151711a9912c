/*
 * Turns the edit box's text into the bytes to send, with one table row for each way of writing.
 * WriteKind indexes the table by the enum's value, so the order of the rows matters and is checked
 * at build time. The hex and escape rows throw EConvertError with the parser's message rather than
 * return part of a faulty text.
 */
#include "write_kind.h"

#include "escapetext.h"
#include "hextext.h"
#include "sysutils.h"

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

// The extern declaration in the header gives this array external linkage; a constexpr variable
// without one would be local to this file.
constexpr std::array<TWriteKindShape, 5> kWriteKinds{{
    {TWriteKind::Write, u"Write", nullptr, nullptr, {}, [](const QString& text) { return ToAnsiString(text); }},
    {TWriteKind::CrLf,
     u"Write + CR LF",
     "Action_writeCrLf",
     u"Write + CR LF",
     {Qt::CTRL | Qt::Key_Return, Qt::CTRL | Qt::Key_Enter},
     [](const QString& text) { return ToAnsiString(text) + "\r\n"; }},
    {TWriteKind::Lf,
     u"Write + LF",
     "Action_writeLf",
     u"Write + LF",
     {Qt::SHIFT | Qt::Key_Return, Qt::SHIFT | Qt::Key_Enter},
     [](const QString& text) { return ToAnsiString(text) + "\n"; }},
    {TWriteKind::Hex,
     u"Write as hex bytes",
     "Action_writeHex",
     u"Write as hex bytes",
     {Qt::CTRL | Qt::SHIFT | Qt::Key_Return, Qt::CTRL | Qt::SHIFT | Qt::Key_Enter},
     HexBytes},
    {TWriteKind::Escapes,
     u"Write with escapes",
     "Action_writeEscapes",
     u"Write with &escapes",
     {Qt::ALT | Qt::Key_Return, Qt::ALT | Qt::Key_Enter},
     EscapedBytes},
}};

namespace {

// A kind left out, or two in each other's place, fails to build.
constexpr bool InOrder()
{
    // If the last row were missing, its element would be zero-filled: kind 0 at index 4, which
    // fails. An action and its menu text must be both set or, as for Write, both null.
    for (size_t i = 0; i < kWriteKinds.size(); ++i)
        if (size_t(kWriteKinds[i].kind) != i || kWriteKinds[i].name == nullptr ||
            (kWriteKinds[i].action == nullptr) != (kWriteKinds[i].menuText == nullptr))
            return false;
    return true;
}
static_assert(InOrder(), "each kind of write is listed once, in the order of TWriteKind");

}  // namespace
