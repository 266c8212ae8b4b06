#pragma once
// SIGBUS handling that tests change, put back as it was when the object goes.

#include <signal.h>

namespace testing_support {

class SigbusHandlerRestorer {
public:
    SigbusHandlerRestorer() { ::sigaction(SIGBUS, nullptr, &saved_); }
    ~SigbusHandlerRestorer() { ::sigaction(SIGBUS, &saved_, nullptr); }
    SigbusHandlerRestorer(const SigbusHandlerRestorer&) = delete;
    SigbusHandlerRestorer& operator=(const SigbusHandlerRestorer&) = delete;

private:
    struct sigaction saved_ {};
};

}  // namespace testing_support
