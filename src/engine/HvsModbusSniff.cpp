// The listener's framer and pairer (see HvsModbusSniff.h).
#include "HvsModbusSniff.h"

TSniffMicros SniffCharacterMicros(const TSniffConfig& config)
{
    const uint64_t baud = config.BaudRate ? config.BaudRate : 1;
    const TSniffMicros micros = TSniffMicros((uint64_t(config.BitsPerCharacter) * 1000000 + baud - 1) / baud);
    return micros > 0 ? micros : 1;
}

std::string TSniffFrame::Pdu() const { return {}; }
TSniffMicros TSniffExchange::StartMicros() const { return HasRequest ? Request.FirstMicros : Answer.FirstMicros; }
std::string SniffFlagsText(uint32_t) { return {}; }
std::string SniffStatusText(const TSniffExchange&) { return {}; }

struct THvsSniffFramer::TState {
    TSniffConfig Config;
};
THvsSniffFramer::THvsSniffFramer(const TSniffConfig& config) : State(std::make_unique<TState>())
{
    State->Config = config;
}
THvsSniffFramer::~THvsSniffFramer() = default;
void THvsSniffFramer::Feed(std::string_view, TSniffMicros) {}
void THvsSniffFramer::Idle(TSniffMicros) {}
void THvsSniffFramer::Finish() {}
std::vector<TSniffFrame> THvsSniffFramer::TakeFrames() { return {}; }
void THvsSniffFramer::SetStream(uint32_t) {}
TSniffMicros THvsSniffFramer::GranularityMicros() const { return SniffNoTime; }
bool THvsSniffFramer::InsideGapsMeasurable() const { return false; }
bool THvsSniffFramer::SilenceMeasurable() const { return false; }
const TSniffConfig& THvsSniffFramer::Config() const { return State->Config; }
std::size_t THvsSniffFramer::Pending() const { return 0; }

struct THvsSniffPairer::TState {
    TSniffConfig Config;
};
THvsSniffPairer::THvsSniffPairer(const TSniffConfig& config) : State(std::make_unique<TState>())
{
    State->Config = config;
}
THvsSniffPairer::~THvsSniffPairer() = default;
void THvsSniffPairer::Add(const TSniffFrame&) {}
void THvsSniffPairer::Idle(TSniffMicros) {}
void THvsSniffPairer::Finish() {}
std::vector<TSniffExchange> THvsSniffPairer::TakeExchanges() { return {}; }

THvsSniffer::THvsSniffer(const TSniffConfig& config) : FramerPart(config), PairerPart(config) {}
void THvsSniffer::Feed(std::string_view bytes, TSniffMicros arrivalMicros) { FramerPart.Feed(bytes, arrivalMicros); }
void THvsSniffer::Idle(TSniffMicros nowMicros)
{
    FramerPart.Idle(nowMicros);
    PairerPart.Idle(nowMicros);
}
void THvsSniffer::Finish()
{
    FramerPart.Finish();
    PairerPart.Finish();
}
std::vector<TSniffFrame> THvsSniffer::TakeFrames() { return std::move(Frames); }
std::vector<TSniffExchange> THvsSniffer::TakeExchanges() { return PairerPart.TakeExchanges(); }

TSniffMicros TSniffUnitStats::TurnaroundMeanMicros() const { return SniffNoTime; }
void TSniffUnitStats::Add(const TSniffExchange&) {}
void THvsSniffStats::Add(const TSniffExchange&) {}
void THvsSniffStats::Clear() {}

std::string SniffWallText(int64_t) { return {}; }
std::string SniffMillisText(TSniffMicros) { return {}; }
std::string SniffHex(std::string_view) { return {}; }
std::string SniffExchangeJson(const TSniffExchange&, const TSniffClockAnchor&) { return {}; }
std::string SniffCsvHeader() { return {}; }
std::string SniffExchangeCsv(const TSniffExchange&, const TSniffClockAnchor&) { return {}; }
std::string SniffExchangeTrace(const TSniffExchange&, const TSniffClockAnchor&) { return {}; }
