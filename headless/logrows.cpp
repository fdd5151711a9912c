#include "logrows.h"

TLogRows::TLogRows(const QString& path) : file_(path)
{
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        error_ = file_.errorString();
        return;
    }
    QStringList names;
    for (int column = 0; column < TSessionModel::ColumnCount; ++column)
        names << TSessionModel::ColumnName(column);
    file_.write((names.join(u'\t') + u'\n').toUtf8());
}

void TLogRows::Opened(qint64 time, const TEndpoint& endpoint)
{
    record_.Opened(time, endpoint);
    WriteRows();
}

void TLogRows::Passed(qint64 time, TPassKind kind, QByteArrayView bytes)
{
    record_.Passed(time, kind, bytes);
    WriteRows();
}

void TLogRows::Ended(qint64 time, TEndKind how)
{
    record_.Ended(time, how);
    WriteRows();
}

void TLogRows::Noted(qint64 time, const QString& text)
{
    record_.Noted(time, text);
    WriteRows();
}

void TLogRows::SentUnread(qint64 time, qint64 count)
{
    record_.SentUnread(time, count);
    WriteRows();
}

void TLogRows::WriteRows()
{
    if (!Valid())
        return;
    model_.Refresh();
    QByteArray lines;
    for (qint64 serial = std::max(written_, record_.Begin()); serial < record_.End(); ++serial)
        lines += (model_.RowText(serial) + u'\n').toUtf8();
    written_ = record_.End();
    if (file_.write(lines) != lines.size())
        error_ = file_.errorString();
}
