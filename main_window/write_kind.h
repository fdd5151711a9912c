// The kinds of write the edit box offers, as a repeat names them.
#pragma once

#include <QString>
#include <array>

enum class TWriteKind { Write, CrLf, Lf, Hex, Escapes };

struct TWriteKindName {
    TWriteKind kind;
    const char16_t* name;
};

inline constexpr std::array<TWriteKindName, 5> kWriteKinds{{
    {TWriteKind::Write, u"Write"},
    {TWriteKind::CrLf, u"Write + CR LF"},
    {TWriteKind::Lf, u"Write + LF"},
    {TWriteKind::Hex, u"Write as hex bytes"},
    {TWriteKind::Escapes, u"Write with escapes"},
}};
