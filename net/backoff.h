// How long to wait before each new try at a connection that keeps failing:
// 1 s, then twice as long each time, never more than half a minute, so that
// a device that reboots is back within moments and one that is gone for the
// night is not hammered.
#pragma once

constexpr int kReconnectFirstSeconds = 1;
constexpr int kReconnectMostSeconds = 30;

// `attempt` counts from 1: the wait before the first new try.
constexpr int ReconnectDelaySeconds(int attempt)
{
    int seconds = kReconnectFirstSeconds;
    for (int i = 1; i < attempt && seconds < kReconnectMostSeconds; ++i)
        seconds *= 2;
    return seconds < kReconnectMostSeconds ? seconds : kReconnectMostSeconds;
}
