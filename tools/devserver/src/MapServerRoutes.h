#pragma once
// The map server's single request shape on "/": "/?action=NAME&key=value..." with an
// XML body for some actions, always answered with status 200 and an XML document:
// the expected content, or <error code="N" message="..."/>.
//
//   ADDMAP           POST  body <map .../>                      -> <map id rev .../>
//   UPDATEMAP        POST  [rev] body <map id .../>             -> <map rev .../>
//   OVERWRITEPOINTS  POST  pointsrev body <document id><point/>  -> <map pointsrev .../>
//   DOWNLOADMAPSINFO POST  body <document><map id|hashcode/>     -> <maps><map/>...</maps>
//   DOWNLOADMAPDATA  GET   id, md, userid                        -> <document id pointsrev><point/>...
//   GETMAPS          GET   [since], [rowcount], [md]             -> <maps stime count><map/>...
//   RECOVERY         GET   password, userid (the e-mail)         -> <user userid email/>

namespace httplib {
class Server;
}

namespace devserver {

class ActionFaults;
class MapService;

// A well-formed request of an action gets the fault that `faults` holds for it.
void registerMapServerRoutes(httplib::Server &server, MapService &maps, ActionFaults &faults);

// The approval of a new map, done by its creator on the server's side:
//   POST /admin/activate?id=N&userid=U   -> <map state="A" .../> or <error/>
// A Pending map becomes Active; U must be the map's creator (else error 403).
void registerAdminRoutes(httplib::Server &server, MapService &maps);

} // namespace devserver
