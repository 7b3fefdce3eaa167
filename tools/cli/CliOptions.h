// Command line of wirecheck-cli: what to send, over which link, how often, and how to print it.
#pragma once

#include "CliFields.h"
#include "HvsModbus.h"

#include <QString>
#include <QStringList>
#include <QTextStream>

#include <cstdint>
#include <vector>

// Field: a command of CliFields (the other tables and function codes, typed values).
enum class TCliCommand { Read, WriteSingle, WriteMultiple, Field };
enum class TCliFormat { Trace, Json, Csv };

struct TCliOptions {
    TCliCommand Command = TCliCommand::Read;
    uint16_t Start = 0;
    uint16_t Count = 1;             // read: register count
    std::vector<uint16_t> Values;   // write: values
    uint8_t Unit = 1;
    uint8_t FunctionCode = 0;   // 0 = the command's own
    THvsModbus_Settings Link;
    QString SerialDevice;      // serial media: the device node
    QString KeyPassFile;       // --tls: the file that holds the key's passphrase
    uint32_t Polls = 1;        // 0 = until interrupted
    uint32_t IntervalMs = 0;   // pause between polls
    TCliFormat Format = TCliFormat::Trace;
    bool Hex = true;   // trace: frame bytes in hexadecimal
    bool Quiet = false;
    TCliFields Fields;   // Field: the command and its arguments
};

// Parses argv; on failure gives false and a message for the user (usage errors), on --help
// gives false with help set.
bool ParseCliOptions(const QStringList& args, TCliOptions& options, QString& message, bool& help);
QString CliHelpText();

// Puts the first line of --key-pass-file into the link settings (never printed), with a warning
// when others can read the file; false, said on err, when it cannot be read.
bool ReadKeyPassphrase(TCliOptions& options, QTextStream& err);
