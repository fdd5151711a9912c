// The box that shows a device's certificate that failed the checks: why,
// whose it is, who issued it, when it is valid and its fingerprint, with the
// choice to cancel the connection or trust the certificate for this run.
#pragma once

#include "certificate.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

class TCertificateDialog : public QDialog {
    Q_OBJECT
public:
    TCertificateDialog(const TCertificate& certificate, const QString& device, QWidget* parent);
    // Modal; true when the user trusts the certificate.
    static bool Execute(const TCertificate& certificate, const QString& device, QWidget* parent);

    QLabel* Label_problems;
    QLineEdit* Edit_subject;
    QLineEdit* Edit_issuer;
    QLineEdit* Edit_validFrom;
    QLineEdit* Edit_validUntil;
    QLineEdit* Edit_sha256;
    QPushButton* Button_trust;
    QPushButton* Button_cancel;

private:
    QLineEdit* AddRow(class QFormLayout* form, const char* name, const QString& caption, const QString& text);
};
