// Finds message boxes as they open, records what they show and closes them,
// so tests run through the real dialogs. A watchdog rejects anything still
// open past a deadline so that a broken test fails instead of hanging.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <functional>

struct SeenBox {
    QString title;
    QString text;
    QString detail;
    bool owned;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
    bool modal;
};

class DialogCloser : public QObject {
    Q_OBJECT
public:
    // A dialog still open `watchdogMs` after it was first seen is stuck; the
    // time counts per dialog, so that a long test on a busy machine still
    // gets its late dialogs answered.
    explicit DialogCloser(QMessageBox::StandardButton answer = QMessageBox::Ok, int watchdogMs = 60000)
        : answer_(answer), watchdogMs_(watchdogMs)
    {
        connect(&timer_, &QTimer::timeout, this, &DialogCloser::poll);
        timer_.start(10);
    }

    QList<SeenBox> boxes;
    // Runs as each message box is first seen, while it is still open.
    std::function<void(const SeenBox&)> whileOpen;
    // A file dialog gets this path typed in, or is cancelled when empty.
    QString fileAnswer;
    int fileDialogs = 0;
    // An input dialog gets the next of these typed in, or is cancelled
    // when none is left; what each asked is kept.
    QStringList inputAnswers;
    QStringList inputLabels;

    QStringList texts() const
    {
        QStringList list;
        for (const SeenBox& box : boxes)
            list << box.text;
        return list;
    }

private:
    void poll()
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (!widget->isVisible() || handled_.contains(widget))
                continue;
            if (auto* box = qobject_cast<QMessageBox*>(widget)) {
                handled_.append(box);
                boxes.append({box->windowTitle(), box->text(), box->informativeText(), box->parentWidget() != nullptr,
                              box->icon(), box->standardButtons(), box->isModal()});
                if (whileOpen)
                    whileOpen(boxes.last());
                QPointer<QMessageBox> guard(box);
                QTimer::singleShot(0, box, [guard, this] {
                    if (guard && guard->button(answer_))
                        guard->button(answer_)->click();
                    else if (guard)
                        guard->reject();
                });
            } else if (auto* input = qobject_cast<QInputDialog*>(widget)) {
                handled_.append(input);
                inputLabels << input->labelText();
                QPointer<QInputDialog> guard(input);
                const std::optional<QString> answer =
                    inputAnswers.isEmpty() ? std::nullopt : std::optional(inputAnswers.takeFirst());
                QTimer::singleShot(0, input, [guard, answer] {
                    if (guard && answer) {
                        guard->setTextValue(*answer);
                        guard->accept();
                    } else if (guard) {
                        guard->reject();
                    }
                });
            } else if (auto* dialog = qobject_cast<QFileDialog*>(widget)) {
                handled_.append(dialog);
                ++fileDialogs;
                QPointer<QFileDialog> guard(dialog);
                const QString path = fileAnswer;
                QTimer::singleShot(0, dialog, [guard, path] {
                    if (!guard)
                        return;
                    if (path.isEmpty()) {
                        guard->reject();
                        return;
                    }
                    auto* edit = guard->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                    edit->setText(path);
                    QTest::keyClick(edit, Qt::Key_Return);
                });
            }
        }
        QWidget* modal = QApplication::activeModalWidget();
        if (modal != watched_) {
            watched_ = modal;
            watchdog_ = QDeadlineTimer(watchdogMs_);
        } else if (modal && watchdog_.hasExpired()) {
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
        }
    }

    QTimer timer_;
    QMessageBox::StandardButton answer_;
    int watchdogMs_;
    QPointer<QWidget> watched_;
    QDeadlineTimer watchdog_;
    QList<QPointer<QWidget>> handled_;
};
