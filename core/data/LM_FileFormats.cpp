/*
 * Keeps an ordered list of file readers keyed by extension: a caller looks up the index for an
 * extension, then fetches its reader by that index.
 */
#include "core/data/LM_FileFormats.h"


TFileFormatList FileFormats;

int32_t TFileFormatList::AddFormat(const CStr& Ext, TFormatReadProc ReadProc, std::string_view Desc) {
    Formats.emplace_back();
    int32_t I = int32_t(Formats.size()) - 2;
    while (I >= 1 && Formats[I].BaseType > 0) {
        Formats[I + 1] = Formats[I];
        --I;
    }
    Formats[I + 1] = TFileFormat{Ext, ReadProc, std::string(Desc), 0};
    return I + 1;
}

int32_t TFileFormatList::FindFormat(const CStr& Ext) const {
    for (size_t I = 0; I < Formats.size(); ++I)
        if (CompareCStrNoCase(Formats[I].Ext, Ext) == 0) return int32_t(I);
    return -1;
}

void TFileFormatList::Free() { Formats.clear(); }

TFormatReadProc GetFileFormatReadProc(const TFileFormatList& List, int32_t Index) {
    return Index >= 0 && Index < List.Count() ? List.Formats[size_t(Index)].ReadProc : nullptr;
}
