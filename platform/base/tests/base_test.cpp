/*
 * Checks the shared base definitions against fixed values: the bit layout of control codes, the
 * classes of status codes, GUID equality, and the DriverVer date and version parsers. The parser
 * checks run from tables in which each row gives the text, whether it should parse and the fields
 * expected.
 */
#include <gtest/gtest.h>

#include "jmbase/base.h"
#include "jmbase/driverver.h"

#include <string>

namespace {

TEST(BaseTypes, ControlCodeLayout)
{
    // The bus driver's interface-version code: device type 0x22, function 0x805, buffered.
    EXPECT_EQ(CTL_CODE(FILE_DEVICE_UNKNOWN, 0x805, METHOD_BUFFERED, FILE_ANY_ACCESS), 0x222014u);
    // The macros must undo the packing: 0x22 shifted by 16 gives 0x220000 and 0x805 shifted by 2
    // gives 0x2014, which together make 0x222014.
    EXPECT_EQ(FUNCTION_FROM_CTL_CODE(0x222014u), 0x805u);
    EXPECT_EQ(DEVICE_TYPE_FROM_CTL_CODE(0x222014u), 0x22u);
}

TEST(BaseTypes, StatusClasses)
{
    // A pending operation counts as success, so NT_SUCCESS alone doesn't show that it has
    // finished.
    EXPECT_TRUE(NT_SUCCESS(STATUS_PENDING));
    // A warning is not a success either, though it has a class apart from errors.
    EXPECT_FALSE(NT_SUCCESS(STATUS_DEVICE_BUSY));
    EXPECT_TRUE(NT_WARNING(STATUS_DEVICE_BUSY));
    EXPECT_TRUE(NT_ERROR(STATUS_INVALID_PARAMETER));
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER), E_INVALIDARG);
    // Zero must stay S_OK and not be wrapped as a failure code.
    EXPECT_EQ(HRESULT_FROM_WIN32(0), S_OK);
}

DEFINE_GUID(kTestGuid, 0x1EE622A9, 0x0025, 0x4619, 0xAF, 0xCB, 0xC4, 0x22, 0xB9, 0x4B, 0xE2, 0xDD);

TEST(BaseTypes, GuidComparison)
{
    GUID copy = kTestGuid;
    EXPECT_TRUE(IsEqualGUID(copy, kTestGuid));
    // Changes a single bit in the last byte, which shows that the comparison reaches the end of
    // the structure.
    copy.Data4[7] ^= 1;
    EXPECT_NE(copy, kTestGuid);
}

}  // namespace

// The DriverVer fields: dates with the separators a reader takes, versions as four 16-bit parts.
TEST(DriverVer, DatesAndVersions)
{
    struct DateCase {
        const char16_t* text;
        const char16_t* separators;
        bool ok;
        unsigned month, day, year;
    };
    // The rejected rows cover a separator outside the given set, too few or too many parts, an
    // empty part in the middle or at the end, a fifth digit, empty text and a character that isn't
    // a digit.
    for (const DateCase& c :
         {DateCase{u"12/01/2026", u"/", true, 12, 1, 2026}, DateCase{u"1/2/3", u"/", true, 1, 2, 3},
          DateCase{u"12-01-2026", u"/-", true, 12, 1, 2026}, DateCase{u"12-01-2026", u"/", false, 0, 0, 0},
          DateCase{u"12/01", u"/", false, 0, 0, 0}, DateCase{u"12/01/2026/1", u"/", false, 0, 0, 0},
          DateCase{u"12//2026", u"/", false, 0, 0, 0}, DateCase{u"12/01/20261", u"/", false, 0, 0, 0},
          DateCase{u"12/01/", u"/", false, 0, 0, 0}, DateCase{u"", u"/", false, 0, 0, 0}, DateCase{u"12/0x/2026", u"/", false, 0, 0, 0}}) {
        sim::DriverVerDate d;
        EXPECT_EQ(sim::parseDriverVerDate(c.text, c.separators, d), c.ok)
            << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
        // The fields are compared only after a successful parse; rejected rows hold zeros that
        // nothing reads.
        if (c.ok) {
            EXPECT_EQ(d.month, c.month);
            EXPECT_EQ(d.day, c.day);
            EXPECT_EQ(d.year, c.year);
        }
    }
    struct VersionCase {
        const char16_t* text;
        bool ok;
        std::uint64_t version;
    };
    for (const VersionCase& c :
         {VersionCase{u"1.0.37.0", true, 0x0001000000250000ull}, VersionCase{u"", true, 0}, VersionCase{u"2", true, 0x0002000000000000ull},
          VersionCase{u"65535.1.2.3", true, 0xFFFF000100020003ull}, VersionCase{u"1.2.3.4.5", true, 0x0001000200030004ull},
          VersionCase{u"65536", false, 0}, VersionCase{u"1.a", false, 0}, VersionCase{u"1, 2", false, 0}}) {
        // Starts at a value that no row expects, so the empty text passes only if the parser
        // really stores 0.
        std::uint64_t v = 7;
        EXPECT_EQ(sim::parseDriverVersion(c.text, v), c.ok) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
        if (c.ok) {
            EXPECT_EQ(v, c.version) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
        }
    }
}
