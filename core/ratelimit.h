// How often a reply rule may fire: at most `perSecond` times in any second
// counted from the first firing of that second, so that two tools answering
// each other cannot loop at full speed. What is held back is counted, and
// the first of each second told.
#pragma once

#include <QtGlobal>

class TRateLimit {
public:
    enum class Verdict : quint8 { Fire, HeldFirst, Held };
    static constexpr int kDefault = 1000;

    explicit TRateLimit(int perSecond = kDefault) : PerSecond_(perSecond) {}

    // A firing at `now`, in milliseconds.
    Verdict Admit(qint64 now)
    {
        if (Count_ == 0 || now - Since_ >= 1000 || now < Since_) {
            Since_ = now;
            Count_ = 0;
            Told_ = false;
        }
        if (Count_ < PerSecond_) {
            ++Count_;
            return Verdict::Fire;
        }
        ++Held_;
        if (Told_)
            return Verdict::Held;
        Told_ = true;
        return Verdict::HeldFirst;
    }
    qint64 Held() const { return Held_; }
    int PerSecond() const { return PerSecond_; }

private:
    int PerSecond_;
    qint64 Since_ = 0;
    int Count_ = 0;
    bool Told_ = false;
    qint64 Held_ = 0;
};
