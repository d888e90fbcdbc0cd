// The message sink's cell and the text every line of it goes through.
#include "core/base/LM_MessageSink.h"

#include "core/base/LM_MessageText.h"
#include "platform/LP_Window.h"   // PlatDecodeUtf8

TMessageSinkProc MessageSink = nullptr;

void ReportMessage(uint32_t Kind, const std::string& Caption, const std::string& Text) {
    if (MessageSink) MessageSink(Kind, Caption, Text);
}

std::string PrintableText(std::string_view Text) {
    std::string Out;
    Out.reserve(Text.size());
    const auto Escape = [&Out](unsigned char C) { Out += "\\x" + HexText(C, 2); };
    for (size_t I = 0; I < Text.size();) {
        const size_t At = I;
        const int32_t C = PlatDecodeUtf8(Text, I);
        if (C < 0) Escape(static_cast<unsigned char>(Text[At]));   // one bad byte: I moved past it
        else if ((C < 0x20 && C != '\n' && C != '\t') || C == 0x7F) Escape(static_cast<unsigned char>(C));
        else Out.append(Text.substr(At, I - At));
    }
    return Out;
}
