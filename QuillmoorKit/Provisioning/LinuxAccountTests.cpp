#include "Platform/Core/FileIO.h"
#include "Platform/Testing/PeerProgram.h"
#include "Platform/Testing/TemporaryFolder.h"
#include "QuillmoorKit/Provisioning/LinuxAccount.h"
#include "QuillmoorKit/Provisioning/SSHPublicKeys.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace qm;

TEST(LinuxAccount, UserNameRulesInOrder)
{
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        { "", "Enter a user name." },
        { std::string(33, 'a'), "Use 32 characters or fewer." },
        { std::string(32, 'a'), std::nullopt },
        { "_build", std::nullopt },
        { "dev-user_2", std::nullopt },
        { "9lives", "Start with a lower-case letter." },
        { "Anna", "Start with a lower-case letter." },
        { "anNa", "Use lower-case letters, digits, \u201C-\u201D and \u201C_\u201D only." },
        { "a;reboot", "Use lower-case letters, digits, \u201C-\u201D and \u201C_\u201D only." },
        { "j\xC3\xB6rg", "Use lower-case letters, digits, \u201C-\u201D and \u201C_\u201D only." },
        { "root", "\u201Croot\u201D is already used by the system." },
        { "_apt", "\u201C_apt\u201D is already used by the system." },
        { "cloud-user", "\u201Ccloud-user\u201D is already used by the system." },
    };
    for (const auto& [name, message] : cases)
        EXPECT_EQ(LinuxAccount::userNameProblem(name), message) << name;
    EXPECT_EQ(LinuxAccount::reservedNames().size(), 42u);
}

TEST(LinuxAccount, SuggestedUserNamesAndHostNames)
{
    const std::pair<std::string, std::string> users[] = {
        { "John.Smith-2", "johnsmith-2" },
        { "42", "quill" },
        { "Root", "quill" },
        { "", "quill" },
        { "--9_x", "_x" },
        { std::string(40, 'z'), std::string(32, 'z') },
        { "Jörg", "jrg" },
    };
    for (const auto& [name, suggestion] : users) {
        EXPECT_EQ(LinuxAccount::suggestedUserName(name), suggestion) << name;
        EXPECT_EQ(LinuxAccount::userNameProblem(LinuxAccount::suggestedUserName(name)), std::nullopt);
    }
    const std::pair<std::string, std::string> hosts[] = {
        { "My Ubuntu VM (2)", "my-ubuntu-vm-2" },
        { "----", "quillmoor" },
        { "", "quillmoor" },
        { "snake_case", "snake-case" },
        { std::string(70, 'h'), std::string(63, 'h') },
        { std::string(62, 'h') + " tail", std::string(62, 'h') },
        { "Copy of Dev Box", "copy-of-dev-box" },
    };
    for (const auto& [name, host] : hosts)
        EXPECT_EQ(LinuxAccount::hostname(name), host) << name;
}

TEST(SSHPublicKeys, ParseKeepsKeyLinesOnly)
{
    std::string text = "  ssh-ed25519 AAAAC3Nza me@host \r\n"
                       "# a comment\n"
                       "ssh-rsa\n"
                       "command=\"x\" ssh-rsa AAAAB3 opt\n"
                       "ecdsa-sha2-nistp256 AAAAE2 \xC2\x85"
                       "sk-ssh-ed25519@openssh.com AAAAGnNr\xE2\x80\xA8"
                       "sk-ecdsa-sha2-nistp256@openssh.com AAAAInNr\vtrailing\n";
    EXPECT_EQ(SSHPublicKeys::parse(text),
        (std::vector<std::string> { "ssh-ed25519 AAAAC3Nza me@host", "ecdsa-sha2-nistp256 AAAAE2",
            "sk-ssh-ed25519@openssh.com AAAAGnNr", "sk-ecdsa-sha2-nistp256@openssh.com AAAAInNr" }));
}

TEST(SSHPublicKeys, LoadsRealKeyFilesSortedAndOnce)
{
    EXPECT_TRUE(SSHPublicKeys::load("/nonexistent/.ssh").empty());
    if (!PeerProgram::exists("ssh-keygen"))
        GTEST_SKIP() << "ssh-keygen is not installed";
    TemporaryFolder folder;
    auto dir = folder.path();
    for (auto [type, name] : { std::pair { "rsa", "id_rsa" }, std::pair { "ed25519", "id_ed25519" } }) {
        auto made = PeerProgram::run(
            { "ssh-keygen", "-q", "-t", type, "-N", "", "-C", "me@host", "-f", (dir / name).string() });
        ASSERT_TRUE(made && made->status == 0);
    }
    std::string ed = FileIO::read(dir / "id_ed25519.pub");
    std::string rsa = FileIO::read(dir / "id_rsa.pub");
    ed.pop_back();
    rsa.pop_back();
    // A CRLF copy of one key, a file without the "id_" prefix and a file that isn't UTF-8.
    FileIO::writeAtomically(dir / "id_ed25519_copy.pub", ed + "\r\n");
    FileIO::writeAtomically(dir / "work.pub", "ssh-ed25519 AAAAother\n");
    FileIO::writeAtomically(dir / "id_bad.pub", "ssh-ed25519 AAAA\xff\n");
    FileIO::writeAtomically(dir / "authorized_keys", rsa + "\n");
    ASSERT_EQ(::mkfifo((dir / "id_pipe.pub").c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "id_folder.pub");

    auto keys = SSHPublicKeys::load(dir);
    EXPECT_EQ(keys, (std::vector<std::string> { ed, rsa }));
    for (const auto& key : keys) {
        FileIO::writeAtomically(dir / "check.pub", key + "\n");
        auto check = PeerProgram::run({ "ssh-keygen", "-l", "-f", (dir / "check.pub").string() });
        EXPECT_TRUE(check && check->status == 0) << key;
    }
}
