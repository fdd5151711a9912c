// The runtime-library subset the window relies on: the exception family,
// the text-to-integer conversion, and (from core) the wording of errno.
#pragma once

#include "syserror.h"

#include <QString>
#include <exception>

class Exception : public std::exception {
public:
    explicit Exception(QString message) : message_(std::move(message)), utf8_(message_.toUtf8()) {}
    const QString& Message() const { return message_; }
    virtual const char* ClassName() const { return "Exception"; }
    bool ClassNameIs(const char* name) const;
    const char* what() const noexcept override { return utf8_.constData(); }

private:
    QString message_;
    QByteArray utf8_;
};

// The silent abort: unwinds a handler without anything being shown.
class EAbort : public Exception {
public:
    EAbort() : Exception(QStringLiteral("Operation aborted")) {}
    const char* ClassName() const override { return "EAbort"; }
};

class ESocketError : public Exception {
public:
    using Exception::Exception;
    const char* ClassName() const override { return "ESocketError"; }
};

// `operation` failed with `error`, in the words the window shows.
ESocketError SocketError(int error, const char* operation);

class EConvertError : public Exception {
public:
    using Exception::Exception;
    const char* ClassName() const override { return "EConvertError"; }
};

[[noreturn]] void Abort();

// Accepts an optional sign followed by decimal digits, nothing else: a stray
// space or a hex prefix in a port is a typo, not a different number.
int StrToInt(const QString& text);

class EInOutError : public Exception {
public:
    using Exception::Exception;
    const char* ClassName() const override { return "EInOutError"; }
};

class EOutOfMemory : public Exception {
public:
    using Exception::Exception;
    const char* ClassName() const override { return "EOutOfMemory"; }
};

// Memory that data may still take: the lower of `share` of the machine's
// memory and `share` of the process's address-space limit, less what the
// program takes already of each. Never negative.
qint64 MemoryBudget(double share);

// One character is one byte, as ISO 8859-1 maps them. A character with no
// one-byte form raises EConvertError naming it: a substitute would corrupt
// what goes on the wire.
QByteArray ToAnsiString(const QString& text);

// A message as the error report shows it: a full stop is added unless the
// text already ends in punctuation.
QString WithFullStop(const QString& message);
