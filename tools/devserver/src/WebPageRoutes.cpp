/*
 * Serves fixed pages for the map designer from two tables built into the file. kResorts feeds the
 * resort search, the redirect and the ski reports, and kPlaces holds the place pages. Search words
 * are matched case-insensitively against each resort's name, region and ID. Unknown resorts or
 * pages get a small 404 page built by htmlPage. Nothing is read from disk or kept between
 * requests.
 */
#include "WebPageRoutes.h"

#include <httplib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <sstream>
#include <string>
#include <vector>

namespace devserver {

namespace {

struct Resort {
    const char *id;
    const char *name;
    const char *region;
    bool viaRedirect; // listed with the site's redirect link instead of its page
};

// Each region has to fit the report route's pattern of one or two lowercase segments, and each ID
// its [a-z-]+ pattern. Otherwise that resort's report cannot be reached.
constexpr std::array<Resort, 6> kResorts = {{
    {"verbier", "Verbier 4 Vallees", "switzerland/valais", true},
    {"zermatt", "Zermatt Matterhorn", "switzerland/valais", false},
    {"st-moritz", "St. Moritz Corviglia", "switzerland/graubunden", false},
    {"vail", "Vail", "colorado", true},
    {"breckenridge", "Breckenridge", "colorado", false},
    {"soelden", "S\xc3\xb6lden", "austria/tirol", false},
}};

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// Splits on any run of whitespace: "  Zermatt   valais " gives {"zermatt", "valais"}.
std::vector<std::string> words(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;)
        out.push_back(lower(w));
    return out;
}

// An empty or blank q matches nothing, so the list says "No resorts found". Each word only has to
// appear somewhere in the joined text. "valais matter" lists only Zermatt, whose text is "zermatt
// matterhorn switzerland/valais zermatt"; "colorado" lists Vail and Breckenridge.
bool matches(const Resort &r, const std::vector<std::string> &query)
{
    if (query.empty())
        return false;
    const std::string hay = lower(std::string(r.name) + " " + r.region + " " + r.id);
    return std::all_of(query.begin(), query.end(), [&](const std::string &w) { return hay.find(w) != std::string::npos; });
}

// An exact, case-sensitive comparison with the table's IDs; returns null when none fits.
const Resort *findResort(const std::string &id)
{
    for (const Resort &r : kResorts)
        if (id == r.id)
            return &r;
    return nullptr;
}

// title and body are inserted as they are, without escaping, so callers pass text that is already
// HTML.
std::string htmlPage(const std::string &title, const std::string &body)
{
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + title +
        "</title>\n</head>\n<body>\n" + body + "</body>\n</html>\n";
}

// Vail, for example, gives "/colorado/vail/skireport.html".
std::string reportPath(const Resort &r)
{
    return std::string("/") + r.region + "/" + r.id + "/skireport.html";
}

// A place's web page: the lines that matter are the twitter links; the rest is what
// such pages look like around them.
struct PlacePage {
    const char *name;
    const char *body;
};

// The bodies are served verbatim inside htmlPage. The cabins page uses CRLF line ends.
constexpr std::array<PlacePage, 4> kPlaces = {{
    {"alpenhof",
     "<header><a class=\"logo\" href=\"/places/alpenhof.html\">Hotel Alpenhof</a></header>\n"
     "<p>Ski-in, ski-out rooms at the foot of the Medran gondola.</p>\n"
     "<div class=\"social\">\n"
     "<a href=\"https://twitter.com/share\" class=\"twitter-share-button\" data-count=\"none\">Tweet</a>\n"
     "<a href=\"https://twitter.com/intent/tweet?text=Hotel%20Alpenhof\">Share</a>\n"
     "<a href=\"http://twitter.com/#!/AlpenhofVerbier/\" target=\"_blank\"><img src=\"/img/tw.png\" alt=\"Twitter\"></a>\n"
     "<a href=\"https://twitter.com/OtherAccount\">not the first</a>\n"
     "</div>\n"
     "<footer>Rue de Medran 12, 1936 Verbier, +41 27 771 00 00</footer>\n"},
    {"bergbahnen",
     "<nav><a href=\"/\">Home</a> | <a href=\"/lifts\">Lifts</a></nav>\n"
     "<h1>Bergbahnen Soelden</h1>\n"
     "<p>Follow us: <a href='https://www.facebook.com/bergbahnen'>Facebook</a>\n"
     "<a href=\"https://twitter.com/BergbahnenLive\">@BergbahnenLive</a></p>\n"},
    {"campus",
     "<h1>North Campus</h1>\n"
     "<p>Visitor parking is in lot 4. <a href=\"/maps/north.pdf\">Campus map (PDF)</a></p>\n"
     "<script src=\"https://platform.twitter.com/widgets.js\"></script>\n"},
    {"cabins",
     "<h1>Lakeside cabins</h1>\r\n"
     "<a href=\"https://twitter.com/search?q=lakeside\">what people say</a>\r\n"
     "<a href=\"https://twitter.com/lakeside_cabins//\">Twitter</a>\r\n"},
}};

} // namespace

void registerWebPageRoutes(httplib::Server &server)
{
    server.Get("/skisite/m/ajax/resortSearch", [](const httplib::Request &req, httplib::Response &res) {
        const std::vector<std::string> query = words(req.get_param_value("q"));
        std::string list;
        for (const Resort &r : kResorts) {
            if (!matches(r, query))
                continue;
            // The redirect link uses "&amp;" because it sits inside an HTML attribute.
            const std::string href = r.viaRedirect
                ? std::string("/resort_redirect?client=mobile&amp;resort=") + r.id
                : reportPath(r);
            list += std::string("<li class=\"resort\"><a href=\"") + href + "\">" + r.name + "</a></li>\n";
        }
        if (list.empty())
            list = "<li class=\"none\">No resorts found</li>\n";
        res.set_content("<ul class=\"results\">\n" + list + "</ul>\n", "text/html; charset=utf-8");
    });

    server.Get("/skisite/www/resort_redirect", [](const httplib::Request &req, httplib::Response &res) {
        const Resort *r = findResort(req.get_param_value("resort"));
        // Needs both a known resort and a non-empty client parameter; anything else gets 404.
        if (!r || req.get_param_value("client").empty()) {
            res.status = 404;
            res.set_content(htmlPage("Not found", "<p>No such resort.</p>\n"), "text/html; charset=utf-8");
            return;
        }
        const std::string target = "http://" + req.get_header_value("Host") + "/skisite/www" + reportPath(*r);
        res.status = 301;
        res.set_header("Location", target);
        res.set_content(htmlPage("301 Moved Permanently",
                                 "<h1>Moved Permanently</h1>\n<p>The document has moved <a href=\"" + target +
                                     "\">here</a>.</p>\n"),
                        "text/html; charset=iso-8859-1");
    });

    // Capture 1 is m or www, capture 2 the region, and capture 3 the resort ID.
    server.Get(R"(/skisite/(m|www)/([a-z]+(?:/[a-z]+)?)/([a-z-]+)/skireport\.html)",
               [](const httplib::Request &req, httplib::Response &res) {
                   const Resort *r = findResort(req.matches[3].str());
                   // The region in the address has to be the resort's own, so
                   // ".../colorado/zermatt/skireport.html" is 404 even though zermatt exists.
                   if (!r || req.matches[2].str() != r->region) {
                       res.status = 404;
                       res.set_content(htmlPage("Not found", "<p>No such resort.</p>\n"), "text/html; charset=utf-8");
                       return;
                   }
                   res.set_content(htmlPage(std::string(r->name) + " Ski Report",
                                            std::string("<h1>") + r->name +
                                                " Ski Report</h1>\n<p>Base 85 cm, summit 160 cm, 42 of 48 lifts open.</p>\n"),
                                   "text/html; charset=utf-8");
               });

    server.Get(R"(/places/([a-z_-]+)\.html)", [](const httplib::Request &req, httplib::Response &res) {
        // A linear search of kPlaces; the matched name also serves as the page title.
        for (const PlacePage &p : kPlaces) {
            if (req.matches[1].str() == p.name) {
                res.set_content(htmlPage(p.name, p.body), "text/html; charset=utf-8");
                return;
            }
        }
        res.status = 404;
        res.set_content(htmlPage("Not found", "<p>No such page.</p>\n"), "text/html; charset=utf-8");
    });

    server.Get("/designer/grid-help.html", [](const httplib::Request &, httplib::Response &res) {
        res.set_content(
            htmlPage("Calibration grid",
                     "<h1>Calibration grid</h1>\n"
                     "<p>A map with a grid carries a table of picture positions on a regular latitude and "
                     "longitude lattice. The mobile app looks positions up in the table instead of "
                     "computing the calibration, which is faster on large maps.</p>\n"
                     "<ul>\n<li>1/7200 degree: about 15 meters between lattice lines</li>\n"
                     "<li>1/3600 degree: about 30 meters</li>\n<li>1/2400 degree: about 60 meters</li>\n"
                     "<li>1/1200 degree: about 90 meters</li>\n</ul>\n"
                     "<p>A finer grid follows the calibration more closely and makes a larger file.</p>\n"),
            "text/html; charset=utf-8");
    });
}

} // namespace devserver
