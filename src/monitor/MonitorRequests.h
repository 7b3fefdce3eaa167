// The monitor's exchanges on the engine's one Transact path: reads of the four object types and
// writes of coils and holding registers.
#pragma once

#include "MonitorDefinition.h"

#include <vector>

// Reads the definition's block; bits come back one per entry (0 or 1).
bool ReadBlock(THvsModbus& client, const TPollDefinition& definition, THvsModbus_Options* options,
               std::vector<uint16_t>& values);

// Reads count coils or registers of the object from start (bits one per entry).
bool ReadRange(THvsModbus& client, uint8_t device, TMonitorObject object, uint16_t start, uint16_t count,
               THvsModbus_Options* options, std::vector<uint16_t>& values);

// Reads a profile's block in the planner's requests into values (the block from the
// definition's Start, holes left 0). Learns from the device as it goes: a request refused for an
// address is split, one refused for its size (or unanswered while others are answered) lowers the
// maximum, and the poll goes on with the new plan. Counts the requests sent.
bool ReadPlanned(THvsModbus& client, const TPollDefinition& definition, TReadPlanner& planner,
                 THvsModbus_Options* options, std::vector<uint16_t>& values, uint32_t& requests);

// Writes words from address: 6 for one register (16 when multipleForSingle), 16 for more; for
// coils (one entry per coil, 0 or 1) 5 for one (15 when multipleForSingle), 15 for more.
// Gives the function code used.
bool WriteBlock(THvsModbus& client, uint8_t device, TMonitorObject object, uint16_t address,
                const std::vector<uint16_t>& values, bool multipleForSingle, THvsModbus_Options* options,
                uint8_t& function);
