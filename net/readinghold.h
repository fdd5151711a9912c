// A hold on reading from a connection, owned by whoever asked for it: the
// view at its memory limit, a capture behind on its disk. Reading goes on
// once no hold is left; a hold outlives its connection harmlessly.
#pragma once

#include <QPointer>
#include <QtGlobal>

class TConnection;

class TReadingHold {
public:
    // Holds nothing.
    TReadingHold() = default;
    TReadingHold(TReadingHold&& other) noexcept;
    TReadingHold& operator=(TReadingHold&& other) noexcept;
    TReadingHold(const TReadingHold&) = delete;
    TReadingHold& operator=(const TReadingHold&) = delete;
    ~TReadingHold();

    // Lets go now, as destruction would.
    void Release();
    bool Holds() const;

private:
    friend class TConnection;
    TReadingHold(TConnection* connection, quint64 generation);

    QPointer<TConnection> connection_;
    quint64 generation_ = 0;
};
