// The verifier as a vendor's product uses it: RFC 8032's Ed25519 vectors through its signature
// check, licences signed by the licence layer read, printed and checked, and every way a
// licence can fail giving its own status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "licence/licence.h"
#include "licence/revocations.h"
#include "licence/signingkey.h"
#include "verify/quillmar_verify.h"

namespace {

std::vector<unsigned char> Bytes(const std::string& hex) {
    std::vector<unsigned char> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

struct Rfc8032Vector {
    const char* Name;
    const char* Secret;
    const char* Public;
    const char* Message;
    const char* Signature;
};

// RFC 8032, section 7.1: TEST 1, 2, 3 and 1024 (a message of 1023 bytes).
const Rfc8032Vector kVectors[] = {
    {"TEST 1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe2"
     "4655141438e7a100b"},
    {"TEST 2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302ae"
     "eb00d291612bb0c00"},
    {"TEST 3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28"
     "dc027beceea1ec40a"},
    {"TEST 1024", "f5e5767cf153319517630f226876b86c8160cc583bc013744c6bf255f5cc0ee5",
     "278117fc144c72340f67d0f2316e8386ceffbf2b2428c9c51fef7c597f1d426e",
     "08b8b2b733424243760fe426a4b54908632110a66c2f6591eabd3345e3e4eb98fa6e264bf09efe12ee50f8f54e9f77b1e355f6c50544e23fb"
     "1433ddf73be84d879de7c0046dc4996d9e773f4bc9efe5738829adb26c81b37c93a1b270b20329d658675fc6ea534e0810a4432826bf58c94"
     "1efb65d57a338bbd2e26640f89ffbc1a858efcb8550ee3a5e1998bd177e93a7363c344fe6b199ee5d02e82d522c4feba15452f80288a821a5"
     "79116ec6dad2b3b310da903401aa62100ab5d1a36553e06203b33890cc9b832f79ef80560ccb9a39ce767967ed628c6ad573cb116dbefefd7"
     "5499da96bd68a8a97b928a8bbc103b6621fcde2beca1231d206be6cd9ec7aff6f6c94fcd7204ed3455c68c83f4a41da4af2b74ef5c53f1d8a"
     "c70bdcb7ed185ce81bd84359d44254d95629e9855a94a7c1958d1f8ada5d0532ed8a5aa3fb2d17ba70eb6248e594e1a2297acbbb39d502f1a"
     "8c6eb6f1ce22b3de1a1f40cc24554119a831a9aad6079cad88425de6bde1a9187ebb6092cf67bf2b13fd65f27088d78b7e883c8759d2c4f5c"
     "65adb7553878ad575f9fad878e80a0c9ba63bcbcc2732e69485bbc9c90bfbd62481d9089beccf80cfe2df16a2cf65bd92dd597b0707e0917a"
     "f48bbb75fed413d238f5555a7a569d80c3414a8d0859dc65a46128bab27af87a71314f318c782b23ebfe808b82b0ce26401d2e22f04d83d12"
     "55dc51addd3b75a2b1ae0784504df543af8969be3ea7082ff7fc9888c144da2af58429ec96031dbcad3dad9af0dcbaaaf268cb8fcffead94f"
     "3c7ca495e056a9b47acdb751fb73e666c6c655ade8297297d07ad1ba5e43f1bca32301651339e22904cc8c42f58c30c04aafdb038dda0847d"
     "d988dcda6f3bfd15c4b4c4525004aa06eeff8ca61783aacec57fb3d1f92b0fe2fd1a85f6724517b65e614ad6808d6f6ee34dff7310fdc82ae"
     "bfd904b01e1dc54b2927094b2db68d6f903b68401adebf5a7e08d78ff4ef5d63653a65040cf9bfd4aca7984a74d37145986780fc0b16ac451"
     "649de6188a7dbdf191f64b5fc5e2ab47b57f7f7276cd419c17a3ca8e1b939ae49e488acba6b965610b5480109c8b17b80e1b7b750dfc7598d"
     "5d5011fd2dcc5600a32ef5b52a1ecc820e308aa342721aac0943bf6686b64b2579376504ccc493d97e6aed3fb0f9cd71a43dd497f01f17c0e"
     "2cb3797aa2a2f256656168e6c496afc5fb93246f6b1116398a346f1a641f3b041e989f7914f90cc2c7fff357876e506b50d334ba77c225bc3"
     "07ba537152f3f1610e4eafe595f6d9d90d11faa933a15ef1369546868a7f3a45a96768d40fd9d03412c091c6315cf4fde7cb68606937380db"
     "2eaaa707b4c4185c32eddcdd306705e4dc1ffc872eeee475a64dfac86aba41c0618983f8741c5ef68d3a101e8a3b8cac60c905c15fc910840"
     "b94c00a0b9d0",
     "0aab4c900501b3e24d7cdf4663326a3a87df5e4843b2cbdb67cbf6e460fec350aa5371b1508f9f4528ecea23c436d94b5e8fcd4f681e30a6a"
     "c00a9704a188a03"},
};

TEST(Rfc8032, VectorsVerifyAndAChangedBitDoesNot) {
    ASSERT_EQ(qm_init(), 0);
    for (const Rfc8032Vector& vector : kVectors) {
        SCOPED_TRACE(vector.Name);
        const std::vector<unsigned char> key = Bytes(vector.Public), message = Bytes(vector.Message);
        std::vector<unsigned char> signature = Bytes(vector.Signature);
        if (std::string(vector.Name) == "TEST 1024") {
            ASSERT_EQ(message.size(), 1023u);
        }
        EXPECT_TRUE(qm_signature_valid(signature.data(), message.data(), message.size(), key.data()));
        // The signer gives the same key and the same (deterministic) signature.
        const std::unique_ptr<TSigningKey> signer = TSigningKey::FromSeed(Bytes(vector.Secret).data());
        EXPECT_EQ(std::vector<unsigned char>(signer->PublicKey().begin(), signer->PublicKey().end()), key);
        const auto mine = signer->Sign({reinterpret_cast<const char*>(message.data()), message.size()});
        EXPECT_EQ(std::vector<unsigned char>(mine.begin(), mine.end()), signature);
        signature[17] ^= 0x04;
        EXPECT_FALSE(qm_signature_valid(signature.data(), message.data(), message.size(), key.data()));
        signature[17] ^= 0x04;
        if (!message.empty()) {
            std::vector<unsigned char> changed = message;
            changed.back() ^= 0x01;
            EXPECT_FALSE(qm_signature_valid(signature.data(), changed.data(), changed.size(), key.data()));
        }
    }
}

class LicenceTest : public ::testing::Test {
protected:
    LicenceTest() : Key(TSigningKey::FromSeed(Bytes(kVectors[0].Secret).data())) {
        EXPECT_EQ(qm_public_key_parse(Key->PublicKeyText().c_str(), Public), QM_OK);
    }
    std::string Issue(const TLicenceTerms& terms = {}) const {
        // Windows-1252 values, as the table holds them: é, ü.
        return LicenceText({"P1", "René", "Müller", "rene@example.com", "ABCD-EFGH-JKMN-PQRS"}, *Key,
                           "2026-03-01", terms);
    }
    qm_status Check(const std::string& text, const char* product = "P1", const char* today = "2026-06-01",
                    const qm_revocations* revoked = nullptr) const {
        qm_licence* licence = nullptr;
        qm_status status = qm_licence_parse(text.data(), text.size(), &licence);
        if (status == QM_OK) status = qm_licence_check(licence, Public, product, today, revoked);
        qm_licence_free(licence);
        return status;
    }
    std::unique_ptr<TSigningKey> Key;
    unsigned char Public[QM_PUBLIC_KEY_BYTES] = {};
};

TEST_F(LicenceTest, CanonicalFormIsTheDocumentedTextAndRoundTrips) {
    const std::string text = Issue({"2027-02-28", "export,pro"});
    const std::string head =
        "-----BEGIN QUILLMAR LICENCE-----\n"
        "Format: 1\n"
        "Product: P1\n"
        "First-Name: Ren\xC3\xA9\n"
        "Surname: M\xC3\xBCller\n"
        "Email: rene@example.com\n"
        "Key: ABCD-EFGH-JKMN-PQRS\n"
        "Issued: 2026-03-01\n"
        "Expires: 2027-02-28\n"
        "Features: export,pro\n"
        "Signature: ";
    ASSERT_EQ(text.substr(0, head.size()), head);
    EXPECT_EQ(text.substr(text.size() - 32), "\n-----END QUILLMAR LICENCE-----\n");

    qm_licence* licence = nullptr;
    ASSERT_EQ(qm_licence_parse(text.data(), text.size(), &licence), QM_OK);
    EXPECT_STREQ(qm_licence_field(licence, QM_FIELD_FIRST_NAME), "Ren\xC3\xA9");
    EXPECT_STREQ(qm_licence_field(licence, QM_FIELD_EXPIRES), "2027-02-28");
    EXPECT_TRUE(qm_licence_has_feature(licence, "pro"));
    EXPECT_FALSE(qm_licence_has_feature(licence, "pr"));
    std::string printed(qm_licence_print(licence, nullptr, 0), '\0');
    qm_licence_print(licence, printed.data(), printed.size() + 1);
    EXPECT_EQ(printed, text);
    qm_licence_free(licence);

    // A mail around it, CR LF line ends and spaces at line ends change nothing that is signed.
    std::string mailed = "Hi Ren\xC3\xA9,\r\n\r\n";
    for (char c : text) mailed += c == '\n' ? std::string("  \r\n") : std::string(1, c);
    mailed += "\r\nThank you\r\n";
    EXPECT_EQ(Check(mailed), QM_OK);
    quillmar::Verifier verifier(Key->PublicKeyText());
    quillmar::Licence read;
    EXPECT_EQ(verifier.Check(mailed, "P1", read, "2026-06-01"), QM_OK);
    EXPECT_EQ(read.Text(), text);
}

TEST_F(LicenceTest, EveryChangedByteFails) {
    const std::string text = Issue({"", "pro"});
    ASSERT_EQ(Check(text), QM_OK);
    for (size_t i = 0; i < text.size(); ++i) {
        for (unsigned char bit : {0x01, 0x20, 0x80}) {
            std::string changed = text;
            changed[i] = static_cast<char>(changed[i] ^ bit);
            EXPECT_NE(Check(changed), QM_OK) << "byte " << i << " ^ " << int(bit);
        }
    }
    EXPECT_NE(Check(text.substr(0, text.size() - 2)), QM_OK);
}

TEST_F(LicenceTest, EachFailureHasItsOwnStatus) {
    const std::string text = Issue({"2026-12-31", ""});
    EXPECT_EQ(Check(text, "P2"), QM_WRONG_PRODUCT);
    EXPECT_EQ(Check(text, nullptr), QM_OK);
    EXPECT_EQ(Check(text, "P1", "2026-12-31"), QM_OK) << "the expiry day is the licence's last day";
    EXPECT_EQ(Check(text, "P1", "2027-01-01"), QM_EXPIRED);
    EXPECT_EQ(Check("no licence here"), QM_MALFORMED);

    // Signed by another key: a bad signature, before anything else is looked at.
    const std::unique_ptr<TSigningKey> other = TSigningKey::FromSeed(Bytes(kVectors[1].Secret).data());
    const std::string forged =
        LicenceText({"P1", "A", "B", "a@example.com", "ABCD-EFGH-JKMN-PQRS"}, *other, "2026-03-01", {"2026-04-01", ""});
    EXPECT_EQ(Check(forged, "P2", "2027-01-01"), QM_BAD_SIGNATURE);

    const std::string list = SignedRevocationList({{"WXYZ-0000-1111-2222", "2026-04-01"},
                                                   {"ABCD-EFGH-JKMN-PQRS", "2026-05-01"}},
                                                  *Key, "2026-05-02");
    qm_revocations* revoked = nullptr;
    ASSERT_EQ(qm_revocations_parse(list.data(), list.size(), Public, &revoked), QM_OK);
    EXPECT_STREQ(qm_revocations_issued(revoked), "2026-05-02");
    EXPECT_EQ(Check(text, "P1", "2026-06-01", revoked), QM_REVOKED);
    EXPECT_EQ(Check(text, "P2", "2026-06-01", revoked), QM_WRONG_PRODUCT);
    qm_revocations_free(revoked);

    // A list that the vendor did not sign, or that was changed, is not taken.
    const std::string foreign = SignedRevocationList({{"ABCD-EFGH-JKMN-PQRS", "2026-05-01"}}, *other, "2026-05-02");
    EXPECT_EQ(qm_revocations_parse(foreign.data(), foreign.size(), Public, &revoked), QM_BAD_SIGNATURE);
    std::string dropped = list;
    dropped.erase(dropped.find("Key: ABCD"), std::string("Key: ABCD-EFGH-JKMN-PQRS\n").size());
    EXPECT_EQ(qm_revocations_parse(dropped.data(), dropped.size(), Public, &revoked), QM_BAD_SIGNATURE);
    EXPECT_EQ(revoked, nullptr);
}

TEST_F(LicenceTest, ValuesALicenceCannotHoldAreRefused) {
    struct Case {
        TLicensee Licensee;
        TLicenceTerms Terms;
        const char* Message;
    };
    const Case cases[] = {
        {{"", "A", "B", "a@example.com", "K-1"}, {}, "A licence needs a product"},
        {{"P1", "A", "B", "a@example.com", "  "}, {}, "A licence needs a key"},
        {{"P1", "A\tB", "B", "a@example.com", "K-1"}, {}, "A licence cannot hold the first name \"A\tB\""},
        {{"P1", "A", "B", "a@example.com", "K-1"}, {"2026-02-30", ""}, "A licence cannot hold the expiry date"},
        {{"P1", "A", "B", "a@example.com", "K-1"}, {"", "pro, export"}, "A licence cannot hold the features"},
        {{"P1", "A", "B", "a@example.com", "K-1"}, {"2026-02-01", ""}, "before its issue"},
    };
    for (const Case& c : cases) {
        try {
            LicenceText(c.Licensee, *Key, "2026-03-01", c.Terms);
            ADD_FAILURE() << c.Message;
        } catch (const ELicenceError& error) {
            EXPECT_NE(std::string(error.what()).find(c.Message), std::string::npos) << error.what();
        }
    }
    // Spaces around a value stay out of the licence.
    const std::string text = LicenceText({" P1 ", " Ann", "Lee ", "", "K-1"}, *Key, "2026-03-01");
    EXPECT_NE(text.find("Product: P1\nFirst-Name: Ann\nSurname: Lee\nEmail:\nKey: K-1\n"), std::string::npos);
    EXPECT_EQ(Check(text), QM_OK);
}

TEST(PublicKeyText, OnlyTheCanonicalBase64OfThirtyTwoBytes) {
    unsigned char key[QM_PUBLIC_KEY_BYTES];
    EXPECT_EQ(qm_public_key_parse(" 11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=\n", key), QM_OK);
    EXPECT_EQ(key[0], 0xd7);
    // Cut, a non-zero unused bit, extra padding, the URL-safe alphabet.
    for (const char* bad : {"", "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo",
                            "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURp=",
                            "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo==",
                            "11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo="})
        EXPECT_EQ(qm_public_key_parse(bad, key), QM_BAD_PUBLIC_KEY) << bad;
    EXPECT_THROW(quillmar::Verifier("not a key"), std::invalid_argument);
}

}  // namespace
