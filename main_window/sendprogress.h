// How far a Send File has got, at the status bar's right: bytes sent, the
// file's size and the rate, shown once a send has lasted half a second.
// Its context menu holds the commands added to it (Stop sending).
#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>

class TFileStream;

class TSendProgress : public QProgressBar {
    Q_OBJECT
public:
    explicit TSendProgress(QWidget* parent);
    // Follows `stream`, which sends the file called `name`, until Finish;
    // while `control` has the focus, a screen reader is told how far it got.
    void Watch(const TFileStream* stream, const QString& name, QWidget* control);
    void Finish();
    QString text() const override { return text_; }

    // A count of bytes as people read it, in the unit that suits `scale`.
    static QString Amount(qint64 bytes, qint64 scale);

private:
    void Update();
    void Tell(int percent);

    QPointer<const TFileStream> stream_;
    QString name_;
    QPointer<QWidget> control_;
    int toldPercent_ = 0;
    qint64 toldMs_ = 0;
    QString text_;
    QTimer delay_;
    QTimer tick_;
    QElapsedTimer clock_;
    qint64 lastSent_ = 0;
    qint64 lastMs_ = 0;
    double rate_ = 0;
};
