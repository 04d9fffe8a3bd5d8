#include <gtest/gtest.h>

#include <windows.h>

#include "Exceptions.h"
#include "Win32.h"

using namespace rtl;

namespace {

// A failed call raises EOSError with the system's text (or the caller's own), the code
// and the call's name.
TEST(OSError, CarriesTheCodeAndTheCall) {
    try {
        RaiseOSError("CreateFile", ERROR_ACCESS_DENIED);
    } catch (const EOSError& e) {
        EXPECT_EQ(e.Message(), SysErrorMessage(ERROR_ACCESS_DENIED));
        EXPECT_FALSE(e.Message().empty());
        EXPECT_EQ(e.ErrorCode(), static_cast<uint32_t>(ERROR_ACCESS_DENIED));
        EXPECT_EQ(e.FailedCall(), "CreateFile");
        EXPECT_STREQ(e.ClassName(), "EOSError");
    }
    try {
        RaiseOSError<EFOpenError>("CreateFile", ERROR_FILE_NOT_FOUND, "Cannot open file \"x\"");
    } catch (const EFOpenError& e) {
        EXPECT_EQ(e.Message(), "Cannot open file \"x\"");
        EXPECT_EQ(e.ErrorCode(), static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
        EXPECT_EQ(e.FailedCall(), "CreateFile");
    }
}

// A wrap that adds context keeps the class, the code and the call; the one catch at a
// boundary sees them.
TEST(OSError, WrapsAndTheBoundaryKeepTheCode) {
    try {
        try {
            RaiseOSError("SetTimer", ERROR_NOT_ENOUGH_QUOTA);
        } catch (const Exception& e) {
            e.RaiseWithMessage("StartTimer: " + e.Message());
        }
    } catch (...) {
        const CaughtError caught = DescribeCurrentException();
        EXPECT_EQ(caught.className, "EOSError");
        EXPECT_EQ(caught.message, "StartTimer: " + SysErrorMessage(ERROR_NOT_ENOUGH_QUOTA));
        EXPECT_EQ(caught.errorCode, static_cast<uint32_t>(ERROR_NOT_ENOUGH_QUOTA));
        EXPECT_EQ(caught.failedCall, "SetTimer");
    }
    try {
        throw EConvertError("'x' is not a valid integer value");
    } catch (...) {
        const CaughtError caught = DescribeCurrentException();
        EXPECT_EQ(caught.errorCode, 0u);
        EXPECT_EQ(caught.failedCall, "");
    }
}

}  // namespace
