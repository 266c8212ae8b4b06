#pragma once
// Expected texts written with marks ("{uid}") that a test fills in with what it only knows at run
// time.

#include <map>
#include <string>

namespace testing_support {

inline std::string FillMarks(std::string text, const std::map<std::string, std::string>& marks) {
    for (const auto& [mark, value] : marks) {
        for (std::size_t at = text.find(mark); at != std::string::npos;
             at = text.find(mark, at + value.size()))
            text.replace(at, mark.size(), value);
    }
    return text;
}

}  // namespace testing_support
