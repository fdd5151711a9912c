// Words a screen reader speaks unasked, whatever has the focus: each one a
// notification object of its own that is shown once, so that news coming
// in quick succession is spoken in order and none is lost to the next (a
// screen reader drops an event of an object that a newer one of the same
// object follows).
#pragma once

#include <QString>
#include <QWidget>

class TAnnouncement : public QWidget {
    Q_OBJECT
public:
    TAnnouncement(const QString& text, QWidget* parent);
    const QString& Text() const { return text_; }

private:
    QString text_;
};

// Speaks `text` in `within`'s window while an accessibility client listens.
void Announce(QWidget* within, const QString& text);

// Has every context menu say "menu" as it opens. Qt tells of the opening
// only with an event its bridge to screen readers drops, and leaves the
// menu out of the objects a screen reader can find, so the opening was
// silent. Safe to call more than once.
void AnnounceMenus();
