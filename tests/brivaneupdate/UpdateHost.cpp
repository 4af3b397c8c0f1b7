// Calls the module's operations as Quandril.exe does at start-up, and loads
// nothing else of its own: beside planted libraries, whatever gets loaded
// from its folder was loaded for the module. Exit code: 10 * haveNew + download.
#include "brivaneupdate/brivaneupdate.h"

int main() {
    BrivaneUpdate update = brivaneup_create(nullptr);
    if (!update)
        return 99;
    brivaneup_setParam(update, BRIVANEUP_PRODUCT_FOLDER, reinterpret_cast<LONG_PTR>(L"Quandril Host Test"));
    brivaneup_setParam(update, BRIVANEUP_PRODUCT_ID, reinterpret_cast<LONG_PTR>(L"QuandrilHostTest"));
    brivaneup_setParam(update, BRIVANEUP_DISPLAY_NAME, reinterpret_cast<LONG_PTR>(L"Quandril"));
    brivaneup_setParam(update, BRIVANEUP_INTERVAL, 0);
    int haveNew = brivaneup_haveNew(update, true);
    int downloaded = haveNew ? brivaneup_download(update) : 0;
    brivaneup_release(update);
    return 10 * haveNew + downloaded;
}
