/*
 * Sets the font before the view is sized and shown, and asks for focus only once the window is
 * exposed.
 */
#include "viewfixture.h"

#include "textview.h"

#include <QTest>

QFont ViewFont()
{
    QFont font(QStringLiteral("Courier"));
    // Where Courier is missing, these hints steer matching to another monospaced font.
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    font.setPixelSize(11);
    return font;
}

bool ShowView(QWidget& window, TTextView& view, QSize size)
{
    view.setFont(ViewFont());
    window.resize(size);
    window.show();
    return QTest::qWaitForWindowExposed(&window);
}

bool ShowFocusedView(TTextView& view, QSize size)
{
    if (!ShowView(view, view, size))
        return false;
    view.setFocus();
    return QTest::qWaitFor([&view] { return view.hasFocus(); });
}
