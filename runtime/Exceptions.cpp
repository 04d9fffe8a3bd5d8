#include "Exceptions.h"

#include <new>

namespace rtl {

CaughtError DescribeCurrentException() noexcept {
    try {
        throw;
    } catch (const Exception& e) {
        return {e.Message(), e.ClassName()};
    } catch (const std::bad_alloc&) {
        return {"Out of memory", "EOutOfMemory"};
    } catch (const std::exception& e) {
        return {e.what(), "Exception"};
    } catch (...) {
        return {"Unknown exception", "Exception"};
    }
}

}  // namespace rtl
