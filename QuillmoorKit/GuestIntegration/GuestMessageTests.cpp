#include "QuillmoorKit/Configuration/DecodingError.h"
#include "QuillmoorKit/GuestIntegration/GuestMessage.h"

#include <gtest/gtest.h>

using namespace qm;
using namespace std::chrono_literals;

namespace {

std::string frameOf(std::string_view json)
{
    uint32_t n = uint32_t(json.size());
    return std::string { char(n >> 24), char((n >> 16) & 0xFF), char((n >> 8) & 0xFF), char(n & 0xFF) }
    + std::string(json);
}

std::string header(uint32_t n)
{
    return std::string { char(n >> 24), char((n >> 16) & 0xFF), char((n >> 8) & 0xFF), char(n & 0xFF) };
}

std::vector<GuestMessage> everyCase()
{
    return {
        GuestMessage::hello({ 1, "1.2", "42", "macOS 15.2", "anna-mac" }),
        GuestMessage::hostHello({ 1, "3.0", "41", true, GuestAppearance::dark }),
        GuestMessage::hostHello({ 1, "3.0", std::nullopt, false, GuestAppearance::light }),
        GuestMessage::clipboard({ { { "public.utf8-plain-text", "h\xc3\xa9llo" },
                                      { "public.png", std::string("\0\xff\x01", 3) }, { "public.rtf", "" } },
            { { "a/b.txt", "12" } } }),
        GuestMessage::clipboardSharing(true),
        GuestMessage::appearance(GuestAppearance::dark),
        GuestMessage::timeSync(Date(1'700'000'000s + 500ms)),
        GuestMessage::guestInfo({ "15.2", "anna-mac", { "10.0.0.5", "2001:db8::5" } }),
    };
}

GuestMessage parsedMessage(std::string_view json)
{
    return GuestMessage::fromJson(Json::parse(json));
}

}

TEST(GuestMessage, EveryCaseComesBackThroughAFrame)
{
    for (const GuestMessage& message : everyCase()) {
        std::string frame = GuestFrame::encode(message);
        GuestFrameDecoder decoder;
        auto back = decoder.append(frame);
        ASSERT_EQ(back.size(), 1u) << message.typeName();
        EXPECT_EQ(back[0], message) << message.typeName();
        EXPECT_TRUE(decoder.buffer.empty());
    }
}

TEST(GuestMessage, WireForm)
{
    EXPECT_EQ(JsonCoding::compact(GuestMessage::clipboardSharing(false).toJson()),
        R"({"body":false,"type":"clipboardSharing"})");
    Json hello = GuestMessage::hostHello({ 1, "3.0", std::nullopt, true, GuestAppearance::dark }).toJson();
    EXPECT_FALSE(hello["body"].contains("bundledHelperBuild"));
    EXPECT_EQ(hello["body"]["appearance"], "dark");
    Json clip = GuestMessage::clipboard({ { { "t", "" }, { "u", "Man" }, { "v", "Ma" } }, {} }).toJson();
    EXPECT_EQ(clip["body"]["items"][0]["data"], "");
    EXPECT_EQ(clip["body"]["items"][1]["data"], "TWFu");
    EXPECT_EQ(clip["body"]["items"][2]["data"], "TWE=");
    EXPECT_EQ(clip["body"]["files"], Json::array());

    auto host = parsedMessage(R"({"type":"hostHello","extra":1,"body":{"protocolVersion":1,"appVersion":"3.0",
        "bundledHelperBuild":null,"clipboardSharing":false,"appearance":"light","x":[]}})");
    EXPECT_EQ(std::get<HostHello>(host.body).bundledHelperBuild, std::nullopt);
    EXPECT_EQ(parsedMessage(R"({"type":"timeSync","body":0})"), GuestMessage::timeSync(Date()));
    EXPECT_EQ(parsedMessage(R"({"type":"timeSync","body":1.5})"), GuestMessage::timeSync(Date(1500ms)));
    auto escaped = parsedMessage(R"({"type":"guestInfo","body":{"osVersion":"a\/b","hostname":"h","ipAddresses":[]}})");
    EXPECT_EQ(std::get<GuestInfo>(escaped.body).osVersion, "a/b");
}

TEST(GuestMessage, RefusesBodiesThatDontFit)
{
    for (const char* json : {
             R"({"type":"ping","body":{}})",
             R"({"type":"Hello","body":{}})",
             R"({"body":true})",
             R"({"type":"clipboardSharing"})",
             R"({"type":1,"body":true})",
             R"({"type":"hello","body":{"protocolVersion":1,"helperVersion":"1","helperBuild":"1","osVersion":"x"}})",
             R"({"type":"appearance","body":"Dark"})",
             R"({"type":"clipboardSharing","body":1})",
             R"({"type":"timeSync","body":"0"})",
             R"({"type":"timeSync","body":1e300})",
             R"({"type":"clipboard","body":{"items":[{"type":"t","data":"TWE"}],"files":[]}})",
             R"({"type":"clipboard","body":{"items":[{"type":"t","data":"T=E="}],"files":[]}})",
             R"({"type":"clipboard","body":{"items":[],"files":[{"name":"n","data":"!!!!"}]}})",
             R"({"type":"clipboard","body":{"items":[]}})",
             R"({"type":"guestInfo","body":{"osVersion":"a","hostname":"h","ipAddresses":[1]}})",
             R"([1])",
         })
        EXPECT_THROW(parsedMessage(json), DecodingError) << json;
    try {
        parsedMessage(R"({"type":"ping","body":{}})");
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.text(), "Unknown message type ping");
    }
}

TEST(GuestFrameDecoder, CutsTheStreamIntoMessages)
{
    auto messages = everyCase();
    std::string three
        = GuestFrame::encode(messages[0]) + GuestFrame::encode(messages[4]) + GuestFrame::encode(messages[5]);
    GuestFrameDecoder decoder;
    EXPECT_EQ(decoder.append(three), (std::vector { messages[0], messages[4], messages[5] }));

    // One byte a call, header included: nothing until the last byte.
    std::string frame = GuestFrame::encode(messages[3]);
    for (size_t i = 0; i + 1 < frame.size(); ++i)
        EXPECT_TRUE(decoder.append(frame.substr(i, 1)).empty());
    EXPECT_EQ(decoder.append(frame.substr(frame.size() - 1)), std::vector { messages[3] });

    // Bad frames between good ones are skipped and counted.
    std::string good = GuestFrame::encode(messages[4]);
    for (std::string bad : { frameOf(R"({"type":"ping","body":1})"), frameOf("{not json"), frameOf(""),
             frameOf(R"({"type":"hello","body":{"protocolVersion":1}})"), frameOf(std::string("\0", 1)) }) {
        int64_t skipped = decoder.skippedFrames;
        EXPECT_EQ(decoder.append(good + bad + good).size(), 2u);
        EXPECT_EQ(decoder.skippedFrames, skipped + 1);
    }
    EXPECT_TRUE(decoder.buffer.empty());
}

TEST(GuestFrameDecoder, RefusesOversizedFramesAtTheHeader)
{
    GuestFrameDecoder waiting;
    EXPECT_TRUE(waiting.append(header(0x4000000) + "{").empty());
    EXPECT_EQ(waiting.buffer.size(), 5u);

    GuestFrameDecoder decoder;
    std::string good = GuestFrame::encode(GuestMessage::clipboardSharing(true));
    try {
        decoder.append(good + header(0x4000001));
        FAIL() << "no error";
    } catch (const GuestFrameError& error) {
        EXPECT_EQ(error.kind(), GuestFrameError::Kind::frameTooLarge);
        EXPECT_EQ(error.length(), 67108865);
    }
    // The good frame was consumed; the bad header stays and fails again.
    EXPECT_EQ(decoder.buffer, header(0x4000001));
    EXPECT_EQ(decoder.skippedFrames, 0);
    EXPECT_THROW(decoder.append(good), GuestFrameError);
    GuestFrameDecoder huge;
    EXPECT_THROW(huge.append(header(0xFFFFFFFF)), GuestFrameError);
}

TEST(GuestFrame, RefusesJSONBeyondTheLimit)
{
    std::string frame = GuestFrame::framed(std::string(0x4000000, 'a'));
    EXPECT_EQ(frame.size(), 4u + 0x4000000u);
    EXPECT_EQ(frame.substr(0, 4), header(0x4000000));
    try {
        GuestFrame::framed(std::string(0x4000001, 'a'));
        FAIL() << "no error";
    } catch (const GuestFrameError& error) {
        EXPECT_EQ(error.length(), 0x4000001);
    }
}
