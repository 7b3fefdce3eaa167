// Feeds arbitrary bytes to the RTF reader and the native-format reader, then writes what they
// read back out (RTF, text, native) so the writers meet whatever the readers let through.
#include "HvsLogNative.h"
#include "HvsRtf.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    {
        TLogStyleSheet sheet = RVStyle1Sheet();
        TLogItemList items;
        LogRtf::Read(bytes, items, sheet);
        RemoveEmptyItems(items);
        const QByteArray again = LogRtf::Write(items, sheet);
        TLogItemList reread;
        TLogStyleSheet sheet2 = RVStyle1Sheet();
        if (!LogRtf::Read(again, reread, sheet2))
            __builtin_trap();   // what we write we must read
        LogText::Write(items, 128);
        LogNative::Write(items, sheet);
    }
    {
        TLogStyleSheet sheet = RVStyle1Sheet();
        TLogItemList items;
        LogNative::Read(bytes, items, sheet);
        RemoveEmptyItems(items);
        LogRtf::Write(items, sheet);
        LogText::Write(items, 40);
    }
    return 0;
}
