#pragma once

#include <QtGlobal>

// The two directions of a pair: from the device to its server (what the
// device's leg receives, sent on the target's leg) and back.
enum class RelayDirection : quint8 {
    ToServer = 0,
    ToDevice = 1,
};

// How one direction of every pair is made worse on purpose.
struct RelayShaping
{
    static constexpr int LongestDelayMs = 60000;

    int delayMs = 0; // each chunk forwarded this long after it arrived
    qint64 bytesPerSecond = 0; // 0: as fast as the far side takes them
    bool paused = false; // everything held, within the pairs' bounds

    bool neutral() const { return delayMs == 0 && bytesPerSecond == 0 && !paused; }
    bool operator==(const RelayShaping &other) const
    {
        return delayMs == other.delayMs && bytesPerSecond == other.bytesPerSecond && paused == other.paused;
    }
    bool operator!=(const RelayShaping &other) const { return !(*this == other); }
};
