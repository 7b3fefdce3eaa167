// The native format: our own compact binary item format, used for the overflow fragments, the
// ".tmp" snapshot of the whole view and the clipboard. All numbers little-endian.
//
//   fragment  := magic "WCLF"  u16 version (2)  u32 bodyLength  u16 checksum  body
//                (checksum: CRC-16 of the body as qChecksum gives it; version 1 had none)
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
// fragments one after another, oldest first; a damaged fragment (cut short by a crash while
// appending) is skipped and the read goes on at the next fragment.
#pragma once

#include "HvsLogDocument.h"

#include <QByteArray>

class QIODevice;

namespace LogNative {

// One fragment of the items with the styles they use.
QByteArray Write(const TLogItemList& items, const TLogStyleSheet& sheet);
// Reads fragments from data until it ends, appending their items (renumbered into sheet) to
// items. A malformed fragment is left out whole and the read goes on at the next fragment
// magic; false when any was left out.
bool Read(const QByteArray& data, TLogItemList& items, TLogStyleSheet& sheet);
// Reads every fragment of a device from its current position to its end.
bool ReadAll(QIODevice& device, TLogItemList& items, TLogStyleSheet& sheet);

// The fragments of a device one at a time from its current position, so that a long overflow
// file is never in memory at once. Damaged fragments are skipped as Read skips them.
class TFragmentReader {
public:
    explicit TFragmentReader(QIODevice& device);
    // Appends the next whole fragment's items; false at the end.
    bool Next(TLogItemList& items, TLogStyleSheet& sheet);
    bool Damaged = false;
    qint64 Consumed = 0;   // bytes of the device read past

private:
    bool Fill(qsizetype need);
    QIODevice& Device;
    QByteArray Buf;
    qsizetype Pos = 0;
    bool Eof = false;
};

}   // namespace LogNative
