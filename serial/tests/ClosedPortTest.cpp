/*
 * Tests TComPort on port number 0, which the constructor leaves closed, and on port numbers with
 * no device behind them. The checks cover the defaults a closed port reports, the EPortNotOpen
 * that every write and CheckOpen raise, setters that run without a device, and the EOpenPortFail
 * from a failed open. That exception carries the failed system call and its error code, and both
 * survive RaiseWithMessage. Each test builds its own port, so no state passes between tests.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ComPort.h"

namespace serial {
namespace {

TEST(ClosedPort, PortZeroStaysClosedWithItsDefaults) {
    TComPort port(0);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(5760u, port.BaudRate());  // the port's own default, not 57600
    EXPECT_EQ(8, port.DataBits());
    EXPECT_EQ(1, port.StopBits());
    EXPECT_EQ(0, port.Parity());
    EXPECT_EQ(4096, port.OutputBufferSize());
    EXPECT_EQ(4096, port.InputBufferSize());
}

TEST(ClosedPort, EveryWriteRaisesPortNotOpenEvenAnEmptyOne) {
    TComPort port(0);
    const char byte = 'x';
    struct Case {
        const char* name;
        std::function<void()> call;
    } cases[] = {
        {"PutBlock 1", [&] { port.PutBlock(&byte, 1); }},
        {"PutBlock 0", [&] { port.PutBlock(nullptr, 0); }},
        {"PutString", [&] { port.PutString("text"); }},
        {"PutString empty", [&] { port.PutString(""); }},
        {"CheckOpen", [&] { port.CheckOpen(); }},
    };
    // Getting past the call means nothing was thrown, and ADD_FAILURE records that. An exception
    // of any other type escapes the catch and fails the test.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.call();
            ADD_FAILURE() << "no exception";
        } catch (const EPortNotOpen& e) {
            EXPECT_STREQ("Port COM0 not open", e.what());
            EXPECT_STREQ("EPortNotOpen", e.ClassName());
            EXPECT_EQ(0u, e.ErrorCode()) << "no system call failed";
            // The cast checks that EPortNotOpen derives from ESerialIO, so handlers written for
            // the base class also catch it.
            EXPECT_NE(nullptr, dynamic_cast<const ESerialIO*>(&e));
        }
    }
}

TEST(ClosedPort, SettersOnlyStoreTheirValues) {
    TComPort port(0);
    EXPECT_NO_THROW(port.SetBaudRate(9600));
    EXPECT_NO_THROW(port.SetDataBits(7));
    EXPECT_NO_THROW(port.SetParity(2));
    EXPECT_NO_THROW(port.SetStopBits(2));
    EXPECT_NO_THROW(port.SetParams(19200, 1, 8, 1));
    EXPECT_EQ(9600u, port.BaudRate());
    EXPECT_EQ(7, port.DataBits());
    EXPECT_EQ(2, port.Parity());
    EXPECT_EQ(2, port.StopBits());
    EXPECT_FALSE(port.IsOpen());
}

TEST(ClosedPort, MissingPortRaisesOpenPortFailAndHoldsNothing) {
    try {
        // The constructor tries to open the port and throws, so the port object never exists and
        // nothing needs closing.
        TComPort port(250);
        ADD_FAILURE() << "COM250 opened";
    } catch (const EOpenPortFail& e) {
        EXPECT_STREQ("Can't open COM250", e.what());
        EXPECT_NE(nullptr, dynamic_cast<const ESerialIO*>(&e));
        // The failed call and the system's reason go with the message, also through a wrap.
        EXPECT_EQ("CreateFile", e.FailedCall());
        EXPECT_NE(0u, e.ErrorCode());
        try {
            // RaiseWithMessage throws a new exception with new text. The inner catch checks that
            // the error code and failed call go with it.
            e.RaiseWithMessage("CreateDLL: " + e.Message());
        } catch (const EOpenPortFail& wrapped) {
            EXPECT_STREQ("CreateDLL: Can't open COM250", wrapped.what());
            EXPECT_EQ(e.ErrorCode(), wrapped.ErrorCode());
            EXPECT_EQ("CreateFile", wrapped.FailedCall());
        }
    }
    // Port 0 does not throw on construction (see the first test); only the explicit Open does.
    TComPort later(0);
    try {
        later.Open();  // COM0 never exists
        ADD_FAILURE() << "COM0 opened";
    } catch (const EOpenPortFail& e) {
        EXPECT_STREQ("Can't open COM0", e.what());
    }
    // After a failed Open the port stays closed, so a write raises EPortNotOpen rather than
    // touching a half-opened handle.
    EXPECT_FALSE(later.IsOpen());
    EXPECT_THROW(later.PutString("x"), EPortNotOpen);
}

}  // namespace
}  // namespace serial
