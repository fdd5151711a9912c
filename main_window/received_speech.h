// Received data spoken as it arrives, wherever the focus is: bytes coming
// within half a second of each other make one announcement, so that a
// device's answer is heard as one and a flood as a short summary. A quick
// check per receive is all it costs the stream.
#pragma once

#include "spokenbytes.h"

#include <QAccessible>
#include <QByteArrayView>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <optional>

class TTextView;

class TReceivedSpeech : public QObject, public QAccessible::ActivationObserver {
    Q_OBJECT
public:
    TReceivedSpeech(TTextView* view, QObject* parent);
    ~TReceivedSpeech() override;

    // On or off as chosen; without a choice, on while an accessibility
    // client (a screen reader) listens.
    void SetChoice(std::optional<bool> on);
    bool On() const { return choice_.value_or(listened_); }
    // `window` tells arrivals itself while it is active: spoken here as
    // well, each would be heard twice.
    void QuietWhileActive(QWidget* window) { quietIn_ = window; }
    // Bytes received, of which `lines` are line feeds.
    // `cut`: the bytes are of a datagram the system cut short.
    void Add(QByteArrayView bytes, qint64 lines, bool cut = false);

signals:
    void OnChanged(bool on);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void accessibilityActiveChanged(bool active) override;
    void QuietEnded();
    void Speak();

    TTextView* view_;
    QPointer<QWidget> quietIn_;
    // Whether the last key pressed is one after which a screen reader speaks
    // text inserted where the focus is (Orca does after Tab, Return, a typed
    // character or a Ctrl command, not after F6 or an arrow).
    bool insertsSpoken_ = false;
    std::optional<bool> choice_;
    bool listened_;
    TReceivedBatch batch_;
    // Ends a batch half a second after its last bytes...
    QTimer quiet_;
    // ...or two seconds after its first, so that a steady trickle is heard too.
    QElapsedTimer age_;
    // When the batch's last bytes came, in its age.
    qint64 last_ = 0;
};
