// A scripted renderer socket for the link's exchanges: it records every call as a line
// of text, answers int32 receives from a list (-1 once the list is used up) and string
// receives with the first of a list (empty without one).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "QzPlugin/renderer_channel.h"
#include "QzPlugin/text_conversion.h"

namespace QzPlugin::test {

class FakeChannel : public RendererChannel {
public:
    bool connects = true;
    std::vector<int32_t> answers;
    std::vector<std::u16string> strings;
    std::vector<std::string> log;

    bool connect(uint16_t port) override {
        log.push_back("connect " + std::to_string(port));
        return connects;
    }
    void close() override { log.push_back("close"); }
    void sendInt32(int32_t v) override { log.push_back("int " + std::to_string(v)); }
    void sendWString(const std::u16string& t) override { log.push_back("text " + toUtf8(t)); }
    void sendBytes(const void*, size_t count) override {
        log.push_back("bytes " + std::to_string(count));
    }
    int32_t receiveInt32() override {
        log.push_back("receive int");
        if (answers.empty())
            return -1;
        const int32_t v = answers.front();
        answers.erase(answers.begin());
        return v;
    }
    std::u16string receiveString() override {
        log.push_back("receive text");
        return strings.empty() ? u"" : strings.front();
    }
};

}  // namespace QzPlugin::test
