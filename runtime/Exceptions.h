// The exception tree of the host's run-time library, as far as this library raises
// and wraps it. Every class carries only its message; a wrapper that adds context
// re-raises an object of the very class it caught (RaiseWithMessage), so callers
// that test the class still see it after any number of wraps.
#pragma once

#include <exception>
#include <string>

namespace rtl {

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& Message() const noexcept { return message_; }
    virtual const char* ClassName() const noexcept { return "Exception"; }
    // Throws a new object of the dynamic class of *this with another message.
    [[noreturn]] virtual void RaiseWithMessage(const std::string& message) const { throw Exception(message); }

private:
    std::string message_;
};

#define RTL_DECLARE_EXCEPTION(Name, Base)                                                   \
    class Name : public Base {                                                              \
    public:                                                                                 \
        using Base::Base;                                                                   \
        const char* ClassName() const noexcept override { return #Name; }                   \
        [[noreturn]] void RaiseWithMessage(const std::string& message) const override {    \
            throw Name(message);                                                            \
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

// Message and class name of whatever was caught, for the one catch at a boundary.
// Call only inside a catch block.
struct CaughtError {
    std::string message;
    std::string className;
};
CaughtError DescribeCurrentException() noexcept;

}  // namespace rtl
