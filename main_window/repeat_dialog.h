// The "Repeat write" dialog: which kind of write, how often, how many times,
// Start and Stop, and how far a repeat has got. It stays open beside the
// window while a repeat runs; closing it stops the repeat.
#pragma once

#include "write_kind.h"

#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <functional>

class TRepeatDialog : public QDialog {
    Q_OBJECT
public:
    explicit TRepeatDialog(QWidget* parent);

    QComboBox* ComboBox_kind;
    QSpinBox* Edit_interval;
    QSpinBox* Edit_count;
    QPushButton* Button_start;
    QPushButton* Button_stop;
    QLabel* Label_progress;

    TWriteKind Kind() const;
    // Start and Stop, and whatever ends the dialog, go to these.
    std::function<void()> OnStart;
    std::function<void()> OnStop;

    void ShowRunning(bool running);
    // On screen at every send; told to a screen reader every few seconds.
    void ShowProgress(qint64 sent, int count);
    // Told to a screen reader: how far the repeat got, and why it ended.
    void ShowEnd(qint64 sent, int count);

protected:
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void reject() override;

private:
    // The name a screen reader reads holds the value, which has changed.
    void SyncKindValue();

    QElapsedTimer spoken_;
};
