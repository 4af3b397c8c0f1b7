/*
 * Sets the test converter's FAKECONV_* variables in this process's environment for as long as a
 * steering object lives, so programs started meanwhile inherit them, and builds the value set of a
 * held conversion.
 */
#include "tests/support/ConverterSteering.h"

#include <windows.h>

namespace support {

ConverterSteering::ConverterSteering(const SteeringValues& values) {
    for (const auto& [name, value] : values) {
        SetEnvironmentVariableW(name, value.c_str());
        names_.push_back(name);
    }
}

ConverterSteering::~ConverterSteering() {
    // A null value deletes the variable instead of leaving it set to an empty string.
    for (const std::wstring& name : names_)
        SetEnvironmentVariableW(name.c_str(), nullptr);
}

SteeringValues heldConversion(const std::wstring& hold, const std::wstring& quitHold) {
    return {{L"FAKECONV_DURATION", L"00:00:10.00"}, {L"FAKECONV_TIMES", L"3,10"}, {L"FAKECONV_PACE_MS", L"0"},
            {L"FAKECONV_HOLD_FILE", hold}, {L"FAKECONV_QUIT_HOLD", quitHold}};
}

}  // namespace support
