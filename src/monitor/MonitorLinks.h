// The links the monitors share: one open link per serial port, or per host, port and protocol,
// opened with the first monitor on it and closed with the last. A link runs one exchange at a
// time, from a queue driven by zero-time single-shot timers, never from inside its own exchange.
//
// Everything is on the GUI thread: the engine's waits run window events, so the timers of other
// links fire during a wait and their exchanges run nested in it. A link whose device has stopped
// answering would hold every exchange below it on the stack for its whole time-out, so it only
// starts when no other monitor exchange is under way; healthy links nest a few deep at most.
#pragma once

#include "MonitorDefinition.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

class TMonitor;

class TMonitorLink : public QObject {
    Q_OBJECT

public:
    TMonitorLink(const QString& key, const TMonitorLinkSettings& settings);
    ~TMonitorLink() override;

    QString Key() const { return LinkKey; }
    const TMonitorLinkSettings& Settings() const { return LinkSettings; }
    bool Busy() const { return InExchange; }
    bool Open() const { return Client.Connected; }
    // The console's run uses the link: no exchange starts and the link stays closed meanwhile.
    bool PausedForConsole() const { return ConsolePaused; }

    // Asks for a service pass soon (a zero-time timer; never runs an exchange in place).
    void Kick();
    // A write (or any exchange) of a monitor, run before the next poll. The job is dropped
    // when its owner has gone by the time the link is free.
    void Enqueue(QObject* owner, std::function<void(THvsModbus& client)> job);

    // The last exchange's response time in ms (first byte sent to answer received), or a
    // negative number when no answer came.
    double LastResponseMs() const { return ResponseMs; }

private:
    friend class TMonitorLinkPool;
    void Service();
    bool MayStart() const;
    bool EnsureOpen(QString& why);
    void SetConsolePaused(bool paused);

    QString LinkKey;
    TMonitorLinkSettings LinkSettings;
    THvsModbus Client;
    QList<QPointer<TMonitor>> Monitors;
    int NextMonitor = 0;
    struct TJob {
        QPointer<QObject> Owner;
        std::function<void(THvsModbus&)> Run;
    };
    QList<TJob> Jobs;
    bool InExchange = false;
    bool KickPosted = false;
    bool Healthy = false;
    bool ConsolePaused = false;
    // The last monitor left while an exchange was under way: dropped when it ends.
    bool Orphan = false;
    std::chrono::steady_clock::time_point SentAt;
    double ResponseMs = -1;
};

class TMonitorLinkPool : public QObject {
    Q_OBJECT

public:
    static TMonitorLinkPool& Instance();

    // The key two monitors share a link by: the serial port's device (or "ComN" when it stands
    // for none), or host, port and protocol.
    static QString KeyOf(const THvsModbus_Settings& settings);
    static QString KeyOf(const TMonitorLinkSettings& settings) { return KeyOf(settings.EngineSettings()); }

    TMonitorLink* Attach(TMonitor* monitor, const TMonitorLinkSettings& settings);
    void Detach(TMonitor* monitor, TMonitorLink* link);

    // The console's run opens a link: the monitors on it pause until ConsoleReleases.
    void ConsoleClaims(const THvsModbus_Settings& settings);
    void ConsoleReleases();
    bool ConsoleUses(const QString& key) const { return !ConsoleKey.isEmpty() && ConsoleKey == key; }

    int LinkCount() const { return int(Links.size()); }
    TMonitorLink* Link(const QString& key) const;
    // Monitor exchanges now on the stack (nested in each other's waits).
    int Depth() const { return ExchangeDepth; }
    // fn at once when no monitor exchange is on the stack, else right after the outermost one
    // ends (a timer would fire inside the next exchange's wait on a busy link); not at all
    // once context is gone.
    void RunWhenNoExchange(QObject* context, std::function<void()> fn);

    // How links make their transports; the Qt ones unless a test sets others.
    THvsTransportFactory Transports;

signals:
    void ConsoleUseChanged(const QString& key, bool inUse);

private:
    friend class TMonitorLink;
    TMonitorLinkPool();
    void ExchangeStarted() { ++ExchangeDepth; }
    void ExchangeEnded(TMonitorLink* link);
    void Drop(TMonitorLink* link);

    std::map<QString, std::unique_ptr<TMonitorLink>> Links;
    QString ConsoleKey;
    int ExchangeDepth = 0;
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> Deferred;
};

// How deep healthy links may nest their exchanges in other exchanges' waits.
constexpr int MaxExchangeNesting = 4;

// Runs fn once no monitor exchange is on the stack, so a modal dialog or menu never holds a
// link's wait (a click is handled inside such a wait when events run there).
void RunOutsideExchanges(QObject* context, std::function<void()> fn);
// For a handler that opens a dialog or menu: true when an exchange is on the stack now, and
// again (the handler once more) runs when none is, unless context is gone by then.
bool DeferWhileExchanging(QObject* context, std::function<void()> again);
