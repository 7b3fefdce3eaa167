// The run's sequence: reopen the link, write the command line, then one exchange per pass.
#include "HvsRunLoop.h"

#include "HvsShared.h"
#include "VARDRIVE.h"

#include <algorithm>
#include <vector>

namespace {

// Built once per run and used for each of its exchanges, so a change to the request during the run
// would not reach the engine. The options keep the address of stopFlag, not its value: the flag
// must outlive them, and raising it is seen in the middle of an exchange.
THvsModbus_Options RunOptions(const TRunRequest& request, bool& stopFlag)
{
    THvsModbus_Options options;
    InitOptions(options);
    options.AbortFlag = &stopFlag;
    options.Retries = 1;
    options.Options = OptionBit(moAllowIgnore);
    if (request.ReverseCrc)
        options.Options |= OptionBit(moReverseCrc);
    options.DebugOutput = false;
    options.FunctionCode = RunFunctionCode(request);
    return options;
}

// After each exchange: the owner works, then the run decides whether another exchange follows.
class TPasses {
public:
    // Keeps references only: request, flag and output must outlive the object. The flag has to be
    // a reference, because it is raised while the loop runs and a copy would never show that.
    TPasses(const TRunRequest& request, const bool& stopFlag, TRunOutput& output)
        : Request(request), StopFlag(stopFlag), Output(output)
    {}
    bool Ended()
    {
        // The owner's work comes first and its answer is kept, so it runs after the last exchange
        // too and a stop raised during it is seen in the test below. Written into the || chain
        // after StopFlag, it would be skipped once the flag is up.
        const bool ownerEnds = Output.PassEnded();
        ++Count;
        // Without Loop the first pass is the last. With Loop and ExchangeLimit 3, Count 1 and 2 go
        // on and 3 ends the run; with limit 0 the count never ends it.
        return ownerEnds || StopFlag || !Request.Loop || (Request.ExchangeLimit != 0 && Count >= Request.ExchangeLimit);
    }
    std::uint64_t Count = 0;

private:
    const TRunRequest& Request;
    const bool& StopFlag;
    TRunOutput& Output;
};

}   // namespace

// The 0 for rcNone is never sent, since RunCommandLoop has no exchange for that command.
std::uint8_t RunFunctionCode(const TRunRequest& request)
{
    switch (request.Command) {
    case rcReadHolding: return request.ReadFunction;
    case rcWriteSingle: return request.WriteSingleFunction;
    case rcWriteMultiple: return request.WriteMultipleFunction;
    default: return 0;
    }
}

void BindRunOutput(THvsModbus& client, TRunOutput& output)
{
    client.OnError = [&output](THvsModbus_Error code, const std::string& message, bool allowIgnore,
                               THvsModbus_ErrorAction& action) {
        output.ErrorQuestion(code, message, allowIgnore, action);
    };
    client.OnDataIn = [&output](const std::string& frame) { output.FrameReceived(frame); };
    client.OnDataOut = [&output](const std::string& frame) { output.FrameSent(frame); };
}

std::uint64_t RunTest(THvsModbus& client, const TRunRequest& request, bool& stopFlag, TRunOutput& output)
{
    // A flag left up by an earlier run would end this one after its first exchange. For the same
    // reason a stop raised before this call is lost.
    stopFlag = false;
    CloseLink(client);
    output.LinkClosed();
    SleepMs(RunReopenPauseMs);
    if (!OpenLink(client, request.Link)) {
        output.LinkFailed(request);
        return 0;
    }
    output.LinkOpened(request);
    return RunCommandLoop(client, request, stopFlag, output);
}

std::uint64_t RunCommandLoop(THvsModbus& client, const TRunRequest& request, bool& stopFlag, TRunOutput& output)
{
    QString commandLine = request.CommandText;
    if (!commandLine.isEmpty() && request.Loop)
        commandLine += QStringLiteral(", Repeat Loop");
    if (!commandLine.isEmpty())
        output.TraceLine(commandLine);

    THvsModbus_Options options = RunOptions(request, stopFlag);
    TPasses passes(request, stopFlag, output);
    const uint8_t device = request.Device;
    const uint16_t start = request.StartRegister;

    // Each command loops with do-while, so one exchange is attempted and counted, failed or not,
    // before any stop condition is tested.
    switch (request.Command) {
    case rcReadHolding: {
        // The read call gets no separate count: the vector's length tells it how many registers to
        // ask for.
        std::vector<uint16_t> values(request.ReadCount, 0);
        do {
            output.TraceLine(
                RunRequestLine(device, start, request.ReadCount, request.ReadCountText, output.HexTrace()));
            output.TraceLine(RunReadHeaderLine(start, request.ReadCount, request.ReadCountText, output.HexTrace()));
            if (ReadHoldingRegisters(client, device, start, &options, values)) {
                output.Valid();
                output.ReadValues(values);
            } else {
                output.ReadFailed(values.size());
            }
        } while (!passes.Ended());
        break;
    }
    case rcWriteSingle: {
        const uint16_t value = request.WriteValues.empty() ? 0 : request.WriteValues.front();
        do {
            output.TraceLine(RunRequestLine(device, start, 0, QString(), output.HexTrace()));
            output.TraceLine(RunWriteSingleHeaderLine(start, output.HexTrace()));
            if (WriteSingleRegister(client, device, start, &options, value))
                output.Valid();
        } while (!passes.Ended());
        break;
    }
    case rcWriteMultiple: {
        // Copying stops at the shorter of the two lengths, because begin() + WriteCount would run
        // past the end of a shorter list. The resize below then fills up with zeros: count 5 with
        // values 7, 8, 9 sends 7, 8, 9, 0, 0.
        std::vector<uint16_t> values(request.WriteValues.begin(),
                                     request.WriteValues.begin() +
                                         std::min<std::size_t>(request.WriteCount, request.WriteValues.size()));
        values.resize(request.WriteCount, 0);
        do {
            output.TraceLine(
                RunRequestLine(device, start, request.WriteCount, request.WriteCountText, output.HexTrace()));
            output.TraceLine(RunWriteHeaderLine(start, request.WriteCount, request.WriteCountText, output.HexTrace()));
            if (WriteMultipleRegisters(client, device, start, &options, values))
                output.Valid();
        } while (!passes.Ended());
        break;
    }
    default: break;
    }
    return passes.Count;
}

// The count shows only from 2 upwards and as the field's own text, so the caller must hand it over
// in the wanted form. In hexadecimal, device 1, register 10 and "02h" give "Device Address: 01h,
// Register: 000Ah, Number of Registers: 02h".
QString RunRequestLine(std::uint8_t device, std::uint16_t reg, int count, const QString& countText, bool hex)
{
    QString line = QStringLiteral("Device Address: ") + ByteToText(device, hex) + QStringLiteral(", Register: ") +
                   WordToText(reg, hex);
    if (count >= 2)
        line += QStringLiteral(", Number of Registers: ") + countText;
    return line;
}

QString RunReadHeaderLine(std::uint16_t reg, int count, const QString& countText, bool hex)
{
    QString line = QStringLiteral("|-> Read Register: ") + WordToText(reg, hex);
    if (count >= 2)
        line += QStringLiteral(", Number of Registers : ") + countText;
    return line;
}

QString RunWriteHeaderLine(std::uint16_t reg, int count, const QString& countText, bool hex)
{
    QString line = QStringLiteral("|-> Write Register: ") + WordToText(reg, hex);
    if (count >= 2)
        line += QStringLiteral(", Number of Registers : ") + countText;
    return line;
}

QString RunWriteSingleHeaderLine(std::uint16_t reg, bool hex)
{
    return QStringLiteral("|-> Write Register: ") + WordToText(reg, hex);
}
