#include "announce.h"

#include <QAccessible>
#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QTimer>

namespace {

// Long enough for a client to ask the object what it says after the event
// reached it, however busy the machine.
constexpr int kKeptMs = 30000;

// A submenu is opened from its menu's item, which is spoken already.
class TMenuOpenings : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto* menu = qobject_cast<QMenu*>(watched);
            if (menu && menu->parentWidget() && !qobject_cast<QMenu*>(menu->parentWidget()))
                Announce(menu->parentWidget(), QStringLiteral("menu"));
        }
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

TAnnouncement::TAnnouncement(const QString& text, QWidget* parent) : QWidget(parent), text_(text)
{
    setObjectName(QStringLiteral("Announcement"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    // Takes no room on the screen: only a screen reader meets it.
    setGeometry(0, 0, 0, 0);
}

void Announce(QWidget* within, const QString& text)
{
    if (!within || text.isEmpty() || !QAccessible::isActive())
        return;
    auto* announcement = new TAnnouncement(text, within->window());
    // Showing it tells the screen reader (Qt sends the event).
    announcement->show();
    QTimer::singleShot(kKeptMs, announcement, &QObject::deleteLater);
}

void AnnounceMenus()
{
    static TMenuOpenings* const openings = [] {
        auto* filter = new TMenuOpenings(qApp);
        qApp->installEventFilter(filter);
        return filter;
    }();
    Q_UNUSED(openings);
}
