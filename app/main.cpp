#include "../main_window/form1.h"
#include "../platform/application.h"
#include "../platform/sysutils.h"

int main(int argc, char* argv[])
{
    TApplication application(argc, argv);
    try {
        Application->Initialize();
        Application->SetTitle(QStringLiteral("Test Socket Quenmill"));
        Application->CreateForm(Form1);
        Application->Run();
    } catch (const Exception& e) {
        Application->ShowException(e.Message());
    }
    return 0;
}
