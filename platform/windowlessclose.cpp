#include "windowlessclose.h"

#include <QGuiApplication>
#include <QWindow>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>
#include <xcb/xcb.h>

namespace {

// Asked together, answered in one wait.
void InternAtoms(xcb_connection_t* connection, std::initializer_list<std::pair<const char*, std::uint32_t*>> atoms)
{
    std::vector<xcb_intern_atom_cookie_t> cookies;
    for (const auto& [name, atom] : atoms)
        cookies.push_back(xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name));
    auto cookie = cookies.begin();
    for (const auto& [name, atom] : atoms) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, *cookie++, nullptr);
        *atom = reply ? reply->atom : std::uint32_t{XCB_ATOM_NONE};
        std::free(reply);
    }
}

bool HasWindowOfItsOwn(xcb_window_t window)
{
    for (QWindow* shown : QGuiApplication::allWindows())
        if (shown->handle() && shown->winId() == window)
            return true;
    return false;
}

}  // namespace

TWindowlessClose::TWindowlessClose(QWidget& mainWindow) : mainWindow_(&mainWindow)
{
    // The offscreen platform answers for X11 too, with no connection.
    if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return;
    connection_ = x11->connection();
    std::uint32_t clientLeader = XCB_ATOM_NONE;
    InternAtoms(connection_, {{"WM_PROTOCOLS", &protocols_},
                              {"WM_DELETE_WINDOW", &deleteWindow_},
                              {"WM_CLIENT_LEADER", &clientLeader}});
    if (protocols_ == XCB_ATOM_NONE || deleteWindow_ == XCB_ATOM_NONE)
        return;
    QCoreApplication::instance()->installNativeEventFilter(this);
    SayLeaderTakesClose(clientLeader);
}

void TWindowlessClose::SayLeaderTakesClose(std::uint32_t clientLeader)
{
    // A window manager, and a script that closes as one, sends
    // WM_DELETE_WINDOW only where WM_PROTOCOLS lists it, and otherwise
    // kills the program's X connection, which ends it at once with nothing
    // sent or saved. The leader is the window found by the application's
    // name, so it lists the one protocol taken here, before the main window
    // shows and anyone looks; it is made with the first window.
    if (!mainWindow_ || clientLeader == XCB_ATOM_NONE)
        return;
    const auto main = static_cast<xcb_window_t>(mainWindow_->winId());
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(connection_, 0, main, clientLeader, XCB_ATOM_WINDOW, 0, 1);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(connection_, cookie, nullptr);
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply) == sizeof(xcb_window_t)) {
        const xcb_window_t leader = *static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
        if (!HasWindowOfItsOwn(leader)) {
            xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, leader, protocols_, XCB_ATOM_ATOM, 32, 1,
                                &deleteWindow_);
            xcb_flush(connection_);
        }
    }
    std::free(reply);
}

TWindowlessClose::~TWindowlessClose()
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool TWindowlessClose::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & ~0x80) != XCB_CLIENT_MESSAGE)
        return false;
    const auto* close = static_cast<const xcb_client_message_event_t*>(message);
    if (close->format != 32 || close->type != protocols_ || close->data.data32[0] != deleteWindow_)
        return false;
    QWindow* main = mainWindow_ ? mainWindow_->windowHandle() : nullptr;
    if (!main || !main->handle() || HasWindowOfItsOwn(close->window))
        return false;
    // Sent on through the server, it arrives as a window manager's own
    // would: the close box's path in every respect, including that a window
    // a modal box blocks ignores it, as it ignores its close box.
    xcb_client_message_event_t passed = *close;
    passed.response_type = XCB_CLIENT_MESSAGE;
    passed.window = static_cast<xcb_window_t>(main->winId());
    xcb_send_event(connection_, 0, passed.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&passed));
    xcb_flush(connection_);
    return true;
}
