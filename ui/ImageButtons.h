// The main dialog's four owner-drawn command buttons: their images, drawn
// in place of the button text, and a tooltip naming each of them.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

struct ImageButtonSpec {
    int32_t controlId;           // 0 ends the table
    int32_t pngResourceId;       // among the resources of type "PNG"
    const wchar_t* tooltipText;
};

// Add, Remove, Clear and Convert, then the terminating row.
extern const ImageButtonSpec kImageButtons[];

// A larger rendering of a row's picture, for displays scaled above 100 %.
struct ScaledImageSpec {
    int32_t controlId;      // 0 ends the table
    int32_t size;           // pixels, width and height
    int32_t pngResourceId;
};
extern const ScaledImageSpec kScaledImages[];

// The image size to draw on a display of `dpi` among `sizes` (ascending):
// the nearest to 32 pixels at that scale, the smaller of two as near. A size
// larger than the item gives way to the largest that fits; never stretched.
int imageSizeFor(UINT dpi, const std::vector<int>& sizes, int itemWidth, int itemHeight);

namespace Gdiplus {
class Image;
}

// Loads every row's image into the button-image map; rows whose resource is
// missing or unusable are skipped. Always true.
bool loadButtonImages(HINSTANCE module);
// A GDI+ image over a copy of the resource's bytes, or null. The copy's block
// is handed back in `block` and must outlive the image.
Gdiplus::Image* loadPngResource(HRSRC resource, HINSTANCE module, HGLOBAL* block);
// Destroys every image (then frees its bytes) and empties the map; call it
// before GDI+ is shut down.
void releaseButtonImages();
// Number of buttons with an image in the map.
size_t buttonImageCount();
// The sizes loaded for a button, ascending; empty without an image.
std::vector<int> buttonImageSizes(UINT controlId);

// One tooltip window on the main dialog with a tool per existing button.
void createTooltips();
// Paints a button: the face colour, then its image for the button's DPI
// centred (one pixel right and down while pressed), and the focus cue while
// it has the keyboard focus. Nothing for other controls or buttons without
// image.
void drawImageButton(const DRAWITEMSTRUCT* item);
// The same for a display of `dpi`.
void drawImageButtonAt(const DRAWITEMSTRUCT* item, UINT dpi);
