// The native format: our own compact binary item format, used for the overflow fragments, the
// ".tmp" snapshot of the whole view and the clipboard. All numbers little-endian.
//
//   fragment  := magic "WCLF"  u16 version (1)  u32 bodyLength  body
//   body      := styles items
//   styles    := u32 textCount { str name  str font  u16 sizeTwentieths  u8 attributes
//                                u8 flags(1 jump, 2 window text, 4 background)
//                                u32 rgb  u32 backRgb }
//                u32 paraCount { str name  u8 alignment }
//   items     := u32 count { i32 styleNo  u8 flags(1 paragraph start)  i16 paraNo
//                            text: str | tab: nothing | table: u32 rows  u32 cols
//                            { u8 present  [items] } per cell, row by row }
//   str       := u32 byteLength  UTF-8 bytes
//
// Each fragment carries the styles its items use, so it reads back into any sheet: its styles
// are matched against the sheet (or added to it) and the items renumbered. An overflow file is
// fragments one after another, oldest first; a fragment cut short (a crash while appending)
// ends the read with what came before it.
#pragma once

#include "HvsLogDocument.h"

#include <QByteArray>

class QIODevice;

namespace LogNative {

// One fragment of the items with the styles they use.
QByteArray Write(const TLogItemList& items, const TLogStyleSheet& sheet);
// Reads fragments from data until it ends, appending their items (renumbered into sheet) to
// items. False when something was malformed or cut short; what came before stays appended.
bool Read(const QByteArray& data, TLogItemList& items, TLogStyleSheet& sheet);
// Reads every fragment of a device from its current position to its end.
bool ReadAll(QIODevice& device, TLogItemList& items, TLogStyleSheet& sheet);

}  // namespace LogNative
