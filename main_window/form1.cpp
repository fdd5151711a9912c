/*
 * Ties the window's controls, its client socket and the form's handlers together, and takes them
 * apart again. The constructor fetches the controls from the form description, binds the events,
 * hands the socket its tap and then has the Create methods add what the description lacks. From
 * there on control comes in through the bound handlers. The destructor ends the session for its
 * followers before freeing them.
 */
#include "form1.h"

#include "arrival_clock.h"
#include "form1_description.h"
#include "sessionlogwindow.h"
#include "sysutils.h"

TForm1* Form1 = nullptr;

// Each control is fetched by its name as a string, so a control renamed in the form description
// must be renamed here too.
TForm1::TForm1()
    : TForm(Form1Description()),
      CS(Component<TClientSocket>("CS")),
      Label1(Component<TLabel>("Label1")),
      Edit_adresa(Component<TEdit>("Edit_adresa")),
      Label2(Component<TLabel>("Label2")),
      Edit_port(Component<TEdit>("Edit_port")),
      Button_connect(Component<TButton>("Button_connect")),
      Button_disconnect(Component<TButton>("Button_disconnect")),
      StatusBar1(Component<TStatusBar>("StatusBar1")),
      Button_write(Component<TButton>("Button_write")),
      Memo1(Component<TMemo>("Memo1")),
      Edit_write(Component<TEdit>("Edit_write")),
      Label4(Component<TLabel>("Label4")),
      Button_clear(Component<TButton>("Button_clear")),
      Edit_host(Component<TEdit>("Edit_host")),
      GroupBox_host(Component<TGroupBox>("GroupBox_host")),
      L_rhost(Component<TLabel>("L_rhost")),
      L_rport(Component<TLabel>("L_rport")),
      L_radress(Component<TLabel>("L_radress")),
      Label5(Component<TLabel>("Label5")),
      Label6(Component<TLabel>("Label6")),
      Label7(Component<TLabel>("Label7")),
      CheckBox_esc(Component<TCheckBox>("CheckBox_esc")),
      Edit_File(Component<TEdit>("Edit_File")),
      Btn_sendFile(Component<TButton>("Btn_sendFile")),
      Button1(Component<TButton>("Button1")),
      OpenDialog1(Component<TOpenDialog>("OpenDialog1")),
      // Half of what is left: the view's growth needs room for a while
      // beside what it holds, and the rest of the program some too.
      ReceiveBudget(MemoryBudget(0.5)),
      SessionTap(new TSessionTap)
{
    using namespace std::placeholders;
    Button_connect->OnClick = std::bind(&TForm1::Button_connectClick, this, _1);
    Button_disconnect->OnClick = std::bind(&TForm1::Button_disconnectClick, this, _1);
    Button_write->OnClick = std::bind(&TForm1::Button_writeClick, this, _1);
    Button_clear->OnClick = std::bind(&TForm1::Button_clearClick, this, _1);
    Btn_sendFile->OnClick = std::bind(&TForm1::Btn_sendFileClick, this, _1);
    Button1->OnClick = std::bind(&TForm1::Button1Click, this, _1);
    CS->OnConnecting = std::bind(&TForm1::CSConnecting, this, _1, _2);
    CS->OnConnect = std::bind(&TForm1::CSConnect, this, _1, _2);
    CS->OnDisconnect = std::bind(&TForm1::CSDisconnect, this, _1, _2);
    CS->OnWrite = std::bind(&TForm1::CSWrite, this, _1, _2);
    // The placeholders pass references through: what CSError writes to ErrorCode, and
    // CSCertificate to Trust, lands in the caller's own variable.
    CS->OnError = std::bind(&TForm1::CSError, this, _1, _2, _3, _4);
    CS->OnRead = std::bind(&TForm1::CSRead, this, _1, _2);
    OnClose = std::bind(&TForm1::FormClose, this, _1);
    CS->OnListen = std::bind(&TForm1::CSListen, this, _1, _2);
    CS->OnCertificate = std::bind(&TForm1::CSCertificate, this, _1, _2, _3, _4);
    CS->OnSession = std::bind(&TForm1::CSSession, this, _1, _2);
    CS->OnNotice = std::bind(&TForm1::CSNotice, this, _1, _2);
    CS->SetTap(SessionTap);
    // A way of showing that draws rows of its own takes them from the same budget.
    Memo1->SetMemoryBudget([this] { return ReceiveBudget; });
    // Handlers bound above use members that start null, such as ArrivalClock and MessageLog in
    // CSRead, without testing them; no connection may be opened before these calls are done.
    CreateActions();
    CreateConnectionMenu();
    CreateSpeechActions();
    CreateSessionLog();
    CreateCaptureActions();
    CreateModeIndicators();
    CreateRules();
    CreateDatagramActions();
}

TForm1::~TForm1()
{
    // The connection ends with the window, after the tap has gone: those
    // still recording hear of the end now, or a capture's stream is cut.
    SessionTap->End(TEndKind::ByUser);
    delete SessionLog;
    // The socket outlives this body, so it must let go of the tap before the tap is freed, or the
    // connection's end would reach a deleted object.
    CS->SetTap(nullptr);
    delete SessionTap;
    delete SessionRecord;
    delete ArrivalClock;
}

void TForm1::SetStatus(const QString& text)
{
    StatusBar1->Panel(0)->SetText(text);
}

// Same panel as SetStatus, but through ShowText, for lines that repeat with every automatic try.
void TForm1::ShowStatus(const QString& text)
{
    StatusBar1->Panel(0)->ShowText(text);
}

// A question mark equals no address or port number, so after a reset ShowDatagramPeer sees a
// difference and fills the labels in again.
void TForm1::ResetRemoteLabels()
{
    L_rhost->SetCaption(QStringLiteral("?"));
    L_rport->SetCaption(QStringLiteral("?"));
    L_radress->SetCaption(QStringLiteral("?"));
}
