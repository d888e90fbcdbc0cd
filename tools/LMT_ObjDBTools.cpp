// objdbprint and the sample images.
#include "tools/LMT_ObjDBTools.h"

#include <cstdio>

#include "core/base/LM_MessageText.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "tools/LMT_ToolSupport.h"

namespace {

// Assembles the value in little-endian order whatever the host: bytes 10 01 00 00 (hex) give
// 0x110. P[3] is widened to uint32_t first because shifting it as an int by 24 could reach the
// sign bit.
uint32_t Get32(const uint8_t* P) { return P[0] | P[1] << 8 | P[2] << 16 | uint32_t(P[3]) << 24; }

std::string Hex(uint32_t V) { return HexText(V, 8); }

}  // namespace

int RunObjDBPrint(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err) {
    if (Args.size() != 1) {
        Err << "usage: objdbprint file.ldb\n";
        return 2;
    }
    const std::string& File = Args[0];
    std::vector<uint8_t> Bytes;
    if (!ReadHostFile(File, Bytes)) {
        Err << "Property database: Unable to open database " << File << '\n';
        return 1;
    }
    // The reader decides, with its own message; older versions are shown as stored.
    {
        // Check is loaded only for its verdict and then dropped. The listing below reads the raw
        // Bytes without range tests of its own, so it depends on this load having succeeded.
        TSinkToStream Sink(Err);
        TObjectDB Check(ScopeBase);
        if (!Check.LoadMem(Bytes, File)) return 1;
    }
    uint32_t Tag = Get32(Bytes.data());
    uint32_t T = Get32(Bytes.data() + 4);
    // The table's last 16-byte row is not listed: T = 48 gives 3 - 1 = 2 entries. An image of 8
    // bytes or fewer has no table, and the size test keeps the subtraction from wrapping there.
    size_t Rows = Bytes.size() > 8 ? T / 16 - 1 : 0;
    Out << "tag " << Hex(Tag) << (Tag == ObjDBTag ? " (current)" : Tag >= ObjDBTagOldest && Tag < ObjDBTag ? " (older, converted on loading)" : " (unknown)")
        << ", " << Rows << " entries, data " << (Rows ? Bytes.size() - 8 - T : 0) << " bytes\n";
    // Row positions count from the end of the table, which follows the 8-byte header.
    const uint8_t* Blob = Bytes.data() + 8 + T;
    for (size_t I = 0; I < Rows; ++I) {
        const uint8_t* R = Bytes.data() + 8 + I * 16;
        uint32_t Pos = Get32(R + 8), Size = Get32(R + 12);
        Out << "UID " << Get32(R) << "  class " << Hex(Get32(R + 4)) << "  pos " << Pos << "  size " << Size << '\n';
        // A block's own size, stored after its type code, is the step to the next block.
        for (uint32_t At = 0; Size > 0 && At < Size; At += Get32(Blob + Pos + At + 4))
            Out << "  block " << Hex(Get32(Blob + Pos + At)) << "  size " << Get32(Blob + Pos + At + 4) << '\n';
    }
    return 0;
}

std::vector<uint8_t> SampleObjectDBImage() {
    TObjectDB DB(ScopeBase);
    int32_t H;
    std::vector<uint8_t> Template;
    AddPropBlock(Template, PB_InstanceLink, 24);
    size_t W = AddPropBlock(Template, PB_Weapon, 44);
    // Each byte holds its own offset, so a read from the wrong place shows up.
    for (size_t I = 0; I < 44; ++I) Template[W + I] = uint8_t(I);
    DB.AddEntry(1, H);
    DB.SetEntryData(H, Template);
    DB.SetObjCls(H, PB_InstanceLink | PB_Weapon);
    std::vector<uint8_t> Instance;
    size_t L = AddPropBlock(Instance, PB_InstanceLink, 24);
    Instance[L + 20] = 1;   // its template
    DB.AddEntry(2, H);
    DB.SetEntryData(H, Instance);
    DB.SetObjCls(H, PB_InstanceLink);
    // No data is set for this one.
    DB.AddEntry(5, H);
    return DB.SaveToBytes();
}
