// What replacing a file means on every system: the temporary's name and the tests' view of it.
#include "apps/common/file_replacement.h"

#include <random>

#include "apps/common/file_replacement_internal.h"
#include "apps/common/file_replacement_seam.h"

namespace apps {
namespace {

constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr std::size_t kRandomDigits = 8;

// Function-local statics are built on first use, so a setter called from a test before main finds
// them ready.
ReplacementObserver& Observer() {
    static ReplacementObserver observer;
    return observer;
}

TemporaryNamer& Namer() {
    static TemporaryNamer namer;
    return namer;
}

}  // namespace

// The previous namer is moved out before the new one goes in, so a test can put it back when done.
TemporaryNamer SetTemporaryNamer(TemporaryNamer namer) {
    TemporaryNamer previous = std::move(Namer());
    Namer() = std::move(namer);
    return previous;
}

ReplacementObserver SetReplacementObserver(ReplacementObserver observer) {
    ReplacementObserver previous = std::move(Observer());
    Observer() = std::move(observer);
    return previous;
}

namespace replacement_detail {

void NotifyTemporaryCreated(const std::string& temporary_path) {
    if (Observer()) Observer()(temporary_path);
}

std::string TemporaryNameFor(std::string_view name) {
    if (Namer()) {
        // A namer that returns "" hands the choice back to the random name below.
        if (std::string chosen = Namer()(std::string(name)); !chosen.empty()) return chosen;
    }
    // Random, so that a name planted in advance cannot be guessed; it is created exclusively anyway.
    thread_local std::mt19937 generator{std::random_device{}()};
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string temporary(name);
    temporary += '.';
    for (std::size_t i = 0; i < kRandomDigits; ++i) temporary += kDigits[generator() % 16];
    temporary += kTemporarySuffix;
    return temporary;
}

}  // namespace replacement_detail

bool IsReplacementTemporaryOf(std::string_view name, std::string_view candidate) {
    // The length alone rules out most names: for "a.txt" only an 18-byte candidate, 5 + 1 + 8 + 4,
    // can match.
    if (candidate.size() != name.size() + 1 + kRandomDigits + kTemporarySuffix.size()) return false;
    if (candidate.substr(0, name.size()) != name || candidate[name.size()] != '.') return false;
    const std::string_view digits = candidate.substr(name.size() + 1, kRandomDigits);
    // Only the lowercase hexadecimal digits TemporaryNameFor writes are accepted, so uppercase
    // digits do not match.
    if (digits.find_first_not_of("0123456789abcdef") != std::string_view::npos) return false;
    return candidate.substr(name.size() + 1 + kRandomDigits) == kTemporarySuffix;
}

}  // namespace apps
