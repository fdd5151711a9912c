// The Session log: a window of its own, not modal, that lists the session
// record's rows in a table and keeps up with it a few times a second while
// it shows. Copy puts the selected rows on the clipboard as text.
#pragma once

#include "sessionmodel.h"

#include <QWidget>

class QAction;
class QLabel;
class QTableView;
class QTimer;

class TSessionLogWindow : public QWidget {
    Q_OBJECT
public:
    // How often the table catches up with the record while it shows.
    static constexpr int kRefreshMs = 250;
    // Copy takes the selected rows' bytes up to this many.
    static constexpr qint64 kCopyBytes = qint64(16) << 20;

    TSessionLogWindow(const TSessionRecord* record, QWidget* parent);

    QTableView* Table_rows;
    QLabel* Label_rows;
    QAction* Action_copy;
    QAction* Action_savePcapng;
    TSessionModel* Model() const { return model_; }

    // Catches up with the record at once rather than at the next tick.
    void Refresh();
    // Puts the selected rows on the clipboard, each row's cells separated
    // by tabs, its bytes whole; returns the count of rows copied.
    qsizetype CopySelected();
    // Asks for a file and writes the rows held to it as pcapng.
    void SavePcapng();
    // A save still running is finished before the program ends; one that
    // takes long shows a small window that can cancel it.
    void FinishSaving();
    class TPcapngSave* PcapngSave;
    class TSaveDialog* SaveDialog_pcapng;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void ShowCounts();
    void AnnounceNewest(qint64 added);
    void FitDirection();
    // How many rows are selected, told when more than one is or was.
    void SaySelection();

    const TSessionRecord* record_;
    TSessionModel* model_;
    QTimer* timer_;
    qint64 selectedSaid_ = 0;
    bool directionFitted_ = false;
    void PcapngSaved(const QString& path, const QString& error, qint64 rows, qint64 dropped);
};
