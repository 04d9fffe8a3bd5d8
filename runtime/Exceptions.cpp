/*
 * Turns the exception in flight into a CaughtError by rethrowing it and matching the library's own
 * classes first, then out-of-memory, standard and unknown exceptions.
 */
#include "Exceptions.h"

#include <new>

namespace rtl {

CaughtError DescribeCurrentException() noexcept {
    try {
        throw;
    } catch (const Exception& e) {
        return {e.Message(), e.ClassName(), e.ErrorCode(), e.FailedCall()};
    } catch (const std::bad_alloc&) {
        return {"Out of memory", "EOutOfMemory", 0, {}};
    } catch (const std::exception& e) {
        return {e.what(), "Exception", 0, {}};
    } catch (...) {
        return {"Unknown exception", "Exception", 0, {}};
    }
}

}  // namespace rtl
