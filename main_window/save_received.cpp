// Keeping what was received: the view's bytes exactly, whatever they are,
// written in the background so that a large view does not stop the window.
#include "form1.h"

#include "../platform/application.h"

#include <algorithm>
#include <cstring>

namespace {

// Small enough that each piece is still in the cache when it is copied on.
constexpr qint64 kPiece = qint64(64) << 10;

}  // namespace

void TForm1::Action_saveReceivedExecute(TObject*)
{
    if (ReceivedSave->Busy() || !SaveDialog1->Execute())
        return;
    Action_saveReceived->setEnabled(false);
    ReceivedSave->Start(
        SaveDialog1->FileName(), [this] { return Memo1->Store().Size(); },
        [this](char* to, qint64 count) {
            for (qint64 at = 0; at < count; at += kPiece) {
                const QByteArray piece = Memo1->Store().Mid(at, std::min(kPiece, count - at));
                std::memcpy(to + at, piece.constData(), static_cast<size_t>(piece.size()));
            }
        });
}

void TForm1::ReceivedSaveFinished(const QString& path, const QString& error)
{
    Action_saveReceived->setEnabled(true);
    if (!error.isEmpty())
        ShowMessage(WithFullStop(QStringLiteral("The received data was not saved to \"%1\": %2").arg(path, error)));
}
