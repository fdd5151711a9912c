#include "sessionlogwindow.h"

#include "announce.h"
#include "pcapngsave.h"
#include "savedialog.h"
#include "waitwindow.h"
#include "sessioncells.h"
#include "application.h"
#include "bytecount.h"
#include "sysutils.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

using sessioncells::Count;

namespace {

// The table as the window shows it: the model keeps to Qt Core, the font a
// column asks for is the display's.
class TShownSessionModel final : public TSessionModel {
public:
    using TSessionModel::TSessionModel;
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role != Qt::FontRole)
            return TSessionModel::data(index, role);
        if (!index.isValid() || !Held(Serial(index.row())) || !Columns()[index.column()].fixed)
            return {};
        return fixed_;
    }

private:
    const QFont fixed_ = QFontDatabase::systemFont(QFontDatabase::FixedFont);
};

}  // namespace

TSessionLogWindow::TSessionLogWindow(const TSessionRecord* record, QWidget* parent)
    : QWidget(parent, Qt::Window),
      Table_rows(new QTableView(this)),
      Label_rows(new QLabel(this)),
      Action_copy(new QAction(QStringLiteral("&Copy"), this)),
      Action_savePcapng(new QAction(QStringLiteral("Save as &pcapng..."), this)),
      PcapngSave(new TPcapngSave(record, this)),
      SaveDialog_pcapng(new TSaveDialog(this)),
      record_(record),
      model_(new TShownSessionModel(record, this)),
      timer_(new QTimer(this))
{
    setObjectName(QStringLiteral("SessionLog"));
    setWindowTitle(QStringLiteral("Session log"));
    Table_rows->setObjectName(QStringLiteral("Table_rows"));
    Label_rows->setObjectName(QStringLiteral("Label_rows"));
    Action_copy->setObjectName(QStringLiteral("Action_copy"));
    Action_savePcapng->setObjectName(QStringLiteral("Action_savePcapng"));
    // Not the window's title again: a screen reader says both on opening.
    Table_rows->setAccessibleName(QStringLiteral("Rows"));
    Label_rows->setBuddy(Table_rows);
    Table_rows->setModel(model_);
    connect(Table_rows->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { Dispatch([this] { SaySelection(); }); });
    Table_rows->setSelectionBehavior(QAbstractItemView::SelectRows);
    Table_rows->setSelectionMode(QAbstractItemView::ExtendedSelection);
    Table_rows->setWordWrap(false);
    // A cell too narrow for its text is cut at its edge: eliding would lay
    // every visible cell's text out twice at every paint.
    Table_rows->setTextElideMode(Qt::ElideNone);
    Table_rows->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Every row one line high, known without asking any row: a million
    // rows cost nothing until they show.
    QHeaderView* rows = Table_rows->verticalHeader();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setDefaultSectionSize(fontMetrics().height() + 4);
    rows->hide();
    QHeaderView* columns = Table_rows->horizontalHeader();
    columns->setSectionResizeMode(QHeaderView::Interactive);
    columns->setStretchLastSection(true);
    const int digit = fontMetrics().horizontalAdvance(u'0');
    for (const TSessionModel::TColumnShape& column : TSessionModel::Columns())
        columns->resizeSection(column.column, column.digits * digit);

    Action_copy->setShortcut(QKeySequence::Copy);
    Action_copy->setShortcutContext(Qt::WindowShortcut);
    connect(Action_copy, &QAction::triggered, this, [this] {
        Dispatch([this] {
            const qsizetype copied = CopySelected();
            if (copied > 0)
                Announce(this, QStringLiteral("copied %1 rows").arg(Count(copied)));
        });
    });
    Action_savePcapng->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    Action_savePcapng->setShortcutContext(Qt::WindowShortcut);
    connect(Action_savePcapng, &QAction::triggered, this, [this] { Dispatch([this] { SavePcapng(); }); });
    PcapngSave->setObjectName(QStringLiteral("PcapngSave"));
    SaveDialog_pcapng->setObjectName(QStringLiteral("SaveDialog_pcapng"));
    SaveDialog_pcapng->Title = QStringLiteral("Save session log as pcapng");
    SaveDialog_pcapng->Suggested = QStringLiteral("session.pcapng");
    connect(PcapngSave, &TPcapngSave::Finished, this,
            [this](const QString& path, const QString& error, qint64 rows, qint64 dropped) {
                Dispatch([&] { PcapngSaved(path, error, rows, dropped); });
            });
    Table_rows->addAction(Action_copy);
    Table_rows->addAction(Action_savePcapng);
    Table_rows->setContextMenuPolicy(Qt::ActionsContextMenu);
    addAction(Action_copy);
    addAction(Action_savePcapng);
    auto* close = new QAction(this);
    close->setObjectName(QStringLiteral("Action_close"));
    close->setShortcut(QKeySequence(Qt::Key_Escape));
    close->setShortcutContext(Qt::WindowShortcut);
    connect(close, &QAction::triggered, this, &QWidget::close);
    addAction(close);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Label_rows);
    layout->addWidget(Table_rows);
    // Every column in sight: a screen reader reads a row's cells that show.
    int wide = 2 * Table_rows->frameWidth() + Table_rows->verticalScrollBar()->sizeHint().width() +
               layout->contentsMargins().left() + layout->contentsMargins().right();
    for (int column = 0; column < TSessionModel::ColumnCount; ++column)
        wide += columns->sectionSize(column);
    resize(wide, 30 * fontMetrics().height());

    timer_->setInterval(kRefreshMs);
    connect(timer_, &QTimer::timeout, this, [this] { Dispatch([this] { Refresh(); }); });
    ShowCounts();
}

void TSessionLogWindow::SavePcapng()
{
    // Starting again would cancel the save in progress, so a second request is ignored, as is a
    // dismissed dialog.
    if (PcapngSave->Busy() || !SaveDialog_pcapng->Execute())
        return;
    if (!PcapngSave->Start(SaveDialog_pcapng->FileName()))
        throw Exception(QStringLiteral("The session log was not saved to \"%1\": %2.")
                            .arg(SaveDialog_pcapng->FileName(), PcapngSave->Error()));
    // Reached only when the file could be opened; a failed Start leaves the action enabled for
    // another try. PcapngSaved enables it again.
    Action_savePcapng->setEnabled(false);
    ShowCounts();
}

// The save advances by a timer on this thread, so a plain blocking wait would never end. The
// nested loop in WaitWithWindow lets the slices run and Finished arrive. No limit is given: the
// wait ends with the save or with the user's cancel.
void TSessionLogWindow::FinishSaving()
{
    if (!PcapngSave->Busy())
        return;
    const TWaitResult result = WaitWithWindow({
        .name = QStringLiteral("PcapngSaveProgress"),
        .text =
            [this] {
                return QStringLiteral("Saving the session log to \"%1\"... %2 %")
                    .arg(SaveDialog_pcapng->FileName())
                    .arg(PcapngSave->Percent());
            },
        .done = [this] { return !PcapngSave->Busy(); },
        .owner = parentWidget(),
    });
    // Discards the part written so far; a file already at that path stays as it was.
    if (result != TWaitResult::Done)
        PcapngSave->Cancel();
}

void TSessionLogWindow::PcapngSaved(const QString& path, const QString& error, qint64 rows, qint64 dropped)
{
    // Done before any throw below, which would leave the method with the action still disabled.
    // Busy() is already false here, so the counts lose their progress note.
    Action_savePcapng->setEnabled(true);
    ShowCounts();
    if (!error.isEmpty())
        throw Exception(QStringLiteral("The session log was not saved to \"%1\": %2.").arg(path, error));
    // The file is in place in this case, only without those rows; throwing makes sure the user is
    // told.
    if (dropped > 0)
        throw Exception(QStringLiteral("The session log was saved to \"%1\" without its %2 oldest rows: the log "
                                       "let go of them for new ones while it was being saved.")
                            .arg(path, Count(dropped)));
    Announce(this, QStringLiteral("saved %1 rows to %2").arg(Count(rows), QFileInfo(path).fileName()));
}

void TSessionLogWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Fills the table at once; the first tick is kRefreshMs away.
    Refresh();
    timer_->start();
}

void TSessionLogWindow::hideEvent(QHideEvent* event)
{
    // Closed, the log costs the session nothing: the table catches up when
    // it shows again.
    timer_->stop();
    // Some window managers activate no window when this one goes.
    if (parentWidget() && parentWidget()->isVisible())
        parentWidget()->window()->activateWindow();
    QWidget::hideEvent(event);
}

void TSessionLogWindow::Refresh()
{
    // The newest rows stay in sight while the user looks at them, and stay
    // put while the user reads older ones.
    const QScrollBar* scroll = Table_rows->verticalScrollBar();
    const bool following = scroll->value() == scroll->maximum();
    const qint64 added = model_->Refresh();
    ShowCounts();
    if (added == 0)
        return;
    if (following)
        Table_rows->scrollToBottom();
    FitDirection();
    AnnounceNewest(added);
}

void TSessionLogWindow::FitDirection()
{
    // A datagram's row names its device, which a stream's never does: the
    // column widens once to show the first such text in sight whole, and
    // then keeps whatever width the user gives it.
    if (directionFitted_)
        return;
    QHeaderView* columns = Table_rows->horizontalHeader();
    // The delegate's own measure of the rows in sight; the table keeps it
    // protected, its base does not.
    const int wide = static_cast<const QAbstractItemView*>(Table_rows)->sizeHintForColumn(TSessionModel::Direction);
    if (wide <= columns->sectionSize(TSessionModel::Direction))
        return;
    columns->resizeSection(TSessionModel::Direction, wide);
    directionFitted_ = true;
}

// Serials count from zero, so Begin() is also the number of rows dropped. With Begin() 200 and
// End() 1200 the line reads "1,000 rows; 200 older rows dropped...".
void TSessionLogWindow::ShowCounts()
{
    QString text = QStringLiteral("%1 rows").arg(Count(record_->End() - record_->Begin()));
    if (record_->Begin() > 0)
        text += QStringLiteral("; %1 older rows dropped, beyond the log's %2 MiB")
                    .arg(Count(record_->Begin()))
                    .arg(Count(record_->Budget() >> 20));
    if (PcapngSave->Busy())
        text += QStringLiteral("; saving as pcapng, %1 %").arg(PcapngSave->Percent());
    if (record_->Lost() > 0)
        text += QStringLiteral("; %1 rows not kept for want of memory").arg(Count(record_->Lost()));
    Label_rows->setText(text);
}

// One announcement for each refresh, however many rows came: several are told as a count and the
// last row. It is silent unless the window is active, so that the log does not talk over work
// elsewhere.
void TSessionLogWindow::AnnounceNewest(qint64 added)
{
    if (!isActiveWindow() || record_->End() == record_->Begin())
        return;
    // Read from the record, so it may be newer than the table's last row.
    const QString newest = model_->RowSpoken(record_->End() - 1);
    Announce(this, added == 1 ? newest : QStringLiteral("%1 new rows, the last: %2").arg(Count(added), newest));
}

void TSessionLogWindow::SaySelection()
{
    // Counted over the ranges, not row by row: Ctrl+A selects them all.
    qint64 rows = 0;
    for (const QItemSelectionRange& range : Table_rows->selectionModel()->selection())
        rows += range.height();
    // One row selected is the row just read as the focus moved to it.
    if (rows != selectedSaid_ && (rows > 1 || selectedSaid_ > 1))
        Announce(this,
                 rows == 1 ? QStringLiteral("1 row selected") : QStringLiteral("%1 rows selected").arg(Count(rows)));
    selectedSaid_ = rows;
}

qsizetype TSessionLogWindow::CopySelected()
{
    QList<qint64> serials;
    qint64 bytes = 0;
    for (const QItemSelectionRange& range : Table_rows->selectionModel()->selection()) {
        for (int row = range.top(); row <= range.bottom(); ++row) {
            const qint64 serial = model_->Serial(row);
            if (!model_->Held(serial))
                continue;
            serials << serial;
            bytes += record_->Row(serial).bytes.size();
        }
    }
    if (serials.isEmpty())
        return 0;
    if (bytes > kCopyBytes)
        throw Exception(QStringLiteral("The selected rows hold %1; Copy takes at most %2 MiB of them. "
                                       "Nothing was copied: select fewer rows.")
                            .arg(ByteCount(bytes))
                            .arg(kCopyBytes >> 20));
    std::sort(serials.begin(), serials.end());
    QStringList lines;
    lines.reserve(serials.size() + 1);
    QStringList names;
    for (int column = 0; column < TSessionModel::ColumnCount; ++column)
        names << TSessionModel::ColumnName(column);
    lines << names.join(u'\t');
    for (const qint64 serial : serials)
        lines << model_->RowText(serial);
    QApplication::clipboard()->setText(lines.join(u'\n') + u'\n');
    return serials.size();
}
