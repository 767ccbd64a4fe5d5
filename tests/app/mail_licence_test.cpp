#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/maillicence.h"
#include "licence/signingkey.h"

namespace {

// The {Licence} placeholder of a mail gets the registration's signed licence once the vendor
// has a signing key, and nothing (the template is refused) before.
TEST(MailLicence, AMailCarriesTheSignedLicenceOnceTheVendorHasASigningKey) {
    char pattern[] = "/tmp/quillmar-mail-licence-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    ::unsetenv("QUILLMAR_SIGNING_KEY");
    EXPECT_FALSE(MailLicenceText());

    WriteSigningKeyFile(DefaultSigningKeyFile(), *TSigningKey::Generate(), std::nullopt);
    const TLicenceTextFunction licence = MailLicenceText();
    ASSERT_TRUE(licence);
    const TMailRecord record{"P1", "Quill", "René", "Müller", "rene@example.com", "7KQ2-M9XD-4T0B-HV3C"};
    const std::string text = licence(record);
    EXPECT_EQ(text.rfind("-----BEGIN QUILLMAR LICENCE-----", 0), 0u) << text;
    EXPECT_NE(text.find("Surname: Müller"), std::string::npos) << text;
    EXPECT_NE(text.find("Key: 7KQ2-M9XD-4T0B-HV3C"), std::string::npos) << text;
    ::unsetenv("XDG_CONFIG_HOME");
    std::filesystem::remove_all(dir);
}

}  // namespace
