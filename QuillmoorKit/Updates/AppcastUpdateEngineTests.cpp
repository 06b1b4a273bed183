#include "Platform/Core/FileIO.h"
#include "Platform/Testing/PeerProgram.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/Downloads/DownloadsTestServer.h"
#include "QuillmoorKit/Updates/AppcastUpdateEngine.h"

#include <gtest/gtest.h>
#include <thread>

using namespace qm;

namespace {

// Records the delegate's calls the way the updater would act on them.
struct RecordingDelegate final : UpdateEngine::UserDriverDelegate {
    bool showsScheduled = false;
    std::optional<std::string> pending;
    bool supportsGentleScheduledUpdateReminders() const override { return true; }
    bool shouldHandleShowingScheduledUpdate(const AppcastItem&, bool) override { return showsScheduled; }
    void willHandleShowingUpdate(bool show, const AppcastItem& update) override
    {
        if (!show)
            pending = update.displayVersion();
    }
    void didReceiveUserAttention(const AppcastItem&) override { pending.reset(); }
    void willFinishUpdateSession() override { pending.reset(); }
};

// A key made for the run, feeds signed with it and nginx serving them.
class AppcastUpdateEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!server.running() || !PeerProgram::exists("openssl"))
            GTEST_SKIP() << "nginx or openssl is missing";
        keyFile = (folder.path() / "key.pem").string();
        ASSERT_EQ(PeerProgram::status({ "openssl", "genpkey", "-algorithm", "ed25519", "-out", keyFile }), 0);
        auto der = (folder.path() / "public.der").string();
        ASSERT_EQ(
            PeerProgram::status({ "openssl", "pkey", "-in", keyFile, "-pubout", "-outform", "DER", "-out", der }), 0);
        publicKey = FileIO::read(der).substr(12);
        ASSERT_EQ(publicKey.size(), 32u);
    }

    std::string sign(const std::string& key, const std::filesystem::path& file)
    {
        auto raw = (folder.path() / "signature").string();
        auto text = (folder.path() / "signature.b64").string();
        EXPECT_EQ(PeerProgram::status(
                      { "openssl", "pkeyutl", "-sign", "-inkey", key, "-rawin", "-in", file.string(), "-out", raw }),
            0);
        EXPECT_EQ(PeerProgram::status({ "openssl", "base64", "-A", "-in", raw, "-out", text }), 0);
        return FileIO::read(text);
    }

    // The feed the framework's tools write: the items, then a comment signing every byte before it.
    std::string feedText(const std::string& version, const std::string& link, const std::string& enclosure)
    {
        return R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle"><channel>
<item><title>Quillmoor )"
            + version + R"(</title><link>)" + link + R"(</link>
<enclosure url=")"
            + enclosure + R"(" sparkle:version=")" + version + R"(" sparkle:shortVersionString=")" + version
            + R"(" length="1099511627776" sparkle:edSignature="c2ln"/></item></channel></rss>
)";
    }

    std::string signedFeed(const std::string& content, const std::string& key)
    {
        auto file = folder.path() / "feed-content";
        FileIO::writeAtomically(file, content);
        return content + "<!-- sparkle-signatures:\nedSignature: " + sign(key, file)
            + "\nlength: " + std::to_string(content.size()) + "\n-->\n";
    }

    // A release whose enclosure is a terabyte nobody serves: a check must never reach for it.
    void serveFeed(const std::string& version)
    {
        FileIO::writeAtomically(server.file("appcast.xml"),
            signedFeed(
                feedText(version, "https://example.org/releases/" + version, server.url("/files/never-fetched.deb")),
                keyFile));
    }

    std::unique_ptr<AppcastUpdateEngine> makeEngine(
        std::string feedURL, std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        return std::make_unique<AppcastUpdateEngine>(AppcastUpdateEngine::Dependencies {
            .feedURL = std::move(feedURL),
            .publicKey = publicKey,
            .currentVersion = "2.3",
            .transport = *transport,
            .queue = queue,
            .preferences = preferences,
            .delegate = delegate,
            .windows = {
                .showChecking = [this](std::function<void()>) { ++checkingShown; },
                .showOutcome =
                    [this](const UpdateCheckOutcome& outcome, std::function<void()> done) {
                        outcomes.push_back(outcome);
                        if (done)
                            done();
                    },
            },
            .timeout = timeout,
        });
    }

    // Runs the main queue until the engine can check again.
    void waitForCheck(AppcastUpdateEngine& engine)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!engine.canCheckForUpdates.get() && std::chrono::steady_clock::now() < deadline) {
            queue.drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(engine.canCheckForUpdates.get()) << "the check never ended";
    }

    NginxServer server;
    TemporaryFolder folder;
    std::string keyFile;
    std::string publicKey;
    std::unique_ptr<HTTPTransport> transport = HTTPTransport::make();
    MainQueue queue;
    MemoryPreferences preferences;
    RecordingDelegate delegate;
    int checkingShown = 0;
    std::vector<UpdateCheckOutcome> outcomes;
};

}

TEST_F(AppcastUpdateEngineTest, ANewerSignedReleaseIsOfferedAndAnOlderOneIsNot)
{
    serveFeed("2.4");
    auto engine = makeEngine(server.url("/files/appcast.xml"));
    engine->start();
    engine->checkForUpdates();
    EXPECT_FALSE(engine->canCheckForUpdates.get());
    waitForCheck(*engine);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(checkingShown, 1);
    EXPECT_EQ(outcomes[0].kind, UpdateCheckOutcome::Kind::updateFound) << outcomes[0].failure;
    EXPECT_EQ(outcomes[0].update->link, "https://example.org/releases/2.4");
    EXPECT_TRUE(engine->lastUpdateCheckDate.get());
    EXPECT_TRUE(preferences.value(AppcastUpdateEngine::lastCheckKey));

    serveFeed("2.2");
    engine->checkForUpdates();
    waitForCheck(*engine);
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[1].kind, UpdateCheckOutcome::Kind::upToDate);
}

// Only what the feed's signer wrote is offered: not a version, link or item added or changed later.
TEST_F(AppcastUpdateEngineTest, AFeedThatItsSignerDidNotVouchForOffersNothing)
{
    auto otherKey = (folder.path() / "other.pem").string();
    ASSERT_EQ(PeerProgram::status({ "openssl", "genpkey", "-algorithm", "ed25519", "-out", otherKey }), 0);
    auto enclosure = server.url("/files/never-fetched.deb");
    auto old = feedText("2.2", "https://example.org/releases/2.2", enclosure);
    auto signedOld = signedFeed(old, keyFile);
    auto replace = [](std::string text, const std::string& from, const std::string& to) {
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
        return text;
    };
    auto newer = feedText("9.9", "https://evil.example/", enclosure);
    struct Case {
        const char* name;
        std::string feed;
        const char* says;
    };
    const Case cases[] = {
        { "no signature", old, "not signed" },
        { "another key", signedFeed(newer, otherKey), "improperly signed" },
        { "the version raised after signing", replace(signedOld, "2.2", "9.9"), "improperly signed" },
        { "the link changed after signing",
            replace(signedOld, "https://example.org/releases/2.2", "https://evil.exampl/releases/2.2"),
            "improperly signed" },
        { "an item after the signature", signedOld + newer, "not signed" },
        { "an item before the signed bytes",
            replace(signedOld, "\nlength: " + std::to_string(old.size()), "\nlength: 0"), "not signed" },
    };
    auto engine = makeEngine(server.url("/files/appcast.xml"));
    engine->start();
    for (auto& c : cases) {
        FileIO::writeAtomically(server.file("appcast.xml"), c.feed);
        outcomes.clear();
        engine->checkForUpdates();
        waitForCheck(*engine);
        ASSERT_EQ(outcomes.size(), 1u) << c.name;
        EXPECT_EQ(outcomes[0].kind, UpdateCheckOutcome::Kind::failed) << c.name;
        EXPECT_NE(outcomes[0].failure.find(c.says), std::string::npos) << c.name << ": " << outcomes[0].failure;
    }
    // The signed old feed itself is read, and offers nothing newer.
    FileIO::writeAtomically(server.file("appcast.xml"), signedOld);
    outcomes.clear();
    engine->checkForUpdates();
    waitForCheck(*engine);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].kind, UpdateCheckOutcome::Kind::upToDate) << outcomes[0].failure;
}

TEST_F(AppcastUpdateEngineTest, AScheduledCheckLeavesAnUpdateToTheApplicationWhenTheDelegateSaysSo)
{
    serveFeed("2.4");
    auto engine = makeEngine(server.url("/files/appcast.xml"));
    engine->start();
    engine->checkInBackground();
    waitForCheck(*engine);
    EXPECT_EQ(delegate.pending, "2.4");
    EXPECT_TRUE(outcomes.empty());
    EXPECT_EQ(checkingShown, 0);
}

TEST_F(AppcastUpdateEngineTest, AFeedThatStallsEndsTheCheckWithATimeOut)
{
    // A listener that never answers: the connection opens and no byte ever comes.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(fd, 4), 0);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    auto url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/appcast.xml";

    auto engine = makeEngine(url, std::chrono::seconds(1));
    engine->start();
    auto started = std::chrono::steady_clock::now();
    engine->checkForUpdates();
    waitForCheck(*engine);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].failure, "The update server did not answer within 1 second.");
    ::close(fd);
}
