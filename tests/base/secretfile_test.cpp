/*
 * ReadSecretFile returns a file's contents only when the file is private to its owner, and throws
 * ESecretFileError otherwise. Each test gets a fresh folder from mkdtemp, removed in TearDown, and
 * Write makes a file there and then sets its mode. Refused cases cover group or other permission
 * bits, a link, a missing name and a folder, and each error message must name the path.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/secretfile.h"

namespace {

class SecretFile : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/quillmar-secret-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        FDir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(FDir); }
    std::string Write(const std::string& name, const std::string& contents, mode_t mode) {
        const std::string path = FDir + "/" + name;
        std::ofstream(path) << contents;
        ::chmod(path.c_str(), mode);
        return path;
    }
    std::string FDir;
};

TEST_F(SecretFile, ReadsAPrivateFileAndRefusesEveryOtherKind) {
    EXPECT_EQ(ReadSecretFile(Write("private", "stripe=whsec_1\n", 0600)), "stripe=whsec_1\n");
    // Mode 0400 is accepted too, so only group or other bits make a plain file refused.
    EXPECT_EQ(ReadSecretFile(Write("owner-read-only", "x", 0400)), "x");

    const std::string shared = Write("group-readable", "x", 0640);
    const std::string link = FDir + "/link";
    ASSERT_EQ(::symlink(Write("target", "x", 0600).c_str(), link.c_str()), 0);
    for (const std::string& refused : {shared, Write("world-writable", "x", 0602), link, FDir + "/missing", FDir}) {
        try {
            ReadSecretFile(refused);
            ADD_FAILURE() << refused << " was read";
        } catch (const ESecretFileError& error) {
            EXPECT_NE(std::string(error.what()).find(refused), std::string::npos) << error.what();
            // The message must not carry any text of the first file's contents.
            EXPECT_EQ(std::string(error.what()).find("stripe"), std::string::npos);
        }
    }
    // A 100-byte private file is refused under a limit of 64, so the second argument bounds the
    // size read.
    EXPECT_THROW(ReadSecretFile(Write("long", std::string(100, 'x'), 0600), 64), ESecretFileError);
}

}  // namespace
