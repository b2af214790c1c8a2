#include "MarkerRoutes.h"

#include "PngImage.h"

#include <httplib.h>

#include <cmath>

namespace devserver {

namespace {

struct PinColour {
    const char *name;
    Rgb fill;
};

constexpr PinColour kColours[] = {
    {"red", {0xd3, 0x2f, 0x2f}},
    {"green", {0x2e, 0x7d, 0x32}},
    {"blue", {0x15, 0x65, 0xc0}},
    {"gray", {0x8a, 0x8a, 0x8a}},
};

// Shown as transparent; black is never drawn on a pin, and a viewer that ignores the
// transparency shows a dark background rather than a loud one.
constexpr Rgb kBackground{0, 0, 0};
constexpr Rgb kWhite{255, 255, 255};

// The pin's geometry in pixel positions: the disc's centre and radius, and the tip.
constexpr int kCentreX = 12;
constexpr int kCentreY = 12;
constexpr double kRadius = 11.0;
constexpr int kTipY = kMarkerHeight - 1;
constexpr double kOutline = 2.0;

// A tear drop: a disc of radius `radius` at the centre, and the triangle between a tip
// `tipDistance` below the centre and the two points where lines from the tip touch the
// disc. Pixels are tested at their own positions, so the shape is symmetric about
// column 12 and the tip pixel itself belongs to it.
bool insideTearDrop(int x, int y, double radius, double tipDistance)
{
    const double dx = x - kCentreX;
    const double dy = y - kCentreY;
    // Half a pixel more than the radius rounds off the disc's edges.
    if (dx * dx + dy * dy <= (radius + 0.5) * (radius + 0.5))
        return true;
    // The lines from the tip touch the disc at this height below the centre.
    const double touchDy = radius * radius / tipDistance;
    if (dy < touchDy || dy > tipDistance)
        return false;
    const double halfAngleTan = radius / std::sqrt(tipDistance * tipDistance - radius * radius);
    return std::abs(dx) <= (tipDistance - dy) * halfAngleTan + 1e-9;
}

bool insidePin(int x, int y)
{
    return insideTearDrop(x, y, kRadius, kTipY - kCentreY);
}

// The coloured inside: the same angle at the tip, everything moved in by the outline.
bool insideFill(int x, int y)
{
    const double outerTip = kTipY - kCentreY;
    const double innerRadius = kRadius - kOutline;
    return insideTearDrop(x, y, innerRadius, outerTip * innerRadius / kRadius);
}

// The pin of that colour without a number.
RgbImage plainPin(const PinColour &pin)
{
    RgbImage image(kMarkerWidth, kMarkerHeight, kBackground);
    image.setTransparentColour(kBackground);
    for (int y = 0; y < kMarkerHeight; ++y)
        for (int x = 0; x < kMarkerWidth; ++x)
            if (insidePin(x, y))
                image.setPixel(x, y, insideFill(x, y) ? pin.fill : kWhite);
    return image;
}

} // namespace

std::string renderSitePin()
{
    RgbImage image = plainPin(kColours[2]);
    // A white dot in the middle of the disc, where the numbered pins carry their number.
    for (int y = kCentreY - 3; y <= kCentreY + 3; ++y)
        for (int x = kCentreX - 3; x <= kCentreX + 3; ++x)
            if ((x - kCentreX) * (x - kCentreX) + (y - kCentreY) * (y - kCentreY) <= 10)
                image.setPixel(x, y, kWhite);
    return image.encodePng();
}

std::optional<std::string> renderMarkerIcon(const std::string &colour, long index)
{
    const PinColour *pin = nullptr;
    for (const PinColour &c : kColours)
        if (colour == c.name)
            pin = &c;
    if (!pin)
        return std::nullopt;

    RgbImage image = plainPin(*pin);

    // Text widths are odd (six pixels a digit less one), so the digits centre exactly
    // on the disc's centre column; four digits span the disc's full width.
    const std::string number = std::to_string(index + 1);
    const int width = RgbImage::textWidth(number, 1);
    const int left = kCentreX - (width - 1) / 2;
    const int top = kCentreY - 3;
    // Digits reaching the outline would merge with it: there the band behind them
    // (one row more above and below) takes the pin's colour.
    for (int y = top - 1; y <= top + 7; ++y)
        for (int x = left; x < left + width; ++x)
            if (insidePin(x, y) && !insideFill(x, y))
                image.setPixel(x, y, pin->fill);
    image.drawText(left, top, number, 1, kWhite);

    // Digits running past the pin (five or more) are cut at its edge.
    for (int y = 0; y < kMarkerHeight; ++y)
        for (int x = 0; x < kMarkerWidth; ++x)
            if (!insidePin(x, y))
                image.setPixel(x, y, kBackground);
    return image.encodePng();
}

// The handles of the geo design page's area rectangle, 24 x 24: a white square with
// a blue border and a blue arrow along the handle's axis ("resize_vert" up and down,
// "resize_horz" left and right, "move" both ways).
std::string renderHandleIcon(const std::string &name)
{
    constexpr int kSize = 24;
    constexpr Rgb kBlue{0x15, 0x65, 0xc0};
    RgbImage image(kSize, kSize, kWhite);
    for (int i = 0; i < 2; ++i) {
        image.fillRect(i, 0, 1, kSize, kBlue);
        image.fillRect(kSize - 1 - i, 0, 1, kSize, kBlue);
        image.fillRect(0, i, kSize, 1, kBlue);
        image.fillRect(0, kSize - 1 - i, kSize, 1, kBlue);
    }
    const bool vertical = name != "resize_horz";
    const bool horizontal = name != "resize_vert";
    if (vertical) {
        image.fillRect(11, 5, 2, 14, kBlue);
        for (int d = 0; d < 4; ++d) {
            image.fillRect(11 - d, 5 + d, 2 + 2 * d, 1, kBlue);
            image.fillRect(11 - d, 18 - d, 2 + 2 * d, 1, kBlue);
        }
    }
    if (horizontal) {
        image.fillRect(5, 11, 14, 2, kBlue);
        for (int d = 0; d < 4; ++d) {
            image.fillRect(5 + d, 11 - d, 1, 2 + 2 * d, kBlue);
            image.fillRect(18 - d, 11 - d, 1, 2 + 2 * d, kBlue);
        }
    }
    return image.encodePng();
}

void registerMarkerRoutes(httplib::Server &server)
{
    server.Get(R"(/markers/(resize_vert|resize_horz|move)\.png)", [](const httplib::Request &req, httplib::Response &res) {
        res.set_header("Cache-Control", "public, max-age=86400");
        res.set_content(renderHandleIcon(req.matches[1].str()), "image/png");
    });
    server.Get("/markers/quenlar_pin.png", [](const httplib::Request &, httplib::Response &res) {
        static const std::string png = renderSitePin();
        res.set_header("Cache-Control", "public, max-age=86400");
        res.set_content(png, "image/png");
    });
    server.Get(R"(/markers/(red|green|blue|gray)(0|[1-9]\d{0,5})\.png)",
               [](const httplib::Request &req, httplib::Response &res) {
                   const std::optional<std::string> png =
                       renderMarkerIcon(req.matches[1].str(), std::stol(req.matches[2].str()));
                   if (!png) {
                       res.status = 404;
                       res.set_content("no such marker\n", "text/plain");
                       return;
                   }
                   // A name always gives the same picture.
                   res.set_header("Cache-Control", "public, max-age=86400");
                   res.set_content(*png, "image/png");
               });
}

} // namespace devserver
