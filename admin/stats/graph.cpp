// The click-ratio graph under the daily statistics: a GIF drawn with gd.
// It is requested by an image tag, without the session: the page that shows
// it gives its address a short-lived token for the campaign (session.h).
#include <gd.h>
#include <gdfontmb.h>
#include <gdfontt.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "admin/front/session.h"
#include "admin/front/tervio.h"
#include "admin/stats/stats.h"
#include "common/cgi.h"
#include "common/services.h"

namespace {

struct ImageDestroyer {
    void operator()(gdImagePtr im) const noexcept { gdImageDestroy(im); }
};
using ImagePtr = std::unique_ptr<gdImage, ImageDestroyer>;

void text(gdImagePtr im, gdFontPtr font, int x, int y, const char* s, int colour) {
    gdImageString(im, font, x, y, reinterpret_cast<unsigned char*>(const_cast<char*>(s)), colour);
}

// The answer to an image request without a valid token (or whose log is
// gone): a bare 403.
[[noreturn]] void forbidden() {
    std::fprintf(cgiOut, "Status: 403 Forbidden\nContent-type: text/plain\n\nForbidden\n");
    std::fflush(cgiOut);
    throw RequestEnded{};
}

}  // namespace

void tvCreateGraph() {
    char name[50];
    cgiFormString("tvgr_k", name, sizeof name);
    char token[160];
    cgiFormString("tvgr_t", token, sizeof token);
    // The daily statistics page gives its image a token for the campaign;
    // without it nothing is read and nothing about the installation said.
    if (!graphTokenValid(token, name, static_cast<long>(std::time(nullptr)))) forbidden();
    convertSecure(name);
    const std::string path = hitLogPath(name);
    if (!tvFileExist(path)) forbidden();

    // The dates tvgr_od and tvgr_do, when both are given, replace the days.
    const Obdobi period = tvCtiObdobi("tvgr_d", 0, "tvgr_od", "tvgr_do");
    const int n = period.days();
    std::vector<uint32_t> clicks, displays;
    tvSpocitejDny(path, period, clicks, displays);

    std::vector<double> ratio(static_cast<std::size_t>(n) + 1, 0.0);
    double maximum = 0;
    for (std::size_t d = 0; d < ratio.size(); ++d) {
        if (clicks[d] && displays[d]) ratio[d] = clicks[d] / (displays[d] * 0.01);
        if (ratio[d] > maximum) maximum = ratio[d];
    }
    const double top = 1.1 * maximum;  // the value at the top of the plot area
    const int width = 400 / (n + 1);

    ImagePtr image(gdImageCreate(485, 150));
    if (!image) tvChyba("Not enough memory for the application of a variable", "image");
    gdImagePtr im = image.get();
    const int background = gdImageColorAllocate(im, 245, 245, 245);
    const int lightGrey = gdImageColorAllocate(im, 194, 194, 194);
    const int darkGrey = gdImageColorAllocate(im, 100, 100, 100);
    const int black = gdImageColorAllocate(im, 0, 0, 0);
    const int green = gdImageColorAllocate(im, 0, 204, 0);
    gdImageInterlace(im, 1);

    gdImageFilledRectangle(im, 0, 0, 484, 149, background);
    gdImageRectangle(im, 0, 0, 484, 149, darkGrey);
    gdImageLine(im, 0, 0, 484, 0, lightGrey);
    gdImageLine(im, 0, 0, 0, 150, lightGrey);
    gdImageRectangle(im, 59, 24, 461, 126, black);

    // Today is the rightmost bar. A day without a ratio gets none: gd would
    // draw the upside-down rectangle of a zero bar.
    for (int d = 0; d <= n; ++d) {
        const double r = ratio[static_cast<std::size_t>(d)];
        if (r <= 0) continue;
        const int x1 = 460 - (d + 1) * width;
        const int x2 = width == 0 ? x1 + 1 : x1 + width;
        const int y1 = static_cast<int>(125 - r * 100 / top);
        gdImageFilledRectangle(im, x1, y1, x2, 124, green);
    }

    for (int y = 25; y <= 100; y += 25) gdImageDashedLine(im, 60, y, 460, y, lightGrey);
    for (int x = 60; x <= 444; x += 16) gdImageDashedLine(im, x, 25, x, 125, lightGrey);
    gdImageRectangle(im, 60, 25, 460, 125, lightGrey);

    char label[128];
    for (int i = 0; i <= 4; ++i) {
        std::snprintf(label, sizeof label, "%6.2f%%", i * 0.25 * top);
        text(im, gdFontGetTiny(), 15, 122 - 25 * i, label, black);
    }
    for (int i = 0; i <= 24; i += 2) {
        std::snprintf(label, sizeof label, "%3.0f", i * n / 25.0);
        text(im, gdFontGetTiny(), 448 - 16 * i, 130, label, black);
    }
    if (period.isRange())
        std::snprintf(label, sizeof label, "Ratio (%%)  \"%s\" %s..%s   Maximum: %6.2f%%", name,
                      period.from().c_str(), period.to().c_str(), maximum);
    else
        std::snprintf(label, sizeof label, "Ratio (%%)  \"%s\" %d %s   Maximum: %6.2f%%", name, n, "Days before",
                      maximum);
    text(im, gdFontGetMediumBold(), 60, 5, label, black);

    std::fprintf(cgiOut, "Content-type: image/gif\n");
    std::fprintf(cgiOut, "Expires: 31 Dec 97\nCache-Control: no-cache, must-revalidate\nPragma: no-cache\n");
    std::fprintf(cgiOut, "\n");
    gdImageGif(im, cgiOut);
    std::fflush(cgiOut);
}
