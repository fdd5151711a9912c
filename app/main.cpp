/*
 * Chooses between three ways to run: hand over to testsocket-run, print help or version without a
 * display, or open the window.
 */
#include "application.h"
#include "commandline.h"
#include "form1.h"
#include "nowindow.h"
#include "sysutils.h"

#include <QCoreApplication>

int main(int argc, char* argv[])
{
    // Comes before any Qt object exists. On success the process is replaced, so the return is
    // reached only on failure.
    if (AsksNoWindow(argc, argv))
        return ExecNoWindow(argv);
    if (const std::optional<int> status = AnswerWithoutWindow(argc, argv))
        return *status;
    TApplication application(argc, argv);
    try {
        Application->Initialize();
        const TCommandLine commandLine = ParseCommandLine(QCoreApplication::arguments());
        if (commandLine.request != TCommandLine::TRequest::OpenWindow)
            return Answer(commandLine);
        Application->SetTitle(QStringLiteral("Test Socket Quenmill"));
        Application->CreateForm(Form1);
        ApplyCommandLine(*Form1, commandLine);
        try {
            UseTlsOptions(*Form1, commandLine, &AskPassphrase);
        } catch (const ESocketError& e) {
            // A file named on the command line that cannot serve is a usage
            // error, said where the user typed it.
            TCommandLine unusable;
            unusable.request = TCommandLine::TRequest::Error;
            unusable.text = e.Message();
            return Answer(unusable);
        }
        // Runs after the TLS files have loaded, so a bad certificate ends the program before a
        // capture file is replaced.
        StartSession(*Form1, commandLine);
        Application->Run();
    } catch (const Exception& e) {
        Application->ShowException(e.Message());
    }
    return 0;
}
