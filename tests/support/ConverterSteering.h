// Steering of the test converter (tests/engine/FakeConverter.cpp) through
// its FAKECONV_* environment variables, which the children inherit.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace support {

using SteeringValues = std::vector<std::pair<const wchar_t*, std::wstring>>;

// Sets the variables for its lifetime and removes them at the end.
class ConverterSteering {
public:
    explicit ConverterSteering(const SteeringValues& values);
    ConverterSteering(std::initializer_list<SteeringValues::value_type> values)
        : ConverterSteering(SteeringValues(values)) {}
    ~ConverterSteering();
    ConverterSteering(const ConverterSteering&) = delete;
    ConverterSteering& operator=(const ConverterSteering&) = delete;

private:
    std::vector<std::wstring> names_;
};

// A conversion of ten seconds that stays at its first record (30%) until
// the file `hold` exists, and after a "q" goes on until `quitHold` exists
// (at once when empty): the test, not the clock, decides when it moves.
SteeringValues heldConversion(const std::wstring& hold, const std::wstring& quitHold = L"");

}  // namespace support
