// The wrapper of every INI operation.
#pragma once

#include <new>

#include "Exceptions.h"
#include "Format.h"

namespace config {

// Runs `body`; any failure leaves as an exception of the same class whose message is
// "prefix -> message", so nested operations read as a chain.
template <typename F>
auto Guarded(const char* prefix, F&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const rtl::Exception& e) {
        e.RaiseWithMessage(rtl::Format("%s -> %s", {prefix, e.Message()}));
        throw;  // not reached: RaiseWithMessage always throws
    } catch (const std::bad_alloc&) {
        throw rtl::EOutOfMemory(rtl::Format("%s -> %s", {prefix, "Out of memory"}));
    } catch (const std::exception& e) {
        throw rtl::Exception(rtl::Format("%s -> %s", {prefix, e.what()}));
    }
}

}  // namespace config
