#pragma once

#include <QByteArray>
#include <QList>
#include <QPointer>

#include <functional>

class TCustomWinSocket;

constexpr int DirectSendMs = 10;

// Hands the same bytes to each connection in turn, skipping those closed by
// then (a failing send's handlers may close others, or stop the server).
// The first ones are sent at once, as SendBytes does, with any failure
// reported inside the call; once DirectSendMs have passed, the rest are
// queued with SendBytesLater and written as the loop turns, so that a
// send of a megabyte to ten thousand connections costs the caller about
// that long plus constant time per connection. The bytes are shared, never
// copied per connection. handedOver, when given, is told of each connection
// that took the bytes (sent, or queued to be), in turn.
void SendToEach(const QList<QPointer<TCustomWinSocket>> &connections, const QByteArray &bytes,
                const std::function<void(TCustomWinSocket &)> &handedOver = {});
