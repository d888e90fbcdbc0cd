// Money.
#include "game/data/items/QV_Money.h"

#include <algorithm>

uint32_t TQVMoney::ChangeDiads(int64_t Value) {
    // Clamped first, so a negative value becomes zero. 1000 then splits into 6 x 144, 11 x 12 and
    // 4.
    Value = std::clamp<int64_t>(Value, 0, MoneyMax);
    C = uint16_t(Value / 144);
    T = uint8_t(Value % 144 / 12);
    D = uint8_t(Value % 12);
    return L();
}

bool TQVMoney::SumDiads(int64_t Amount) {
    const int64_t Sum = Diads() + Amount;
    ChangeDiads(Sum);
    // False means the sum was clamped; the balance has changed all the same.
    return Sum >= 0 && Sum <= MoneyMax;
}

void TQVMoney::Detract(const TQVMoney& Other) {
    // A larger debt leaves zero, not a negative amount.
    const int64_t Left = Diads() - Other.Diads();
    if (Left <= 0) *this = {};
    else ChangeDiads(Left);
}

uint32_t MoneyFromValue(int64_t Value) {
    TQVMoney M;
    return M.ChangeDiads(Value);
}
