// The program's one window: its controls, the client socket, the file
// dialog, the two transfer buffers, and the event handlers.
#pragma once

#include "backgroundsave.h"
#include "controls.h"
#include "filestream.h"
#include "fittedlabel.h"
#include "history_recall.h"
#include "memo.h"
#include "repeat_write.h"
#include "savedialog.h"
#include "scktcomp.h"
#include "sessionrecord.h"
#include "sessiontap.h"
#include "write_kind.h"

#include <QAction>
#include <QMenu>
#include <QTimer>
#include <memory>

class TReconnect;
class TSendProgress;
class TTlsContext;

class TForm1 : public TForm {
    Q_OBJECT
public:
    TForm1();
    ~TForm1() override;

    TClientSocket* CS;
    TLabel* Label1;
    TEdit* Edit_adresa;
    TLabel* Label2;
    TEdit* Edit_port;
    TButton* Button_connect;
    TButton* Button_disconnect;
    TStatusBar* StatusBar1;
    TButton* Button_write;
    TMemo* Memo1;
    TEdit* Edit_write;
    TLabel* Label4;
    TButton* Button_clear;
    TEdit* Edit_host;
    TGroupBox* GroupBox_host;
    TLabel* L_rhost;
    TLabel* L_rport;
    TLabel* L_radress;
    TLabel* Label5;
    TLabel* Label6;
    TLabel* Label7;
    TCheckBox* CheckBox_esc;
    TEdit* Edit_File;
    TButton* Btn_sendFile;
    TButton* Button1;
    TOpenDialog* OpenDialog1;
    char SendBuffer[5000] = {};
    // One read's worth of received bytes; large enough that a fast stream
    // costs few system calls.
    char ReceiveBuffer[1 << 16] = {};
    // What the view may hold before reading stops until Clear; set when
    // the window is made, from what the machine allows.
    qint64 ReceiveBudget;
    // Reading waits while the view is full, or could not take the last
    // bytes, until Clear.
    TReadingHold ViewHold;

    void Button_connectClick(TObject* Sender);
    void Button_disconnectClick(TObject* Sender);
    void CSConnecting(TObject* Sender, TCustomWinSocket* Socket);
    void CSConnect(TObject* Sender, TCustomWinSocket* Socket);
    void CSDisconnect(TObject* Sender, TCustomWinSocket* Socket);
    void CSWrite(TObject* Sender, TCustomWinSocket* Socket);
    void CSError(TObject* Sender, TCustomWinSocket* Socket, TErrorEvent ErrorEvent, int& ErrorCode);
    void Button_writeClick(TObject* Sender);
    void Button1Click(TObject* Sender);
    void Btn_sendFileClick(TObject* Sender);
    void CSRead(TObject* Sender, TCustomWinSocket* Socket);
    void Button_clearClick(TObject* Sender);

    // Commands of the context menus and their shortcuts: the text with a
    // line ending or read as hex bytes, and saving what was received.
    QAction* Action_writeCrLf = nullptr;
    QAction* Action_writeLf = nullptr;
    QAction* Action_writeHex = nullptr;
    QAction* Action_saveReceived = nullptr;
    // The box's text with C-style escapes, and whether sent texts are kept.
    QAction* Action_writeEscapes = nullptr;
    QAction* Action_rememberSent = nullptr;
    THistoryRecall* History = nullptr;
    // The box's text sent again and again from a dialog of its own.
    QAction* Action_repeatWrite = nullptr;
    class TRepeatDialog* RepeatDialog = nullptr;
    TRepeatWrite* RepeatWrite = nullptr;
    // Named texts from a commands file, in a submenu and on F1 to F12.
    QAction* Action_loadCommands = nullptr;
    QMenu* Menu_commands = nullptr;
    TOpenDialog* CommandsDialog = nullptr;
    TSaveDialog* SaveDialog1 = nullptr;
    TBackgroundSave* ReceivedSave = nullptr;

    void Action_writeCrLfExecute(TObject* Sender);
    void Action_writeLfExecute(TObject* Sender);
    void Action_writeHexExecute(TObject* Sender);
    void Action_saveReceivedExecute(TObject* Sender);
    void Action_writeEscapesExecute(TObject* Sender);
    void Action_rememberSentExecute(TObject* Sender);
    void Action_repeatWriteExecute(TObject* Sender);
    void Action_loadCommandsExecute(TObject* Sender);
    // Replaces the commands at hand with the file's; faulty lines are told.
    void LoadCommands(const QString& path);

    // The "Connection" submenu of the address box's context menu: how the
    // device is reached.
    QMenu* Menu_connection = nullptr;
    QAction* Action_listen = nullptr;
    QAction* Action_reconnect = nullptr;
    // When and how often a connection that ended is tried again.
    TReconnect* Reconnect = nullptr;
    // The wait before the next try while reconnecting.
    QTimer* ReconnectTimer = nullptr;

    void Action_listenExecute(TObject* Sender);
    void CSListen(TObject* Sender, TCustomWinSocket* Socket);
    void Action_reconnectExecute(TObject* Sender);
    void ReconnectTimerTimer(TObject* Sender);
    void ReceivedSaveFinished(const QString& path, const QString& error);
    void FormClose(TObject* Sender);
    void DisconnectOnClose();

    // The file being sent, its progress at the status bar's right, and the
    // command (Esc, and the progress bar's menu) that stops it.
    TFileStream* FileStream = nullptr;
    // The name of the file being sent, as the user chose it.
    QString FileStreamName;
    TSendProgress* ProgressBar_send = nullptr;
    // The end of a send in words, for a few seconds beside the progress
    // bar, where a sighted user sees what a screen reader hears said.
    TFittedLabel* Label_sent = nullptr;
    QTimer* SentTimer = nullptr;
    void ShowSent(qint64 sent, const QString& name);
    void SentTimerTimer(TObject* Sender);
    QAction* Action_stopSending = nullptr;
    void Action_stopSendingExecute(TObject* Sender);
    void FileStreamFinished(const TFileStream::TResult& result);

    // The submenu's choice of TLS for the connections opened from now on.
    QAction* Action_useTls = nullptr;
    // What TLS sessions are made from; kept while TLS is switched off, so
    // that certificates trusted for this run stay trusted.
    std::shared_ptr<TTlsContext> TlsContext;

    void Action_useTlsExecute(TObject* Sender);
    // Connections opened from now on speak TLS made from `context`.
    void UseTls(std::shared_ptr<TTlsContext> context);
    void CSCertificate(TObject* Sender, TCustomWinSocket* Socket, const TCertificate& Certificate, bool& Trust);

    // The submenu's choice of datagrams over UDP, with the options they are
    // sent with; the device a write goes to at the status bar's right, with
    // the last thing the link told in words.
    QAction* Action_useUdp = nullptr;
    TUdpOptions UdpOptions;
    TFittedLabel* Label_datagrams = nullptr;
    QString DatagramNotice;
    void CreateUdpItem();
    void Action_useUdpExecute(TObject* Sender);
    // Each datagram received on a row of its own in the view.
    QAction* Action_datagramLines = nullptr;
    // At the status bar's right, once the system has dropped any: how many
    // datagrams it dropped because they came faster than they were taken.
    TFittedLabel* Label_dropped = nullptr;
    // The count is also said, at once and then at most every few seconds
    // while it grows: the label appearing is no event a screen reader tells.
    QTimer* DroppedTimer = nullptr;
    qint64 DroppedSpoken = 0;
    void CreateDatagramActions();
    void ShowDropped();
    void SayDropped();
    void Action_datagramLinesExecute(TObject* Sender);
    void UseUdp(const TUdpOptions& options);
    void ShowDatagramPeer(const QString& notice = {});
    void CSNotice(TObject* Sender, const QString& Text);
    void CSSession(TObject* Sender, TCustomWinSocket* Socket);

    // Received data spoken as it arrives, and where it lands in the view.
    class TReceivedSpeech* ReceivedSpeech = nullptr;
    QAction* Action_announce = nullptr;
    QAction* Action_keepOrder = nullptr;
    void Action_announceExecute(TObject* Sender);
    void Action_keepOrderExecute(TObject* Sender);
    // F6 and Shift+F6: the focus to the next or previous working area.
    QAction* Action_nextArea = nullptr;
    QAction* Action_previousArea = nullptr;
    void Action_nextAreaExecute(TObject* Sender);
    void Action_previousAreaExecute(TObject* Sender);

    // Every connection's opening, bytes both ways and end, and the events
    // in words, for whoever follows the session; fed from CS.
    TSessionTap* SessionTap;
    // The session from the program's start, as the Session log shows it,
    // within a share of the view's budget.
    TSessionRecord* SessionRecord = nullptr;
    class TArrivalClock* ArrivalClock = nullptr;
    class TSessionLogWindow* SessionLog = nullptr;
    QAction* Action_sessionLog = nullptr;
    void Action_sessionLogExecute(TObject* Sender);
    // Every byte of the session appended to a file as it passes, from
    // "Capture to file..." in the view's menu or --capture, until stopped.
    QAction* Action_capture = nullptr;
    TSaveDialog* CaptureDialog = nullptr;
    class TCaptureFile* Capture = nullptr;
    // The capture's file and how much it holds, at the status bar's right
    // while a capture runs; its context menu stops it.
    TFittedLabel* Label_capture = nullptr;
    // The modes of the Connection submenu that are on, at the status bar's
    // right, left of the capture; each one's menu holds its item.
    TFittedLabel* Label_listen = nullptr;
    TFittedLabel* Label_reconnect = nullptr;
    TFittedLabel* Label_tls = nullptr;
    TFittedLabel* Label_udp = nullptr;
    void CreateModeIndicators();
    QTimer* CaptureTimer = nullptr;
    void Action_captureExecute(TObject* Sender);
    // Replaces what `path` held; a file that cannot be opened is told and
    // nothing is captured.
    bool StartCapture(const QString& path);
    // Writes what the capture still holds and closes its file.
    void StopCapture();

    // Reply rules from a file, answering as a device would: loaded from
    // "Reply rules..." in the edit box's menu or --rules, turned off and on
    // there, each firing a row of the session log and counted at the status
    // bar's right.
    QAction* Action_replyRules = nullptr;
    QAction* Action_rulesOn = nullptr;
    TOpenDialog* RulesDialog = nullptr;
    class TResponder* Responder = nullptr;
    QLabel* Label_rules = nullptr;
    // Received bytes cut into messages for the log, the speech and the
    // rules, from "Messages..." in the view's menu or --frame; the view's
    // bytes stay as they came.
    QAction* Action_messages = nullptr;
    class TMessageLog* MessageLog = nullptr;
    QLabel* Label_messages = nullptr;
    QTimer* CountsTimer = nullptr;
    void Action_replyRulesExecute(TObject* Sender);
    void Action_rulesOnExecute(TObject* Sender);
    void Action_messagesExecute(TObject* Sender);
    // Replaces the rules at hand with the file's; faulty lines are told.
    void LoadRules(const QString& path);
    // Framing from now on, as ParseFraming reads `framing`; one that cannot
    // be used is told and the framing stays as it was. Returns whether it
    // was taken.
    bool SetFraming(const QString& framing);

private:
    void CreateActions();
    void CreateRules();
    void ShowRuleCounts();
    void MessageReceived(const struct TMessage& message);
    void CreateCaptureActions();
    void CaptureFailed(const QString& reason);
    void CaptureTimerTimer(TObject* Sender);
    void CreateSpeechActions();
    void CreateSessionLog();
    // `read`: where the bytes were read, when the log's rows are messages.
    void SessionRecordShares(qint64 at, qint64 count, const char* read);
    void MoveToArea(int step);
    void CreateConnectionMenu();
    // A check item of the "Connection" submenu; `handler` runs when it is
    // ticked or cleared, also from the command line.
    QAction* AddCheckItem(const char* name, const QString& text, void (TForm1::*handler)(TObject*));
    void SayChecked(const QAction* action);
    void CreateReconnect();
    // Whether the end of this connection, or the failure of this attempt,
    // is followed by another try.
    bool ReconnectWanted() const;
    // `why` the connection or the try ended, in a few words.
    void ScheduleReconnect(const QString& why);
    void ShowReconnectWait();
    // Takes a failure that reconnecting answers in place of the error box.
    bool ReconnectOnError(TCustomWinSocket* Socket, TErrorEvent ErrorEvent, const QString& message);
    // The user has just refused the device's certificate.
    bool CertificateRefused = false;
    void ShowTlsSession(const QString& session);
    QAction* AddAction(QWidget* owner, const char* name, const QString& text, const QList<QKeySequence>& keys,
                       Qt::ShortcutContext context, void (TForm1::*handler)(TObject*));
    // The box's menu item for `kind`, as its row of the kinds of write has it.
    QAction* AddWriteAction(TWriteKind kind, void (TForm1::*handler)(TObject*));
    // Sends what `payload` returns as Write sends the box's text: after ESC
    // when ticked, in one send; refused without a connection. The box's
    // text joins the history once sent.
    void WriteVariant(const std::function<QByteArray()>& payload);
    // False, after telling the user, when no connection is up.
    bool RequireConnection();
    void RepeatStartClick();
    void CreateCommandsMenu();
    void SetCommands(const QList<struct TCommand>& commands);
    void SendCommand(const struct TCommand& command);
    // `bytes` after ESC when ticked, in one send.
    // Returns how many bytes went, the ESC included.
    qsizetype SendWithEscape(const QByteArray& bytes);
    // `bytes` as a send puts them on the wire: after ESC when ticked.
    QByteArray WithEscape(const QByteArray& bytes) const;
    // The box's text as `kind` sends it, without ESC; EConvertError when
    // the text cannot be sent so.
    QByteArray BoxPayload(TWriteKind kind) const;
    void SetStatus(const QString& text);
    // On screen only: while tries go on by themselves, each is told in one line.
    void ShowStatus(const QString& text);
    void HoldReceiving(TCustomWinSocket* Socket);
    void ResetRemoteLabels();
};

extern TForm1* Form1;
