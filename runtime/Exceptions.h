// The exception tree of the host's run-time library, as far as this library raises
// and wraps it. Every class carries its message, and a failed system call's error code
// and name (rtl::RaiseOSError raises those, runtime/Win32.h); a wrapper that adds context
// re-raises an object of the very class it caught (RaiseWithMessage), so callers
// that test the class still see it after any number of wraps.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace rtl {

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    // A failure of a system call: the system's error code and the call's name go with
    // the message (which keeps its own wording) through every wrap.
    Exception(std::string message, uint32_t errorCode, std::string failedCall)
        : message_(std::move(message)), errorCode_(errorCode), failedCall_(std::move(failedCall)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& Message() const noexcept { return message_; }
    // 0 and empty unless a system call failed.
    uint32_t ErrorCode() const noexcept { return errorCode_; }
    const std::string& FailedCall() const noexcept { return failedCall_; }
    virtual const char* ClassName() const noexcept { return "Exception"; }
    // Throws a new object of the dynamic class of *this with another message.
    [[noreturn]] virtual void RaiseWithMessage(const std::string& message) const {
        throw Exception(message, errorCode_, failedCall_);
    }

private:
    std::string message_;
    uint32_t errorCode_ = 0;
    std::string failedCall_;
};

#define RTL_DECLARE_EXCEPTION(Name, Base)                                                   \
    class Name : public Base {                                                              \
    public:                                                                                 \
        using Base::Base;                                                                   \
        const char* ClassName() const noexcept override { return #Name; }                   \
        [[noreturn]] void RaiseWithMessage(const std::string& message) const override {    \
            throw Name(message, ErrorCode(), FailedCall());                                 \
        }                                                                                   \
    }

RTL_DECLARE_EXCEPTION(EConvertError, Exception);
RTL_DECLARE_EXCEPTION(EIniFileException, Exception);
RTL_DECLARE_EXCEPTION(ERegistryException, Exception);
RTL_DECLARE_EXCEPTION(EOSError, Exception);
RTL_DECLARE_EXCEPTION(EOleError, Exception);
RTL_DECLARE_EXCEPTION(EStreamError, Exception);
RTL_DECLARE_EXCEPTION(EFCreateError, EStreamError);
RTL_DECLARE_EXCEPTION(EFOpenError, EStreamError);
RTL_DECLARE_EXCEPTION(EInOutError, Exception);
RTL_DECLARE_EXCEPTION(EOutOfMemory, Exception);

// Message and class name of whatever was caught, for the one catch at a boundary, and
// the system's error code and failed call where it carries them.
// Call only inside a catch block.
struct CaughtError {
    std::string message;
    std::string className;
    uint32_t errorCode = 0;
    std::string failedCall;
};
CaughtError DescribeCurrentException() noexcept;

}  // namespace rtl
