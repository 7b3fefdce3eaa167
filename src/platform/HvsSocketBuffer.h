// The input buffer of the TCP connections, plain and inside TLS: what the socket brought and the
// engine has not taken yet, and the wait for more. Only how bytes are read differs between the
// two (recv or SSL_read); each passes its own read in.
#pragma once

#include "HvsShared.h"

#include <QByteArray>
#include <QDeadlineTimer>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <poll.h>
#include <string>

// Waits on a socket are cut into slices this long, so the event pump keeps running.
inline constexpr int SocketWaitSliceMs = 5;

class THvsSocketBuffer {
public:
    // The most one read takes into the buffer, and the most it holds: a peer that floods the line
    // can neither keep a receive going nor fill memory. An answer is a few hundred bytes.
    static constexpr qsizetype LimitBytes = 64 * 1024;
    // The most Discard drops from the system's queue in one call; a flood beyond it is left for
    // the receive to find wrong.
    static constexpr std::size_t DiscardLimitBytes = 256 * 1024;

    bool IsEmpty() const { return Bytes.isEmpty(); }
    std::size_t Size() const { return std::size_t(Bytes.size()); }
    bool Full() const { return Bytes.size() >= LimitBytes; }
    // How much of a chunk of chunkBytes the next read may fill.
    qsizetype Room(qsizetype chunkBytes) const { return std::min(chunkBytes, LimitBytes - Bytes.size()); }
    void Append(const char* data, qsizetype n) { Bytes.append(data, n); }
    void Clear() { Bytes.clear(); }

    std::string TakeAll()
    {
        std::string out(Bytes.constData(), std::size_t(Bytes.size()));
        Bytes.clear();
        return out;
    }

    // Drops what is held, then what takeAvailable (true when it brought bytes) still finds.
    template <class TakeAvailable>
    void Discard(TakeAvailable takeAvailable)
    {
        Bytes.clear();
        std::size_t dropped = 0;
        while (dropped < DiscardLimitBytes && takeAvailable()) {
            dropped += std::size_t(Bytes.size());
            Bytes.clear();
        }
    }

    // Waits up to timeoutMs for the socket (descriptor() gives it) to bring bytes, running events
    // between slices. Ends early once takeAvailable brought some, the buffer is full, or
    // peerClosed says the link went away; open says whether there is still a link to wait on.
    template <class Descriptor, class Open, class TakeAvailable, class PeerClosed>
    void Wait(uint32_t timeoutMs, Descriptor descriptor, Open open, TakeAvailable takeAvailable, PeerClosed peerClosed)
    {
        // A full buffer has something to read already.
        if (takeAvailable() || Full())
            return;
        QDeadlineTimer deadline{qint64(timeoutMs)};
        while (open()) {
            pollfd p{descriptor(), POLLIN, 0};
            const int ready = ::poll(&p, 1, int(std::clamp<qint64>(deadline.remainingTime(), 0, SocketWaitSliceMs)));
            if (ready > 0 && (takeAvailable() || peerClosed()))
                return;
            if (deadline.hasExpired())
                return;
            ProcessEvents();
        }
    }

private:
    QByteArray Bytes;
};
