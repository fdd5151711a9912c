/*
 * Owns the forms, runs the main event loop and shows errors and messages. The constructor sets the
 * global pointer and routes reported exceptions to HandleException; Initialize must then provide
 * the QApplication before any form is created. Run shows the first form adopted, loops until it
 * closes, destroys all forms and only then waits for data still being sent. The message functions
 * all end in SystemMessageBox, which waits for an answer with or without an owner window.
 */
#include "application.h"

#include "bytecount.h"
#include "closingstreams.h"
#include "controls.h"
#include "dialogfocus.h"
#include "filesizesignal.h"
#include "quitsignals.h"
#include "sysutils.h"
#include "waitwindow.h"
#include "windowlessclose.h"

#include <QApplication>
#include <QEventLoop>
#include <QPointer>

// Null before the constructor and after the destructor, so the free functions here test it before
// use.
TApplication* Application = nullptr;

TApplication::TApplication(int& argc, char** argv) : argc_(argc), argv_(argv)
{
    Application = this;
    SetExceptionReporter([this](std::exception_ptr error) { HandleException(error); });
    IgnoreFileSizeSignal();
}

TApplication::~TApplication()
{
    // Forms go first, while the global pointer and the reporter still work for their destructors
    // and the QApplication still exists. The reporter holds this object's address and must be
    // cleared with it.
    forms_.clear();
    if (Application == this) {
        Application = nullptr;
        SetExceptionReporter({});
    }
}

void TApplication::Initialize()
{
    // A QApplication that exists already is used but not owned.
    if (!qApp)
        ownQApp_ = std::make_unique<QApplication>(argc_, argv_);
    // The loop ends through the main form's Closed signal, set up in Adopt, not through the number
    // of windows left open.
    QApplication::setQuitOnLastWindowClosed(false);
    QGuiApplication::setDesktopFileName(QStringLiteral("testsocket"));
}

void TApplication::SetTitle(const QString& title)
{
    title_ = title;
    QApplication::setApplicationName(title);
}

void TApplication::Adopt(TForm* form)
{
    forms_.emplace_back(form);
    if (!mainForm_) {
        mainForm_ = form;
        QObject::connect(form, &TForm::Closed, qApp, [] { QCoreApplication::exit(0); });
    }
}

void TApplication::Run()
{
    if (mainForm_) {
        // This and closedElsewhere live only in this block, so both are gone before DestroyForms
        // deletes the form they work with.
        TQuitSignals askedToEnd;
        askedToEnd.OnSignal = [this](int) { CloseOnRequest(); };
        const TWindowlessClose closedElsewhere(*mainForm_);
        mainForm_->show();
        QApplication::exec();
    }
    // This leaves no main form, so a message from FinishSending appears without an owner.
    DestroyForms();
    FinishSending(kFinishSendingMs);
}

void TApplication::CloseOnRequest()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            box->reject();
    if (mainForm_)
        mainForm_->close();
}

void TApplication::FinishSending(int limitMs)
{
    TClosingStreams& streams = TClosingStreams::Instance();
    const TWaitResult result = WaitWithWindow({
        .name = QStringLiteral("FinishSending"),
        .text =
            [&streams] { return QStringLiteral("Finishing sending %1...").arg(ByteCount(streams.Unacknowledged())); },
        .done = [&streams] { return streams.Count() == 0; },
        .limitMs = limitMs,
    });
    // Otherwise the wait was cancelled or ran out of time. Abort gives the number of bytes lost,
    // and with none lost the program ends without a message.
    if (result == TWaitResult::Done)
        return;
    if (const qint64 dropped = streams.Abort(); dropped > 0)
        ShowMessage(QStringLiteral("The program ended before the device took all data: %1 not sent.")
                        .arg(ByteCountWere(dropped)));
}

void TApplication::DestroyForms()
{
    // Cleared before the forms are deleted, so that a message shown by a form's destructor is not
    // given a dying window as owner.
    mainForm_ = nullptr;
    forms_.clear();
}

void TApplication::ShowException(const QString& message)
{
    // The box runs a loop of its own, in which the same failure may happen
    // again (memory running out does): one box per cause at a time.
    const QString shown = WithFullStop(message);
    // The text as shown is the key: the same failure is dropped while its box is open, and shown
    // again once that box has closed.
    if (reporting_.contains(shown))
        return;
    reporting_.append(shown);
    SystemMessageBox(mainForm_, shown, title_, QMessageBox::Ok, QMessageBox::Critical);
    reporting_.removeOne(shown);
}

void TApplication::HandleException(std::exception_ptr error)
{
    try {
        // Rethrown to sort it by type. EAbort ends silently, and bad_alloc must come before
        // std::exception, its base, which would otherwise catch it.
        std::rethrow_exception(error);
    } catch (const EAbort&) {
    } catch (const Exception& e) {
        ShowException(e.Message());
    } catch (const std::bad_alloc&) {
        ShowException(QStringLiteral("Out of memory: the last action could not be completed"));
    } catch (const std::exception& e) {
        ShowException(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        ShowException(QStringLiteral("Unknown error"));
    }
}

QMessageBox::StandardButton TApplication::MessageBox(const QString& text, const QString& caption,
                                                     QMessageBox::StandardButtons buttons, const QString& detail)
{
    return SystemMessageBox(mainForm_, text, caption, buttons, QMessageBox::NoIcon, detail);
}

void ShowMessage(const QString& text, const QString& detail)
{
    const QString title = Application ? Application->Title() : QString();
    SystemMessageBox(Application ? Application->MainForm() : nullptr, text, title, QMessageBox::Ok, QMessageBox::NoIcon,
                     detail);
}

QMessageBox::StandardButton SystemMessageBox(QWidget* owner, const QString& text, const QString& caption,
                                             QMessageBox::StandardButtons buttons, QMessageBox::Icon icon,
                                             const QString& detail)
{
    // An owner destroyed during the wait takes the box with it; the pointer is then null and the
    // delete at the end does nothing.
    QPointer<QMessageBox> box = new QMessageBox(icon, caption, text, buttons, owner);
    box->setInformativeText(detail);
    // The box must outlive its closing, since it is deleted below.
    box->setAttribute(Qt::WA_DeleteOnClose, false);
    QMessageBox::StandardButton result = QMessageBox::NoButton;
    if (owner) {
        result = static_cast<QMessageBox::StandardButton>(ExecRestoringFocus(*box));
    } else {
        // Ownerless: the caller waits in a loop of its own, but nothing else
        // is blocked, as with a box that belongs to no window.
        box->setWindowModality(Qt::NonModal);
        QEventLoop loop;
        // The loop is also the connection's context, so the lambda cannot run after the locals it
        // refers to are gone.
        QObject::connect(box, &QDialog::finished, &loop, [&](int r) {
            result = static_cast<QMessageBox::StandardButton>(r);
            loop.quit();
        });
        box->show();
        loop.exec();
    }
    delete box;
    return result;
}
