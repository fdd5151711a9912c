// The session record as a table: it reads the record's rows as they are
// asked for and makes each cell's text only then. The rows it offers catch
// up with the record in batches, when Refresh is called, rather than once
// per chunk.
#pragma once

#include "sessionrecord.h"

#include <QAbstractTableModel>
#include <span>

class TSessionModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum TColumn { Time, Direction, Count, Text, Hex, Response, ColumnCount };
    // Everything about a column in one place: the window lays it out from
    // this, the table fills it from this, Copy heads it from this.
    struct TColumnShape {
        TColumn column;
        const char* name;
        // Its first width, in the widths of a digit.
        int digits;
        Qt::Alignment alignment;
        // Bytes line up in the fixed-width font.
        bool fixed;
        QString (*cell)(const TSessionRecord& record, qint64 serial, const TSessionRow& row, qsizetype limit);
    };
    static std::span<const TColumnShape, ColumnCount> Columns();

    TSessionModel(const TSessionRecord* record, QObject* parent);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Drops the rows the record no longer holds and adds those it has
    // gained since; returns the count added.
    qint64 Refresh();
    // The record's number of a row of the table.
    qint64 Serial(int row) const { return begin_ + row; }
    bool Held(qint64 serial) const { return serial >= record_->Begin() && serial < record_->End(); }
    // One row whole, its bytes in full: the cells separated by tabs.
    QString RowText(qint64 serial) const;
    // One row in words, for a screen reader to announce: "received 9 bytes
    // at 16:16:58.887: ALARM 1\r\n, response time 1.234 ms".
    QString RowSpoken(qint64 serial) const;
    static QString ColumnName(int column) { return QString::fromLatin1(Columns()[column].name); }

private:
    QString Cell(qint64 serial, int column, qsizetype limit) const;

    const TSessionRecord* record_;
    // The record's rows the table offers now.
    qint64 begin_ = 0;
    qint64 end_ = 0;
};
