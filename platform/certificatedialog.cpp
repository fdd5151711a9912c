/*
 * Shows a certificate that did not pass its checks and asks whether to accept it anyway. Execute
 * builds the dialog, runs it and returns true only for the trust button; Cancel, Escape and
 * closing the window all give false. The constructor fills in every text from the certificate
 * once, with AddRow making the read-only fields. The decision is not stored here, so remembering
 * it is up to the caller.
 */
#include "certificatedialog.h"

#include "application.h"
#include "controls.h"
#include "dialogfocus.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Shown in UTC, so the result does not depend on the computer's time zone: 14:00 at two hours
// ahead of UTC reads 12:00:00 UTC. A missing or invalid time gets words instead of an empty field.
QString DateText(const QDateTime& time)
{
    return time.isValid() ? time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss 'UTC'"))
                          : QStringLiteral("not given");
}

}  // namespace

TCertificateDialog::TCertificateDialog(const TCertificate& certificate, const QString& device, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("CertificateDialog"));
    setWindowTitle(QStringLiteral("Certificate not trusted - %1").arg(Application ? Application->Title() : QString()));
    auto* layout = new QVBoxLayout(this);

    // Both values go into one arg call, which replaces the places in a single pass; with two
    // chained calls, a "%2" inside the device's name would be replaced as well.
    const QString problems = QStringLiteral("The certificate of %1 did not pass the checks:\n%2")
                                 .arg(device, certificate.problems.join(QLatin1Char('\n')));
    Label_problems = new QLabel(problems, this);
    Label_problems->setObjectName(QStringLiteral("Label_problems"));
    Label_problems->setWordWrap(true);
    Label_problems->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(Label_problems);

    auto* form = new QFormLayout;
    // Each caption has an access key of its own (S, I, F, U and 2), and the trust button has T. A
    // key used twice would no longer lead straight to one control.
    Edit_subject = AddRow(form, "Edit_subject", QStringLiteral("&Subject:"), certificate.subject);
    Edit_issuer = AddRow(form, "Edit_issuer", QStringLiteral("&Issuer:"), certificate.issuer);
    Edit_validFrom = AddRow(form, "Edit_validFrom", QStringLiteral("Valid &from:"), DateText(certificate.notBefore));
    Edit_validUntil = AddRow(form, "Edit_validUntil", QStringLiteral("Valid &until:"), DateText(certificate.notAfter));
    Edit_sha256 = AddRow(form, "Edit_sha256", QStringLiteral("SHA-&256:"), certificate.Fingerprint());
    // The fingerprint is compared by eye with the device's: all of it shows.
    Edit_sha256->setMinimumWidth(Edit_sha256->fontMetrics().horizontalAdvance(Edit_sha256->text()) +
                                 4 * Edit_sha256->fontMetrics().averageCharWidth());
    layout->addLayout(form);

    auto* note = new QLabel(QStringLiteral("Trusting it lets this program connect to whatever shows this certificate "
                                           "until the program ends; nothing is saved."),
                            this);
    note->setWordWrap(true);
    layout->addWidget(note);

    auto* buttons = new QDialogButtonBox(this);
    // The role decides the outcome: AcceptRole makes the button box emit accepted, while the
    // standard Cancel button makes it emit rejected.
    Button_trust = buttons->addButton(QStringLiteral("&Trust for this run"), QDialogButtonBox::AcceptRole);
    Button_trust->setObjectName(QStringLiteral("Button_trust"));
    Button_cancel = buttons->addButton(QDialogButtonBox::Cancel);
    Button_cancel->setObjectName(QStringLiteral("Button_cancel"));
    // Enter must never trust by accident.
    Button_trust->setAutoDefault(false);
    // Buttons in a dialog are auto-default unless told otherwise and become the default when
    // focused. With that off for the trust button, Cancel stays the default wherever the focus
    // moves.
    Button_cancel->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // Otherwise the focus would start in the first field instead of on the button that declines.
    Button_cancel->setFocus();
}

QLineEdit* TCertificateDialog::AddRow(QFormLayout* form, const char* name, const QString& caption, const QString& text)
{
    // Read-only boxes rather than labels: each takes the focus, so that a
    // screen reader reads it with its caption, and its text can be copied.
    auto* edit = new TEdit(text, this);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setReadOnly(true);
    // A new text leaves the cursor at its end, so a long subject would show only its tail; this
    // shows the beginning.
    edit->setCursorPosition(0);
    edit->setMinimumWidth(420);
    auto* label = new QLabel(caption, this);
    // The buddy link makes the caption's access key move the focus to the field.
    label->setBuddy(edit);
    form->addRow(label, edit);
    return edit;
}

bool TCertificateDialog::Execute(const TCertificate& certificate, const QString& device, QWidget* parent)
{
    // The parent may be destroyed while the dialog is open and delete it too; the guarded pointer
    // is then null and the delete below is harmless.
    QPointer<TCertificateDialog> dialog = new TCertificateDialog(certificate, device, parent);
    const bool trusted = ExecRestoringFocus(*dialog) == QDialog::Accepted;
    delete dialog;
    return trusted;
}
