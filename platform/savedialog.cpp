/*
 * Asks for a name to save under in Qt's own dialog and keeps the confirmed one, which the next run
 * offers again in place of the suggested name.
 */
#include "savedialog.h"

#include "application.h"
#include "controls.h"
#include "dialogfocus.h"

#include <QFileDialog>

bool TSaveDialog::Execute()
{
    QFileDialog dialog(DialogOwner(Application ? Application->MainForm() : nullptr), Title);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // "All Files (*)" was read out sign by sign.
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    if (!fileName_.isEmpty() || !Suggested.isEmpty())
        dialog.selectFile(fileName_.isEmpty() ? Suggested : fileName_);
    if (ExecRestoringFocus(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    // Reached only on acceptance, so a cancelled dialog leaves the earlier choice as it was.
    fileName_ = dialog.selectedFiles().constFirst();
    return true;
}
