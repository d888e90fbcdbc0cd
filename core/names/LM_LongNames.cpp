#include "core/names/LM_LongNames.h"

#include "core/names/LM_TextSearch.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// -- Long-name table --
// Entries are only ever appended, so a long name keeps its short name for the life of the program.
struct TCStrConv {
    CStr Name;
    std::string Str;
};
std::mutex CStrConvMtx;                  // guards CStrConvTable and nothing else
std::vector<TCStrConv> CStrConvTable;

// Raises the two-digit counter in bytes 14 and 15 by one. Past 99 the tens byte runs on into the
// characters after "9"; the names stay distinct, only less readable.
void RaiseNameCounter(CStr& N) {
    if (N[15] == '9') {
        N[15] = '0';
        ++N[14];
    } else {
        ++N[15];
    }
}

}  // namespace

void StrToUniqueCStr(std::string_view S, CStr& N) {
    if (S.size() <= size_t(CStrSize)) {
        StrToCStr(S, N);
        return;
    }
    N.fill(0);
    std::copy_n(S.data(), 13, N.data());
    N[13] = '~';
    N[14] = '0';
    N[15] = '1';
    std::scoped_lock Lock(CStrConvMtx);
    for (const TCStrConv& E : CStrConvTable) {
        if (!SameCStr(E.Name, N)) continue;
        if (CompareAnsi(E.Str, S) == 0) return;
        RaiseNameCounter(N);
    }
    CStrConvTable.push_back({N, std::string(S)});
}

void StrToCStrCut(std::string_view S, CStr& N) {
    StrToCStr(S, N);
    if (S.size() > size_t(CStrSize)) N[15] = char(133);   // Windows-1252 ellipsis
}
