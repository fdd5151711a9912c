// A close sent to one of the program's X windows that show nothing: the
// client leader, which carries the application's name (the name the
// accessible tree gives the program too), or the selection owner. A script
// that looks "the window" up by that name, or takes the wrong one of a
// search's results, sends WM_DELETE_WINDOW there; the toolkit drops it, and
// the program goes on as if nothing had been asked. Passed on to the main
// window, such a close takes the path of its close box. Made before the
// main window shows, this also tells that the client leader takes it. Only
// the X11 platform has such windows; on any other this does nothing.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QPointer>
#include <QWidget>
#include <cstdint>

struct xcb_connection_t;

class TWindowlessClose : public QAbstractNativeEventFilter {
public:
    explicit TWindowlessClose(QWidget& mainWindow);
    ~TWindowlessClose() override;
    TWindowlessClose(const TWindowlessClose&) = delete;
    TWindowlessClose& operator=(const TWindowlessClose&) = delete;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    void SayLeaderTakesClose(std::uint32_t clientLeader);

    QPointer<QWidget> mainWindow_;
    xcb_connection_t* connection_ = nullptr;
    std::uint32_t protocols_ = 0;
    std::uint32_t deleteWindow_ = 0;
};
