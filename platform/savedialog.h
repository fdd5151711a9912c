// The file-save dialog: asks before replacing an existing file and
// remembers the last name chosen.
#pragma once

#include <QObject>
#include <QString>

class TSaveDialog : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Modal; true when the user confirmed a file name.
    bool Execute();
    const QString& FileName() const { return fileName_; }
    QString Title;
    // The name offered until one has been chosen.
    QString Suggested;

private:
    QString fileName_;
};
