/*
 * ConvertFixture pairs a MainDialogSession with two temp folders, named after the fixture with
 * "-in" and "-out", and types the output folder into the dialog. add fills the list, and convert
 * presses Convert.
 */
#include "tests/ui/UiTestSupport.h"

#include "resources/resource.h"
#include "ui/MainDialog.h"

#include <gtest/gtest.h>

namespace uitest {

ConvertFixture::ConvertFixture(const std::wstring& name, int templateId)
    : sources_(name + L"-in"), outputs_(name + L"-out"), session_(templateId) {
    driver::setItemText(session_.dialog(), IDC_OUTPUT_FOLDER, outputs_.path());
}

void ConvertFixture::add(const std::vector<std::wstring>& names) {
    for (const std::wstring& name : names)
        EXPECT_GE(addToList(sources_.write(name).c_str()), 0) << std::string(name.begin(), name.end());
}

HWND ConvertFixture::convert() {
    driver::click(session_.dialog(), IDC_CONVERT);
    // Null if no progress dialog shows within the driver's wait.
    HWND progress = driver::waitForDialog(L"Progress");
    EXPECT_NE(progress, nullptr) << "no progress dialog";
    return progress;
}

}  // namespace uitest
