#include "QrCodeRoutes.h"

#include "PngImage.h"
#include "QueryString.h"

#include <httplib.h>
#include <qrencode.h>

#include <memory>

namespace devserver {

namespace {

constexpr int kQuietZone = 4;
constexpr std::size_t kMaxData = 1024;
constexpr Rgb kDark{0, 0, 0};
constexpr Rgb kLight{255, 255, 255};

void refuse(httplib::Response &res, const std::string &why)
{
    res.status = 400;
    res.set_content(why + "\n", "text/plain");
}

} // namespace

std::optional<std::string> renderQrCode(const std::string &data, int moduleSize)
{
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(static_cast<int>(data.size()), reinterpret_cast<const unsigned char *>(data.data()), 0,
                          QR_ECLEVEL_M),
        &QRcode_free);
    if (!code)
        return std::nullopt;
    const int modules = code->width;
    const int side = (modules + 2 * kQuietZone) * moduleSize;
    RgbImage image(side, side, kLight);
    for (int row = 0; row < modules; ++row)
        for (int col = 0; col < modules; ++col)
            if (code->data[row * modules + col] & 1)
                image.fillRect((col + kQuietZone) * moduleSize, (row + kQuietZone) * moduleSize, moduleSize,
                               moduleSize, kDark);
    return image.encodePng();
}

void registerQrCodeRoutes(httplib::Server &server)
{
    server.Get("/img.php", [](const httplib::Request &req, httplib::Response &res) {
        const QueryParams params = QueryParams::fromTarget(req.target);
        int moduleSize = 3;
        if (const std::string *s = params.find("s")) {
            if (s->size() != 1 && *s != "10")
                return refuse(res, "s must be 1 to 10");
            moduleSize = *s == "10" ? 10 : (*s)[0] - '0';
            if (moduleSize < 1 || moduleSize > 10)
                return refuse(res, "s must be 1 to 10");
        }
        const std::string *data = params.find("d");
        if (!data || data->empty() || data->size() > kMaxData)
            return refuse(res, "d must hold 1 to 1024 bytes");
        const std::optional<std::string> png = renderQrCode(*data, moduleSize);
        if (!png)
            return refuse(res, "d cannot be encoded");
        res.set_header("Cache-Control", "public, max-age=86400");
        res.set_content(*png, "image/png");
    });
}

} // namespace devserver
