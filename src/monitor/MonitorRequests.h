// The monitor's exchanges on the engine's one Transact path: reads of the four object types and
// writes of coils and holding registers.
#pragma once

#include "MonitorDefinition.h"

#include <vector>

// Reads the definition's block; bits come back one per entry (0 or 1).
bool ReadBlock(THvsModbus& client, const TPollDefinition& definition, THvsModbus_Options* options,
               std::vector<uint16_t>& values);

// Writes words from address: 6 for one register (16 when multipleForSingle), 16 for more; for
// coils (one entry per coil, 0 or 1) 5 for one (15 when multipleForSingle), 15 for more.
// Gives the function code used.
bool WriteBlock(THvsModbus& client, uint8_t device, TMonitorObject object, uint16_t address,
                const std::vector<uint16_t>& values, bool multipleForSingle, THvsModbus_Options* options,
                uint8_t& function);
