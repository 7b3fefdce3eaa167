/*
 * Times an answer from the write before it and keeps running figures instead of the samples: Sent
 * arms the clock, Received takes one sample and disarms it, and the window's label shows the
 * resulting text.
 */
#include "SerialResponseTimes.h"

#include "Serial.h"

#include <QLabel>

#include <algorithm>

void TResponseTimes::Sent()
{
    Clock.start();
    Waiting = true;
}

bool TResponseTimes::Received()
{
    if (!Waiting)
        return false;
    Waiting = false;
    // Nanoseconds to milliseconds: 12300000 becomes 12.3.
    Add(double(Clock.nsecsElapsed()) / 1e6);
    return true;
}

void TResponseTimes::Add(double ms)
{
    Last = ms;
    // Count does not include this sample yet, so 0 marks the first one, which sets both bounds: 12
    // and then 9 give min 9 and max 12.
    Min = Count ? std::min(Min, ms) : ms;
    Max = Count ? std::max(Max, ms) : ms;
    Sum += ms;
    ++Count;
}

void TResponseTimes::Reset()
{
    // A reset during an exchange also drops the sample that exchange would have given.
    Waiting = false;
    Count = 0;
    Last = Min = Max = Sum = 0;
}

QString TResponseTimes::Text() const
{
    if (Count == 0)
        return QStringLiteral("Response -- ms  (no answers)");
    auto ms = [](double v) { return QString::number(v, 'f', 1); };
    return QStringLiteral("Response %1 ms  (min %2 / mean %3 / max %4 ms, %5 %6)")
        .arg(ms(Last), ms(Min), ms(MeanMs()), ms(Max))
        .arg(Count)
        .arg(Count == 1 ? QStringLiteral("answer") : QStringLiteral("answers"));
}

// ---- The window's side ------------------------------------------------------------------------

void TSerialSetup::ResetResponseTimes()
{
    ResponseTimes.Reset();
    UpdateResponseTime();
}

void TSerialSetup::UpdateResponseTime()
{
    if (ResponseTime)
        ResponseTime->setText(ResponseTimes.Text());
}
