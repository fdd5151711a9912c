// The application object, its message loop and the application-wide error
// report, with the message dialogs that carry the application's title.
#pragma once

#include "dispatch.h"

#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

class QApplication;
class TForm;

class TApplication {
public:
    TApplication(int& argc, char** argv);
    ~TApplication();

    void Initialize();
    const QString& Title() const { return title_; }
    void SetTitle(const QString& title);

    // The first form created becomes the main form; the application owns it.
    template <class T>
    void CreateForm(T*& reference)
    {
        reference = new T();
        Adopt(reference);
    }
    TForm* MainForm() const { return mainForm_; }

    // Shows the main form and dispatches events until the main form closes,
    // then destroys the forms and finishes sending. Asked to end by a
    // signal meanwhile, it closes the main form as the user would.
    void Run();
    // The main form closed as by its close box, after a message box still
    // open is answered as by Escape, so that nothing waits on the user.
    void CloseOnRequest();
    // Connections the window ended in order may still be delivering what
    // the system took: waits for them up to `limitMs`, showing how much is
    // left once that takes a moment. Whatever a cancel or the limit cuts
    // off is reset and counted in a message.
    void FinishSending(int limitMs);
    static constexpr int kFinishSendingMs = 30000;
    // Closes and destroys every form; the next form created becomes the main form.
    void DestroyForms();

    void ShowException(const QString& message);
    // The application-wide error report for anything a handler lets escape.
    void HandleException(std::exception_ptr error);

    // A modal box owned by the main form, with the given caption and
    // buttons; `detail`, when given, shows below the text.
    QMessageBox::StandardButton MessageBox(const QString& text, const QString& caption,
                                           QMessageBox::StandardButtons buttons, const QString& detail = {});

private:
    void Adopt(TForm* form);

    int& argc_;
    char** argv_;
    std::unique_ptr<QApplication> ownQApp_;
    QString title_;
    TForm* mainForm_ = nullptr;
    std::vector<std::unique_ptr<TForm>> forms_;
    QStringList reporting_;
};

extern TApplication* Application;

// Modal dialog with one text, the application title and one OK button;
// `detail`, when given, shows below the text.
void ShowMessage(const QString& text, const QString& detail = {});

// The system's own message box: with no owner it leaves every window usable
// while it is open; the caller still waits until it is closed.
QMessageBox::StandardButton SystemMessageBox(QWidget* owner, const QString& text, const QString& caption,
                                             QMessageBox::StandardButtons buttons, QMessageBox::Icon icon,
                                             const QString& detail = {});
