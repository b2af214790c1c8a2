/*
 * Turns the program's argument list into a Command. The first word picks the subcommand, and the
 * subcommand decides which options are accepted. Each option's value goes through a small setter
 * that validates it and writes it into the Command. readOptions walks the arguments, calls those
 * setters and collects everything else as positional arguments, which are checked per subcommand
 * at the end. Any error turns the Command into Kind::Invalid with a message, and helpText
 * describes the same syntax for users.
 */
#include "CommandLine.h"

#include "DataFolder.h"
#include "NumberText.h"

#include <cmath>
#include <functional>
#include <optional>
#include <map>

namespace devserver {

namespace {

using Setter = std::function<std::string(const std::string &)>; // returns an error or ""

// Accepts "LAT,LON" in degrees and splits at the first comma: "46.8,8.2" sets both, ",8.2" leaves
// the latitude NaN, and "," or "46.8" fail. NaN passes the range check below because every
// comparison with NaN is false. On failure neither output is changed.
bool parseLocation(const std::string &text, double &latitude, double &longitude)
{
    const size_t comma = text.find(',');
    if (comma == std::string::npos)
        return false;
    // Either coordinate may be left empty: the reply then lacks that attribute (NaN).
    const std::string latText = text.substr(0, comma);
    const std::string lonText = text.substr(comma + 1);
    if (latText.empty() && lonText.empty())
        return false;
    const auto lat = latText.empty() ? std::optional<double>(std::nan("")) : parseFiniteDouble(latText);
    const auto lon = lonText.empty() ? std::optional<double>(std::nan("")) : parseFiniteDouble(lonText);
    if (!lat || !lon || *lat < -90 || *lat > 90 || *lon < -180 || *lon > 180)
        return false;
    latitude = *lat;
    longitude = *lon;
    return true;
}

// Reads "--name value" / "--name=value" options into setters and the rest into
// `positional`. Returns an error text or "".
std::string readOptions(const std::vector<std::string> &args, size_t start,
                        const std::map<std::string, Setter> &setters, std::vector<std::string> &positional)
{
    // Arguments that do not start with "--" are positional, including "-x" and a lone "-".
    // Processing stops at the first error, and setters that already ran keep their effects.
    for (size_t i = start; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (!arg.starts_with("--")) {
            positional.push_back(arg);
            continue;
        }
        std::string name = arg;
        std::string value;
        bool hasValue = false;
        // "--name=value" takes everything after the first "=", which may be empty; "--name" alone
        // takes the next argument, even one that starts with "--".
        if (const size_t equals = arg.find('='); equals != std::string::npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
            hasValue = true;
        }
        const auto setter = setters.find(name);
        // The lookup uses only the part before "=", so "--port=x" is reported as a bad --port
        // value and not as an unknown option.
        if (setter == setters.end())
            return "unknown option " + name;
        // An option at the very end with no "=" fails: a trailing "--port" gives "option --port
        // needs a value".
        if (!hasValue) {
            if (i + 1 >= args.size())
                return "option " + name + " needs a value";
            value = args[++i];
        }
        if (std::string error = setter->second(value); !error.empty())
            return error;
    }
    return {};
}

// --data is accepted by every subcommand; the folder is stored even when the value is empty, and
// the empty value is then reported as an error.
Setter dataSetter(Command &command)
{
    // The setter captures the Command by reference, so it may only run while that Command lives;
    // parseCommandLine calls every setter before it returns.
    return [&command](const std::string &v) {
        command.serve.dataDir = v;
        return v.empty() ? std::string("--data needs a folder") : std::string();
    };
}

} // namespace

Command parseCommandLine(const std::vector<std::string> &args)
{
    Command command;
    // The default folder is set first so that a later --data overrides it.
    command.serve.dataDir = DataFolder::defaultPath();
    // --help or -h anywhere wins over everything else, even where it stands as another option's
    // value.
    for (const std::string &arg : args) {
        if (arg == "--help" || arg == "-h") {
            command.kind = Command::Kind::Help;
            return command;
        }
    }

    std::map<std::string, Setter> setters;
    std::vector<std::string> positional;
    size_t start = 0;
    // Options are read from this copy so that seed can remove its flag without touching args.
    std::vector<std::string> rest = args;
    setters["--data"] = dataSetter(command);
    // The first word selects the subcommand, and start = 1 makes readOptions skip it. Any other
    // first word leaves Kind::Serve and is read with the rest, so "foo" ends as "unexpected
    // argument foo".
    if (!args.empty() && args[0] == "add-user") {
        command.kind = Command::Kind::AddUser;
        start = 1;
    } else if (!args.empty() && args[0] == "seed") {
        command.kind = Command::Kind::Seed;
        start = 1;
        // The one option without a value.
        std::erase_if(rest, [&command](const std::string &arg) {
            if (arg != "--no-pictures")
                return false;
            command.seed.pictures = false;
            return true;
        });
        setters["--maps"] = [&command](const std::string &v) {
            // --maps takes a count from 0 to 10000000; an unparsable value and an out-of-range
            // value get the same message.
            const auto n = parseInt64(v);
            if (!n || *n < 0 || *n > 10000000)
                return std::string("--maps needs a count from 0 to 10000000");
            command.seed.maps = *n;
            return std::string();
        };
        setters["--creator"] = [&command](const std::string &v) {
            const auto n = parseInt64(v);
            if (!n || *n < 0)
                return std::string("--creator needs a user ID");
            command.seed.creatorId = *n;
            return std::string();
        };
        setters["--base-url"] = [&command](const std::string &v) {
            command.seed.baseUrl = v;
            if (!v.starts_with("http://") && !v.starts_with("https://"))
                return std::string("--base-url needs an http:// or https:// address");
            if (!v.ends_with("/"))
                command.seed.baseUrl += "/";
            return std::string();
        };
    } else if (!args.empty() && args[0] == "add-places") {
        command.kind = Command::Kind::AddPlaces;
        start = 1;
    } else if (!args.empty() && args[0] == "activate") {
        command.kind = Command::Kind::Activate;
        start = 1;
    } else if (!args.empty() && args[0] == "make-srtm") {
        command.kind = Command::Kind::MakeSrtm;
        start = 1;
        setters["--out"] = [&command](const std::string &v) {
            command.out = v;
            return v.empty() ? std::string("--out needs a file") : std::string();
        };
    } else {
        // Without a subcommand word the server options apply; none of them is registered for the
        // other subcommands, which reject them as unknown.
        setters["--host"] = [&command](const std::string &v) {
            command.serve.host = v;
            return v.empty() ? std::string("--host needs an address") : std::string();
        };
        setters["--port"] = [&command](const std::string &v) {
            const auto n = parseInt64(v);
            if (!n || *n < 0 || *n > 65535)
                return std::string("--port needs a number from 0 to 65535");
            command.serve.port = static_cast<int>(*n);
            return std::string();
        };
        setters["--upload-user"] = [&command](const std::string &v) {
            // Basic credentials separate the user from the password at the first colon, so a name
            // containing ":" could not be sent.
            if (v.empty() || v.find(':') != std::string::npos)
                return std::string("--upload-user needs a name without \":\"");
            command.serve.uploadUser = v;
            return std::string();
        };
        setters["--upload-password-file"] = [&command](const std::string &v) {
            command.serve.uploadPasswordFile = v;
            return v.empty() ? std::string("--upload-password-file needs a file") : std::string();
        };
        // parseLocation writes into ServerOptions only when the whole value is valid, so a
        // rejected --location leaves the earlier coordinates unchanged.
        setters["--location"] = [&command](const std::string &v) {
            if (!parseLocation(v, command.serve.latitude, command.serve.longitude))
                return std::string("--location needs LAT,LON in degrees");
            return std::string();
        };
        // Builds one setter per fault kind. Each use of the option checks the value with
        // checkTileLayer and appends a (layer, fault) pair, so these options may be repeated and
        // accumulate in order.
        const auto tileFault = [&command](TileFault fault) {
            return [&command, fault](const std::string &v) {
                std::string error = checkTileLayer(v);
                if (error.empty())
                    command.serve.tileFaults.push_back({v, fault});
                return error;
            };
        };
        setters["--unreachable-layer"] = tileFault(TileFault::Unreachable);
        setters["--cut-off-layer"] = tileFault(TileFault::CutOff);
        setters["--big-tile-layer"] = tileFault(TileFault::Big);
        setters["--not-picture-layer"] = tileFault(TileFault::NotPicture);
        setters["--stalled-layer"] = tileFault(TileFault::Stalled);
        setters["--huge-tile-layer"] = tileFault(TileFault::Huge);
        setters["--places-key"] = [&command](const std::string &v) {
            command.serve.placesKey = v;
            return v.empty() ? std::string("--places-key needs a key") : std::string();
        };
        // Builds setters for text fields of ServerOptions through a pointer to member; each stores
        // the value, then reports an empty one as an error that names the option.
        const auto updateText = [&command](std::string ServerOptions::*field, std::string option) {
            return [&command, field, option](const std::string &v) {
                command.serve.*field = v;
                return v.empty() ? option + " needs a value" : std::string();
            };
        };
        setters["--update-version"] = updateText(&ServerOptions::updateVersion, "--update-version");
        setters["--update-file"] = updateText(&ServerOptions::updateFile, "--update-file");
        setters["--update-user-url"] = updateText(&ServerOptions::updateUserUrl, "--update-user-url");
        setters["--update-sha256"] = updateText(&ServerOptions::updateSha256, "--update-sha256");
        // The message may be empty.
        setters["--update-message"] = [&command](const std::string &v) {
            command.serve.updateMessage = v;
            return std::string();
        };
        setters["--max-upload-mb"] = [&command](const std::string &v) {
            const auto n = parseInt64(v);
            if (!n || *n < 1 || *n > 65536)
                return std::string("--max-upload-mb needs a number from 1 to 65536");
            // Shifting by 20 turns MiB into bytes: 512 gives 536870912. The upper bound of 65536
            // keeps the result at 64 GiB.
            command.serve.maxUploadBytes = static_cast<std::size_t>(*n) << 20;
            return std::string();
        };
        setters["--upload-quota-mb"] = [&command](const std::string &v) {
            const auto n = parseInt64(v);
            if (!n || *n < 1 || *n > 16777216)
                return std::string("--upload-quota-mb needs a number from 1 to 16777216");
            // Same conversion: 16777216 MiB is 2^44 bytes, which fits in uintmax_t.
            command.serve.uploadQuotaBytes = static_cast<std::uintmax_t>(*n) << 20;
            return std::string();
        };
    }

    // Options are read from the possibly filtered copy, starting after the subcommand word.
    if (std::string error = readOptions(rest, start, setters, positional); !error.empty()) {
        command.kind = Command::Kind::Invalid;
        command.error = error;
        return command;
    }
    // Positional arguments are checked only after every option is read, so options may come before
    // or after them.
    if (command.kind == Command::Kind::AddUser) {
        if (positional.size() != 1) {
            command.kind = Command::Kind::Invalid;
            command.error = "add-user needs exactly one e-mail address";
            return command;
        }
        // The address is kept as typed; runAddUser normalises it.
        command.email = positional[0];
    } else if (command.kind == Command::Kind::Activate) {
        // Needs exactly one positional argument, and it must be a positive number; 0 and negative
        // IDs are refused.
        const auto id = positional.size() == 1 ? parseInt64(positional[0]) : std::nullopt;
        if (!id || *id <= 0) {
            command.kind = Command::Kind::Invalid;
            command.error = "activate needs exactly one map ID";
            return command;
        }
        command.mapId = *id;
    } else if (command.kind == Command::Kind::MakeSrtm) {
        // At least one tile name is needed, and exactly one with --out, since --out names a single
        // file.
        if (positional.empty() || (!command.out.empty() && positional.size() != 1)) {
            command.kind = Command::Kind::Invalid;
            command.error = "make-srtm needs tile names (exactly one with --out)";
            return command;
        }
        command.tileNames = positional;
    } else if (!positional.empty()) {
        command.kind = Command::Kind::Invalid;
        command.error = "unexpected argument " + positional[0];
    }
    return command;
}

// Returns the --help text as one static raw string that describes the commands and options parsed
// above.
const char *helpText()
{
    return R"(quenlar-devserver: loopback stand-in for the map server, the upload host and the
web site services of Quenlar Map Designer, for development and tests.

Usage:
  quenlar-devserver [OPTIONS]                 serve
  quenlar-devserver add-user [--data DIR] EMAIL
                                              add a user (or change its password); the
                                              password is read from the terminal without
                                              echo, or from standard input's first line
  quenlar-devserver seed [--data DIR] [--maps N] [--creator ID] [--base-url URL]
                         [--no-pictures]
                                              add N active maps (default 12) of user ID,
                                              each with a drawn JPEG picture and
                                              thumbnail stored under URL (default
                                              http://127.0.0.1:8765/maps9/); with
                                              --no-pictures only the records (catalogue
                                              benchmarks); run it while the server is
                                              stopped
  quenlar-devserver activate [--data DIR] ID  make the pending map ID active (the
                                              server's approval of a new map)
  quenlar-devserver add-places [--data DIR]   add places of the places service, one per
                                              line of standard input: NAME, LAT, LON and
                                              optionally VICINITY, TYPES (comma-separated),
                                              PHONE, WEBSITE, COUNTRY, RATING, separated by
                                              tabs; "#" starts a comment line
  quenlar-devserver make-srtm [--data DIR | --out FILE] NAME...
                                              write synthetic SRTM tiles (NAME like
                                              N46E008: hills, a ridge and a patch
                                              without values) into DIR/srtm/, served
                                              at /srtm//NAME.SRTMGL3.hgt.zip; with
                                              --out, the one tile into FILE
  quenlar-devserver --help

Server options:
  --host H                  address to bind (default 127.0.0.1)
  --port P                  port (default 8765); 0 picks a free one. The server prints
                            "listening on H:P" on standard output once it accepts requests
  --data DIR                data folder (default $XDG_DATA_HOME/quenlar-devserver)
  --upload-user U           user of the upload host's Basic credentials
                            (default quenlar-dev)
  --upload-password-file F  file whose first line is the upload password (default: the
                            public development password "dev-upload-1")
  --location LAT,LON        answer of /designer/getlocation.php (default 46.8182,8.2275);
                            an empty LAT or LON leaves that attribute out of the reply
  --places-key K            key the places service accepts (default: the client's
                            development key "quenlar-devserver-places-key-0123456789")
  --max-upload-mb N         largest accepted request body in MiB (default 512)
  --upload-quota-mb N       most MiB all uploaded files may take together; an upload
                            beyond it is refused with error code 7 (default: no limit)
  --unreachable-layer ID:L  tiles of layer L of the client's tile provider ID (OSM.OPM:2)
                            answer 503; every provider using the same path fails too
  --cut-off-layer ID:L      tiles of that layer stop halfway through their body
  --big-tile-layer ID:L     tiles of that layer are well-formed PNGs of 512 x 512 pixels
  --not-picture-layer ID:L  tiles of that layer are 200 replies with an HTML page
  --stalled-layer ID:L      tiles of that layer announce their length, then send nothing
                            for 30 s and drop the connection
  --huge-tile-layer ID:L    tiles of that layer are 200 MB of bytes that are no picture
  --update-version V        announce version V at /designer/update.xml instead of
                            serving DIR/update.xml; the options below fill the rest
  --update-message M        the announcement's "message"
  --update-file F           the installer: served at /designer/download/NAME (NAME the
                            file's name); "user-url" points there and "sha256" is its
                            SHA-256
  --update-user-url U       "user-url" as given ("-": none)
  --update-sha256 H         "sha256" as given ("-": none)

Endpoints:
  /?action=ADDMAP|UPDATEMAP|OVERWRITEPOINTS|DOWNLOADMAPSINFO|DOWNLOADMAPDATA|GETMAPS|RECOVERY
  /designer/upload/exist.php, validate.php, uploada.php   (POST, Basic credentials)
  /designer/getlocation.php (POST, Basic credentials), /designer/update.xml (GET, from DIR
  or the --update options), /designer/download/NAME (GET, the --update-file)
  /admin/activate?id=N&userid=U (POST; U the map's creator)
  /test/map-fault?action=NAME&reply=error|drop|cut-after|none[&count=N] (POST): the next
                             N requests of a map server action or of exist, validate,
                             upload (or all) fail
  /maps/api/place/search|details|add|delete/xml, /place-icons/TYPE-71.png,
  /maps/place?cid=ID, /local_url?q=SITE, /test/places-fault?reply=KIND[&count=N] (POST):
                             every later (or the next N) places reply faulty
  /srtm//NAME.SRTMGL3.hgt.zip  zipped elevation tile from DIR/srtm/NAME.hgt (404 when absent)
  /api/interpreter (POST, the pistes and lifts of a box),
  /test/overpass-fault?reply=KIND[&count=N] (POST)
  /NAME                      uploaded file NAME
  /test/empty, /test/redirect, /test/moved, /test/status/CODE, /test/stall?ms=N,
  /test/stall-body?ms=N, /test/bytes?n=N, /test/truncated?n=N, /test/redirect-chain?n=N,
  /test/redirect-file, /test/echo
)";
}

} // namespace devserver
