/*
 * Replaces the platform's program starter with a lambda that appends each call's arguments to
 * launches and returns outcome. The destructor puts the previous starter back, so nested objects
 * restore correctly only when destroyed in reverse order.
 */
#pragma once
// Records program starts instead of starting programs, for the life of the object.

#include <string>
#include <vector>

#include "platform/program_start.h"
#include "platform/program_start_seam.h"

namespace testing_support {

struct Launch {
    std::string path;
    std::string parameters;
    std::string output_path;
};

class RecordedLaunches {
public:
    RecordedLaunches() {
        previous_ = platform::SetProgramStarter([this](const char* path, const char* parameters,
                                                       const char* output_path) {
            // A null argument is stored as an empty string, so a test cannot tell null from empty.
            launches.push_back({path ? path : "", parameters ? parameters : "", output_path ? output_path : ""});
            // outcome is read on each call, so a test may change it between launches.
            return outcome;
        });
    }
    ~RecordedLaunches() { platform::SetProgramStarter(std::move(previous_)); }
    RecordedLaunches(const RecordedLaunches&) = delete;
    RecordedLaunches& operator=(const RecordedLaunches&) = delete;

    std::vector<Launch> launches;
    platform::ProgramStart outcome{42, 0};

private:
    platform::ProgramStarter previous_;
};

}  // namespace testing_support
