#pragma once
// Outside web pages that the map designer reads, served the way such sites serve them:
//
//   GET /skisite/m/ajax/resortSearch?q=WORDS   the ski-resort site's mobile search: an
//        HTML list of the resorts whose name and region hold every word; a resort of a
//        partner region links to "/resort_redirect?client=mobile&amp;resort=ID", the
//        others straight to their "/REGION/ID/skireport.html"
//   GET /skisite/www/resort_redirect?client=mobile&resort=ID   301 to the desktop
//        address of the resort's ski report, with the usual "moved" body
//   GET /skisite/{m,www}/REGION/ID/skireport.html   a small conditions page
//   GET /places/NAME.html   web pages of places (hotels, lift companies) with the
//        twitter links such pages carry: share buttons, "#!/" links, follow links
//   GET /designer/grid-help.html   the help page about the calibration grid

namespace httplib {
class Server;
}

namespace devserver {

void registerWebPageRoutes(httplib::Server &server);

} // namespace devserver
