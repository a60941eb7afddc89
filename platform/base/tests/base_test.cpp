#include <gtest/gtest.h>

#include "jmbase/base.h"

namespace {

TEST(BaseTypes, ControlCodeLayout)
{
    // The bus driver's interface-version code: device type 0x22, function 0x805, buffered.
    EXPECT_EQ(CTL_CODE(FILE_DEVICE_UNKNOWN, 0x805, METHOD_BUFFERED, FILE_ANY_ACCESS), 0x222014u);
    EXPECT_EQ(FUNCTION_FROM_CTL_CODE(0x222014u), 0x805u);
    EXPECT_EQ(DEVICE_TYPE_FROM_CTL_CODE(0x222014u), 0x22u);
}

TEST(BaseTypes, StatusClasses)
{
    EXPECT_TRUE(NT_SUCCESS(STATUS_PENDING));
    EXPECT_FALSE(NT_SUCCESS(STATUS_DEVICE_BUSY));
    EXPECT_TRUE(NT_WARNING(STATUS_DEVICE_BUSY));
    EXPECT_TRUE(NT_ERROR(STATUS_INVALID_PARAMETER));
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER), E_INVALIDARG);
    EXPECT_EQ(HRESULT_FROM_WIN32(0), S_OK);
}

DEFINE_GUID(kTestGuid, 0x1EE622A9, 0x0025, 0x4619, 0xAF, 0xCB, 0xC4, 0x22, 0xB9, 0x4B, 0xE2, 0xDD);

TEST(BaseTypes, GuidComparison)
{
    GUID copy = kTestGuid;
    EXPECT_TRUE(IsEqualGUID(copy, kTestGuid));
    copy.Data4[7] ^= 1;
    EXPECT_NE(copy, kTestGuid);
}

}  // namespace
