#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "identity/in_memory_credential_store.h"
#include "ssh/ssh_credential.h"
#include "ssh/ssh_known_hosts.h"
#include "ssh/testing/private_sshd.h"
#include "support/base64.h"
#include "support/error.h"
#include "support/json_fwd.h"

namespace varn::ssh {
namespace ssh_credential_test {

TEST(SshCredential, JsonFormsAndRefusals) {
  const SshCredential key = credential::Key{"-----BEGIN...", std::nullopt};
  EXPECT_EQ(encodeSshCredential(key), R"({"key":{"privateKeyOpenSSH":"-----BEGIN..."}})");
  EXPECT_EQ(decodeSshCredential(encodeSshCredential(key)), key);
  EXPECT_EQ(decodeSshCredential(R"({"key":{"privateKeyOpenSSH":"k","passphrase":null}})"),
            (SshCredential{credential::Key{"k", std::nullopt}}));
  const SshCredential withPassphrase = credential::Key{"k", "p"};
  EXPECT_EQ(encodeSshCredential(withPassphrase), R"({"key":{"passphrase":"p","privateKeyOpenSSH":"k"}})");
  const SshCredential password = credential::Password{"hunter2"};
  EXPECT_EQ(encodeSshCredential(password), R"({"password":{"_0":"hunter2"}})");
  EXPECT_EQ(describe(password), "password");
  for (const char* bad : {"{}", R"({"key":{"privateKeyOpenSSH":"k"},"password":{"_0":"p"}})", R"({"other":{}})"}) {
    try {
      decodeSshCredential(bad);
      FAIL() << bad;
    } catch (const support::DecodeError& error) {
      EXPECT_EQ(error.description(), "Invalid number of keys found, expected one.") << bad;
    }
  }
  EXPECT_THROW(decodeSshCredential(R"({"password":{}})"), support::DecodeError);
}

TEST(SshCredential, TheBoxKeepsOneCredentialPerReference) {
  identity::InMemoryCredentialStore store;
  SshCredentialBox box(store);
  EXPECT_FALSE(box.load("route-1"));
  box.save(credential::Password{"pw"}, "route-1");
  EXPECT_EQ(box.load("route-1"), (SshCredential{credential::Password{"pw"}}));
  const std::string stored = R"({"password":{"_0":"pw"}})";
  EXPECT_EQ(store.load("route-1"), support::Bytes(stored.begin(), stored.end()));
  store.save("route-2", support::asBytes(std::string_view("not a credential")));
  EXPECT_FALSE(box.load("route-2"));
  box.remove("route-1");
  EXPECT_FALSE(box.load("route-1"));
}

TEST(SshKeygen, TheContainerIsByteExact) {
  const std::string seed(32, '\x11');
  const std::string pub(32, '\x22');
  const std::string file = SshKeygen::privateKeyFile(seed, pub, 0x01020304, "");
  // 131 bytes of section and 5 padding bytes: a 234-byte container, 312
  // Base64 characters in lines of 70, 70, 70, 70 and 32.
  std::vector<std::size_t> lines;
  std::string base64;
  std::size_t at = file.find('\n') + 1;
  while (file.compare(at, 5, "-----") != 0) {
    const std::size_t end = file.find('\n', at);
    lines.push_back(end - at);
    base64 += file.substr(at, end - at);
    at = end + 1;
  }
  EXPECT_EQ(lines, (std::vector<std::size_t>{70, 70, 70, 70, 32}));
  const auto container = support::base64Decode(base64);
  ASSERT_TRUE(container);
  ASSERT_EQ(container->size(), 234u);
  EXPECT_EQ(std::string(container->begin(), container->begin() + 15), std::string("openssh-key-v1\0", 15));
  EXPECT_EQ(std::string(container->end() - 5, container->end()), std::string("\x01\x02\x03\x04\x05", 5));
  EXPECT_TRUE(file.starts_with("-----BEGIN OPENSSH PRIVATE KEY-----\n"));
  EXPECT_TRUE(file.ends_with("-----END OPENSSH PRIVATE KEY-----\n"));
  // A 5-byte comment fills the section to 136 bytes: no padding.
  const auto five = support::base64Decode([&] {
    const std::string f = SshKeygen::privateKeyFile(seed, pub, 1, "abcde");
    std::string b;
    for (std::size_t a = f.find('\n') + 1; f.compare(a, 5, "-----") != 0; a = f.find('\n', a) + 1) b += f.substr(a, f.find('\n', a) - a);
    return b;
  }());
  ASSERT_TRUE(five);
  EXPECT_EQ(five->back(), 'e');
  EXPECT_EQ(SshKeygen::publicKeyLine(pub, "  me@box \n"), "ssh-ed25519 " + support::base64Encode(std::string("\0\0\0\x0bssh-ed25519\0\0\0\x20", 19) + pub) + " me@box");
  EXPECT_EQ(SshKeygen::publicKeyLine(pub, "   "), "ssh-ed25519 " + support::base64Encode(std::string("\0\0\0\x0bssh-ed25519\0\0\0\x20", 19) + pub));
}

TEST(SshKeygen, OpenSshReadsWhatWeWriteAndAgreesOnTheFingerprint) {
  const SshKeyPair pair = SshKeygen::generateEd25519(" varn test ");
  const SshKeyPair other = SshKeygen::generateEd25519("");
  EXPECT_NE(pair.privateOpenSSH, other.privateOpenSSH);
  char pattern[] = "/tmp/varn-keygen-XXXXXX";
  ASSERT_TRUE(::mkdtemp(pattern));
  const std::filesystem::path folder = pattern;
  const auto keyFile = folder / "id_ed25519";
  {
    std::ofstream out(keyFile);
    out << pair.privateOpenSSH;
  }
  std::filesystem::permissions(keyFile, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // ssh-keygen -y derives the public line from our private file: the same
  // key type and blob, and the comment stored inside unchanged.
  const auto derived = testing::runProgram({"/usr/bin/ssh-keygen", "-y", "-f", keyFile.string()});
  ASSERT_EQ(derived.status, 0) << derived.output;
  EXPECT_EQ(derived.output, "ssh-ed25519 " + pair.publicOpenSSH.substr(12, 68) + "  varn test \n");
  // Its SHA-256 fingerprint is ours, byte for byte.
  {
    std::ofstream out(folder / "id_ed25519.pub");
    out << pair.publicOpenSSH << "\n";
  }
  const auto listed = testing::runProgram({"/usr/bin/ssh-keygen", "-l", "-E", "sha256", "-f", (folder / "id_ed25519.pub").string()});
  ASSERT_EQ(listed.status, 0) << listed.output;
  const auto blob = support::base64Decode(pair.publicOpenSSH.substr(12, 68));
  ASSERT_TRUE(blob);
  ASSERT_EQ(blob->size(), 51u);
  const SshHostKeyIdentity identity = SshHostKeyIdentity::of(*blob);
  EXPECT_EQ(identity.algorithm, "ssh-ed25519");
  EXPECT_EQ(identity.fingerprint.size(), 50u);
  EXPECT_NE(listed.output.find(" " + identity.fingerprint + " "), std::string::npos) << listed.output;
  std::filesystem::remove_all(folder);
  EXPECT_THROW(SshHostKeyIdentity::of({}), support::Error);
}

}  // namespace ssh_credential_test
}  // namespace varn::ssh
