/*
 * Checks SHA-256 against known digests, then checks that splitting a message between update()
 * calls doesn't change its digest. Digests are compared as upper-case hexadecimal text, so
 * Sha256::hex() is tested along with them.
 */
#include <gtest/gtest.h>

#include <string>

#include "jmbase/sha256.h"

namespace {

using jmbase::Sha256;

// The standard's example messages and their digests.
TEST(Sha256, StandardVectors)
{
    // The lengths reach different padding paths: 56 bytes leave no room for the length in the
    // first block, and 1000000 bytes are exactly 15625 blocks, so the padding fills a block of its
    // own.
    struct Case {
        std::string message;
        const char* digest;
    } cases[] = {
        {"", "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"},
        {"abc", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "248D6A61D20638B8E5C026930C3E6039A33CE45964FF2167F6ECEDD419DB06C1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "CF5B16A778AF8380036CE59E7B0492370B249B11E8F07A51AFAC45037AFEE9D1"},
        {std::string(1000000, 'a'), "CDC76E5C9914FB9281A1C7E284D73E67F1809A48A497200E046D39CCC7112CD0"},
    };
    for (const Case& c : cases) EXPECT_EQ(Sha256::hex(Sha256::of(c.message)), c.digest) << c.message.size() << " bytes";
}

TEST(Sha256, PartsGiveTheDigestOfTheWhole)
{
    const std::string message = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    // Cuts at 0 and 56 make one of the two parts empty; 55 leaves a single byte for the second
    // call.
    for (std::size_t cut : {0u, 1u, 55u, 56u}) {
        Sha256 s;
        s.update(message.substr(0, cut));
        s.update(message.substr(cut));
        EXPECT_EQ(Sha256::hex(s.finish()), "248D6A61D20638B8E5C026930C3E6039A33CE45964FF2167F6ECEDD419DB06C1") << cut;
    }
    // Sixteen bytes give the first 32 digits of the full digest.
    EXPECT_EQ(Sha256::hex(Sha256::of("abc"), 16), "BA7816BF8F01CFEA414140DE5DAE2223");
}

}  // namespace
