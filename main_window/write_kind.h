// The kinds of write the edit box offers, each once: what Repeat write calls
// it, its menu item and keys, and how it makes the box's text into bytes.
#pragma once

#include <QKeyCombination>
#include <QString>
#include <array>

enum class TWriteKind { Write, CrLf, Lf, Hex, Escapes };

struct TWriteKindShape {
    TWriteKind kind;
    // As Repeat write lists it.
    const char16_t* name;
    // The box's menu item, its objectName and text; none for Write, which
    // is the button's.
    const char* action;
    const char16_t* menuText;
    // Return and the keypad's Enter, with the same modifiers.
    std::array<QKeyCombination, 2> keys;
    // The box's text as this kind sends it, without ESC; EConvertError
    // when the text cannot be sent so.
    QByteArray (*bytes)(const QString& text);
};

extern const std::array<TWriteKindShape, 5> kWriteKinds;

inline const TWriteKindShape& WriteKind(TWriteKind kind)
{
    return kWriteKinds[size_t(kind)];
}
